# Structures, arrays and pointers through the Perl C type table: hashes keyed by member name
# or "_" and the index with the member list under "__signature", array references, typed
# pointers; the warnings and failures of values that do not fit.
use strict;
use warnings;
use Test::More;
use Scalar::Util ();
use Quillet;
use Fixtures;

DynaLoader::dl_install_xsub('CTypeFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'CTypeFixture_boot'))->();
my $echo_object = Quillet::msg_send(Quillet::class('CTypeEcho'), 'new');
sub echo { Quillet::msg_send($echo_object, @_) }

# Calls code, answering its result and the warnings it issued.
sub warnings_of(&) {
    my ($code) = @_;
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] =~ s/ at \S+ line \d+\.\n\z//r };
    my $result = $code->();
    return ($result, \@warnings);
}

# Round trips: selector, Perl value, the Perl value that comes back.
my @round_trips = (
    ['named members', 'point:', {x => 3, y => -4},
        {__signature => '"x"i"y"i', x => 3, y => -4}],
    ['unnamed members', 'pair:', {_0 => 5, _1 => 6},
        {__signature => 'ii', _0 => 5, _1 => 6}],
    ['named and unnamed members', 'mixed:', {tag => 65, _1 => 7, ratio => 0.5},
        {__signature => '"tag"ci"ratio"d', tag => 65, _1 => 7, ratio => 0.5}],
    ['three unnamed members', 'triple:', {_0 => 1, _1 => 2.5, _2 => -3},
        {__signature => 'idq', _0 => 1, _1 => 2.5, _2 => -3}],
    ['nested structures', 'rect:', {origin => {x => 1, y => 2}, size => {x => 30, y => 40}},
        {__signature => '"origin"{CTypePoint="x"i"y"i}"size"{CTypePoint="x"i"y"i}',
         origin => {__signature => '"x"i"y"i', x => 1, y => 2},
         size => {__signature => '"x"i"y"i', x => 30, y => 40}}],
    ['an array member', 'samples:', {count => 4, values => [1, -2, 3, 32767]},
        {__signature => '"count"i"values"[4s]', count => 4, values => [1, -2, 3, 32767]}],
    # A named member is also found under its "_" key.
    ['a named member under its index', 'point:', {_0 => 8, y => 9},
        {__signature => '"x"i"y"i', x => 8, y => 9}],
    # An unnamed encoding takes the names of the hash's own signature.
    ['names from __signature', 'pair:', {__signature => '"x"i"y"i', x => 11, y => 12},
        {__signature => 'ii', _0 => 11, _1 => 12}],
);
for my $c (@round_trips) {
    my ($label, $selector, $value, $expected) = @$c;
    my ($result, $warnings) = warnings_of { echo($selector, $value) };
    is_deeply($result, $expected, "$label: round trip");
    is_deeply($warnings, [], "$label: no warning");
}

# Members of every number type (and an array of the widest), each both ways: the hash that
# comes back, and what C receives (scalarsText: answers the members in decimal, in order).
my $scalars_signature = '"c"c"C"C"s"s"S"S"i"i"I"I"l"l"L"L"q"q"Q"Q"f"f"d"d"qs"[2q]';
my @scalar_names = qw(c C s S i I l L q Q f d);
sub scalars { my %h; @h{@scalar_names, 'qs'} = @_; \%h }
my @number_members = (
    # label, members in the order of @scalar_names and qs, C's text of them
    ['the largest', scalars(127, 255, 32767, 65535, 2147483647, 4294967295, 2147483647, 4294967295,
        9223372036854775807, 18446744073709551615, 3.4028234663852886e38, 1.7976931348623157e308,
        [9223372036854775807, 9223372036854775807]),
        '127 255 32767 65535 2147483647 4294967295 2147483647 4294967295 9223372036854775807 '
        . '18446744073709551615 3.40282347e+38 1.7976931348623157e+308 9223372036854775807 9223372036854775807'],
    ['the smallest', scalars(-128, 0, -32768, 0, -2147483648, 0, -2147483648, 0, -9223372036854775808, 0,
        -1.1754943508222875e-38, -4.9406564584124654e-324, [-9223372036854775808, -9223372036854775808]),
        '-128 0 -32768 0 -2147483648 0 -2147483648 0 -9223372036854775808 0 -1.17549435e-38 '
        . '-4.9406564584124654e-324 -9223372036854775808 -9223372036854775808'],
);
for my $c (@number_members) {
    my ($label, $value, $text) = @$c;
    my ($result, $warnings) = warnings_of { echo('scalars:', $value) };
    is_deeply($result, {%$value, __signature => $scalars_signature}, "$label numbers: round trip");
    is_deeply($warnings, [], "$label numbers: no warning");
    is(echo('scalarsText:', $value), $text, "$label numbers: what C receives");
}

