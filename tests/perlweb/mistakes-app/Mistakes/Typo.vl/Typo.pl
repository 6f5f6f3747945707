package Mistakes::Typo;
use strict;
use warnings;

sub go { return $Vantle::VLApp->pageWithName_('Mian') }

'Mistakes::Typo';
