#!/usr/bin/perl
# Start-up time of `vantleperl -e 1` against Debian's `perl -e 1`.
#
#   bench/perl_startup.pl [build-dir] [rounds] [runs-per-round]
#
# Each round starts both programs in turns, runs-per-round times each, so that a slower or
# faster moment of the machine falls on both; a round's time for a program is the median of
# its runs. Each line shows one round; the summary gives the median of the rounds' ratios
# (vantleperl / perl).
use strict;
use warnings;
use Time::HiRes qw(time);
use POSIX ();

my $build = shift // 'build';
my $rounds = shift // 15;
my $runs = shift // 40;
my $vantleperl = "$build/bin/vantleperl";
-x $vantleperl or die "missing $vantleperl: build first (cmake --build $build --target vantleperl)\n";
my @programs = ([perl => '/usr/bin/perl'], [vantleperl => $vantleperl]);

sub run_once {
    my ($program) = @_;
    my $start = time;
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        exec $program, '-e', '1' or POSIX::_exit(127);
    }
    waitpid $pid, 0;
    $? == 0 or die "$program -e 1 failed: $?\n";
    return time - $start;
}

sub median { my @s = sort { $a <=> $b } @_; @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2 }

run_once($_->[1]) for @programs;  # warm the page cache
my @ratios;
printf "%-6s %12s %12s %8s\n", 'round', 'perl ms', 'vantleperl ms', 'ratio';
for my $round (1 .. $rounds) {
    my %times;
    for (1 .. $runs) {
        push @{ $times{$_->[0]} }, run_once($_->[1]) for @programs;
    }
    my ($p, $v) = map { median(@{ $times{$_} }) * 1000 } qw(perl vantleperl);
    push @ratios, $v / $p;
    printf "%-6d %12.3f %12.3f %8.2f\n", $round, $p, $v, $v / $p;
}
printf "median ratio vantleperl/perl over %d rounds: %.2f (target <= 1.5)\n", $rounds, median(@ratios);
