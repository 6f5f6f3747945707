# Ratios of interleaved benchmark rounds: each round times every contender once (in a new
# order), so a contender's time divided by its baseline's in the same round cancels most of the
# machine's drift. Summaries are the median ratio over the rounds and the range it moved in.
# Times are the thread's CPU time: on a machine shared with builds, time spent waiting for a
# processor would otherwise land on whichever contender was running.
package RoundRatios;
use strict;
use warnings;
use Exporter 'import';
use Time::HiRes qw(clock_gettime CLOCK_THREAD_CPUTIME_ID);

our @EXPORT_OK = qw(cpu_time median summary);

# Seconds of CPU time of the calling thread.
sub cpu_time () { return clock_gettime(CLOCK_THREAD_CPUTIME_ID) }

sub median {
    my @s = sort { $a <=> $b } @_;
    return @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2;
}

# "median (lowest-highest)" of a list of per-round ratios.
sub summary {
    my @s = sort { $a <=> $b } @_;
    return sprintf '%.2f (%.2f-%.2f)', median(@s), $s[0], $s[-1];
}

1;
