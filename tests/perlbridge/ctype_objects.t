# Objects, classes, selectors and C strings through the Perl C type table, and the object
# type checks of runtime_type_check.
use strict;
use warnings;
use Test::More;
use Quillet;
use Fixtures;

DynaLoader::dl_install_xsub('CTypeFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'CTypeFixture_boot'))->();
my $echo_object = Quillet::msg_send(Quillet::class('CTypeEcho'), 'new');
sub echo { Quillet::msg_send($echo_object, @_) }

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

# Objects: handles, nil, class names; Perl data converts when perl_auto_convert is on.
my $string = echo('aString');
my $array = echo('anArray');
is(ref $string, 'Quillet::Object', 'an object result is a handle');
is(echo('nameOf:', $string), 'NSString', 'a handle reaches C as its object');
is(echo('nameOf:', undef), 'nil', 'undef is nil');
is(echo('nameOf:', echo('object:', $string)), 'NSString', 'object round trip');
is(ref echo('class:', 'NSObject'), 'Quillet::Object', 'a class result is a handle');
{
    local $Quillet::CONTROL{perl_auto_convert} = 1;
    is(echo('nameOf:', 'NSObject'), 'NSString', 'auto conversion: a string is a string object');
    like(echo('nameOf:', [1, 2]), qr/Array/, 'auto conversion: an array reference is an array object');
    is(echo('nameOf:', $string), 'NSString', 'auto conversion: a handle is its object');
}
{
    local $Quillet::CONTROL{perl_auto_convert} = 0;
    is(echo('nameOf:', 'NSObject'), 'NSObject', 'no auto conversion: a class name is the class');
    ok(!eval { echo('nameOf:', 'NoSuchClassHere'); 1 }, 'no auto conversion: an unknown class name is no object');
    like($@, qr/^not an object \(while converting to id\)/, '... with the message');
    ok(!eval { echo('nameOf:', [1, 2]); 1 }, 'no auto conversion: an array reference is no object');
}

# An object that a conversion makes is retained once when it goes into lasting memory, so the
# memory never holds an object that its autorelease pool has freed.
{
    local $Quillet::CONTROL{perl_auto_convert} = 1;
    is(echo('retainCountOf:', 'passing through'), 1, 'an argument made from Perl data is not retained');
    my $p = Quillet::Ptr::malloc(Quillet::Ptr::new('id *'));
    Quillet::Ptr::STORE($p, 'kept');
    my $kept = Quillet::Ptr::FETCH($p);
    is(echo('nameOf:', $kept), 'NSString', 'a string stored through an id pointer is a string object');
    is(echo('retainCountOf:', $kept), 2, '... retained once by the store');
    Quillet::Ptr::STORE($p, $kept);
    is(echo('retainCountOf:', $kept), 2, 'an existing object stored through a handle is not retained again');
    Quillet::Ptr::free($p);
}

# runtime_type_check: a Class argument or result must be a class, a typed id of its class.
local $Quillet::CONTROL{perl_auto_convert} = 0;
my @checks = (
    # label, code, failure when the check is on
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
