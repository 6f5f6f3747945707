package Runaway::AwakeLoop;
use strict;
use warnings;

sub awake { $_[0]{selfObject}->awake; return }

'Runaway::AwakeLoop';
