# Message sends from Perl through the bridge against calling C from Perl directly.
#
#   build/bin/vantleperl bench/perl_send.pl [build-dir] [rounds] [calls-per-run]
#
# Four calls, each timed over calls-per-run calls in a loop:
#   bridge length   $string->length on an NSString handle (the hook, the send, the result)
#   bridge add:to:  $probe->add_to_(1.5, 2.5), a two-argument numeric method
#   ffi length      an FFI::Platypus attached C function of the same signature (two pointer
#                   words in, unsigned out)
#   ffi add         the same for double (pointer, pointer, double, double)
#   xs method       an ordinary XS method call, $object->length
# The runs go in turns, round after round, each round in a new order, so that a slower or faster
# moment of the machine falls on all of them; times are the thread's CPU time (a processor taken
# away by other work does not count). Each line is one round, the summary takes the medians of
# the rounds' ns per call, and of the ratios taken within each round with their range. An empty
# loop is timed too; its cost is subtracted from every figure (ns per call are for the call alone).
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../tests/perlbridge/lib", "$FindBin::Bin/lib";
use List::Util qw(shuffle);
use RoundRatios qw(cpu_time median summary);

my $build = shift // 'build';
my $rounds = shift // 10;
my $calls = shift // 200_000;
$ENV{QUILLET_FIXTURES} //= "$build/lib/libperlbridge_fixtures.so";
-e $ENV{QUILLET_FIXTURES}
    or die "missing $ENV{QUILLET_FIXTURES}: build it first (cmake --build $build --target perlbridge_fixtures)\n";

require Quillet;
require Fixtures;
require FFI::Platypus;
Fixtures::boot('SendBench');

my $pool = NSAutoreleasePool->new;
my $string = NSString->stringWithCString_('hello');
my $probe = SendProbe->new;
my $ffi = FFI::Platypus->new(api => 2, lib => [$ENV{QUILLET_FIXTURES}]);
$ffi->attach([SendProbe_length => 'ffi_length'] => ['opaque', 'opaque'] => 'uint');
$ffi->attach([SendProbe_add => 'ffi_add'] => ['opaque', 'opaque', 'double', 'double'] => 'double');
my $xs = bless {}, 'SendBench';

die "bridge length is wrong\n" unless $string->length == 5;
die "bridge add:to: is wrong\n" unless $probe->add_to_(1.5, 2.5) == 4;
die "ffi length is wrong\n" unless ffi_length(undef, undef) == 5;
die "ffi add is wrong\n" unless ffi_add(undef, undef, 1.5, 2.5) == 4;
die "xs method is wrong\n" unless $xs->length == 5;

# Every loop has the same shape: a counter, one assignment of the call's result.
my %loops = (
    'empty'          => sub { my $x; for (1 .. $_[0]) { $x = $_ } },
    'bridge length'  => sub { my $x; for (1 .. $_[0]) { $x = $string->length } },
    'bridge add:to:' => sub { my $x; for (1 .. $_[0]) { $x = $probe->add_to_(1.5, 2.5) } },
    'ffi length'     => sub { my $x; for (1 .. $_[0]) { $x = ffi_length(undef, undef) } },
    'ffi add'        => sub { my $x; for (1 .. $_[0]) { $x = ffi_add(undef, undef, 1.5, 2.5) } },
    'xs method'      => sub { my $x; for (1 .. $_[0]) { $x = $xs->length } },
);
my @names = ('empty', 'bridge length', 'bridge add:to:', 'ffi length', 'ffi add', 'xs method');

$loops{$_}->($calls / 10) for @names;    # warm up
my (%ns, %ratios);
printf "%-6s" . (" %14s" x 5) . "\n", 'round', @names[1 .. $#names];
for my $round (1 .. $rounds) {
    my %t;
    for my $name (shuffle @names) {
        my $start = cpu_time;
        $loops{$name}->($calls);
        $t{$name} = (cpu_time - $start) * 1e9 / $calls;
    }
    my %call = map { $_ => $t{$_} - $t{empty} } @names[1 .. $#names];
    push @{ $ns{$_} }, $call{$_} for keys %call;
    push @{ $ratios{'length: bridge/ffi'} }, $call{'bridge length'} / $call{'ffi length'};
    push @{ $ratios{'add: bridge/ffi'} }, $call{'bridge add:to:'} / $call{'ffi add'};
    push @{ $ratios{'length: bridge/xs'} }, $call{'bridge length'} / $call{'xs method'};
    printf "%-6d" . (" %11.1f ns" x 5) . "\n", $round, map { $call{$_} } @names[1 .. $#names];
}
print "\nmedians over $rounds rounds of $calls calls (ns per call, empty loop subtracted):\n";
printf "  %-16s %8.1f ns\n", $_, median(@{ $ns{$_} }) for @names[1 .. $#names];
printf "  %-20s %s\n", $_, summary(@{ $ratios{$_} }) for sort keys %ratios;
print "target: add bridge/ffi <= 0.9, length bridge/ffi <= 0.8\n";
