# An application whose pages each hold a mistake an author could make that once failed
# silently: each must now fail its request alone, naming what was wrong.
package Mistakes;
use strict;
use warnings;

our @SESSION = qw(user);

'Mistakes';
