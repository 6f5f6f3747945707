# Typed streams from Perl against Storable, interleaved in one run: a file of 100,000 numbers
# and one of 100,000 strings written and read back into a Perl array.
#
#   items     Quillet::TypedStream, one NXWriteType / NXReadType per element ("d" or "*"),
#             after the count ("i")
#   object    Quillet::TypedStream, the array as one root object: Quillet::obj, then
#             NXWriteRootObject; NXReadObject, then Quillet::pl (each side in an autorelease
#             pool drained inside the timing)
#   storable  Storable's nstore (portable byte order) and retrieve of the array
#   store     Storable's store (native byte order, much faster on doubles) and retrieve
#   synced    the same, written as safely as a typed stream is: nstore_fd to a new file beside
#             the target, fsync, rename over the target, fsync of the directory
#
# Every contender writes the same array to its own file in one directory and reads it back.
# Writing and reading are timed separately (each includes opening and closing the file), in
# elapsed time (which includes waiting for the disk to sync) and in CPU time. Reported: the
# median times, and the ratios to storable, to store and to synced taken in each round, as
# their median and range. The temporary directory goes also when the run is interrupted.
#
# Run from the build directory:
#   bin/vantleperl ../bench/perl_typedstream.pl [rounds]
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Fcntl qw(O_RDONLY O_DIRECTORY);
use File::Temp qw(tempdir);
use IO::Handle;
use List::Util qw(shuffle);
use Storable qw(nstore nstore_fd store retrieve);
use Time::HiRes qw(time);
use DynaLoader ();
use RoundRatios qw(cpu_time median summary);
use Quillet;

DynaLoader::dl_install_xsub('Quillet::TypedStream::bootstrap',
                            DynaLoader::dl_find_symbol(0, 'boot_Quillet__TypedStream'))->();
for my $f (qw(NXOpenTypedStreamForFile NXCloseTypedStream NXWriteType NXReadType NXWriteRootObject NXReadObject)) {
    no strict 'refs';
    *{"main::$f"} = \&{"Quillet::TypedStream::$f"};
}

my $keep = NSAutoreleasePool->new;
my $dir = tempdir(CLEANUP => 1);
# File::Temp removes the directory at exit: make Ctrl-C and kill end through exit too.
$SIG{$_} = sub { exit 130 } for qw(INT TERM HUP);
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
    storable => sub { my ($case, $file) = @_; nstore($data{$case}, $file) or die "nstore: $!\n" },
    store => sub { my ($case, $file) = @_; store($data{$case}, $file) or die "store: $!\n" },
    synced => sub {
        my ($case, $file) = @_;
        my $temp = "$file.new";
        open my $fh, '>', $temp or die "$temp: $!\n";
        nstore_fd($data{$case}, $fh) or die "nstore_fd: $!\n";
        $fh->flush and $fh->sync or die "sync $temp: $!\n";
        close $fh or die "close $temp: $!\n";
        rename $temp, $file or die "rename $temp: $!\n";
        sysopen my $d, $dir, O_RDONLY | O_DIRECTORY or die "$dir: $!\n";
        $d->sync or die "sync $dir: $!\n";
    },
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
    store => sub { my ($case, $file) = @_; retrieve($file) },
    synced => sub { my ($case, $file) = @_; retrieve($file) },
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
my %samples;  # case => contender => clock => side => [ms per round]
for my $round (1 .. $rounds) {
    for my $case (shuffle keys %data) {
        for my $contender (shuffle keys %write) {
            my $file = "$dir/$case.$contender";
            my ($wall0, $cpu0) = (time, cpu_time);
            $write{$contender}->($case, $file);
            my ($wall1, $cpu1) = (time, cpu_time);
            my $back = $read{$contender}->($case, $file);
            my ($wall2, $cpu2) = (time, cpu_time);
            undef $back;
            my $s = $samples{$case}{$contender};
            push @{$s->{wall}{write}}, ($wall1 - $wall0) * 1e3;
            push @{$s->{wall}{read}}, ($wall2 - $wall1) * 1e3;
            push @{$s->{wall}{both}}, ($wall2 - $wall0) * 1e3;
            push @{$s->{cpu}{write}}, ($cpu1 - $cpu0) * 1e3;
            push @{$s->{cpu}{read}}, ($cpu2 - $cpu1) * 1e3;
            push @{$s->{cpu}{both}}, ($cpu2 - $cpu0) * 1e3;
            $samples{$case}{$contender} = $s;
        }
    }
}

sub ratios {
    my ($case, $contender, $baseline, $clock, $side) = @_;
    my ($c, $b) = map { $samples{$case}{$_}{$clock}{$side} } $contender, $baseline;
    return summary(map { $c->[$_] / $b->[$_] } 0 .. $#$b);
}

printf "%-8s %-6s %-9s %9s %9s   %-18s %-18s %-18s %-18s\n", 'case', 'side', 'contender', 'wall ms', 'cpu ms',
    '/storable wall', '/storable cpu', '/store cpu', '/synced wall';
for my $case (qw(numbers strings)) {
    for my $side (qw(write read both)) {
        for my $contender (qw(items object storable store synced)) {
            my $s = $samples{$case}{$contender};
            printf "%-8s %-6s %-9s %9.2f %9.2f   %-18s %-18s %-18s %-18s\n", $case, $side, $contender,
                median(@{$s->{wall}{$side}}), median(@{$s->{cpu}{$side}}),
                (map { $contender eq 'storable' ? '' : ratios($case, $contender, 'storable', $_, $side) } qw(wall cpu)),
                $contender eq 'store' ? '' : ratios($case, $contender, 'store', 'cpu', $side),
                $contender eq 'synced' ? '' : ratios($case, $contender, 'synced', 'wall', $side);
        }
    }
}
$keep->release;
