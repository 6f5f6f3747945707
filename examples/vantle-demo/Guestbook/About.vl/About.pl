# A page of bindings only.
package Guestbook::About;
use strict;
use warnings;

sub perlVersion { return sprintf('%vd', $^V) }
sub pagesWritten { return $Guestbook::PAGES_WRITTEN }

'Guestbook::About';
