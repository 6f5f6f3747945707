# Hostile typed streams, each case in a vantleperl of its own: values that are not what the
# type says (an instance for a class, an address for a zone), files that lie about their
# strings' lengths or are no regular files, and what a rewrite does to the file on disk (a
# writer killed before the close, the file's mode, a symbolic link).
use strict;
use warnings;
use Test::More;
use ChildCase qw(run_cases);

my $prelude = <<'PERL';
use strict; use warnings;
use Quillet;
use ChildCase qw(answer);
use File::Temp qw(tempdir);
use POSIX ();
my $pool = NSAutoreleasePool->new;
DynaLoader::dl_install_xsub('Quillet::TypedStream::bootstrap',
    DynaLoader::dl_find_symbol(0, 'boot_Quillet__TypedStream'))->();
for my $f (qw(NXOpenTypedStreamForFile NXCloseTypedStream NXWriteType NXReadType NXSetTypedStreamZone
              NXGetTypedStreamZone)) {
    no strict 'refs';
    *{"main::$f"} = \&{"Quillet::TypedStream::$f"};
}
my $dir = tempdir(CLEANUP => 1);
sub write_value { my ($file, $type, $value) = @_; my $w = NXOpenTypedStreamForFile($file, 'w'); NXWriteType($w, $type, $value); NXCloseTypedStream($w) }
sub read_value { my ($file, $type) = @_; my $r = NXOpenTypedStreamForFile($file, 'r'); my $v = NXReadType($r, $type); NXCloseTypedStream($r); $v }
# A file of the header and bytes; an int item is its tag ("i") and four bytes.
sub file_of { my ($bytes) = @_; my $file = "$dir/made.ts"; open my $fh, '>:raw', $file or die $!; print $fh "ORTTYPED", pack('V', 1), $bytes; close $fh; $file }
sub int_item { pack('v', 1) . 'i' . pack('V', $_[0]) }
sub listing { opendir my $dh, $dir or die $!; join ' ', sort grep { !/^\./ } readdir $dh }
sub peak_kb { open my $fh, '<', '/proc/self/status' or return 0; while (<$fh>) { return $1 if /^VmHWM:\s+(\d+)/ } 0 }
PERL

my $caller_error = 'exception TYPEDSTREAM_CALLER_ERROR';
my $inconsistent = 'died: Quillet::TypedStream::NXReadType: exception TYPEDSTREAM_FILE_INCONSISTENCY';

run_cases($prelude,
    ['an instance written as a class', <<'PERL', "died: Quillet::TypedStream::NXWriteType: $caller_error\nNSArray\n"],
my $w = NXOpenTypedStreamForFile("$dir/class.ts", 'w');
print answer { NXWriteType($w, '#', NSObject->new) }, "\n";
NXWriteType($w, '#', 'NSArray');
NXCloseTypedStream($w);
print read_value("$dir/class.ts", '#')->description->cString, "\n";
PERL
    ['a zone the platform did not make', <<'PERL', "died: Quillet::TypedStream::NXSetTypedStreamZone: illegal zone\nundef\nundef\nback\n"],
my $w = NXOpenTypedStreamForFile("$dir/zone.ts", 'w');
NXWriteType($w, '*', 'back');
NXCloseTypedStream($w);
my $r = NXOpenTypedStreamForFile("$dir/zone.ts", 'r');
print answer { NXSetTypedStreamZone($r, Quillet::Ptr::new('NXZone *', 4096)) }, "\n";
print answer { NXSetTypedStreamZone($r, NXGetTypedStreamZone($r)) }, "\n";
print answer { NXSetTypedStreamZone($r, undef) }, "\n";
print NXReadType($r, '*'), "\n";
NXCloseTypedStream($r);
PERL
    ['string lengths that the file cannot hold', <<'PERL', join('', map { "$_\n" } $inconsistent, 'undef', ($inconsistent) x 3, 'hello')],
# a 24-byte file whose string promises 2147483646 bytes: refused before anything is allocated
print answer { read_value(file_of(int_item(2147483646) . 'x' x 5), '*') }, "\n";
# -1 is the NULL string; no other negative length is a length
print answer { read_value(file_of(int_item(0xFFFFFFFF)), '*') }, "\n";
print answer { read_value(file_of(int_item($_)), '*') }, "\n" for 0x80000000, 0xFFFFFFFE, 0x7FFFFFFF;
print answer { read_value(file_of(int_item(5) . pack('v', 4) . '[6C]' . "hello\0"), '*') }, "\n";
PERL
    ['files that are no regular typed-stream files', <<'PERL',
mkdir "$dir/sub";
POSIX::mkfifo("$dir/fifo", 0600) or die "mkfifo: $!";
# 1.2 GB of junk, sparse: the header is read first, the rest never
open my $junk, '>', "$dir/junk" or die $!;
truncate $junk, 1_200_000_000 or die $!;
close $junk;
my $before = peak_kb();
for my $file ('/dev/zero', "$dir/sub", "$dir/fifo", "$dir/junk") {
    print answer { NXOpenTypedStreamForFile($file, 'r'); 'opened' }, "\n";
}
print peak_kb() - $before < 100_000 ? "memory bounded\n" : "peak grew by " . (peak_kb() - $before) . " kB\n";
PERL
        qr{\A died:\ cannot\ open\ file\ /dev/zero\ for\ reading\n
              died:\ cannot\ open\ file\ \S+/sub\ for\ reading\n
              died:\ cannot\ open\ file\ \S+/fifo\ for\ reading\n
              died:\ Quillet::TypedStream::NXOpenTypedStreamForFile:\ exception\ TYPEDSTREAM_FILE_INCONSISTENCY\n
              memory\ bounded\n \z}x],
    ['a rewrite keeps the file what it was', <<'PERL', "killed: kept before\nkept.ts real\nmode 600: 2\nlink kept: 4\ndangling link: 5\n"],
write_value("$dir/kept.ts", '*', 'before');
# a writer killed before its close leaves the file as it was and no temporary file
my $pid = fork // die $!;
if (!$pid) { my $w = NXOpenTypedStreamForFile("$dir/kept.ts", 'w'); NXWriteType($w, '*', 'after'); kill 'KILL', $$ }
waitpid $pid, 0;
print "killed: kept ", read_value("$dir/kept.ts", '*'), "\n";
mkdir "$dir/real";
print listing(), "\n";
write_value("$dir/real/secret.ts", 'i', 1);
chmod 0600, "$dir/real/secret.ts";
write_value("$dir/real/secret.ts", 'i', 2);
printf "mode %o: %d\n", (stat "$dir/real/secret.ts")[2] & 07777, read_value("$dir/real/secret.ts", 'i');
write_value("$dir/real/target.ts", 'i', 3);
symlink 'real/target.ts', "$dir/link.ts" or die $!;
write_value("$dir/link.ts", 'i', 4);
print -l "$dir/link.ts" ? 'link kept: ' : 'link replaced: ', read_value("$dir/real/target.ts", 'i'), "\n";
symlink 'real/new.ts', "$dir/dangling.ts" or die $!;
write_value("$dir/dangling.ts", 'i', 5);
print -l "$dir/dangling.ts" ? 'dangling link: ' : 'dangling link replaced: ', read_value("$dir/real/new.ts", 'i'), "\n";
PERL
);

done_testing();
