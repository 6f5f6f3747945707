package Fixtures;

# Loads the fixtures library (runtime classes written for the bridge's tests) into the running
# vantleperl, so its classes register with the object runtime. The test harness names the
# library in $ENV{QUILLET_FIXTURES}.
#
#   use Fixtures;                   # dies when the library cannot be loaded
#   Fixtures::boot('SendBench');    # runs the library's SendBench_boot as SendBench::boot
#   Fixtures::typed_streams();      # the Quillet::TypedStream functions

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

# Installs and runs a fixture package's boot routine (<Package>_boot, "::" written "__").
sub boot {
    my ($package) = @_;
    (my $symbol = $package) =~ s/::/__/g;
    my $address = DynaLoader::dl_find_symbol(load(), "${symbol}_boot")
        or die "Fixtures: no ${symbol}_boot in the fixtures library\n";
    DynaLoader::dl_install_xsub("${package}::boot", $address)->();
}

# Installs the typed-stream functions, which the program holds but boots only on demand.
sub typed_streams {
    my $boot = DynaLoader::dl_find_symbol(0, 'boot_Quillet__TypedStream')
        or die "Fixtures: the program has no boot_Quillet__TypedStream\n";
    DynaLoader::dl_install_xsub('Quillet::TypedStream::bootstrap', $boot)->();
}

load();

1;
