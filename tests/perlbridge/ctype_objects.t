# Objects, classes, selectors and C strings through the Perl C type table, and the object
# type checks of runtime_type_check.
use strict;
use warnings;
use Test::More;
use Quillet;
use Fixtures;

DynaLoader::dl_install_xsub('CTypeEcho::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'CTypeEcho_boot'))->();
sub echo { CTypeEcho::send(@_) }

# C strings and selectors: undef is NULL both ways.
my @scalars = (
    ['string:', 'text', 'text'],
    ['string:', '', ''],
    ['string:', 42, '42'],
    ['string:', undef, undef],
    ['selector:', 'initWithFormat:arguments:', 'initWithFormat:arguments:'],
    ['selector:', 'aSelectorNobodyDeclared:', 'aSelectorNobodyDeclared:'],
    ['selector:', undef, undef],
);
for my $c (@scalars) {
    my ($selector, $value, $expected) = @$c;
    is(echo($selector, $value), $expected, "$selector " . ($value // 'undef'));
}

# Objects: handles, nil, class names.
my $string = echo('aString');
isa_ok($string, 'Quillet::Object', 'an object result');
is(echo('nameOf:', $string), 'NSString', 'a handle reaches C as its object');
is(echo('nameOf:', undef), 'nil', 'undef is nil');
is(echo('nameOf:', echo('object:', $string)), 'NSString', 'object round trip');
is(echo('nameOf:', 'NSObject'), 'NSObject', 'a class name is the class');
isa_ok(echo('class:', 'NSObject'), 'Quillet::Object', 'a class result');
{
    local $Quillet::CONTROL{perl_auto_convert} = 0;
    ok(!eval { echo('nameOf:', 'NoSuchClassHere'); 1 }, 'an unknown class name is no object');
    like($@, qr/^not an object \(while converting to id\)/, '... with the message');
}

# runtime_type_check: a Class argument or result must be a class, a typed id of its class.
my $array = echo('anArray');
my @checks = (
    # label, code, fails when the check is on
    ['an instance given for a Class', sub { echo('class:', $string) }, qr/^itypecheck: \S+ is not a class/],
    ['a class given for a Class', sub { echo('class:', 'NSObject') }, undef],
    ['nil given for a Class', sub { echo('class:', undef) }, undef],
);
for my $c (@checks) {
    my ($label, $code, $failure) = @$c;
    local $Quillet::CONTROL{runtime_type_check} = 0;
    ok(eval { $code->(); 1 }, "$label: passes with the check off") or diag $@;
    $Quillet::CONTROL{runtime_type_check} = 1;
    if ($failure) {
        ok(!eval { $code->(); 1 }, "$label: fails with the check on");
        like($@, $failure, '... with the message');
    } else {
        ok(eval { $code->(); 1 }, "$label: passes with the check on") or diag $@;
    }
}

# Typed ids are written by type names: NSString * is a typed id only under the check.
{
    local $Quillet::CONTROL{runtime_type_check} = 1;
    my $p = Quillet::Ptr::new('NSString * *');
    is(Quillet::Ptr::type($p), '^@"NSString"', 'a pointer to a typed id under the check');
    Quillet::Ptr::malloc($p);
    Quillet::Ptr::STORE($p, $string);
    is(echo('nameOf:', Quillet::Ptr::FETCH($p)), 'NSString', 'an NSString stored and fetched');
    ok(!eval { Quillet::Ptr::STORE($p, $array); 1 }, 'storing an array where an NSString is typed fails');
    like($@, qr/^Quillet::Ptr::STORE: itypecheck: \S+ is not a kind of NSString/, '... with the message');

    # C to Perl checks the memory's object too.
    my $untyped = Quillet::Ptr::new('id *', Quillet::Ptr::value($p));
    $Quillet::CONTROL{runtime_type_check} = 0;
    Quillet::Ptr::STORE($untyped, $array);
    $Quillet::CONTROL{runtime_type_check} = 1;
    ok(!eval { Quillet::Ptr::FETCH($p); 1 }, 'fetching an array typed as NSString fails');
    like($@, qr/^Quillet::Ptr:FETCH: ctypecheck: \S+ is not a kind of NSString/, '... with the message');
    Quillet::Ptr::STORE($untyped, undef);
    Quillet::Ptr::free($p);
}
{
    local $Quillet::CONTROL{runtime_type_check} = 0;
    is(Quillet::Ptr::type(Quillet::Ptr::new('NSString * *')), '^@', 'a pointer to an untyped id without the check');
}

done_testing;
