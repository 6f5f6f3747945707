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
# Every round times each contender once per case, in a shuffled order; the ratios are taken within each round (to_perl/decode,
# to_object/encode), and the summary gives their median and range over the rounds. Run from
# the build directory:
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
my (%samples, %roundRatios);
for my $round (1 .. $rounds) {
    for my $case (shuffle keys %data) {
        my %ms;
        for my $contender (shuffle keys %contenders) {
            my $code = $contenders{$contender};
            my $start = clock_gettime(CLOCK_PROCESS_CPUTIME_ID);
            $code->($case);
            $ms{$contender} = (clock_gettime(CLOCK_PROCESS_CPUTIME_ID) - $start) * 1e3;
            push @{$samples{$case}{$contender}}, $ms{$contender};
        }
        push @{$roundRatios{$case}{$_}}, $ms{$ratios{$_}[0]} / $ms{$ratios{$_}[1]} for keys %ratios;
    }
}

sub median { my @s = sort { $a <=> $b } @_; return $s[@s / 2] }
sub spread { my @s = @_; return sprintf '%.2f (%.2f-%.2f)', median(@s), min(@s), max(@s) }

printf "medians over %d rounds (ms) and per-round ratios: median (range)\n", $rounds;
printf "%-11s %9s %9s %9s %9s  %-20s %-20s\n", 'case', 'to_perl', 'decode', 'to_object', 'encode', 'to_perl/decode',
    'to_object/encode';
for my $case (qw(numbers strings dictionary)) {
    my %m = map { $_ => median(@{$samples{$case}{$_}}) } keys %contenders;
    printf "%-11s %9.2f %9.2f %9.2f %9.2f  %-20s %-20s\n", $case, @m{qw(to_perl decode to_object encode)},
        spread(@{$roundRatios{$case}{'to_perl/decode'}}), spread(@{$roundRatios{$case}{'to_object/encode'}});
}
$_->release for values %object;
$keep->release;
