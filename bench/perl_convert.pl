# Perl data <-> Foundation objects against JSON::XS on the same data, interleaved in one run.
# Each case is converted both ways, each way against its JSON::XS counterpart:
#
#   to_perl   Quillet::pl of an NSArray / NSDictionary: a new Perl array / hash
#   decode    JSON::XS decode of the same data as JSON text: a new Perl array / hash
#   to_object Quillet::obj of the Perl array / hash: a new NSMutableArray / NSMutableDictionary
#             (in an autorelease pool drained inside the timing)
#   encode    JSON::XS encode of the Perl array / hash: a new JSON text
#
# Each measurement includes freeing what it made, and counts the process's CPU time (a machine
# shared with other work takes the processor away at times; wall time would count that too).
# Every round takes the cases in a shuffled order, warms each case's contenders up, and times
# each ratio's two contenders alternately (A B B A) over samples of many calls; the ratios are
# taken within each round (to_perl/decode, to_object/encode), and the summary gives their
# median and range over the rounds (times are ms per call). Run from the build directory:
#   bin/vantleperl ../bench/perl_convert.pl [rounds]
use strict;
use warnings;
use List::Util qw(shuffle min max);
use Time::HiRes qw(clock_gettime CLOCK_PROCESS_CPUTIME_ID);
use JSON::XS ();
use Quillet;

my $json = JSON::XS->new;
my $keep = NSAutoreleasePool->new;

my %data = (
    numbers => [map { $_ * 7 } 1 .. 100_000],
    strings => [map { "string number $_" } 1 .. 100_000],
    dictionary => { map { ("key$_" => "value $_") } 1 .. 10_000 },
);
my %text = map { $_ => $json->encode($data{$_}) } keys %data;
my %object = map { $_ => scalar Quillet::obj($data{$_}) } keys %data;
$_->retain for values %object;

# Sanity: every contender makes the same data.
for my $case (keys %data) {
    my $back = Quillet::pl($object{$case});
    my $decoded = $json->decode($text{$case});
    die "$case: round trip differs\n" unless $json->canonical->encode($back) eq $json->canonical->encode($decoded);
    my $again = Quillet::pl(scalar Quillet::obj($data{$case}));
    die "$case: object differs\n" unless $json->canonical->encode($again) eq $json->canonical->encode($data{$case});
}

my %contenders = (
    to_perl => sub {
        my $pool = NSAutoreleasePool->new;
        my $v = Quillet::pl($object{$_[0]});
        $pool->release;
    },
    decode => sub { my $v = $json->decode($text{$_[0]}); },
    to_object => sub {
        my $pool = NSAutoreleasePool->new;
        my $o = Quillet::obj($data{$_[0]});
        $pool->release;
    },
    encode => sub { my $t = $json->encode($data{$_[0]}); },
);
my %ratios = ('to_perl/decode' => ['to_perl', 'decode'], 'to_object/encode' => ['to_object', 'encode']);

my $rounds = shift // 11;

# Each sample is many calls long (about 25 ms of CPU time), so that one slow moment of the
# machine, or the first call after another case has filled the caches and the allocator, is a
# small part of it. The number of calls per sample is found once per case and contender.
sub timed {
    my ($code, $case, $calls) = @_;
    my $start = clock_gettime(CLOCK_PROCESS_CPUTIME_ID);
    $code->($case) for 1 .. $calls;
    return (clock_gettime(CLOCK_PROCESS_CPUTIME_ID) - $start) * 1e3;
}
my %calls;
for my $case (keys %data) {
    for my $contender (keys %contenders) {
        my $code = $contenders{$contender};
        $code->($case) for 1 .. 2;    # warm up
        my $ms = timed($code, $case, 1);
        $calls{$case}{$contender} = max(1, int(25 / max($ms, 0.01) + 0.5));
    }
}

# A round takes each case in a new order; before a case is timed, each of its contenders runs
# once untimed (the case before it left other data in the caches). A ratio's two contenders
# are then timed as A B B A, so a drift of the machine's speed within the round falls on both.
my (%samples, %roundRatios);
for my $round (1 .. $rounds) {
    for my $case (shuffle keys %data) {
        $contenders{$_}->($case) for shuffle keys %contenders;
        for my $ratio (shuffle keys %ratios) {
            my ($a, $b) = @{$ratios{$ratio}};
            ($a, $b) = ($b, $a) if rand() < 0.5;
            my %ms;
            for my $contender ($a, $b, $b, $a) {
                my $n = $calls{$case}{$contender};
                $ms{$contender} += timed($contenders{$contender}, $case, $n) / $n / 2;
            }
            push @{$samples{$case}{$_}}, $ms{$_} for $a, $b;
            push @{$roundRatios{$case}{$ratio}}, $ms{$ratios{$ratio}[0]} / $ms{$ratios{$ratio}[1]};
        }
    }
}

sub median { my @s = sort { $a <=> $b } @_; return $s[@s / 2] }
sub spread { my @s = @_; return sprintf '%.2f (%.2f-%.2f)', median(@s), min(@s), max(@s) }

printf "medians over %d rounds (ms per call) and per-round ratios: median (range)\n", $rounds;
printf "%-11s %9s %9s %9s %9s  %-20s %-20s\n", 'case', 'to_perl', 'decode', 'to_object', 'encode', 'to_perl/decode',
    'to_object/encode';
for my $case (qw(numbers strings dictionary)) {
    my %m = map { $_ => median(@{$samples{$case}{$_}}) } keys %contenders;
    printf "%-11s %9.2f %9.2f %9.2f %9.2f  %-20s %-20s\n", $case, @m{qw(to_perl decode to_object encode)},
        spread(@{$roundRatios{$case}{'to_perl/decode'}}), spread(@{$roundRatios{$case}{'to_object/encode'}});
}
$_->release for values %object;
$keep->release;
