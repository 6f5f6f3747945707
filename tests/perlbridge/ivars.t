# Instance variables by name: Quillet::ivar_get and Quillet::ivar_set, inherited variables,
# stores refused for class objects, and the counts of stored objects with
# ivarset_release_retain off and on.
use strict;
use warnings;
use Test::More;
use Quillet;
use Fixtures;
use Isolated;

DynaLoader::dl_install_xsub('HandlesFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'HandlesFixture_boot'))->();
my $pool = NSAutoreleasePool->new;
my $o = HandlesFixture::make('HandlesSampleChild');

# Every C type of the fixture, the subclass's own and the inherited ones.
my @table = (
    # variable, stored, read back
    ['count', -7, -7],
    ['ratio', 0.125, 0.125],
    ['label', "caf\x{e9}", "caf\x{e9}"],
    ['small', 65535, 65535],
    ['wide', -9223372036854775808, -9223372036854775808],
    ['label', undef, undef],
    ['letter', -128, -128],
    ['byte', 255, 255],
    ['half', -32768, -32768],
    ['uint', 4294967295, 4294967295],
    ['single', 1.5, 1.5],
    ['uwide', 18446744073709551615, 18446744073709551615],
    ['action', 'setObject:forKey:', 'setObject:forKey:'],
    ['action', undef, undef],
);
for my $c (@table) {
    my ($name, $stored, $back) = @$c;
    is(Quillet::ivar_set($o, $name, $stored), $o, "ivar_set $name answers its object");
    is(Quillet::ivar_get($o, $name), $back, "ivar_get $name");
}
is(HandlesFixture::sample_count($o), -7, 'an inherited variable is written where C reads it');
Quillet::ivar_set($o, 'kind', Quillet::class('NSString'));
is(HandlesFixture::class_of(Quillet::ivar_get($o, 'kind'), 0), 'NSString', 'a Class variable holds the class named');
Quillet::ivar_set($o, 'other', $o);
is(HandlesFixture::read(Quillet::ivar_get($o, 'other')), 'HandlesSampleChild', 'an id reads as a handle');
is(HandlesFixture::read(Quillet::ivar_get($o, 'isa')), 'HandlesSampleChild', 'the root class\'s isa is found last');
Quillet::ivar_set($o, 'other', undef);

for my $c (
    ['a missing variable', sub { Quillet::ivar_get($o, 'nothing') }, qr/^Quillet::ivar_get: no ivar "nothing"/],
    ['a value that does not convert', sub { Quillet::ivar_set($o, 'other', sub { 1 }) }, qr/^Quillet::ivar_set: /],
    ['a store into a class', sub { Quillet::ivar_set(Quillet::class('HandlesSample'), 'isa', undef) }, qr/^Quillet::ivar_set: refusing to modify class vars/],
    ['nil', sub { Quillet::ivar_get(undef, 'count') }, qr/^Quillet::ivar_get: nil object/],
    ['a stale handle', sub { my $s = HandlesFixture::make('HandlesSample'); HandlesFixture::release($s); Quillet::ivar_get($s, 'count') }, qr/^Quillet::ivar_get: Dealloc'ed object/],
    ['ivar_get with a wrong count', sub { Quillet::ivar_get($o) }, qr/^Usage: Quillet::ivar_get\(obj,ivar\)/],
    ['ivar_set with a wrong count', sub { Quillet::ivar_set($o, 'count') }, qr/^Usage: Quillet::ivar_set\(obj,ivar,val\)/],
) {
    my ($label, $code, $message) = @$c;
    ok(!eval { $code->(); 1 }, "$label dies");
    like($@, $message, '... with the message');
}

# isa, the first word of every object, reads as its class and is never written, by any road
# (each case in a child: a written isa crashes the next send). The object still answers after.
for my $c (
    ['the hash view', sub { $_[0]{isa} = 'NSString' }],
    ['the hash view, with local', sub { local $_[0]{isa} = 'NSString' }],
    ['ivar_set', sub { Quillet::ivar_set($_[0], 'isa', 'NSString') }],
    ['ivar_set of the class it has', sub { Quillet::ivar_set($_[0], 'isa', Quillet::ivar_get($_[0], 'isa')) }],
    ['ivar_set of nil', sub { Quillet::ivar_set($_[0], 'isa', undef) }],
    ['an instance-variable link', sub { Quillet::ivar(my $link, $_[0], 'isa'); $link = 'NSString' }],
    ['an instance-variable link\'s STORE', sub { Quillet::ivar(my $link, $_[0], 'isa'); Quillet::IVar::STORE(tied($link), 0) }],
) {
    my ($road, $write) = @$c;
    like(Isolated::outcome(sub {
        my $s = HandlesFixture::make('HandlesSampleChild');
        eval { $write->($s) };
        my $refusal = $@ =~ s/ at \S+ line \d+\.\n\z//r;
        return "$refusal; " . HandlesFixture::read($s) . ' ' . $s->description->cString;
    }), qr/^value: Quillet::ivar_set: refusing to modify isa; HandlesSampleChild <HandlesSampleChild: 0x[0-9a-f]+>$/,
        "a write of isa through $road is refused");
}
for my $c (
    ['ivar_get', sub { Quillet::ivar_get($_[0], 'isa') }],
    ['the hash view', sub { $_[0]{isa} }],
    ['an instance-variable link', sub { Quillet::ivar(my $link, $_[0], 'isa'); $link }],
) {
    my ($road, $read) = @$c;
    is(Isolated::outcome(sub { HandlesFixture::read($read->(HandlesFixture::make('HandlesSampleChild'))) }),
        'value: HandlesSampleChild', "isa reads as the class through $road");
}

# Counts of stored objects: off, the variable holds what it is given (an object the
# conversion made is retained once, so the pool cannot free it under the variable); on, the
# new object is retained and the old one autoreleased.
{
    my $held = HandlesFixture::make('HandlesSample');
    my $before = HandlesFixture::retain_count($held);
    local $Quillet::CONTROL{ivarset_release_retain} = 0;
    Quillet::ivar_set($o, 'other', $held);
    is(HandlesFixture::retain_count($held), $before, 'off: a handle stored keeps its count');
    Quillet::ivar_set($o, 'other', 'converted');
    my $inner = NSAutoreleasePool->new;
    $inner->release;
    is(Quillet::pl(Quillet::ivar_get($o, 'other')), 'converted', 'off: a converted object outlives the pool');

    $Quillet::CONTROL{ivarset_release_retain} = 1;
    my $drain = NSAutoreleasePool->new;
    Quillet::ivar_set($o, 'other', $held);
    is(HandlesFixture::retain_count($held), $before + 1, 'on: the stored object is retained');
    Quillet::ivar_set($o, 'other', $held);
    $drain->release;
    is(HandlesFixture::retain_count($held), $before + 1, 'on: storing the object already held changes no count');
    ok(!eval { Quillet::ivar_set($o, 'other', sub { 1 }); 1 }, 'on: a store that does not convert fails');
    is(HandlesFixture::retain_count($held), $before + 1, '... and changes no count');
    $drain = NSAutoreleasePool->new;
    Quillet::ivar_set($o, 'other', undef);
    $drain->release;
    is(HandlesFixture::retain_count($held), $before, 'on: the object replaced is released');
    HandlesFixture::release($held);
}

# Off, a store over an object an earlier store converted (and so retained) gives that retain
# back; an object the store was handed (a handle) is never released by a later store.
{
    local $Quillet::CONTROL{ivarset_release_retain} = 0;
    my $held = HandlesFixture::make('HandlesSample');
    my $before = HandlesFixture::retain_count($held);
    my $current = sub { Quillet::ivar_get($o, 'other') };
    Quillet::ivar_set($o, 'other', 'first');
    my $first = $current->();
    # [value stored, what it replaces, change of the replaced object's count]
    my @steps = (
        ['second', $first, -1],
        [$held, undef, -1],    # the one 'second' converted
        ['third', $held, 0],
        [$held, undef, -1],
        [$held, $held, 0],
    );
    my $replaced;
    for my $step (@steps) {
        my ($value, $expected, $change) = @$step;
        my $old = $expected // $current->();
        my $count = HandlesFixture::retain_count($old);
        Quillet::ivar_set($o, 'other', $value);
        my $label = ref $value ? 'a handle' : "'$value'";
        is(HandlesFixture::retain_count($old), $count + $change, "off: $label stored over " . Quillet::pl($old->description));
    }
    is(HandlesFixture::retain_count($held), $before, 'off: the handle stored keeps its count throughout');
    Quillet::ivar_set($o, 'other', undef);
    HandlesFixture::release($held);
}

HandlesFixture::release($o);
$pool->release;
done_testing;
