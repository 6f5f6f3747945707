# Typed streams from Perl against Storable, interleaved in one run: a file of 100,000 numbers
# and one of 100,000 strings written and read back into a Perl array.
#
#   items     Quillet::TypedStream, one NXWriteType / NXReadType per element ("d" or "*"),
#             after the count ("i")
#   object    Quillet::TypedStream, the array as one root object: Quillet::obj, then
#             NXWriteRootObject; NXReadObject, then Quillet::pl (each side in an autorelease
#             pool drained inside the timing)
#   storable  Storable's nstore and retrieve of the array
#
# Writing and reading are timed separately (each includes opening and closing the file).
# Run from the build directory:
#   bin/vantleperl ../bench/perl_typedstream.pl [rounds]
use strict;
use warnings;
use File::Temp qw(tempdir);
use List::Util qw(shuffle);
use Storable qw(nstore retrieve);
use Time::HiRes qw(time);
use DynaLoader ();
use Quillet;

DynaLoader::dl_install_xsub('Quillet::TypedStream::bootstrap',
                            DynaLoader::dl_find_symbol(0, 'boot_Quillet__TypedStream'))->();
for my $f (qw(NXOpenTypedStreamForFile NXCloseTypedStream NXWriteType NXReadType NXWriteRootObject NXReadObject)) {
    no strict 'refs';
    *{"main::$f"} = \&{"Quillet::TypedStream::$f"};
}

my $keep = NSAutoreleasePool->new;
my $dir = tempdir(CLEANUP => 1);
my %data = (
    numbers => [map { $_ * 1.5 - 7.25 } 1 .. 100_000],
    strings => [map { "string number $_" } 1 .. 100_000],
);
my %type = (numbers => 'd', strings => '*');

my %write = (
    items => sub {
        my ($case, $file) = @_;
        my $ts = NXOpenTypedStreamForFile($file, 'w');
        my ($t, $a) = ($type{$case}, $data{$case});
        NXWriteType($ts, 'i', scalar @$a);
        NXWriteType($ts, $t, $_) for @$a;
        NXCloseTypedStream($ts);
    },
    object => sub {
        my ($case, $file) = @_;
        my $pool = NSAutoreleasePool->new;
        my $ts = NXOpenTypedStreamForFile($file, 'w');
        NXWriteRootObject($ts, Quillet::obj($data{$case}));
        NXCloseTypedStream($ts);
        $pool->release;
    },
    storable => sub { my ($case, $file) = @_; nstore($data{$case}, $file) },
);
my %read = (
    items => sub {
        my ($case, $file) = @_;
        my $ts = NXOpenTypedStreamForFile($file, 'r');
        my $t = $type{$case};
        my @a = map { NXReadType($ts, $t) } 1 .. NXReadType($ts, 'i');
        NXCloseTypedStream($ts);
        return \@a;
    },
    object => sub {
        my ($case, $file) = @_;
        my $pool = NSAutoreleasePool->new;
        my $ts = NXOpenTypedStreamForFile($file, 'r');
        my $a = Quillet::pl(NXReadObject($ts));
        NXCloseTypedStream($ts);
        $pool->release;
        return $a;
    },
    storable => sub { my ($case, $file) = @_; retrieve($file) },
);

# Sanity: every contender reads back what it wrote.
for my $case (keys %data) {
    for my $contender (keys %write) {
        my $file = "$dir/$case.$contender";
        $write{$contender}->($case, $file);
        my $back = $read{$contender}->($case, $file);
        die "$case/$contender: round trip differs\n"
            unless @$back == @{$data{$case}} && join("\0", @$back) eq join("\0", @{$data{$case}});
    }
}

my $rounds = shift // 11;
my %samples;
for my $round (1 .. $rounds) {
    for my $case (shuffle keys %data) {
        for my $contender (shuffle keys %write) {
            my $file = "$dir/$case.$contender";
            my $start = time;
            $write{$contender}->($case, $file);
            my $middle = time;
            my $back = $read{$contender}->($case, $file);
            my $end = time;
            push @{$samples{$case}{$contender}{write}}, ($middle - $start) * 1e3;
            push @{$samples{$case}{$contender}{read}}, ($end - $middle) * 1e3;
            push @{$samples{$case}{$contender}{both}}, ($end - $start) * 1e3;
        }
    }
}

sub median { my @s = sort { $a <=> $b } @_; return $s[@s / 2] }

printf "%-8s %-6s %10s %10s %10s %12s %12s\n", 'case', 'side', 'items ms', 'object ms', 'storable ms',
    'items/stor', 'object/stor';
for my $case (qw(numbers strings)) {
    for my $side (qw(write read both)) {
        my %m = map { $_ => median(@{$samples{$case}{$_}{$side}}) } keys %write;
        printf "%-8s %-6s %10.2f %10.2f %10.2f %12.2f %12.2f\n", $case, $side, $m{items}, $m{object}, $m{storable},
            $m{items} / $m{storable}, $m{object} / $m{storable};
    }
}
$keep->release;
