# A page whose binding dies: that request answers 500, the server goes on.
package Reading::Dies;
use strict;
use warnings;

sub verdict { die "the reading list died on purpose\n" }

'Reading::Dies';
