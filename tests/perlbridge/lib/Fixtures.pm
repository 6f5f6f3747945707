package Fixtures;

# Loads the fixtures library (runtime classes written for the bridge's tests) into the running
# vantleperl, so its classes register with the object runtime. The test harness names the
# library in $ENV{QUILLET_FIXTURES}.
#
#   use Fixtures;          # dies when the library cannot be loaded

use strict;
use warnings;
use DynaLoader ();

our $handle;

sub load {
    return $handle if $handle;
    my $path = $ENV{QUILLET_FIXTURES}
        or die "Fixtures: QUILLET_FIXTURES does not name the fixtures library\n";
    # Global symbols, so the classes' code is reachable like the program's own.
    $handle = DynaLoader::dl_load_file($path, 0x01)
        or die "Fixtures: cannot load $path: " . DynaLoader::dl_error() . "\n";
    DynaLoader::dl_find_symbol($handle, 'QuilletFixtures_Loaded')
        or die "Fixtures: $path is not the fixtures library\n";
    return $handle;
}

load();

1;
