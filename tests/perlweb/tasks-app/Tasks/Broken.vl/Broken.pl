# A page whose binding dies: a 500 answer for that request only.
package Tasks::Broken;
use strict;
use warnings;

sub trouble { die "the page failed on purpose\n" }

'Tasks::Broken';