# Values that do not already hold a number of the member's kind are read as Perl reads them:
# text, floating point into integers, integers into floating point, narrowing, and a Perl
# unsigned integer above the signed range. What C receives, and the warnings.
{
    my $dual = Scalar::Util::dualvar(5, 'nine');
    my $float_used_as_int = 7.5;
    { no warnings; my $unused = int($float_used_as_int) }
    my @read = (
        ['text', scalars(qw(-3 200 -300 40000 -5 6 -7 8 -9 18446744073709551615 0.25 2.5), ['11', '-12']),
            '-3 200 -300 40000 -5 6 -7 8 -9 18446744073709551615 0.25 2.5 11 -12', []],
        ['floating point into integers', scalars(2.9, -2.9, 1e10, 65536.5, -0.5, 3.99, 1e10, -1.5, 2.5e18, 1.5,
            3, -4, [7.9, -7.9]),
            '2 254 -7168 0 0 3 1410065408 4294967295 2500000000000000000 1 3 -4 7 -7', []],
        ['narrowing and sign', scalars(255, -1, 65535, -1, 4294967295, -1, 4294967296, -2, 18446744073709551615,
            -1, 0, 0, [18446744073709551615, -1]),
            '-1 255 -1 65535 -1 4294967295 0 4294967294 -1 18446744073709551615 0 0 -1 -1', []],
        ['a dual value and a cached integer part', scalars($dual, $dual, 1, 1, $float_used_as_int,
            $float_used_as_int, 1, 1, 1, 1, $float_used_as_int, $dual, [$dual, $float_used_as_int]),
            '5 5 1 1 7 7 1 1 1 1 7.5 5 5 7', []],
        ['undefined and non-numeric text', scalars(undef, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 'y', undef, [undef, 'z']),
            '0 0 0 0 0 0 0 0 0 0 0 0 0 0', [('non-numeric') x 3, ('uninitialized') x 3]],
    );
    for my $c (@read) {
        my ($label, $value, $text, $expected_warnings) = @$c;
        my ($result, $warnings) = warnings_of { echo('scalarsText:', $value) };
        is($result, $text, "$label: what C receives");
        my @kinds = map { /uninitialized/ ? 'uninitialized' : /isn't numeric/ ? 'non-numeric' : $_ } @$warnings;
        is_deeply([sort @kinds], $expected_warnings, "$label: warnings");
    }
}

# Magical members and hashes are read through their magic, each time they are converted, and
# a death in it fails the conversion with its message.
package Counter { sub TIESCALAR { my ($class, $n) = @_; bless \$n } sub FETCH { ${$_[0]}++ } sub STORE {} }
package Dies { sub TIESCALAR { bless [] } sub FETCH { die "no number here\n" } sub STORE {} }
package CountingHash {
    require Tie::Hash;
    our @ISA = ('Tie::StdHash');
    our $fetches = 0;
    sub FETCH { $fetches++; $_[0]->SUPER::FETCH($_[1]) }
}
package main;
{
    my %counted = (x => 0, y => 0);
    tie $counted{x}, 'Counter', 10;
    tie $counted{y}, 'Counter', -20;
    is(echo('pointText:', \%counted), '10,-20', 'tied members: their values');
    is(echo('pointText:', \%counted), '11,-19', 'tied members: fetched again on the next conversion');

    my %numbers = map { $_ => 1 } @scalar_names;
    $numbers{qs} = [1, 1];
    tie $numbers{$_}, 'Counter', 40 for qw(c Q d);
    tie $numbers{qs}[1], 'Counter', -40;
    is(echo('scalarsText:', \%numbers), '40 1 1 1 1 1 1 1 1 40 1 40 1 -40', 'tied number members of every kind');
    is(echo('scalarsText:', \%numbers), '41 1 1 1 1 1 1 1 1 41 1 41 1 -39', '... fetched each time');

    tie my %tied, 'CountingHash';
    %tied = (x => 5, y => 6);
    $CountingHash::fetches = 0;
    is_deeply(echo('point:', \%tied), {__signature => '"x"i"y"i', x => 5, y => 6}, 'a tied hash: round trip');
    ok($CountingHash::fetches >= 2, 'a tied hash: read through FETCH');

    my %dying = (x => 1, y => 2);
    tie $dying{y}, 'Dies';
    ok(!eval { echo('point:', \%dying); 1 }, 'a member whose FETCH dies fails the send');
    like($@, qr/no number here/, '... with its message');
}

# Missing members of a larger structure: one warning each, and C receives zeros.
{
    my ($result, $warnings) = warnings_of { echo('scalarsText:', {c => 1, Q => 18446744073709551615, d => 0.5}) };
    is($result, '1 0 0 0 0 0 0 0 0 18446744073709551615 0 0.5 0 0', 'missing members: what C receives');
    is_deeply([sort grep { !/bad array size/ } @$warnings],
        [sort map { qq{no element "$_" in hash} } grep { !/^(?:c|Q|d)$/ } @scalar_names, 'qs'],
        'missing members: a warning each');
}

# Nested structures at the integer limits, both ways.
{
    my $rect = {origin => {x => -2147483648, y => 2147483647}, size => {x => 0, y => -1}};
    my $result = echo('rect:', $rect);
    is_deeply($result, {__signature => '"origin"{CTypePoint="x"i"y"i}"size"{CTypePoint="x"i"y"i}',
        origin => {__signature => '"x"i"y"i', x => -2147483648, y => 2147483647},
        size => {__signature => '"x"i"y"i', x => 0, y => -1}}, 'nested structures at the limits: round trip');
    is_deeply(echo('rect:', $result), $result, '... and again from the hash that came back');
}

# A hash made from one encoding converts back to another of the same layout.
my $point = echo('point:', {x => 1, y => 2});
is(echo('pointText:', echo('pair:', $point)) , '1,2', 'a named hash fills an unnamed structure through its signature');

# Values that do not fit: the warning, and what C receives.
my @misfits = (
    ['a missing member is left alone', 'pointText:', {x => 5}, '5,0', ['no element "y" in hash']],
    ['a missing unnamed member', 'pointText:', {__signature => 'ii', _0 => 5}, '5,0', ['no element "y" in hash']],
    ['an array too short', 'samplesText:', {count => 3, values => [1, 2, 3]}, '3:1,2,3,0',
        ['bad array size 3 (expected 4)']],
    ['an array too long', 'samplesText:', {count => 5, values => [1, 2, 3, 4, 5]}, '5:1,2,3,4',
        ['bad array size 5 (expected 4)']],
    ['an array with holes', 'samplesText:', {count => 0, values => [1, undef, 3, 4]}, '0:1,0,3,4', []],
);
for my $c (@misfits) {
    my ($label, $selector, $value, $expected, $expected_warnings) = @$c;
    my ($result, $warnings) = do { no warnings 'uninitialized'; warnings_of { echo($selector, $value) } };
    is($result, $expected, "$label: what C receives");
    is_deeply([grep { !/uninitialized/ } @$warnings], $expected_warnings, "$label: warning");
}

# Perl values of the wrong kind fail with their messages.
my @wrong = (
    ['point:', 3, qr/^perl type is not a hash reference/],
    ['point:', [1, 2], qr/^perl type is not a hash reference/],
    ['samples:', {count => 1, values => 5}, qr/^perl type is not an array reference/],
    ['samples:', {count => 1, values => {}}, qr/^perl type is not an array reference/],
    ['readInt:', 'text', qr/^not a valid pointer/],
    ['readInt:', {}, qr/^not a valid pointer/],
    ['nameOf:', \1, qr/^not an object \(while converting to id\)/],
);
{
    local $Quillet::CONTROL{perl_auto_convert} = 0;
    for my $c (@wrong) {
        my ($selector, $value, $message) = @$c;
        ok(!eval { echo($selector, $value); 1 }, "$selector with " . (ref $value || $value) . ' fails');
        like($@, $message, '... with its message');
    }
}

# A warning handler that dies fails the conversion with its message.
{
    local $SIG{__WARN__} = sub { die "stopped: $_[0]" };
    ok(!eval { echo('samples:', {count => 0, values => []}); 1 }, 'a dying warning handler fails the send');
    like($@, qr/^stopped: bad array size 0 \(expected 4\)/, '... with its message');
}

# Pointers: typed pointers both ways; false values are NULL.
my $ip = Quillet::Ptr::new('int *');
Quillet::Ptr::malloc($ip);
Quillet::Ptr::STORE($ip, 1234);
is(echo('readInt:', $ip), 1234, 'a typed pointer reaches C as its address');
my $back = echo('intPointer:', $ip);
isa_ok($back, 'Quillet::Ptr', 'a pointer result');
is(Quillet::Ptr::type($back), '^i', '... typed as the result type');
is(Quillet::Ptr::value($back), Quillet::Ptr::value($ip), '... with the same address');
is(Quillet::Ptr::FETCH($back), 1234, '... through which Perl reads the memory');
for my $false (undef, 0, '', '0') {
    my ($result, $warnings) = do { no warnings; warnings_of { echo('readInt:', $false) } };
    is($result, -1, 'a false value is a NULL pointer: ' . ($false // 'undef'));
}
my $null = echo('intPointer:', undef);
is(Quillet::Ptr::value($null), 0, 'a NULL pointer result is a typed pointer to 0');

my $dp = Quillet::Ptr::new('double *');
Quillet::Ptr::malloc($dp);
my (undef, $warnings) = warnings_of { echo('readInt:', $dp) };
is_deeply($warnings, ['assigning pointer type "^d" to "^i"'], 'a pointer of another type warns');
my $vp = Quillet::Ptr::new('void *', Quillet::Ptr::value($ip));
(undef, $warnings) = warnings_of { echo('readInt:', $vp) };
is_deeply($warnings, [], 'a void pointer goes anywhere without a warning');
Quillet::Ptr::free($_) for $ip, $dp;

done_testing;
