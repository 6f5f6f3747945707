package Quillet;

# The Perl object bridge: object handles, message sends, %Quillet::CONTROL.
# The native part is linked into vantleperl, which marks it with $Quillet::loaded.

use strict;
use warnings;

our $VERSION = '3.1';
our ($loaded, $foundation_loaded);

if (defined $loaded && $loaded eq 'statically') {
    Quillet::bootstrap();
} else {
    die "Quillet: the bridge's native part is linked into vantleperl; run this script with vantleperl\n";
}

1;
