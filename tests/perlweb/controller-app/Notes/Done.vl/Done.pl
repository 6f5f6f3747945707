# The page after a note was added.
package Notes::Done;
use strict;
use warnings;

our @IVARS = qw(lastNote);

# Action: the main page again, a new one of its component (the count comes from the session).
sub back { return $Vantle::VLApp->pageWithName_('Main') }

'Notes::Done';
