package Runaway::AppLoop;
use strict;
use warnings;

sub loop { return $Vantle::VLApp->valueForKey_('loop') }

'Runaway::AppLoop';
