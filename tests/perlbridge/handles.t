# Object handles: one referent per object, staleness when the object is freed, the reading
# rules, and misuse that must stay memory-safe (run under AddressSanitizer too).
use strict;
use warnings;
use Test::More;
use Scalar::Util qw(refaddr);
use Storable qw(dclone freeze thaw);
use Quillet;
use Fixtures;
use Isolated;

DynaLoader::dl_install_xsub('HandlesFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'HandlesFixture_boot'))->();
*make = \&HandlesFixture::make;
*release = \&HandlesFixture::release;
*registered = \&HandlesFixture::registered;
sub reading { HandlesFixture::read($_[0]) }

my $pool = HandlesFixture::pool();

sub handle_of_id { HandlesFixture::set_id(my $h, $_[0]); $h }
my $nil = handle_of_id(0);

# Identity: every handle of one object shares one read-only referent holding the id.
{
    my $o = make('HandlesSample');
    HandlesFixture::set_object(my $second, $o);
    is(ref $o, 'Quillet::Object', 'a handle is a reference blessed into Quillet::Object');
    is(refaddr($second), refaddr($o), 'two handles of one object share the referent');
    ok($$o > 0 && $$o % 4 == 0, 'the referent holds the id');
    ok(!eval { ${$o} = 8; 1 }, 'the referent is read-only');
    like($@, qr/read-only/, '... with Perl\'s own message');
    my $id = $$o;
    ok(registered($id), 'a handle registers its object');

    my $reused = HandlesFixture::renew($o);
    is($$o, -1, 'freeing the object sets the referent to -1');
    is(reading($o), "error: Dealloc'ed object", 'a handle of a freed object reads as stale');
    is(reading($second), "error: Dealloc'ed object", '... every handle of it');
    ok(HandlesFixture::is_object($o), 'a stale handle is still an object');
    ok(!HandlesFixture::is_nil($o), '... and not nil');

    # A new object at the same address gets a new referent; the stale handles stay stale.
    SKIP: {
        skip 'the allocator placed the new object elsewhere', 3 unless $$reused == $id;
        isnt(refaddr($reused), refaddr($o), 'a new object at a freed address gets a new referent');
        is(reading($reused), 'HandlesSample', '... and reads as the new object');
        is(reading($o), "error: Dealloc'ed object", '... while the old handles stay stale');
    }
    release($reused);
    ok(!registered($id), 'the freed object left the registry');
}

# Dropping every handle of a live object unregisters it; a later handle gets a new referent.
{
    my $o = make('HandlesSample');
    my $id = $$o;
    my $first_referent = refaddr($o);
    { my $copy = $o; }
    ok(registered($id), 'dropping one of two handles keeps the object registered');
    undef $o;
    ok(!registered($id), 'dropping the last handle unregisters the object');
    my $again = handle_of_id($id);
    is(reading($again), 'HandlesSample', 'the object itself lives on');
    release($again);
}

# The last drop of a handle unregisters its object whoever runs DESTROY: the bridge itself, a
# DESTROY a script put in its place, one that a script removed again. Objects of other classes
# keep their own DESTROY. Each case in a child process (the cases redefine subs).
for my $c (
    ['the native DESTROY', sub { }, 'unregistered, DESTROY calls 0, other class destroyed'],
    ['a Perl DESTROY wrapping the native one', sub {
        my $native = \&Quillet::Object::DESTROY;
        no warnings 'redefine';
        *Quillet::Object::DESTROY = sub { $main::calls++; $native->(@_) };
    }, 'unregistered, DESTROY calls 1, other class destroyed'],
    ['the native DESTROY put back after a wrapper', sub {
        my $native = \&Quillet::Object::DESTROY;
        no warnings 'redefine';
        *Quillet::Object::DESTROY = sub { $main::calls++; $native->(@_) };
        { my $o = make('HandlesSample'); }
        *Quillet::Object::DESTROY = $native;
        $main::calls = 0;
    }, 'unregistered, DESTROY calls 0, other class destroyed'],
) {
    my ($name, $setup, $expected) = @$c;
    is(Isolated::outcome(sub {
        local $main::calls = 0;
        my $other = 0;
        { package Other; sub DESTROY { ${$_[0]}->() } }
        $setup->();
        my $o = make('HandlesSample');
        my $id = $$o;
        { my $marker = bless \sub { $other = 1 }, 'Other'; }
        undef $o;
        return (registered($id) ? 'registered' : 'unregistered') . ", DESTROY calls $main::calls, other class "
            . ($other ? 'destroyed' : 'kept');
    }), "value: $expected", "last handle dropped under $name");
}

# The reading rules (Quillet_SVGetObject2), first rule that fits.
my $stale = make('HandlesSample');
release($stale);
my $illegal = do { local $Quillet::CONTROL{bad_object_check} = 0; handle_of_id(6) };
my $live = make('HandlesSample');
my @reads = (
    ['the nil handle', $nil, 'nil'],
    ['undef', undef, 'nil'],
    ['the empty string', '', 'nil'],
    ['the string 0', '0', 'nil'],
    ['the number 0', 0, 'nil'],
    ['a class name', 'NSObject', 'NSObject'],
    ['an unknown name', 'NoSuchClassAnywhere', 'error: not an object'],
    ['a true number', 42, 'error: not an object'],
    ['a name with a NUL', "NSObject\0x", 'error: not an object'],
    ['an array reference', [1], 'error: not an object'],
    ['another package\'s object', bless({}, 'Other'), 'error: not an object'],
    ['a stale handle', $stale, "error: Dealloc'ed object"],
    ['an id not a multiple of 4', $illegal, 'error: Illegal id'],
    ['a live handle', $live, 'HandlesSample'],
    ['a copy by dclone', dclone([$live])->[0], 'HandlesSample'],
    ['a copy of the nil handle', dclone([$nil])->[0], 'nil'],
    ['a copy of a stale handle', dclone([$stale])->[0], "error: Dealloc'ed object"],
);
for my $c (@reads) {
    my ($label, $value, $expected) = @$c;
    is(reading($value), $expected, "read: $label");
}

# A clone of a handle is a handle of the same object; a serialized form cannot carry one, and a
# serialized text that claims to be one (here another class's, renamed) is refused.
{
    my $copy = dclone({ h => $live });
    is(refaddr($copy->{h}), refaddr($live), 'dclone gives the handle itself');
    ok(!eval { freeze([$live]); 1 }, 'freeze refuses a handle');
    like($@, qr/^Quillet::Object::STORABLE_freeze: an object handle cannot be serialized/, '... saying why');
    {
        package Quillet::Objecu;
        sub STORABLE_freeze { ($$live + 0) . ':1' }
        sub STORABLE_attach { die "not reached\n" }
    }
    my $forged = freeze([bless \my $x, 'Quillet::Objecu']) =~ s/Quillet::Objecu/Quillet::Object/r;
    ok(!eval { thaw($forged); 1 }, 'a thaw of a forged handle is refused');
    like($@, qr/^Quillet::Object::STORABLE_attach: an object handle cannot be serialized/, '... saying why');
}

# Get-magic: the first form runs it, the NM form reads the value as it stands.
{
    package FetchesClassName;
    sub TIESCALAR { my ($class, $value) = @_; bless \$value, $class }
    sub FETCH { my $self = shift; die "fetch refused\n" if $$self eq 'die'; $$self }
    sub STORE { }
}
tie my $tied, 'FetchesClassName', 'NSObject';
is(HandlesFixture::read_nm($tied), 'nil', 'without get-magic a tied scalar reads its stored value');
is(reading($tied), 'NSObject', 'with get-magic it reads what FETCH answers');
tie my $dying, 'FetchesClassName', 'die';
is(reading($dying), 'error: fetch refused', 'a FETCH that dies becomes the reading\'s error');
ok(1, 'and the interpreter goes on');

# Classes (Quillet_SVGetClass2).
my $metaclass = HandlesFixture::isa_of('NSObject');
my @classes = (
    ['a class name', 'NSObject', 0, 'NSObject'],
    ['nil', undef, 0, 'nil'],
    ['an instance', $live, 0, 'error: not a class'],
    ['a metaclass, refused', $metaclass, 0, 'error: class is metaclass'],
    ['a metaclass, allowed', $metaclass, 1, 'NSObject'],
    ['a stale handle', $stale, 1, "error: Dealloc'ed object"],
);
for my $c (@classes) {
    my ($label, $value, $meta_ok, $expected) = @$c;
    is(HandlesFixture::class_of($value, $meta_ok), $expected, "class: $label");
}

# Nil and object tests (Quillet_SVIsNil, Quillet_SVIsObject).
my @tests = (
    # label, value, is nil, is object
    ['the nil handle', $nil, 1, 1],
    ['a live handle', $live, 0, 1],
    ['a stale handle', $stale, 0, 1],
    ['undef', undef, 1, 1],
    ['the string 0', '0', 1, 1],
    ['a class name', 'NSObject', 0, 0],
    ['an array reference', [], 0, 0],
);
for my $c (@tests) {
    my ($label, $value, $is_nil, $is_object) = @$c;
    is(!!HandlesFixture::is_nil($value), !!$is_nil, "is_nil: $label");
    is(!!HandlesFixture::is_object($value), !!$is_object, "is_object: $label");
}

# bad_object_check refuses ids that are no objects: undef in the scalar, the core's text in
# the error string, or a warning without one.
{
    local $Quillet::CONTROL{bad_object_check} = 1;
    my $v = 'before';
    is(HandlesFixture::set_id($v, 6), 'Illegal id pointer', 'an odd id is refused');
    ok(!defined $v, '... leaving undef in the scalar');
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    HandlesFixture::set_id($v, 6, 1);
    like($warnings[0] // '', qr/^Illegal id pointer/, 'without an error string the refusal is a warning');
    is(HandlesFixture::set_id($v, $$live), '', 'a live object passes');
    is(reading($v), 'HandlesSample', '... and the scalar is its handle');
}

# Misuse that must stay memory-safe.
{
    # A scalar set again to its own object's handle: the only handle is the scalar itself.
    my $o = make('HandlesSample');
    my $id = $$o;
    ok(HandlesFixture::set_object($o, $o), 'a scalar set to the handle it already holds');
    is(reading($o), 'HandlesSample', '... still reads the object');
    ok(registered($id), '... which is still registered');

    # A handle's referent cannot be rewritten, not even after Internals::SvREADONLY, and the
    # registry stays sound: the object reads, leaves with its last handle, and comes back as a
    # handle when asked again.
    {
        my $kept = make('HandlesSample');
        my $kid = $$kept;
        my $h = Quillet::obj([$kept]);
        my $e = $h->[0];
        ok(!eval { Internals::SvREADONLY($$e, 0); $$e = 'x'; 1 }, 'a handle\'s referent cannot be rewritten');
        like($@, qr/^Modification of a read-only value attempted/, '... with Perl\'s own error');
        is(reading($e), 'HandlesSample', '... and still reads its object');
        undef $e;
        undef $kept;
        ok(!registered($kid), 'its last handle gone, the object left the registry');
        my @recycle = map { "recycled $_" } 1 .. 50;
        is(ref($h->[0]), 'Quillet::Object', 'a later fetch of the object gives a handle');
        is(reading($h->[0]), 'HandlesSample', '... of the object');
    }

    # A dclone of data holding handles that dies before the object.
    { my $copy = dclone({ h => $o }); }
    ok(registered($id), 'a copy dying leaves the registry alone');
    is(reading($o), 'HandlesSample', '... and the original handle reads the object');

    # ... and one that outlives it.
    my $copy = dclone([$o, $o]);
    release($o);
    is(reading($copy->[0]), "error: Dealloc'ed object", 'a copy outliving the object reads as stale');
    undef $copy;
    ok(1, 'and dies without touching the registry');
}
{
    # A view taken, then the variable reassigned: the view stays with its own object.
    my $h = Quillet::obj([1, 2]);
    my $view = \@$h;
    my $first = $h;
    $h = Quillet::obj(['x']);
    is(Quillet::pl($view->[0]), 1, 'a view taken before reassignment reads its own object');
    is(Quillet::pl($h->[0]), 'x', 'the variable\'s view reads the new object');
    tie my %tied, 'Quillet::Object', $h;
    $h = $first;
    is(Quillet::pl($tied{0}), 'x', 'a tie made from a variable does not follow the variable');
}
{
    # The last handle dropped after a view was used: the object leaves the registry; a view
    # still held refuses to read instead of touching freed memory.
    my ($id, $view);
    {
        my $h = Quillet::obj([5]);
        $id = $$h;
        is(Quillet::pl($h->[0]), 5, 'a view used');
        $view = \@$h;
    }
    ok(!registered($id), 'the last handle dropped unregisters the object despite its view');
    ok(!eval { my $x = $view->[0]; 1 }, 'a view outliving its handles refuses to read');
    like($@, qr/FETCH/, '... with a message');
}

release($live);
release($pool);
done_testing;
