# Perl data and Foundation objects, both ways: the conversion table, nesting, self-references,
# values of every kind of scalar, and the replaceable hooks.
use strict;
use warnings;
use Test::More;
use B ();
use Quillet;
use Fixtures;

DynaLoader::dl_install_xsub('HandlesFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'HandlesFixture_boot'))->();
my $pool = HandlesFixture::pool();

sub class_of { HandlesFixture::read(scalar Quillet::obj($_[0])) }
sub round_trip { scalar Quillet::pl(scalar Quillet::obj($_[0])) }
sub flags { B::svref_2object(\$_[0])->FLAGS }
sub nested { my ($depth, $inner) = @_; my $v = $inner; $v = [$v] for 1 .. $depth - 1; $v }

my $printed = 12;
my $interpolated = "$printed";
my @table = (
    # label, Perl value, class of the object, value back
    ['a string', 'text', 'NSString', 'text'],
    ['the string 12', '12', 'NSString', '12'],
    ['the integer 12', 12, 'NSNumber', 12],
    ['a printed integer', $printed, 'NSString', '12'],
    ['a double', 1.5, 'NSNumber', 1.5],
    ['a negative double', -0.25, 'NSNumber', -0.25],
    ['2**31', 2**31, 'NSNumber', 2147483648],
    ['2**40', 2**40, 'NSNumber', 1099511627776],
    ['2**63', 2**63, 'NSNumber', 9223372036854775808],
    ['IV_MAX', 9223372036854775807, 'NSNumber', 9223372036854775807],
    ['IV_MIN', -9223372036854775808, 'NSNumber', -9223372036854775808],
    ['unsigned above IV_MAX', 18446744073709551615, 'NSNumber', 18446744073709551615],
    ['unsigned just above IV_MAX', 9223372036854775808, 'NSNumber', 9223372036854775808],
    ['undef', undef, 'nil', undef],
    ['the empty string', '', 'NSString', ''],
    ['UTF-8 text', "caf\x{e9} \x{263a}", 'NSString', "caf\x{e9} \x{263a}"],
    ['bytes beyond ASCII', "caf\xe9", 'NSString', "caf\xe9"],
    ['an embedded NUL', "a\0b", 'NSString', "a\0b"],
);
for my $c (@table) {
    my ($label, $value, $class, $back) = @$c;
    is(class_of($value), $class, "to object: $label");
    is(round_trip($value), $back, "and back: $label");
}

# Strings keep their bytes and UTF-8 flag; numbers come back as numbers of one kind.
{
    my $text = round_trip("caf\x{e9} \x{263a}");
    ok(utf8::is_utf8($text), 'UTF-8 text comes back flagged');
    is(length $text, 6, '... with its characters');
    ok(!utf8::is_utf8(round_trip("caf\xe9")), 'bytes that are not UTF-8 come back as bytes');
    ok(!utf8::is_utf8(round_trip('plain')), 'ASCII comes back unflagged');

    my $n = round_trip(2.7);
    is("$n", '2.7', 'an NSNumber of 2.7 prints as 2.7');
    is($n * 10, 27, '... and times 10 gives 27');
    ok(!(flags($n) & B::SVf_IOK), '... it carries no integer part beside the number');
    my $negative_zero = round_trip(-0.0);
    is(sprintf('%g', $negative_zero), '-0', '-0.0 comes back with its sign');
    my $whole = Quillet::pl(HandlesFixture::copy(Quillet::obj(3.0)));
    ok(flags($whole) & B::SVf_IOK, 'a whole double comes back as an integer');
    is($whole, 3, '... of its value');
    my $big = round_trip(18446744073709551615);
    ok(flags($big) & B::SVf_IVisUV, 'an unsigned value above IV_MAX stays unsigned');
}

# Scalars of every kind convert by their value.
{
    my @values;
    for my $round (1 .. 3) {
        my $reused;
        $reused = 5 if $round == 1;
        push @values, class_of($reused);
    }
    is("@values", 'NSNumber nil nil', 'a reused my variable without a value is nil');

    my $x = 'was set';
    undef $x;
    is(class_of($x), 'nil', 'a scalar undefined after holding a value is nil');

    {
        package TiedList;
        sub TIEARRAY { bless [], shift }
        sub FETCH { "element $_[1]" }
        sub FETCHSIZE { 2 }
    }
    tie my @tied, 'TiedList';
    is(class_of($tied[1]), 'NSString', 'a tied array element converts by its value');
    is_deeply(round_trip(\@tied), ['element 0', 'element 1'], 'a tied array converts element by element');
    my $s = 'substring';
    is(sub { class_of($_[0]) }->(substr($s, 0, 3)), 'NSString', 'an lvalue of substr converts by its value');
    is(sub { round_trip($_[0]) }->(substr($s, 0, 3)), 'sub', '... to its text');

    my @holes;
    $holes[0] = 'a';
    $holes[2] = 'c';
    is_deeply(round_trip(\@holes), ['a', undef, 'c'], 'a hole in an array keeps every index');
    is_deeply(round_trip([undef, 1]), [undef, 1], 'undef inside an array is QFNil and comes back undef');

    {
        package DiesOnFetch;
        sub TIESCALAR { bless [], shift }
        sub FETCH { die "no value today\n" }
    }
    {
        package DyingList;
        sub TIEARRAY { bless [], shift }
        sub FETCH { die "no element today\n" }
        sub FETCHSIZE { 1 }
    }
    tie my $dying, 'DiesOnFetch';
    ok(!eval { Quillet::obj($dying); 1 }, 'a FETCH that dies fails the conversion');
    like($@, qr/^Quillet::obj: no value today/, '... with its message');
    tie my @dying, 'DyingList';
    ok(!eval { Quillet::obj(\@dying); 1 }, '... also for an element of a tied array');
    like($@, qr/^Quillet::obj: no element today/, '... with its message');
    ok(eval { Quillet::obj(nested(99, [1])); 1 }, 'and the depth is back to 0 after the death') or diag $@;
}

# Collections.
{
    my $data = { list => [1, 'two', 3.5], map => { k => 'v' }, none => undef };
    is(class_of($data), 'NSMutableDictionary', 'a hash reference is a dictionary');
    is(class_of([]), 'NSMutableArray', 'an array reference is an array');
    is_deeply(round_trip($data), $data, 'nested data comes back equal');
    my $blessed = bless { a => 1 }, 'SomePackage';
    is_deeply(round_trip($blessed), { a => 1 }, 'a blessed hash of another package converts like a hash');

    my $text = "caf\x{e9}";
    utf8::upgrade($text);
    my ($key) = keys %{ round_trip({ $text => 1 }) };
    is($key, "caf\x{e9}", 'a UTF-8 key that Perl keeps downgraded comes back');
    ok(utf8::is_utf8($key), '... as UTF-8 text, as the NSString held it');
    my ($wide) = keys %{ round_trip({ "\x{263a}" => 1 }) };
    is($wide, "\x{263a}", 'a wide character key comes back');

    my $d = Quillet::obj({ a => 1 });
    my $number_key = 7;
    $d->{$number_key} = 'seven';
    is_deeply(Quillet::pl($d), { a => 1, 7 => 'seven' }, 'a number key comes back as its printed form');
}

# Arrays of every kind of element, with runs of plain strings longer than are made at once in
# between: each element converts as it does alone, holes and undef are nil in their places.
{
    {
        package TiedValue;
        sub TIESCALAR { bless [$_[1]], $_[0] }
        sub FETCH { $_[0][0] }
    }
    sub described {
        my ($v) = @_;
        return ref $v ? $v : defined $v ? [utf8::is_utf8($v) ? 'utf8' : 'bytes', $v] : ['undef'];
    }
    my $printed_number = 42;
    my $seen = "$printed_number";
    my @others = (12, 1.5, -7, 18446744073709551615, undef, [1, 'x'], { k => 'v' }, $printed_number, '');
    my @texts = ('plain', "a\0b", "caf\x{e9} \x{263a}", "caf\xe9", "\x{263a}" x 100, 'x' x 300);
    my @mixed;
    for my $i (0 .. 1199) {
        push @mixed, $i % 97 == 5 ? $others[($i / 97) % @others] : $i % 3 ? "element $i" : $texts[$i % @texts];
    }
    tie $mixed[600], 'TiedValue', 'tied text';
    tie $mixed[601], 'TiedValue', 17;
    $mixed[1300] = 'after the holes';
    my @expected = map { exists $mixed[$_] ? described(round_trip($mixed[$_])) : ['undef'] } 0 .. $#mixed;
    my @converted = map { described($_) } @{ round_trip(\@mixed) };
    is_deeply(\@converted, \@expected, 'a mixed array converts each element as it converts alone');
    my $object = Quillet::obj(\@mixed);
    my @classes = map { defined $mixed[$_] ? HandlesFixture::read($object->[$_]) : 'nil' } 0 .. $#mixed;
    my @alone = map { defined $mixed[$_] ? class_of($mixed[$_]) : 'nil' } 0 .. $#mixed;
    is_deeply(\@classes, \@alone, '... into objects of the same classes');

    {
        package ChangesEarlier;
        sub TIESCALAR { bless [$_[1]], $_[0] }
        sub FETCH { my $list = $_[0][0]; $list->[0] = 'x' x 5000; $list->[1] = undef; 'fetched' }
    }
    my @list = ('first', 'second', 'third');
    tie $list[3], 'ChangesEarlier', \@list;
    push @list, 'after';
    is_deeply(round_trip(\@list), ['first', 'second', 'third', 'fetched', 'after'],
        'an element whose FETCH changes the elements before it leaves them converted as they were met');
}

# Dictionaries both ways, entry by entry: keys of any bytes, values of every kind, and the
# entries that convert by running code placed first, in the middle or last.
{
    # The text a string of these bytes converts to: UTF-8 when they are UTF-8 beyond ASCII.
    sub text_of { my ($bytes) = @_; my $text = $bytes; utf8::decode($text); $text }
    # Every key and scalar value with its UTF-8 flag, to compare what is_deeply does not.
    sub flagged { my ($h) = @_; [map { my $v = $h->{$_}; join '=', map { ref || !defined ? '' : (utf8::is_utf8($_) ? "u:$_" : "b:$_") } $_, $v } sort keys %$h] }
    # A dictionary of the pairs in their order; a key or value may be an object.
    sub dictionary_of {
        my $d = NSMutableDictionary->dictionary;
        for (my $i = 0; $i < @_; $i += 2) { $d->setObject_forKey_($_[$i + 1], $_[$i]) }
        $d
    }
    my $nil = Quillet::obj([undef])->objectAtIndex_(0);
    my $seven = Quillet::obj(7);
    my $mutable = NSMutableString->stringWithCString_('mutable');
    my @plain = (
        k1 => 'v1', "caf\xc3\xa9" => "\xe2\x98\xba smile", "caf\xe9" => "na\xefve", "a\0b" => "x\0y", '' => 12,
        d => 2.5, big => 18446744073709551615, n => $nil, mutable => $mutable,
    );
    my %plain = (
        k1 => 'v1', text_of("caf\xc3\xa9") => text_of("\xe2\x98\xba smile"), "caf\xe9" => "na\xefve",
        "a\0b" => "x\0y", '' => 12, d => 2.5, big => 18446744073709551615, n => undef, mutable => 'mutable',
    );
    for my $c (
        ['strings and numbers', [@plain], {%plain}],
        ['a number key first', [$seven => 'seven', @plain], {%plain, 7 => 'seven'}],
        ['a nested value in the middle', [@plain[0 .. 5], list => Quillet::obj([1, { a => 'b' }]), @plain[6 .. $#plain]],
            {%plain, list => [1, { a => 'b' }]}],
        ['a number key last', [@plain, $seven => 'seven'], {%plain, 7 => 'seven'}],
        ['a number after the string of its text', ['7' => 'string', k => 'v', $seven => 'number'], { 7 => 'number', k => 'v' }],
        ['the string of a number\'s text after it', [$seven => 'number', k => 'v', '7' => 'string'], { 7 => 'string', k => 'v' }],
    ) {
        my ($label, $pairs, $want) = @$c;
        my $got = Quillet::pl(dictionary_of(@$pairs));
        is_deeply($got, $want, "to Perl: $label");
        is_deeply(flagged($got), flagged($want), '... every key and string with its UTF-8 flag');
    }
    is(ref($mutable), 'Quillet::Object', 'the mutable string stays an object meanwhile');

    # A value whose conversion runs Perl code that empties the dictionary and stores another
    # entry: the entries convert as they were when the conversion began.
    my $inner = NSAutoreleasePool->new;
    my $d = dictionary_of(map { ("before $_" => "value $_") } 1 .. 30);
    $d->retain;
    my $meddler = HandlesFixture::meddler(sub { $d->removeAllObjects; $d->setObject_forKey_('late', 'z') });
    $d->setObject_forKey_($meddler, 'meddler');
    $d->setObject_forKey_("value $_", "after $_") for 1 .. 30;
    undef $meddler;
    $inner->release;
    my %want = ((map { ("before $_" => "value $_", "after $_" => "value $_") } 1 .. 30), meddler => undef);
    is_deeply(scalar Quillet::pl($d), \%want, 'a value that empties the dictionary meanwhile: every entry as it was');
    is_deeply(scalar Quillet::pl($d), { z => 'late' }, '... and the dictionary as the code left it');
    $d->release;

    # To objects: keys of any bytes and values of every kind come back as they were.
    my $downgraded = "caf\x{e9}";
    utf8::upgrade($downgraded);
    my %hash = (
        plain => 'v', "\x{263a}" => "\x{263a} smile", $downgraded => 'downgraded key', "\xff bytes" => "na\xefve",
        "a\0b" => "x\0y", '' => 'empty key', 12 => 12, d => 2.5, none => undef, list => [1, { a => 'b' }],
    );
    my $back = round_trip(\%hash);
    is_deeply($back, \%hash, 'to objects and back: every entry');
    is_deeply(flagged($back), flagged({ %hash, text_of("caf\xc3\xa9") => 'downgraded key' }),
        '... every key and string with its UTF-8 flag');

    {
        package TiedTable;
        sub TIEHASH { my ($class, %h) = @_; bless { %h }, $class }
        sub FETCH { "fetched $_[0]{$_[1]}" }
        sub FIRSTKEY { my @k = sort keys %{ $_[0] }; $k[0] }
        sub NEXTKEY { my @k = sort keys %{ $_[0] }; for my $i (0 .. $#k - 1) { return $k[$i + 1] if $k[$i] eq $_[1] } undef }
    }
    {
        package Emptying;
        sub TIESCALAR { my ($class, $hash) = @_; bless [$hash], $class }
        sub FETCH { %{ $_[0][0] } = (); 'fetched' }
    }
    tie my %tied, 'TiedTable', a => 1, "b\0" => 2;
    is_deeply(round_trip(\%tied), { a => 'fetched 1', "b\0" => 'fetched 2' }, 'a tied hash converts entry by entry');
    my %emptied = map { ("key $_" => "value $_") } 1 .. 30;
    tie $emptied{tied}, 'Emptying', \%emptied;
    my %original = map { ("key $_" => "value $_") } 1 .. 30;
    my $converted = round_trip(\%emptied);
    is($converted->{tied}, 'fetched', 'a value whose FETCH empties the hash converts');
    is_deeply([grep { $_ ne 'tied' && $converted->{$_} ne $original{$_} } keys %$converted], [],
        '... and every other entry converted is one the hash had');
}

# Objects of either root class: the conversion asks the runtime, not the object.
{
    my $old_root = HandlesFixture::make('Object');
    is(HandlesFixture::read(scalar Quillet::pl($old_root)), 'Object', 'an object of the root class Object comes back as its handle');
    is(HandlesFixture::read(scalar Quillet::obj($old_root)), 'Object', '... and its handle converts to it');
}

# Deaths of the conversions.
for my $c (
    ['a code reference', sub { 1 }, qr/^Quillet::obj: don't know how to convert perl reference type \d+ to object/],
    ['a scalar reference', \1, qr/^Quillet::obj: don't know how to convert perl reference type \d+ to object/],
    ['a glob', *STDOUT, qr/^Quillet::obj: don't know how to convert perl SV type \d+ to an object/],
) {
    my ($label, $value, $message) = @$c;
    ok(!eval { Quillet::obj($value); 1 }, "$label is refused");
    like($@, $message, '... with the message');
}

# Nesting: 512 levels convert only when the innermost container is empty; deeper is refused
# as too deep, and a structure that contains itself as recursive.
{
    ok(eval { Quillet::obj(nested(511, [1])); 1 }, '511 levels convert') or diag $@;
    ok(eval { Quillet::obj(nested(512, [])); 1 }, '512 levels with an empty innermost array convert') or diag $@;
    ok(!eval { Quillet::obj(nested(512, [1])); 1 }, '512 levels with an element are refused');
    like($@, qr/^Quillet::obj: perl data structure nested deeper than 512 levels/, '... as too deep');
    my $hashes = {};
    $hashes = { k => $hashes } for 1 .. 512;
    ok(!eval { Quillet::obj($hashes); 1 }, '... also for hashes');
    like($@, qr/^Quillet::obj: perl data structure nested deeper than 512 levels/, '... as too deep');

    my $self = [1];
    push @$self, $self;
    ok(!eval { Quillet::obj($self); 1 }, 'an array containing itself is refused');
    like($@, qr/^Quillet::obj: recursive perl data structure/, '... as recursive');
    my $cycle = {};
    $cycle->{a} = { back => $cycle };
    ok(!eval { Quillet::obj($cycle); 1 }, 'a cycle through two hashes is refused');
    ok(eval { Quillet::obj({ a => 1 }); 1 }, 'and the next conversion starts at depth 0') or diag $@;

    my $deep = Quillet::obj(nested(511, [1]));
    ok(eval { my $x = Quillet::pl($deep); 1 }, '511 levels of arrays come back') or diag $@;
    my $deeper = Quillet::obj([$deep]);
    ok(!eval { my $x = Quillet::pl($deeper); 1 }, '512 levels with an element are refused back');
    like($@, qr/^Quillet::pl: object structure nested deeper than 512 levels/, '... as too deep');
    my $loop = Quillet::obj([1]);
    $loop->[1] = $loop;
    ok(!eval { my $x = Quillet::pl($loop); 1 }, 'an array object containing itself is refused');
    like($@, qr/^Quillet::pl: recursive object structure/, '... as recursive');
    $loop->[1] = undef;
    ok(eval { my $x = Quillet::pl($deep); 1 }, 'and the next conversion starts at depth 0') or diag $@;
}

# Quillet::obj and Quillet::pl by context and count.
{
    my @handles = Quillet::obj(1, 'x');
    is(scalar @handles, 2, 'obj in list context: a handle per argument');
    is(HandlesFixture::read($handles[1]), 'NSString', '... each converted by itself');
    is(HandlesFixture::read(scalar Quillet::obj()), 'nil', 'obj without arguments in scalar context: nil');
    my $both = Quillet::obj(1, 2);
    is(HandlesFixture::read($both), 'NSMutableArray', 'obj of several in scalar context: one array');
    is_deeply([Quillet::pl($both)], [1, 2], 'pl of one array in list context: its elements');
    is_deeply(scalar Quillet::pl($both), [1, 2], 'pl of one array in scalar context: a reference');
    is(scalar Quillet::pl('NoSuchClassAnywhere'), 'NoSuchClassAnywhere', 'pl of a string naming no class: unchanged');
    is(scalar Quillet::pl(0), undef, 'pl of 0: undef, for nil');
    is_deeply(scalar Quillet::pl(Quillet::obj('a'), 'b'), ['a', 'b'], 'pl of several in scalar context: a reference');
    is_deeply([Quillet::pl(Quillet::obj('a'), [3])], ['a', [3]], 'pl in list context: non-objects unchanged');
}

# Hooks installed and removed.
{
    HandlesFixture::hooks(1);
    is(class_of('hooked'), 'NSNumber', 'an installed hook decides');
    is(class_of('other'), 'NSString', '... and falls back to the default itself');
    is(round_trip(42), 'from hook', 'the object-to-Perl hook decides');
    is_deeply(round_trip(['hooked', 1]), ['from hook', 1], 'collections convert their elements through the hooks');
    is_deeply(round_trip({ a => 'hooked', b => 1 }), { a => 'from hook', b => 1 }, '... dictionaries too');
    HandlesFixture::hooks(0);
    is(class_of('hooked'), 'NSString', 'a removed hook no longer decides');
    is(round_trip(42), 42, '... in either direction');
}

HandlesFixture::release($pool);
done_testing;
