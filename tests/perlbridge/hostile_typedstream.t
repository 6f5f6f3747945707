# Hostile typed streams, each case in a child process: values that are not what the type says
# (an instance for a class, an address for a zone), files that lie about their strings' lengths
# or are no regular files, and what a rewrite does to the file on disk (a writer killed before
# the close, the file's mode, a symbolic link).
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use POSIX ();
use Quillet;
use Fixtures;
use Isolated;

my $pool = NSAutoreleasePool->new;
Fixtures::typed_streams();
for my $f (qw(NXOpenTypedStreamForFile NXCloseTypedStream NXWriteType NXReadType NXSetTypedStreamZone
              NXGetTypedStreamZone)) {
    no strict 'refs';
    *{"main::$f"} = \&{"Quillet::TypedStream::$f"};
}
my $dir = tempdir(CLEANUP => 1);

sub write_value { my ($file, $type, $value) = @_; my $w = NXOpenTypedStreamForFile($file, 'w'); NXWriteType($w, $type, $value); NXCloseTypedStream($w) }
sub read_value { my ($file, $type) = @_; my $r = NXOpenTypedStreamForFile($file, 'r'); my $v = NXReadType($r, $type); NXCloseTypedStream($r); $v }
# A file of the header and the bytes given; an int item is its tag ("i") and four bytes.
sub file_of { my ($bytes) = @_; my $file = "$dir/made.ts"; open my $fh, '>:raw', $file or die $!; print $fh 'ORTTYPED', pack('V', 1), $bytes; close $fh; $file }
sub int_item { pack('v', 1) . 'i' . pack('V', $_[0]) }
sub string_read { my ($bytes) = @_; read_value(file_of($bytes), '*') // 'undef' }
sub listing { my ($in) = @_; opendir my $dh, $in or die $!; join ' ', sort grep { !/^\./ } readdir $dh }
sub peak_kb { open my $fh, '<', '/proc/self/status' or return 0; while (<$fh>) { return $1 if /^VmHWM:\s+(\d+)/ } 0 }
sub died { my ($code) = @_; my $v = eval { $code->() }; defined $v ? $v : $@ ? $@ =~ s/ at \S+ line \d+\.\n\z//r : 'undef' }

my $inconsistent = 'died: Quillet::TypedStream::NXReadType: exception TYPEDSTREAM_FILE_INCONSISTENCY';
my $cannot_open = sub { "died: cannot open file $_[0] for reading" };

my @cases = (
    # values that are not what the type says
    ['an instance written as a class', sub {
        my $w = NXOpenTypedStreamForFile("$dir/class.ts", 'w');
        my $refused = died(sub { NXWriteType($w, '#', NSObject->new); 'written' });
        NXWriteType($w, '#', 'NSArray');
        NXCloseTypedStream($w);
        "$refused | " . read_value("$dir/class.ts", '#')->description->cString;
    }, 'value: Quillet::TypedStream::NXWriteType: exception TYPEDSTREAM_CALLER_ERROR | NSArray'],
    ['a zone the platform did not make', sub {
        write_value("$dir/zone.ts", '*', 'back');
        my $r = NXOpenTypedStreamForFile("$dir/zone.ts", 'r');
        my @answers = map { died($_) } sub { NXSetTypedStreamZone($r, Quillet::Ptr::new('NXZone *', 4096)) },
            sub { NXSetTypedStreamZone($r, NXGetTypedStreamZone($r)) }, sub { NXSetTypedStreamZone($r, undef) },
            sub { NXReadType($r, '*') };
        join ' | ', @answers;
    }, 'value: Quillet::TypedStream::NXSetTypedStreamZone: illegal zone | undef | undef | back'],
    # string lengths: -1 is the NULL string; a length is never another negative number, nor
    # more than the file holds (refused before anything is allocated for it)
    ['a length of 2147483646 in a file of 24 bytes', sub { string_read(int_item(2147483646) . 'x' x 5) }, $inconsistent],
    ['a length of 0xFFFFFFFF', sub { string_read(int_item(0xFFFFFFFF)) }, 'value: undef'],
    (map { my $n = $_; [sprintf('a length of 0x%X', $n), sub { string_read(int_item($n)) }, $inconsistent] }
        0x80000000, 0xFFFFFFFE, 0x7FFFFFFF),
    ['a length the file holds', sub { string_read(int_item(5) . pack('v', 4) . '[6C]' . "hello\0") }, 'value: hello'],
    # files that are no regular typed-stream files
    ['a device', sub { NXOpenTypedStreamForFile('/dev/zero', 'r') }, $cannot_open->('/dev/zero')],
    ['a directory', sub { NXOpenTypedStreamForFile($dir, 'r') }, $cannot_open->($dir)],
    ['a pipe without a writer', sub {
        POSIX::mkfifo("$dir/fifo", 0600) or die "mkfifo: $!";
        NXOpenTypedStreamForFile("$dir/fifo", 'r');
    }, $cannot_open->("$dir/fifo")],
    ['1.2 GB of junk: the header is read first, the rest never', sub {
        open my $junk, '>', "$dir/junk" or die $!;
        truncate $junk, 1_200_000_000 or die $!;  # sparse: no disk is used
        close $junk;
        my $before = peak_kb();
        my $answer = died(sub { NXOpenTypedStreamForFile("$dir/junk", 'r') });
        my $grown = peak_kb() - $before;
        $grown < 100_000 ? $answer : "$answer (the peak grew by $grown kB)";
    }, 'value: Quillet::TypedStream::NXOpenTypedStreamForFile: exception TYPEDSTREAM_FILE_INCONSISTENCY'],
    # rewrites
    ['a writer killed before its close', sub {
        mkdir "$dir/killed" or die $!;
        write_value("$dir/killed/kept.ts", '*', 'before');
        my $pid = fork // die $!;
        if (!$pid) { my $w = NXOpenTypedStreamForFile("$dir/killed/kept.ts", 'w'); NXWriteType($w, '*', 'after'); kill 'KILL', $$ }
        waitpid $pid, 0;
        read_value("$dir/killed/kept.ts", '*') . ' | ' . listing("$dir/killed");
    }, 'value: before | kept.ts'],
    ['the mode of the file replaced', sub {
        write_value("$dir/secret.ts", 'i', 1);
        chmod 0600, "$dir/secret.ts";
        write_value("$dir/secret.ts", 'i', 2);
        sprintf '%o %d', (stat "$dir/secret.ts")[2] & 07777, read_value("$dir/secret.ts", 'i');
    }, 'value: 600 2'],
    ['a symbolic link', sub {
        mkdir "$dir/real";
        write_value("$dir/real/target.ts", 'i', 3);
        symlink 'real/target.ts', "$dir/link.ts" or die $!;
        write_value("$dir/link.ts", 'i', 4);
        (-l "$dir/link.ts" ? 'still a link' : 'replaced') . ' ' . read_value("$dir/real/target.ts", 'i');
    }, 'value: still a link 4'],
);
for my $c (@cases) {
    my ($label, $code, $want) = @$c;
    is(Isolated::outcome($code), $want, $label);
}

done_testing();
