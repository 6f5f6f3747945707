# Typed pointers: creation, type and address, memory from Quillet::Ptr::malloc read and written
# through the Perl C type table, and the deaths of misuse.
use strict;
use warnings;
use Test::More;
use Quillet;

# A pointer made without arguments: void, NULL.
my $void = Quillet::Ptr::new();
isa_ok($void, 'Quillet::Ptr');
is(Quillet::Ptr::type($void), '^v', 'no type is a void pointer');
is(Quillet::Ptr::value($void), 0, 'no address is NULL');
is(Quillet::Ptr::FETCH($void), undef, 'FETCH through NULL answers undef');
ok(!eval { Quillet::Ptr::STORE($void, 1); 1 }, 'STORE through NULL dies');
is($@ =~ s/ at \S+ line \d+\.\n\z//r, 'Quillet::Ptr::STORE: cannot store value at NULL pointer', '... with its message');

# Memory of each type: malloc, the zeros it starts with, STORE then FETCH, free.
my @typed = (
    # declaration, encoding, zero value, values stored and fetched
    ['int *', '^i', 0, [42, -7, 2147483647]],
    ['unsigned char *', '^C', 0, [255, 0]],
    ['unsigned long long *', '^Q', 0, ['18446744073709551615']],
    ['double *', '^d', 0, [2.5, -1e-300]],
    ['char **', '^*', undef, ['text', '', 'another text', undef]],
    ['struct point { int x; int y; } *', '^{point="x"i"y"i}', {__signature => '"x"i"y"i', x => 0, y => 0},
        [{__signature => '"x"i"y"i', x => 3, y => 4}]],
);
for my $c (@typed) {
    my ($declaration, $encoding, $zero, $values) = @$c;
    my $p = Quillet::Ptr::new($declaration);
    is(Quillet::Ptr::type($p), $encoding, "$declaration: type");
    is(Quillet::Ptr::malloc($p), $p, "$declaration: malloc answers the pointer");
    isnt(Quillet::Ptr::value($p), 0, "$declaration: malloc sets an address");
    is_deeply(Quillet::Ptr::FETCH($p), $zero, "$declaration: new memory is zero");
    for my $v (@$values) {
        is(Quillet::Ptr::STORE($p, $v), $p, "$declaration: STORE answers the pointer");
        is_deeply(Quillet::Ptr::FETCH($p), $v, "$declaration: FETCH answers what was stored: " . ($v // 'undef'));
    }
    is(Quillet::Ptr::free($p), $p, "$declaration: free answers the pointer");
    is(Quillet::Ptr::value($p), 0, "$declaration: free sets the address to NULL");
}

# A structure member left out keeps its value.
{
    my $p = Quillet::Ptr::malloc(Quillet::Ptr::new('struct { int a; int b; } *'));
    Quillet::Ptr::STORE($p, {a => 1, b => 2});
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    Quillet::Ptr::STORE($p, {a => 9});
    like("@warnings", qr/^no element "b" in hash/, 'a missing member warns');
    is_deeply(Quillet::Ptr::FETCH($p), {__signature => '"a"i"b"i', a => 9, b => 2}, '... and keeps its value');
    Quillet::Ptr::free($p);
}

# A pointer made for an address; false values read as NULL void pointers.
my $at = Quillet::Ptr::new('int *', 4096);
is(Quillet::Ptr::value($at), 4096, 'the address given');
is(Quillet::Ptr::type(undef), '^v', 'undef reads as a void pointer');
is(Quillet::Ptr::value(0), 0, '0 reads as NULL');
is(Quillet::Ptr::type(Quillet::Ptr::new('id*')), '^@', 'only the declaration counts, not its spacing');

# The elements are read-only.
ok(!eval { $at->[1] = 8192; 1 }, 'the address element is read-only');
like($@, qr/^Modification of a read-only value attempted/, '... with Perl\'s message');

# Misuse dies with its message.
my $third = Quillet::Ptr::new('int *');
Internals::SvREADONLY(@$third, 0);
push @$third, 1;
my $malloced = Quillet::Ptr::malloc(Quillet::Ptr::new('int *'));
my $alias = Quillet::Ptr::new('int *', Quillet::Ptr::value($malloced));
my @deaths = (
    [sub { Quillet::Ptr::new('int *', 1, 2) }, 'Usage: Quillet::Ptr::new[(ptrtype[,ptrval])]'],
    [sub { Quillet::Ptr::new('int') }, 'Quillet::Ptr::new: "int" is not a pointer type'],
    [sub { Quillet::Ptr::new('struct { int x;') }, 'error parsing type "struct { int x;"'],
    [sub { Quillet::Ptr::new('int [x]') }, 'error parsing array size'],
    [sub { Quillet::Ptr::type() }, 'Usage: Quillet::Ptr::type(ptr)'],
    [sub { Quillet::Ptr::type([]) }, 'Quillet::Ptr::type: illegal pointer'],
    [sub { Quillet::Ptr::value('text') }, 'Quillet::Ptr::value: illegal pointer'],
    [sub { Quillet::Ptr::value($at, 1) }, 'Usage: Quillet::Ptr::value(ptr)'],
    [sub { Quillet::Ptr::malloc(Quillet::Ptr::new()) }, 'Quillet::Ptr::malloc: cannot malloc: unknown type size "v"'],
    [sub { Quillet::Ptr::malloc({}) }, 'Quillet::Ptr::malloc: illegal pointer'],
    [sub { Quillet::Ptr::malloc() }, 'Usage: Quillet::Ptr::malloc(ptr)'],
    [sub { Quillet::Ptr::free() }, 'Usage: Quillet::Ptr::free(ptr)'],
    [sub { Quillet::Ptr::free({}) }, 'Quillet::Ptr::free: illegal pointer'],
    [sub { Quillet::Ptr::FETCH($third) }, 'Quillet::Ptr:FETCH: not a valid pointer'],
    [sub { Quillet::Ptr::FETCH() }, 'Usage: Quillet::Ptr::FETCH(ptr)'],
    [sub { Quillet::Ptr::FETCH(Quillet::Ptr::new('void *', 4096)) }, 'Quillet::Ptr:FETCH: cannot get void/unknown value'],
    [sub { Quillet::Ptr::STORE($at) }, 'Usage: Quillet::Ptr::STORE(ptr,val)'],
    [sub { Quillet::Ptr::STORE(Quillet::Ptr::new('void *', 4096), 1) }, 'Quillet::Ptr::STORE: cannot store void/unknown value'],
    [sub { Quillet::Ptr::STORE($third, 1) }, 'Quillet::Ptr::STORE: not a valid pointer'],
    # free only what malloc made, once.
    [sub { Quillet::Ptr::free($at) }, 'Quillet::Ptr::free: memory at 0x1000 was not allocated by Quillet::Ptr::malloc'],
    [sub { Quillet::Ptr::free($malloced); Quillet::Ptr::free($alias) },
        sprintf('Quillet::Ptr::free: memory at 0x%x was not allocated by Quillet::Ptr::malloc', Quillet::Ptr::value($alias))],
);
for my $d (@deaths) {
    my ($code, $message) = @$d;
    ok(!eval { $code->(); 1 }, "dies: $message");
    is($@ =~ s/ at \S+ line \d+\.\n\z//r, $message, '... with exactly that message');
}
is(Quillet::Ptr::value($malloced), 0, 'the freed pointer reads NULL');
is(Quillet::Ptr::value($at), 4096, 'a refused free leaves the pointer alone');

done_testing;
