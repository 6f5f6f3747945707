# Tied views of handles: every dereference form on arrays, dictionaries and instance
# variables, nested and in string evals, and the tie methods' refusals.
use strict;
use warnings;
use Test::More;
use Scalar::Util qw(refaddr);
use Quillet;
use Fixtures;

DynaLoader::dl_install_xsub('HandlesFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'HandlesFixture_boot'))->();
my $pool = HandlesFixture::pool();
sub pl { scalar Quillet::pl($_[0]) }

# Array views: every form reads the same elements.
{
    my $a = Quillet::obj([10, 20, 30]);
    my @reads = (
        ['$h->[0]', sub { pl($a->[0]) }, 10],
        ['$$h[1]', sub { pl($$a[1]) }, 20],
        ['${$h}[2]', sub { pl(${$a}[2]) }, 30],
        ['$h->[-1]', sub { pl($a->[-1]) }, 30],
        ['scalar @$h', sub { scalar @$a }, 3],
        ['$#$h', sub { $#$a }, 2],
        ['$#{$h}', sub { $#{$a} }, 2],
        ['@$h in list context', sub { join ',', map { pl($_) } @$a }, '10,20,30'],
        ['foreach', sub { my $s = 0; $s += pl($_) for @$a; $s }, 60],
        ['a slice', sub { join ',', map { pl($_) } @$a[0, 2] }, '10,30'],
        ['exists at 0', sub { exists $a->[0] ? 1 : 0 }, 1],
        ['exists at count', sub { exists $a->[3] ? 1 : 0 }, 0],
        ['exists at -1', sub { exists $a->[-1] ? 1 : 0 }, 1],
        ['the hash view by index', sub { pl($a->{1}) }, 20],
        ['keys of the hash view', sub { join ',', keys %$a }, '0,1,2'],
        ['exists $h->{-1}', sub { exists $a->{-1} ? 1 : 0 }, 0],
        ['a string eval', sub { eval 'pl($a->[1])' }, 20],
        ['a string eval of the hash form', sub { eval 'pl($$a{2})' }, 30],
    );
    for my $c (@reads) {
        my ($form, $code, $expected) = @$c;
        is($code->(), $expected, "array view: $form");
    }

    $a->[1] = 'two';
    is(pl($a->[1]), 'two', 'a store replaces an element');
    $a->[3] = 'appended';
    is(scalar @$a, 4, 'a store at count appends');
    ok(!eval { $a->[9] = 'x'; 1 }, 'a store beyond count dies');
    like($@, qr/^Quillet::Object::STORE: NSRangeException: /, '... with the range exception');
    delete $a->[3];
    is(scalar @$a, 3, 'delete removes the element');
    {
        local $a->[0] = 'local';
        is(pl($a->[0]), 'local', 'local stores for the scope');
    }
    is(pl($a->[0]), 10, '... and restores after it');
    is(refaddr(\@$a), refaddr(\@$a), 'the array view is made once and kept');
    {
        no warnings 'untie';
        untie @$a;
    }
    is(pl($a->[0]), 10, 'a view untied by the script is made again');
    is(refaddr(\%$a), refaddr(\%$a), 'so is the hash view, besides it');

    my $frozen = HandlesFixture::copy($a);
    is(pl($frozen->[0]), 10, 'an immutable array reads');
    ok(!eval { $frozen->[0] = 1; 1 }, 'an immutable array refuses a store');
    like($@, qr/^Quillet::Object::STORE: NSArray is not mutable/, '... with the message');
    ok(!eval { @$frozen = (); 1 }, 'and refuses to be cleared');
    @$a = ();
    is(scalar @$a, 0, 'a mutable array is cleared');
}

# Dictionary views.
{
    my $d = Quillet::obj({ a => 1, b => 2 });
    my @reads = (
        ['$h->{a}', sub { pl($d->{a}) }, 1],
        ['$$h{b}', sub { pl($$d{b}) }, 2],
        ['keys', sub { join ',', sort keys %$d }, 'a,b'],
        ['values', sub { join ',', sort map { pl($_) } values %$d }, '1,2'],
        ['each', sub { my @k; while (my ($k) = each %$d) { push @k, $k } join ',', sort @k }, 'a,b'],
        ['%$h in list context', sub { my %copy = %$d; join ',', map { "$_=" . pl($copy{$_}) } sort keys %copy }, 'a=1,b=2'],
        ['scalar %$h', sub { scalar %$d }, 2],
        ['a slice', sub { join ',', map { pl($_) } @$d{qw(a b)} }, '1,2'],
        ['exists', sub { (exists $d->{a} ? 1 : 0) . (exists $d->{z} ? 1 : 0) }, '10'],
        ['a missing key', sub { HandlesFixture::is_nil($d->{z}) ? 'nil' : 'not nil' }, 'nil'],
        ['a string eval', sub { eval 'pl($d->{b})' }, 2],
    );
    for my $c (@reads) {
        my ($form, $code, $expected) = @$c;
        is($code->(), $expected, "dictionary view: $form");
    }
    $d->{c} = 3;
    is(pl($d->{c}), 3, 'a store adds an entry');
    is(delete $d->{c}, undef, 'delete yields undef');
    ok(!exists $d->{c}, '... and removes the entry');
    {
        local $d->{a} = 'local';
        is(pl($d->{a}), 'local', 'local stores for the scope');
    }
    is(pl($d->{a}), 1, '... and restores after it');

    # Nested: views of the elements, through one chain.
    my $n = Quillet::obj({ list => [1, { deep => ['x', 'y'] }] });
    is(pl($n->{list}[1]{deep}[1]), 'y', 'a nested chain reads');
    $n->{list}[1]{deep}[0] = 'z';
    is(pl($n->{list}->[1]->{deep}->[0]), 'z', 'a nested chain stores');
    is(eval q{pl($n->{list}[1]{deep}[0])}, 'z', 'a nested chain in a string eval');

    # A key that is not a string is found by its printed form.
    my $number_key = 7;
    $d->{$number_key} = 'seven';
    my ($printed) = grep { $_ eq '7' } keys %$d;
    is($printed, '7', 'a number key is listed by its printed form');
    is(pl($d->{$printed}), 'seven', '... and found by it');
    ok(exists $d->{'7'}, '... also by exists');

    # Two dictionaries iterated one inside the other: each keeps its own position.
    my $outer = Quillet::obj({ a => 1, b => 2 });
    my $inner = Quillet::obj({ x => 1, y => 2, z => 3 });
    my @pairs;
    while (my ($k1) = each %$outer) {
        while (my ($k2) = each %$inner) { push @pairs, "$k1$k2" }
    }
    is(join(',', sort @pairs), 'ax,ay,az,bx,by,bz', 'nested each loops over two dictionaries');

    my $frozen = HandlesFixture::copy($d);
    ok(!eval { $frozen->{a} = 2; 1 }, 'an immutable dictionary refuses a store');
    like($@, qr/^Quillet::Object::STORE: NSDictionary is not mutable/, '... with the message');
    ok(!eval { delete $frozen->{a}; 1 }, '... and a delete');
    like($@, qr/^Quillet::Object::DELETE: NSDictionary is not mutable/, '... with the message');
    %$d = ();
    is(scalar keys %$d, 0, 'a mutable dictionary is cleared');
}

# Instance variables: the view of any other object.
{
    my $s = HandlesFixture::make('HandlesSample');
    $s->{count} = 41;
    is(HandlesFixture::sample_count($s), 41, 'a store reaches the instance variable');
    $s->{count}++;
    is($s->{count}, 42, 'an int instance variable reads as a number');
    $s->{ratio} = 2.5;
    is($s->{ratio}, 2.5, 'a double');
    $s->{label} = 'text';
    is($s->{label}, 'text', 'a C string');
    $s->{other} = $s;
    is(HandlesFixture::read($s->{other}), 'HandlesSample', 'an id reads as a handle');
    $s->{other} = undef;
    is_deeply([(keys %$s)[0 .. 3]], [qw(count ratio other label)], 'keys: the own class\'s variables first, in order');
    is(scalar %$s, scalar(() = keys %$s), 'the count is the number of keys');
    ok(exists $s->{ratio} && !exists $s->{nothing}, 'exists by name');
    my @refusals = (
        ['a missing variable', sub { my $x = $s->{nothing} }, qr/^Quillet::Object::FETCH: no ivar "nothing"/],
        ['a delete', sub { delete $s->{count} }, qr/^Quillet::Object::DELETE: cannot delete ivar/],
        ['a clear', sub { %$s = () }, qr/^Quillet::Object::CLEAR: cannot clear/],
        ['a store into a class', sub { my $c = HandlesFixture::isa_of($s); $c->{isa} = 1 }, qr/^Quillet::ivar_set: refusing to modify class vars/],
    );
    for my $c (@refusals) {
        my ($label, $code, $message) = @$c;
        ok(!eval { $code->(); 1 }, "instance variables refuse $label");
        like($@, $message, '... with the message');
    }
    {
        local $Quillet::CONTROL{perlify_foundation} = 0;
        ok(!eval { delete Quillet::obj([1])->{0}; 1 }, 'with perlify_foundation off nothing is deleted');
        like($@, qr/^Quillet::Object::DELETE: cannot delete ivar/, '... with the message');
    }
    $s->{label} = undef;
    HandlesFixture::release($s);
}

# Key-value objects (hash_perlify): their keys, read and written by key-value access.
{
    my $k = HandlesFixture::make('HandlesKeyed');
    is(join(',', keys %$k), 'isa', 'with hash_perlify off the view shows instance variables');
    local $Quillet::CONTROL{hash_perlify} = 1;
    is(join(',', keys %$k), 'alpha,beta', 'with hash_perlify on: exactly allHashKeys, in order');
    ok(exists $k->{beta} && !exists $k->{gamma}, 'exists by the list');
    is(Quillet::pl($k->{alpha}), 'value of alpha', 'a value by the key-value getter');
    is(Quillet::pl($k->{gamma}), 'value of gamma', 'a key not in the list is still fetched');
    $k->{alpha} = 'stored';
    is(Quillet::pl($k->{alpha}), 'stored', 'a store by the key-value setter');
    ok(!eval { delete $k->{alpha}; 1 }, 'key-value objects refuse delete');
    like($@, qr/^Quillet::Object::DELETE: cannot delete ivar/, '... with the message');
    HandlesFixture::release($k);
}

# Stale and nil handles.
{
    my $s = HandlesFixture::make('HandlesSample');
    my $view = \%$s;
    HandlesFixture::release($s);
    ok(!eval { my $x = $view->{count}; 1 }, 'a view of a freed object refuses to read');
    like($@, qr/^Quillet::Object::FETCH: Dealloc'ed object/, '... with the message');
    ok(!eval { my $x = $s->{count}; 1 }, 'a stale handle has no view');
    HandlesFixture::set_id(my $nil, 0);
    ok(!eval { my $x = $nil->{count}; 1 }, 'nor a usable view of nil');
    like($@, qr/^Quillet::Object::FETCH: nil object/, '... which says so');
}

# The tie methods' argument counts.
for my $c (
    ['FETCH', [1], qr/^Usage: Quillet::Object::FETCH\(obj,ivar\)/],
    ['STORE', [1, 2], qr/^Usage: Quillet::Object::STORE\(obj,ivar,val\)/],
    ['EXISTS', [1], qr/^Usage: Quillet::Object::EXISTS\(obj,ivar\)/],
    ['FIRSTKEY', [1, 2], qr/^Usage: Quillet::Object::FIRSTKEY\(obj\)/],
    ['NEXTKEY', [1], qr/^Usage: Quillet::Object::NEXTKEY\(obj,ivar\)/],
    ['DELETE', [1], qr/^Quillet::Object::DELETE\(x,elem\)/],
    ['TIEHASH', [1], qr/^Usage: Quillet::Object::TIEHASH\(pack,obj\)/],
    ['FETCHSIZE', [], qr/^Usage: Quillet::Object::FETCHSIZE\(obj\)/],
) {
    my ($name, $args, $message) = @$c;
    no strict 'refs';
    ok(!eval { &{"Quillet::Object::$name"}(@$args); 1 }, "$name with a wrong count dies");
    like($@, $message, '... with its usage');
}

# Other overloads added to Quillet::Object later keep the views, and its other operators keep
# Perl's own forms.
{
    my $a = Quillet::obj([7]);
    like("$a", qr/^Quillet::Object=SCALAR\(0x[0-9a-f]+\)$/, 'a handle prints in Perl\'s own form');
    ok($a == $a && $a, 'compares and tests true in Perl\'s own forms');
    ok(eval q{ package Quillet::Object; use overload 'neg' => sub { 'negated' }; 1 }, 'another overload is added') or diag $@;
    is(-$a, 'negated', '... and works');
    is(Quillet::pl($a->[0]), 7, 'the array view is still there');
    is(join(',', keys %$a), '0', '... and the hash view');
}

HandlesFixture::release($pool);
done_testing;
