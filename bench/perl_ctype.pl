# Perl values to C and back through the Perl C type table, against the same types through
# FFI::Platypus (a C function taking and returning the type), interleaved in one run.
#
#   table     CTypeFixture::convert: I2C into a buffer, C2I into a new value (no call)
#   send      Quillet::msg_send: a message send whose method answers its argument
#   platypus  an attached C function that answers its argument
#   perl      (structure only) the least a hash for the structure costs: a Perl copy of the hash
#             with its "__signature" (three members read, a hash of four keys made)
#
# Reported: the median time per conversion of each, and the ratios to platypus taken in each
# round (timed within moments of each other), as their median and range.
#
# Run from the build directory:
#   QUILLET_FIXTURES=lib/libperlbridge_fixtures.so PERL5LIB=../tests/perlbridge/lib \
#       bin/vantleperl ../bench/perl_ctype.pl [rounds]
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use List::Util qw(shuffle);
use FFI::Platypus 2.00;
use RoundRatios qw(cpu_time median summary);
use Quillet;
use Fixtures;

DynaLoader::dl_install_xsub('CTypeFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'CTypeFixture_boot'))->();
# The pool that takes the objects conversions make, there before the first conversion.
CTypeFixture::drain();
my $echo = Quillet::msg_send(Quillet::class('CTypeEcho'), 'new');
$Quillet::CONTROL{perl_auto_convert} = 1;

package Triple {
    use FFI::Platypus::Record;
    record_layout_1(int => 'a', double => 'b', sint64 => 'c');
}

my $ffi = FFI::Platypus->new(api => 2, lib => [$ENV{QUILLET_FIXTURES}]);
$ffi->type('record(Triple)' => 'triple_t');
my $p_int = $ffi->function(ctype_echo_int => ['int'] => 'int');
my $p_double = $ffi->function(ctype_echo_double => ['double'] => 'double');
my $p_string = $ffi->function(ctype_echo_string => ['string'] => 'string');
my $p_triple = $ffi->function(ctype_echo_triple => ['triple_t'] => 'triple_t');
$ffi->attach([ctype_echo_int => 'P::int'] => ['int'] => 'int');
$ffi->attach([ctype_echo_double => 'P::double'] => ['double'] => 'double');
$ffi->attach([ctype_echo_string => 'P::string'] => ['string'] => 'string');
$ffi->attach([ctype_echo_triple => 'P::triple'] => ['triple_t'] => 'triple_t');

my $hash = {_0 => 1, _1 => 2.5, _2 => -3};
my $record = Triple->new(a => 1, b => 2.5, c => -3);
my $text = 'a string of some length';

# case => contender => code run once per iteration
my %cases = (
    int => {
        table => sub { CTypeFixture::convert('i', 42) },
        send => sub { Quillet::msg_send($echo, 'int:', 42) },
        platypus => sub { P::int(42) },
    },
    double => {
        table => sub { CTypeFixture::convert('d', 2.5) },
        send => sub { Quillet::msg_send($echo, 'double:', 2.5) },
        platypus => sub { P::double(2.5) },
    },
    # An NSString for the table (a Perl string made an object, answered as a handle); a C
    # string for FFI::Platypus, which has no objects.
    string => {
        table => sub { CTypeFixture::convert('@', $text) },
        send => sub { Quillet::msg_send($echo, 'object:', $text) },
        platypus => sub { P::string($text) },
    },
    struct3 => {
        table => sub { CTypeFixture::convert('{CTypeTriple=idq}', $hash) },
        send => sub { Quillet::msg_send($echo, 'triple:', $hash) },
        platypus => sub { P::triple($record) },
        perl => sub { my $copy = {__signature => 'idq', %$hash} },
    },
);

# Sanity: every contender answers the value it was given.
die "int\n" unless CTypeFixture::convert('i', 42) == 42 && P::int(42) == 42 && Quillet::msg_send($echo, 'int:', 42) == 42;
die "struct\n" unless CTypeFixture::convert('{CTypeTriple=idq}', $hash)->{_2} == -3 && P::triple($record)->c == -3;
die "string\n" unless P::string($text) eq $text;

my $rounds = shift // 15;
my $batch = 20000;
my %samples;
for my $round (1 .. $rounds) {
    for my $case (shuffle keys %cases) {
        for my $contender (shuffle keys %{$cases{$case}}) {
            my $code = $cases{$case}{$contender};
            # The drain of the objects a contender made is part of its time, as FFI::Platypus
            # frees what it makes inside its own.
            my $start = cpu_time;
            $code->() for 1 .. $batch;
            CTypeFixture::drain();
            push @{$samples{$case}{$contender}}, (cpu_time - $start) / $batch * 1e9;
        }
    }
}

printf "%-8s %10s %10s %10s   %-20s %-20s\n", 'case', 'table ns', 'send ns', 'platypus', 'table/plat per round',
    'send/plat per round';
for my $case (qw(int double string struct3)) {
    my $s = $samples{$case};
    my %m = map { $_ => median(@{$s->{$_}}) } keys %$s;
    my %ratio = map {
        my $c = $_;
        ($c => summary(map { $s->{$c}[$_] / $s->{platypus}[$_] } 0 .. $#{$s->{platypus}}))
    } qw(table send);
    printf "%-8s %10.0f %10.0f %10.0f   %-20s %-20s\n", $case, $m{table}, $m{send}, $m{platypus}, $ratio{table},
        $ratio{send};
}
my $s = $samples{struct3};
printf "struct3 perl copy of the hash: %.0f ns, /plat per round %s\n", median(@{$s->{perl}}),
    summary(map { $s->{perl}[$_] / $s->{platypus}[$_] } 0 .. $#{$s->{platypus}});
