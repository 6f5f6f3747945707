# Typed streams from Perl: values and object graphs written and read back, the refusals of
# streams, modes and arguments, and damaged files (run under AddressSanitizer too).
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Quillet;
use Quillet::Overload;
use Fixtures;

DynaLoader::dl_install_xsub('HandlesFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'HandlesFixture_boot'))->();
my $pool = HandlesFixture::pool();

my $boot = DynaLoader::dl_find_symbol(0, 'boot_Quillet__TypedStream');
ok($boot, 'the package boot is found in the program without a library handle');
DynaLoader::dl_install_xsub('Quillet::TypedStream::bootstrap', $boot)->();

for my $f (qw(NXWriteType NXWriteRootObject NXWriteObjectReference NXWriteObject NXReadType NXReadObject
              NXTypedStreamClassVersion NXOpenTypedStreamForFile NXCloseTypedStream NXFlushTypedStream
              NXSetTypedStreamZone NXGetTypedStreamZone NXEndOfTypedStream NXSystemVersion)) {
    no strict 'refs';
    *{"main::$f"} = \&{"Quillet::TypedStream::$f"};
}

my $dir = tempdir(CLEANUP => 1);
my $file = "$dir/values.ts";

sub message { my $e = shift; $e =~ s/ at \S+ line \d+\.\n\z//; $e }

# Writes with $write (given the stream), closes, then reads with $read; answers what $read
# answered. The stream is closed even when $read dies.
sub round_trip {
    my ($write, $read) = @_;
    my $w = NXOpenTypedStreamForFile($file, 'w');
    $write->($w);
    NXCloseTypedStream($w);
    my $r = NXOpenTypedStreamForFile($file, 'r');
    my @answer = eval { $read->($r) };
    my $error = $@;
    NXCloseTypedStream($r);
    die $error if $error;
    return @answer;
}

# Every simple type, written in one stream and read back in order.
{
    my @values = (
        ['c', -128], ['C', 255], ['s', -32768], ['S', 65535], ['i', -2147483648], ['I', 4294967295],
        ['l', -2147483648], ['L', 4294967295], ['q', -9223372036854775807],
        ['Q', 18446744073709551615], ['f', 1.5], ['d', -2.718281828459045],
        ['%', 'unique'], [':', 'setValue:forKey:'], ['#', 'NSArray'],
        ['*', 'text'], ['*', ''], ['*', undef], ['*', "caf\xc3\xa9"],
    );
    my @back = round_trip(
        sub { my $ts = shift; NXWriteType($ts, $_->[0], $_->[1]) for @values },
        sub { my $ts = shift; my @r = map { NXReadType($ts, $_->[0]) } @values; push @r, NXEndOfTypedStream($ts); @r });
    for my $i (0 .. $#values) {
        my ($type, $value) = @{ $values[$i] };
        my $shown = defined $value ? $value : 'undef';
        my $got = $back[$i];
        $got = "$got" if $type eq '#' && defined $got;
        is($got, $value, "type $type: $shown reads back");
    }
    ok($back[-1], 'the stream ends after the last item');

    my ($length, $end) = round_trip(sub { NXWriteType($_[0], '*', undef) },
                                    sub { (NXReadType($_[0], 'i'), NXEndOfTypedStream($_[0])) });
    is($length, -1, 'a NULL string is stored as the length -1');
    ok($end, '... alone');
}

# Strings from every kind of Perl value read back as the C strings they stand for.
{
    require Tie::Scalar;
    tie my $tied, 'Tie::StdScalar';
    $tied = 'tied text';
    my $number = 42;
    my @cases = (
        ['a NUL ends the string', \"ab\0cd", 'ab'],
        ['a number', \$number, '42'],
        ['a UTF-8 text gives its bytes', \"caf\x{e9} \x{263a}", "caf\xc3\xa9 \xe2\x98\xba"],
        ['a tied scalar', \$tied, 'tied text'],
        ['a long text', \('x' x 100_000), 'x' x 100_000],
    );
    my @back = round_trip(sub { my $ts = shift; NXWriteType($ts, '*', ${ $_->[1] }) for @cases },
                          sub { my $ts = shift; map { NXReadType($ts, '*') } @cases });
    for my $i (0 .. $#cases) {
        ok($back[$i] eq $cases[$i][2] && !utf8::is_utf8($back[$i]), "string: $cases[$i][0]");
    }
}

# The string form: a length, then length + 1 bytes with the NUL, read as one array item.
{
    my ($length, $error) = round_trip(
        sub { NXWriteType($_[0], '*', 'ab') },
        sub { my $n = NXReadType($_[0], 'i'); eval { NXReadType($_[0], 'C') }; ($n, $@) });
    is($length, 2, 'a string stores its length');
    like(message($error), qr/^Quillet::TypedStream::NXReadType: exception TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR$/,
         '... then its bytes as one array item, not single characters');
}

# Objects: an NSString, an NSArray of NSNumbers, and a graph with a shared object and a cycle.
{
    my ($text) = round_trip(sub { NXWriteRootObject($_[0], Quillet::obj("caf\xc3\xa9 au lait")) },
                            sub { Quillet::pl(NXReadObject($_[0])) });
    is($text, "caf\x{e9} au lait", 'an NSString reads back');

    my ($numbers) = round_trip(sub { NXWriteRootObject($_[0], Quillet::obj([1, 2.5, -3, 1e100])) },
                               sub { scalar Quillet::pl(NXReadObject($_[0])) });
    is_deeply($numbers, [1, 2.5, -3, 1e100], 'an NSArray of NSNumbers reads back');

    my $inner = HandlesFixture::pool();
    my $shared = Quillet::obj({ name => 'shared' });
    my $graph = Quillet::obj([]);
    $graph->addObject_($shared);
    $graph->addObject_($shared);
    $graph->addObject_($graph);
    my ($back) = round_trip(sub { is(NXWriteRootObject($_[0], $graph), $_[0], 'a root write answers the stream') },
                            sub { NXReadObject($_[0]) });
    $graph->removeLastObject;
    is(ref $back, 'Quillet::Object', 'the graph reads back as a handle');
    ok($back != $graph, '... of a new object');
    is($back->count, 3, '... with its three elements');
    my ($first, $second, $self) = map { $back->objectAtIndex_($_) } 0 .. 2;
    is($$first, $$second, 'the shared object is one object again');
    is(Quillet::pl($first)->{name}, 'shared', '... with its contents');
    is($$self, $$back, 'the cycle comes back: the array holds itself');
    $back->removeLastObject;
    is($back->count, 2, 'what a read answers outlives the stream');
    HandlesFixture::release($inner);
    ok(!$back && Quillet::object_is_bad($back), '... and goes with its autorelease pool');

    my @typed = round_trip(sub {
                               NXWriteType($_[0], '@', Quillet::obj('by type'));
                               is(NXWriteObject($_[0], Quillet::obj([7])), $_[0], 'an object write answers the stream');
                           },
                           sub { (NXReadType($_[0], '@'), NXReadObject($_[0])) });
    is(Quillet::pl($typed[0]), 'by type', 'an object written and read as the type @');
    is_deeply(scalar Quillet::pl($typed[1]), [7], 'an object written with NXWriteObject');

    my ($nil) = round_trip(sub { NXWriteRootObject($_[0], undef) }, sub { NXReadObject($_[0]) });
    ok(ref $nil && !$nil, 'nil reads back as the nil handle');

    my ($version_w, $missing) = (undef, undef);
    round_trip(sub {
                   NXWriteRootObject($_[0], Quillet::obj([]));
                   $version_w = NXTypedStreamClassVersion($_[0], 'NSMutableArray');
                   $missing = NXTypedStreamClassVersion($_[0], 'NoSuchClass');
               }, sub { NXReadObject($_[0]) });
    ok(defined $version_w && $version_w >= 0, 'a writing stream knows the program\'s class version');
    is($missing, -1, '... and -1 for no such class');
}

# A file being written appears under its name only when the stream is closed.
{
    my $path = "$dir/appears.ts";
    my $ts = NXOpenTypedStreamForFile($path, 'w');
    NXWriteType($ts, 'i', 1);
    NXFlushTypedStream($ts);
    ok(!-e $path, 'no file under the name while the stream is open');
    NXCloseTypedStream($ts);
    ok(-s $path, '... the whole file after close');
}

# The stream argument: only a stream this package opened and has not closed.
{
    my $ts = NXOpenTypedStreamForFile($file, 'w');
    ok(NXSystemVersion($ts) > 0, 'a stream has a format version');
    is(NXFlushTypedStream($ts), $ts, 'flush answers the stream');
    is(NXEndOfTypedStream($ts), 0, 'a writing stream is never at its end');
    my $zone = NXGetTypedStreamZone($ts);
    is(Quillet::Ptr::type($zone), Quillet::Ptr::type(Quillet::Ptr::new('NXZonePtr')), 'the zone is a NXZonePtr');
    is(NXSetTypedStreamZone($ts, undef), undef, 'a NULL zone is accepted');
    is(NXSetTypedStreamZone($ts, $zone), undef, '... and so is the stream\'s own');
    my $address = Quillet::Ptr::value($ts);
    my $forged = Quillet::Ptr::new('NXTypedStreamPtr', $address);
    my $memory = Quillet::Ptr::malloc(Quillet::Ptr::new('int *'));
    my @refusals = (
        ['a plain string', 'stream', 'Quillet::TypedStream::NXFlushTypedStream: invalid typed stream: not a valid pointer'],
        ['a number', 42, 'Quillet::TypedStream::NXFlushTypedStream: invalid typed stream: not a valid pointer'],
        ['undef', undef, 'NULL stream'],
        ['a pointer to memory from malloc', $memory, 'Quillet::TypedStream::NXFlushTypedStream: illegal typed stream'],
    );
    for my $c (@refusals) {
        my ($label, $value, $expected) = @$c;
        ok(!eval { NXFlushTypedStream($value); 1 }, "$label is no stream");
        is(message($@), $expected, "... $expected");
    }
    ok(!-e "$dir/cut", 'a name with a NUL never opens the name cut at it');
    Quillet::Ptr::free($memory);
    ok(eval { NXFlushTypedStream($forged); 1 }, 'a pointer made from an open stream\'s address is that stream');
    my $copy = $ts;
    is(NXCloseTypedStream($ts), $ts, 'close answers the stream');
    is(Quillet::Ptr::value($ts), 0, '... whose address is NULL afterwards');
    is(Quillet::Ptr::value($copy), 0, '... in every copy of the value');
    ok(!eval { NXFlushTypedStream($copy); 1 }, 'a closed stream is refused');
    is(message($@), 'NULL stream', '... as "NULL stream"');
    ok(!eval { NXCloseTypedStream($forged); 1 }, 'the closed stream\'s address in another pointer is refused');
    is(message($@), 'Quillet::TypedStream::NXCloseTypedStream: illegal typed stream', '... as illegal');
}

# Modes, files, argument counts and arguments.
{
    my @opens = (
        ['the word read', $file, 'read', 'illegal mode'],
        ['a mode of another case', $file, 'R', 'illegal mode'],
        ['reading a missing file', "$dir/missing.ts", 'r', "cannot open file $dir/missing.ts for reading"],
        ['writing into a missing directory', "$dir/no/such.ts", 'NX_WRITEONLY',
         "cannot open file $dir/no/such.ts for writing"],
        ['writing a name with a NUL inside', "$dir/cut\0.ts", 'w',
         "Invalid \\0 character in pathname for Quillet::TypedStream::NXOpenTypedStreamForFile: $dir/cut\\0.ts"],
        ['reading a name with a NUL inside', "$file\0.more", 'r',
         "Invalid \\0 character in pathname for Quillet::TypedStream::NXOpenTypedStreamForFile: $file\\0.more"],
    );
    for my $c (@opens) {
        my ($label, $path, $mode, $expected) = @$c;
        ok(!eval { NXOpenTypedStreamForFile($path, $mode); 1 }, "open: $label dies");
        is(message($@), $expected, "... $expected");
    }
    ok(!-e "$dir/cut", 'a name with a NUL never opens the name cut at it');
    my $ts = NXOpenTypedStreamForFile($file, 'NX_WRITEONLY');
    NXWriteType($ts, 'i', 1);
    NXCloseTypedStream($ts);
    $ts = NXOpenTypedStreamForFile($file, 'NX_READONLY');
    my $int_pointer = Quillet::Ptr::new('int *');
    my @calls = (
        ['NXReadObject with two arguments', sub { NXReadObject($ts, 1) }, 'Usage: Quillet::TypedStream::NXReadObject(ts)'],
        ['NXWriteType with two', sub { NXWriteType($ts, 'i') }, 'Usage: Quillet::TypedStream::NXWriteType(ts,type,val)'],
        ['NXReadType with one', sub { NXReadType($ts) }, 'Usage: Quillet::TypedStream::NXReadType(ts,type)'],
        ['NXOpenTypedStreamForFile with one', sub { NXOpenTypedStreamForFile($file) },
         'Usage: Quillet::TypedStream::NXOpenTypedStreamForFile(filename,mode)'],
        ['NXSetTypedStreamZone with one', sub { NXSetTypedStreamZone($ts) },
         'Usage: Quillet::TypedStream::NXSetTypedStreamZone(ts,z)'],
        ['NXWriteObject with three', sub { NXWriteObject($ts, undef, 1) },
         'Usage: Quillet::TypedStream::NXWriteObject(ts,obj)'],
        ['a zone of another type', sub { NXSetTypedStreamZone($ts, $int_pointer) },
         'Quillet::TypedStream::NXSetTypedStreamZone: illegal zone'],
        ['a zone that is no pointer', sub { NXSetTypedStreamZone($ts, 'zone') },
         'Quillet::TypedStream::NXSetTypedStreamZone: not a valid pointer'],
        ['writing to a reading stream', sub { NXWriteType($ts, 'i', 2) },
         'Quillet::TypedStream::NXWriteType: exception TYPEDSTREAM_CALLER_ERROR'],
        ['a root object naming no class', sub { NXWriteRootObject($ts, 'NoSuchClass') },
         'Quillet::TypedStream::NXWriteRootObject: not an object'],
        ['a type mismatch', sub { NXReadType($ts, 'd') },
         'Quillet::TypedStream::NXReadType: exception TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR'],
        # a NUL would cut a string argument short for the platform
        ['a mode with a NUL inside', sub { NXOpenTypedStreamForFile($file, "r\0w") },
         'Invalid \0 character in mode for Quillet::TypedStream::NXOpenTypedStreamForFile: r\0w'],
        ['a type with a NUL inside', sub { NXReadType($ts, "i\0d") },
         'Invalid \0 character in type for Quillet::TypedStream::NXReadType: i\0d'],
        ['a class name with a NUL inside', sub { NXTypedStreamClassVersion($ts, "NSObject\0x") },
         'Invalid \0 character in classname for Quillet::TypedStream::NXTypedStreamClassVersion: NSObject\0x'],
    );
    for my $c (@calls) {
        my ($label, $code, $expected) = @$c;
        ok(!eval { $code->(); 1 }, "$label dies");
        is(message($@), $expected, "... $expected");
    }
    ok(!-e "$dir/cut", 'a name with a NUL never opens the name cut at it');
    is(NXReadType($ts, 'i'), 1, 'after a mismatch the item is still there');
    ok(!eval { NXReadType($ts, 'i'); 1 }, 'reading past the end dies');
    is(message($@), 'Quillet::TypedStream::NXReadType: exception TYPEDSTREAM_FILE_INCONSISTENCY', '... as a file inconsistency');
    NXCloseTypedStream($ts);

    $ts = NXOpenTypedStreamForFile($file, 'w');
    my @writes = (
        ['a reference outside a root write', sub { NXWriteObjectReference($ts, Quillet::obj('x')) },
         qr/^Quillet::TypedStream::NXWriteObjectReference: exception TYPEDSTREAM_WRITE_REFERENCE_ERROR$/],
        ['an object whose class cannot archive itself', sub { NXWriteRootObject($ts, HandlesFixture::make('HandlesSample')) },
         qr/^Quillet::TypedStream::NXWriteRootObject: exception TYPEDSTREAM_CLASS_ERROR$/],
        ['a value the type cannot hold', sub { NXWriteType($ts, '@', sub { }) },
         qr/^Quillet::TypedStream::NXWriteType: don't know how to convert perl reference type \d+ to object/],
        ['a type the stream cannot store', sub { NXWriteType($ts, '^i', undef) },
         qr/^Quillet::TypedStream::NXWriteType: exception TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR$/],
    );
    for my $c (@writes) {
        my ($label, $code, $expected) = @$c;
        ok(!eval { $code->(); 1 }, "$label dies");
        like(message($@), $expected, "... " . message($@));
    }
    NXWriteType($ts, 'i', 7);
    NXCloseTypedStream($ts);
    is((round_trip(sub { NXWriteType($_[0], 'i', 7) }, sub { NXReadType($_[0], 'i') }))[0], 7,
       'a stream goes on after failed writes');
}

# Damaged files: every shorter prefix, and every byte changed, die with a typed-stream error,
# or with the error a Foundation object's own read: raised (which is no typed-stream code: its
# text comes through), or read other values; none crashes or reads past the end.
{
    my $shared = Quillet::obj('shared');
    round_trip(sub {
                   my $ts = shift;
                   NXWriteType($ts, 'i', 12345);
                   NXWriteType($ts, '*', 'a string');
                   NXWriteType($ts, 'd', 0.5);
                   NXWriteRootObject($ts, Quillet::obj([1, 'two', { three => 3 }, $shared, $shared]));
               }, sub { 1 });
    open my $in, '<:raw', $file or die;
    my $good = do { local $/; <$in> };
    close $in;
    my $damaged = "$dir/damaged.ts";
    my $read_all = sub {
        my $ts = NXOpenTypedStreamForFile($damaged, 'r');
        my $ok = eval {
            NXReadType($ts, 'i');
            NXReadType($ts, '*');
            NXReadType($ts, 'd');
            NXReadObject($ts);
            1;
        };
        my $error = $@;
        NXCloseTypedStream($ts);
        die $error unless $ok;
    };
    # What reading a damaged file gives: 'read', 'typed stream' (a typed-stream error),
    # 'archive' (an archived object's own read: refused it) or the unexpected message.
    my $outcome = sub {
        my ($bytes) = @_;
        open my $out, '>:raw', $damaged or die;
        print $out $bytes;
        close $out;
        return 'read' if eval { $read_all->(); 1 };
        my $m = message($@);
        return 'typed stream' if $m =~ /^Quillet::TypedStream::NX\w+: exception TYPEDSTREAM_\w+$/;
        return 'archive' if $m =~ /^Quillet::TypedStream::NXReadObject: NSInconsistentArchiveException: archive: \S/;
        return $m;
    };
    my @unexpected;
    for my $length (0 .. length($good) - 1) {
        my $got = $outcome->(substr($good, 0, $length));
        push @unexpected, "prefix of $length bytes: $got" unless $got eq 'typed stream';
    }
    is_deeply(\@unexpected, [], 'every truncated file dies with a typed-stream error');
    @unexpected = ();
    my %seen;
    for my $at (0 .. length($good) - 1) {
        for my $flip (0x01, 0x80, 0xff) {
            my $bytes = $good;
            substr($bytes, $at, 1) = chr(ord(substr($bytes, $at, 1)) ^ $flip);
            my $got = $outcome->($bytes);
            $seen{$got}++;
            push @unexpected, sprintf('byte %d ^ 0x%02x: %s', $at, $flip, $got)
                unless $got =~ /^(?:read|typed stream|archive)$/;
        }
    }
    is_deeply(\@unexpected, [], 'every corrupted file reads, or dies with a typed-stream error or the archive\'s own');
    ok($seen{archive}, '... an archived object\'s own error reported with its text');
    ok(!eval { open my $o, '>', $damaged; print $o "not a typed stream\n"; close $o; NXOpenTypedStreamForFile($damaged, 'r'); 1 },
       'a file of another kind');
    is(message($@), 'Quillet::TypedStream::NXOpenTypedStreamForFile: exception TYPEDSTREAM_FILE_INCONSISTENCY',
       '... is refused at open');
}

done_testing;
