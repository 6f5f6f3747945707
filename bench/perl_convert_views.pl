# An element read and write through a handle's views against a Perl tied hash whose FETCH and
# STORE are Perl subs, and against a plain Perl hash, interleaved in one run.
#
#   read, write    one element of small collections:
#     dict_view    $d->{k} and $d->{k} = v on a handle of an NSMutableDictionary
#     array_view   $a->[1] and $a->[1] = v on a handle of an NSMutableArray
#   hit, miss      a present and an absent key of 40,000-entry collections:
#     dict_strings an NSMutableDictionary whose keys are strings
#     dict_numbers one whose keys are NSNumbers, found by their printed form ("123")
#   tied_perl      the same on a hash tied to a Perl class
#   plain          the same on a plain hash
#
# Each sample runs a contender long enough to time it (the count is found in the first round,
# after one access). Reported: the median time per access, and the ratio to tied_perl taken in
# each round (the two timed within moments of each other), as its median and range.
#
# Run from the build directory:  bin/vantleperl ../bench/perl_convert_views.pl [rounds]
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use List::Util qw(shuffle);
use RoundRatios qw(cpu_time median summary);
use Quillet;

package PerlTie {
    sub TIEHASH { bless {}, shift }
    sub FETCH { $_[0]{$_[1]} }
    sub STORE { $_[0]{$_[1]} = $_[2] }
    sub EXISTS { exists $_[0]{$_[1]} }
}

my $pool = NSAutoreleasePool->new;
my $dict = Quillet::obj({ k => 'v' });
my $array = Quillet::obj([0, 'v', 2]);
my $stored = Quillet::obj('stored');
tie my %tied, 'PerlTie';
$tied{k} = 'v';
my %plain = (k => 'v');

my $size = 40_000;
my $strings = Quillet::obj({ map { ("k$_" => $_) } 1 .. $size });
my $numbers = NSMutableDictionary->dictionaryWithCapacity_($size);
$numbers->setObject_forKey_(Quillet::obj('v'), Quillet::obj($_ + 0)) for 1 .. $size;
tie my %bigTied, 'PerlTie';
$bigTied{$_} = $_ for 1 .. $size;
my %bigPlain = map { ($_ => $_) } 1 .. $size;

my %cases = (
    read => {
        dict_view => sub { my $x = $dict->{k} for 1 .. $_[0] },
        array_view => sub { my $x = $array->[1] for 1 .. $_[0] },
        tied_perl => sub { my $x = $tied{k} for 1 .. $_[0] },
        plain => sub { my $x = $plain{k} for 1 .. $_[0] },
    },
    write => {
        dict_view => sub { $dict->{k} = $stored for 1 .. $_[0] },
        array_view => sub { $array->[1] = $stored for 1 .. $_[0] },
        tied_perl => sub { $tied{k} = $stored for 1 .. $_[0] },
        plain => sub { $plain{k} = $stored for 1 .. $_[0] },
    },
    hit => {
        dict_strings => sub { my $x = $strings->{k20000} for 1 .. $_[0] },
        dict_numbers => sub { my $x = $numbers->{20000} for 1 .. $_[0] },
        tied_perl => sub { my $x = $bigTied{20000} for 1 .. $_[0] },
        plain => sub { my $x = $bigPlain{20000} for 1 .. $_[0] },
    },
    miss => {
        dict_strings => sub { my $x = exists $strings->{absent} for 1 .. $_[0] },
        dict_numbers => sub { my $x = exists $numbers->{absent} for 1 .. $_[0] },
        tied_perl => sub { my $x = exists $bigTied{absent} for 1 .. $_[0] },
        plain => sub { my $x = exists $bigPlain{absent} for 1 .. $_[0] },
    },
);

# The time per access of count accesses, in ns.
sub timed {
    my ($code, $count) = @_;
    my $inner = NSAutoreleasePool->new;
    my $start = cpu_time;
    $code->($count);
    my $elapsed = cpu_time - $start;
    $inner->release;
    return $elapsed / $count * 1e9;
}

# A count that takes about 20 ms, after a first access (which may build what later ones reuse).
sub calibrated {
    my ($code) = @_;
    timed($code, 1);
    my $count = 1;
    while (1) {
        my $ns = timed($code, $count);
        return $count if $ns * $count >= 20e6;
        $count = $ns * $count < 1e6 ? $count * 10 : int($count * 20e6 / ($ns * $count)) + 1;
    }
}

my $rounds = shift // 15;
my (%count, %samples);
for my $round (1 .. $rounds) {
    for my $case (shuffle keys %cases) {
        for my $contender (shuffle keys %{$cases{$case}}) {
            my $code = $cases{$case}{$contender};
            $count{$case}{$contender} //= calibrated($code);
            push @{$samples{$case}{$contender}}, timed($code, $count{$case}{$contender});
        }
    }
}

printf "%-6s %-13s %12s   %s\n", 'case', 'contender', 'ns', '/tied_perl per round: median (range)';
for my $case (qw(read write hit miss)) {
    my $base = $samples{$case}{tied_perl};
    for my $contender (sort keys %{$samples{$case}}) {
        my $s = $samples{$case}{$contender};
        printf "%-6s %-13s %12.0f   %s\n", $case, $contender, median(@$s),
            summary(map { $s->[$_] / $base->[$_] } 0 .. $#$s);
    }
}
$pool->release;
