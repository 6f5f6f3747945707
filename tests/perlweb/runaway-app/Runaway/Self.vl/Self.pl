package Runaway::Self;
use strict;
use warnings;

sub awake { $Vantle::VLApp->pageWithName_("Self"); return }

'Runaway::Self';
