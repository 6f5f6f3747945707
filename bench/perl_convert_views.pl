# An element read and write through a handle's views against a Perl tied hash whose FETCH and
# STORE are Perl subs, and against a plain Perl hash, interleaved in one run.
#
#   dict_view   $d->{k} and $d->{k} = v on a handle of an NSMutableDictionary
#   array_view  $a->[1] and $a->[1] = v on a handle of an NSMutableArray
#   tied_perl   the same on a hash tied to a Perl class
#   plain       the same on a plain hash
#
# Run from the build directory:  bin/vantleperl ../bench/perl_convert_views.pl [rounds]
use strict;
use warnings;
use List::Util qw(shuffle);
use Time::HiRes qw(time);
use Quillet;

package PerlTie {
    sub TIEHASH { bless {}, shift }
    sub FETCH { $_[0]{$_[1]} }
    sub STORE { $_[0]{$_[1]} = $_[2] }
}

my $pool = NSAutoreleasePool->new;
my $dict = Quillet::obj({ k => 'v' });
my $array = Quillet::obj([0, 'v', 2]);
my $stored = Quillet::obj('stored');
tie my %tied, 'PerlTie';
$tied{k} = 'v';
my %plain = (k => 'v');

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
);

my $rounds = shift // 15;
my $batch = 20_000;
my %samples;
for my $round (1 .. $rounds) {
    for my $case (shuffle keys %cases) {
        for my $contender (shuffle keys %{$cases{$case}}) {
            my $inner = NSAutoreleasePool->new;
            my $start = time;
            $cases{$case}{$contender}->($batch);
            push @{$samples{$case}{$contender}}, (time - $start) / $batch * 1e9;
            $inner->release;
        }
    }
}

sub median { my @s = sort { $a <=> $b } @_; return $s[@s / 2] }

printf "%-6s %10s %10s %10s %10s %12s %12s %12s\n", 'case', 'dict ns', 'array ns', 'tied ns', 'plain ns',
    'dict/tied', 'array/tied', 'dict/plain';
for my $case (qw(read write)) {
    my %m = map { $_ => median(@{$samples{$case}{$_}}) } keys %{$samples{$case}};
    printf "%-6s %10.0f %10.0f %10.0f %10.0f %12.2f %12.2f %12.2f\n", $case, $m{dict_view}, $m{array_view},
        $m{tied_perl}, $m{plain}, $m{dict_view} / $m{tied_perl}, $m{array_view} / $m{tied_perl},
        $m{dict_view} / $m{plain};
}
$pool->release;
