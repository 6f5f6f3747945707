# Integers through the Perl C type table, both ways, at the limits of every integer type:
# unsigned types arrive zero-extended, 64-bit types whole, and Perl values are read at their
# full width before they are narrowed to the C type.
use strict;
use warnings;
use Test::More;
use Quillet;
use Fixtures;

DynaLoader::dl_install_xsub('CTypeFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'CTypeFixture_boot'))->();
my $echo_object = Quillet::msg_send(Quillet::class('CTypeEcho'), 'new');
sub echo { Quillet::msg_send($echo_object, @_) }

# name, min, max, the value max + 1 wraps to
my @types = (
    [char    => '-128',                 '127',                  '-128'],
    [uchar   => '0',                    '255',                  '0'],
    [short   => '-32768',               '32767',                '-32768'],
    [ushort  => '0',                    '65535',                '0'],
    [int     => '-2147483648',          '2147483647',           '-2147483648'],
    [uint    => '0',                    '4294967295',           '0'],
    [long32  => '-2147483648',          '2147483647',           '-2147483648'],
    [ulong32 => '0',                    '4294967295',           '0'],
    [quad    => '-9223372036854775808', '9223372036854775807',  '-9223372036854775808'],
    [uquad   => '0',                    '18446744073709551615', undef],
);

for my $t (@types) {
    my ($name, $min, $max, $wrapped) = @$t;
    # C to Perl: the limits that C code answers.
    is(echo("max_$name"), $max, "$name: C maximum arrives in Perl");
    is(echo("min_$name"), $min, "$name: C minimum arrives in Perl");
    # Perl to C: what the C code receives.
    is(echo("text_$name:", $max), $max, "$name: Perl maximum arrives in C");
    is(echo("text_$name:", $min), $min, "$name: Perl minimum arrives in C");
    is(echo("text_$name:", 0), '0', "$name: zero arrives in C");
    # Both ways.
    for my $v ($min, $max, 0, 1) {
        is(echo("$name:", $v), $v, "$name: $v round trip");
    }
    # Too wide for the type: the low-order bits.
    if (defined $wrapped) {
        my $above = $name eq 'quad' ? 9223372036854775808 : $max + 1;
        is(echo("$name:", $above), $wrapped, "$name: maximum + 1 wraps");
    }
    if ($min eq '0') {
        is(echo("$name:", -1), $max, "$name: -1 arrives as the maximum");
    }
}

# Unsigned values above IV_MAX are unsigned Perl integers, not negative ones.
my $big = echo('max_uquad');
cmp_ok($big, '>', 0, 'uquad maximum is positive');
is($big + 0, 18446744073709551615, 'uquad maximum compares as the unsigned number');
is(echo('uquad:', 9223372036854775808), '9223372036854775808', 'uquad 2**63 round trip');
is(echo('text_quad:', '-1'), '-1', 'a numeric string converts');

# Values that are not plain numbers: strings, floating point, undef.
my @loose = (
    ['int:', '42abc', 42, qr/isn't numeric/],
    ['int:', 3.9, 3, undef],
    ['int:', -3.9, -3, undef],
    ['uchar:', 300.5, 44, undef],
    ['int:', undef, 0, qr/uninitialized/],
);
for my $c (@loose) {
    my ($selector, $value, $expected, $warning) = @$c;
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    my $label = defined $value ? $value : 'undef';
    is(echo($selector, $value), $expected, "$selector $label");
    if ($warning) {
        like("@warnings", $warning, "$selector $label warns");
    } else {
        is(scalar @warnings, 0, "$selector $label does not warn");
    }
}

# Perl code that a conversion runs may die: the send fails with that message.
{
    package DyingScalar;
    sub TIESCALAR { bless {}, shift }
    sub FETCH { die "no value today\n" }
}
tie my $dying, 'DyingScalar';
ok(!eval { echo('int:', $dying); 1 }, 'a tied value whose FETCH dies fails the send');
like($@, qr/^no value today/, 'with the message of the die');
{
    local $SIG{__WARN__} = sub { die "fatal warning: $_[0]" };
    ok(!eval { echo('int:', 'abc'); 1 }, 'a warning handler that dies fails the send');
    like($@, qr/^fatal warning: Argument "abc" isn't numeric/, 'with its message');
}
is(echo('int:', 7), 7, 'the interpreter is sound afterwards');

# Floating point.
is(echo('double:', 1.5), 1.5, 'double round trip');
is(echo('double:', -1e300), -1e300, 'double large');
is(echo('text_float:', 0.1), '0.10000000149011612', 'a float narrows the Perl number');
is(echo('float:', 0.5), 0.5, 'float round trip');
is(echo('double:', '2.25'), 2.25, 'a numeric string converts to double');

done_testing;
