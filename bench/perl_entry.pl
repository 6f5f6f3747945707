# What running Perl code from the object side costs: each run goes through the bridge's one
# entry (a stack of its own, an eval, the nesting count).
#
#   build/bin/vantleperl bench/perl_entry.pl [rounds] [calls-per-run]
#
# Contenders, each timed over calls-per-run calls in a loop, in an order shuffled per round:
#   EVAL from Perl     Quillet::EVAL('1'), the evaluation function called by Perl itself
#   mortalEval:        $Quillet::interp->mortalEval_('1'): the send, the entry, the same
#                      function, the result's wrapper (released)
#   plain argument     $string->isEqualToString_($plain)
#   tied argument      $string->isEqualToString_($tied): the same send whose conversion runs
#                      the tie's FETCH under the guard (an entry)
#   tied read          $x = $tied: the FETCH alone, from Perl
# An empty loop is timed too and subtracted. The summary gives the medians of the rounds and
# two ratios: mortalEval: against EVAL from Perl, and the guarded conversion's own cost
# (tied argument - plain argument - tied read) against the tied read.
use strict;
use warnings;
use List::Util qw(min max shuffle);
use Time::HiRes qw(time);
use Quillet;
use Vantle ();

my $rounds = shift // 10;
my $calls = shift // 50_000;

package Text { sub TIESCALAR { bless \(my $t = $_[1]), $_[0] } sub FETCH { ${ $_[0] } } }
tie my $tied, 'Text', 'hello';
my $plain = 'hello';
my $pool = NSAutoreleasePool->new;
my $string = NSString->stringWithCString_('hello');
die "the sends are wrong\n" unless $string->isEqualToString_($plain) && $string->isEqualToString_($tied);

my %loops = (
    'empty'          => sub { my $x; for (1 .. $_[0]) { $x = $_ } },
    'EVAL from Perl' => sub { my $x; for (1 .. $_[0]) { $x = Quillet::EVAL('1') } },
    'mortalEval:'    => sub { my $x; for (1 .. $_[0]) { $x = $Quillet::interp->mortalEval_('1'); $x->free } },
    'plain argument' => sub { my $x; for (1 .. $_[0]) { $x = $string->isEqualToString_($plain) } },
    'tied argument'  => sub { my $x; for (1 .. $_[0]) { $x = $string->isEqualToString_($tied) } },
    'tied read'      => sub { my $x; for (1 .. $_[0]) { $x = $tied } },
);
my @names = sort keys %loops;
my @shown = grep { $_ ne 'empty' } @names;

sub median { my @s = sort { $a <=> $b } @_; @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2 }

$loops{$_}->($calls / 10) for @names;    # warm up
my (%ns, %ratios);
for my $round (1 .. $rounds) {
    my %t;
    for my $name (shuffle @names) {
        my $start = time;
        $loops{$name}->($calls);
        $t{$name} = (time - $start) * 1e9 / $calls;
    }
    my %call = map { $_ => $t{$_} - $t{empty} } @shown;
    push @{ $ns{$_} }, $call{$_} for @shown;
    push @{ $ratios{'mortalEval: / EVAL from Perl'} }, $call{'mortalEval:'} / $call{'EVAL from Perl'};
    push @{ $ratios{'guarded FETCH overhead / tied read'} },
        ($call{'tied argument'} - $call{'plain argument'} - $call{'tied read'}) / $call{'tied read'};
}
print "medians over $rounds rounds of $calls calls (ns per call, empty loop subtracted):\n";
printf "  %-16s %9.1f ns\n", $_, median(@{ $ns{$_} }) for @shown;
printf "  %-36s %6.2f (%.2f-%.2f)\n", $_, median(@{ $ratios{$_} }), min(@{ $ratios{$_} }), max(@{ $ratios{$_} })
    for sort keys %ratios;
