# Two bindings and the way back to the main page within the session.
package Guestbook::About;
use strict;
use warnings;

sub perlVersion { return sprintf('%vd', $^V) }
sub pagesWritten { return $Guestbook::PAGES_WRITTEN }

# Action: back to the main page, in the same session.
sub back { return $Vantle::VLApp->pageWithName_('Main') }

'Guestbook::About';
