# An application whose pages each recurse without end through the runtime; each must fail
# alone (a 500 for that request, a log line naming the limit) and leave the server serving.
package Runaway;
use strict;
use warnings;

# A key of the application read again through the application, from its own method.
sub loop { return $Vantle::VLApp->valueForKey_('loop') }

'Runaway';
