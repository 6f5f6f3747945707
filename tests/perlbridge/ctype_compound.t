# Structures, arrays and pointers through the Perl C type table: hashes keyed by member name
# or "_" and the index with the member list under "__signature", array references, typed
# pointers; the warnings and failures of values that do not fit.
use strict;
use warnings;
use Test::More;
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
