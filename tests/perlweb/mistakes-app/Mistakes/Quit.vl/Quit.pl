package Mistakes::Quit;
use strict;
use warnings;

sub quit {
    exit 3;
}

'Mistakes::Quit';
