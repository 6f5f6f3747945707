# Linked variables: Perl scalars tied to a program variable that holds an object; and
# instance-variable links made by Quillet::ivar.
use strict;
use warnings;
use Test::More;
use Quillet;
use Fixtures;

DynaLoader::dl_install_xsub('CTypeFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'CTypeFixture_boot'))->();
my $echo_object = Quillet::msg_send(Quillet::class('CTypeEcho'), 'new');
sub echo { Quillet::msg_send($echo_object, @_) }
sub slot { (CTypeFixture::slot())[0] }
sub slot_count { (CTypeFixture::slot())[1] }
sub dies_with(&$$) {
    my ($code, $message, $label) = @_;
    ok(!eval { $code->(); 1 }, "$label dies");
    is($@ =~ s/ at \S+ line \d+\.\n\z//r, $message, "... with \"$message\"");
}

our ($linked, $frozen);
my $string = echo('aString');

is(CTypeFixture::link('main::linked', 0), 1, 'a writable link');
is(CTypeFixture::link('main::frozen', 1), 1, 'a read-only link of the same variable');
is(ref tied($linked), 'Quillet::LinkVar', 'the scalar is tied to Quillet::LinkVar');

# Reading gives the object's handle, never Perl data.
CTypeFixture::fill();
is(ref $linked, 'Quillet::Object', 'reading gives a handle');
is(echo('nameOf:', $linked), 'NSString', '... of the variable\'s object');
is(echo('nameOf:', $frozen), 'NSString', 'the read-only link reads the same');

# Writes: handles, nil and, with auto conversion, Perl data; the read-only link refuses.
$linked = undef;
is(slot(), 'nil', 'undef stores nil');
dies_with { $frozen = $string } 'Read-ONLY linked variable', 'assigning to a read-only link';
is(slot(), 'nil', '... and the variable keeps its object');
$linked = $string;
is(slot(), 'NSString', 'a handle stores its object');
{
    local $Quillet::CONTROL{perl_auto_convert} = 0;
    dies_with { $linked = 'some text' } 'Fennic::Linkvar::STORE: not an object', 'a string without auto conversion';
    is(slot(), 'NSString', '... leaves the variable alone');
    $linked = 'NSObject';
    is(slot(), 'NSObject', 'a class name stores the class without auto conversion');
    $linked = 0;
    is(slot(), 'nil', 'a false value stores nil');
}
{
    local $Quillet::CONTROL{perl_auto_convert} = 1;
    $linked = 'some text';
    is(slot(), 'NSString', 'auto conversion stores a string object');
    is(slot_count(), 2, '... retained once, so the autorelease pool cannot free it under the variable');
    my $made = $linked;
    $linked = $made;
    is(slot_count(), 2, 'storing an existing object through its handle retains nothing');
}

# Linking again replaces the link; unlinking unties; an unknown name is left alone.
is(CTypeFixture::link('main::linked', 1), 1, 'linking again');
dies_with { $linked = undef } 'Read-ONLY linked variable', 'the new link decides';
CTypeFixture::unlink('main::linked');
ok(!tied($linked), 'unlinking unties the scalar');
CTypeFixture::unlink('main::no_such_variable_here');
ok(!exists $main::{'no_such_variable_' . 'here'}, 'unlinking an unknown name creates nothing');

# Misused tie objects and argument counts.
dies_with { Quillet::LinkVar::FETCH(\1) } 'variable is is not of type Fennic::LinkVar', 'FETCH of another reference';
dies_with { Quillet::LinkVar::STORE([], 1) } 'variable is is not of type Fennic::LinkVar', 'STORE of another reference';
dies_with { Quillet::LinkVar::FETCH() } 'Usage: Quillet::LinkVar::FETCH(sv)', 'FETCH without arguments';
dies_with { Quillet::LinkVar::STORE(1) } 'Usage: Quillet::LinkVar::STORE(sv,val)', 'STORE with one argument';

# Instance-variable links.
my $echo = $echo_object;
my $count;
dies_with { Quillet::ivar($count, $echo, 'noSuchIvar') } 'Quillet::ivar: noSuchIvar: NULL ivar', 'an unknown instance variable';
dies_with { Quillet::ivar($count, undef, 'count') } 'Quillet::ivar: count: nil object', 'a nil object';
dies_with { Quillet::ivar($count, $echo) } 'Usage: Quillet::ivar(v,obj,ivar)', 'two arguments';
{
    local $Quillet::CONTROL{perl_auto_convert} = 0;
    dies_with { Quillet::ivar($count, \1, 'count') } 'Quillet::ivar: not an object', 'a value that is no object';
}
is(\Quillet::ivar($count, $echo, 'count'), \$count, 'Quillet::ivar answers the scalar itself');
is(ref tied($count), 'Quillet::IVar', 'which is tied to Quillet::IVar');
my $tie = tied($count);
is(scalar @$tie, 3, 'the tie object holds handle, name and record');
is($tie->[1], 'count', '... the name');

my $broken = bless [$echo, 'count', 0, 'extra'], 'Quillet::IVar';
dies_with { Quillet::IVar::FETCH($broken) } 'Quillet::IVar::FETCH: bad reference', 'four elements';
dies_with { Quillet::IVar::FETCH(bless [], 'Other') } 'Quillet::IVar::FETCH: not an ivar', 'another package';
dies_with { Quillet::IVar::STORE(bless([undef, 'count'], 'Quillet::IVar'), 1) } 'Quillet::IVar::STORE: nil object', 'a nil object';
dies_with { Quillet::IVar::FETCH(bless [$echo, 'nothing'], 'Quillet::IVar') } 'Quillet::IVar::FETCH: no ivar nothing', 'an unknown name';
dies_with { Quillet::IVar::FETCH() } 'Usage: Quillet::IVar::FETCH(sv)', 'FETCH without arguments';
dies_with { Quillet::IVar::STORE(1) } 'Usage: Quillet::IVar::STORE(sv,val)', 'STORE with one argument';

# Reads and stores follow the instance-variable rules.
$count = 5;
is($count, 5, 'an int instance variable link stores and reads');
is(Quillet::IVar::FETCH(bless [$echo, 'count'], 'Quillet::IVar'), 5, 'a two-element tie object finds the record by name');
is(Quillet::IVar::FETCH(bless [$echo, 'count', 0], 'Quillet::IVar'), 5, 'a record address of 0 is looked up by name');
my $other;
Quillet::ivar($other, $echo, 'count');
$other = -7;
is($count, -7, 'two links of one instance variable see the same value');
Quillet::ivar(my $ratio, $echo, 'ratio');
$ratio = 0.25;
is($ratio, 0.25, 'a double instance variable link');
Quillet::ivar(my $label, $echo, 'label');
$label = 'text';
is($label, 'text', 'a char * instance variable link holds a copy of the string');
$label = undef;
is($label, undef, '... and undef clears it');
Quillet::ivar(my $object, $echo, 'object');
$object = $string;
is(echo('nameOf:', $object), 'NSString', 'an id instance variable link reads a handle');
$object = undef;
{
    local $Quillet::CONTROL{perl_auto_convert} = 0;
    dies_with { $object = [] } 'Quillet::ivar_set: not an object (while converting to id)',
        'a store that the conversion refuses';
}

# The link keeps a handle of its object: once the object is freed, the link says so.
my $doomed = Quillet::msg_send(Quillet::class('CTypeEcho'), 'new');
Quillet::ivar(my $doomed_count, $doomed, 'count');
$doomed_count = 3;
is($doomed_count, 3, 'a link to a second object');
Quillet::msg_send($doomed, 'release');
dies_with { my $read = $doomed_count } "Quillet::IVar::FETCH: Dealloc'ed object", 'reading after the object was freed';
dies_with { $doomed_count = 4 } "Quillet::IVar::STORE: Dealloc'ed object", 'storing after the object was freed';

done_testing;
