package Runaway::KeyLoop;
use strict;
use warnings;

# The page's own key, read through its controller.
sub title { return $_[0]{selfObject}->valueForKey_('title') }

'Runaway::KeyLoop';
