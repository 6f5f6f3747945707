# Perl data <-> Foundation objects against JSON::XS decoding the same data from JSON text,
# interleaved in one run. Each case is converted both ways:
#
#   to_perl   Quillet::pl of an NSArray / NSDictionary: a new Perl array / hash
#   to_object Quillet::obj of the Perl array / hash: a new NSMutableArray / NSMutableDictionary
#   (each in an autorelease pool drained inside the timing)
#   json      JSON::XS decode of the same data as JSON text
#
# Each measurement includes freeing what it made. Run from the build directory:
#   bin/vantleperl ../bench/perl_convert.pl [rounds]
use strict;
use warnings;
use List::Util qw(shuffle);
use Time::HiRes qw(time);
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
}

my %contenders = (
    to_perl => sub {
        my $pool = NSAutoreleasePool->new;
        my $v = Quillet::pl($object{$_[0]});
        $pool->release;
    },
    to_object => sub {
        my $pool = NSAutoreleasePool->new;
        my $o = Quillet::obj($data{$_[0]});
        $pool->release;
    },
    json => sub { my $v = $json->decode($text{$_[0]}); },
);

my $rounds = shift // 11;
my %samples;
for my $round (1 .. $rounds) {
    for my $case (shuffle keys %data) {
        for my $contender (shuffle keys %contenders) {
            my $code = $contenders{$contender};
            my $start = time;
            $code->($case);
            push @{$samples{$case}{$contender}}, (time - $start) * 1e3;
        }
    }
}

sub median { my @s = sort { $a <=> $b } @_; return $s[@s / 2] }

printf "%-11s %12s %12s %12s %14s %14s\n", 'case', 'to_perl ms', 'to_object ms', 'json ms', 'to_perl/json',
    'to_object/json';
for my $case (qw(numbers strings dictionary)) {
    my %m = map { $_ => median(@{$samples{$case}{$_}}) } keys %contenders;
    printf "%-11s %12.2f %12.2f %12.2f %14.2f %14.2f\n", $case, $m{to_perl}, $m{to_object}, $m{json},
        $m{to_perl} / $m{json}, $m{to_object} / $m{json};
}
$_->release for values %object;
$keep->release;
