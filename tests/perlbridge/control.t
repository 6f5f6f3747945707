# %Quillet::CONTROL: the sixteen option keys in table order, their defaults, stores truncated
# to a signed byte, and the errors of the tie functions.
use strict;
use warnings;
use Test::More;
use Quillet;

my @keys = qw(message_trace class_redefine_ok protocol_redefine_ok method_description_super_check
    method_description_check show_loading protocol_check_conformance use_ns_exceptions
    runtime_type_check bad_object_check perl_auto_convert perl_selector_map quillet_verbose
    perlify_foundation hash_perlify ivarset_release_retain);

is_deeply([keys %Quillet::CONTROL], \@keys, 'keys in table order');
my @each;
while (my ($k) = each %Quillet::CONTROL) { push @each, $k }
is_deeply(\@each, \@keys, 'each walks the same order');

my %defaults = (message_trace => 0, protocol_check_conformance => 1, class_redefine_ok => 1,
    protocol_redefine_ok => 0, method_description_super_check => 1, method_description_check => 0,
    show_loading => 0, use_ns_exceptions => 0, runtime_type_check => 0, bad_object_check => 1,
    perl_auto_convert => 1, perl_selector_map => 0, quillet_verbose => 0, perlify_foundation => 1,
    hash_perlify => 0, ivarset_release_retain => 0);
is($Quillet::CONTROL{$_}, $defaults{$_}, "default of $_") for @keys;

# [value stored, value read back]
my @stores = ([1, 1], [0, 0], [256, 0], [255, -1], [127, 127], [128, -128], [-1, -1], [257, 1],
    [1.9, 1], ['7', 7], ['', 0]);
for my $case (@stores) {
    my ($in, $out) = @$case;
    $Quillet::CONTROL{hash_perlify} = $in;
    is($Quillet::CONTROL{hash_perlify}, $out, "store '$in' reads back $out");
}
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    $Quillet::CONTROL{hash_perlify} = 'not a number';
    is($Quillet::CONTROL{hash_perlify}, 0, 'a string that is not a number stores 0');
}
$Quillet::CONTROL{hash_perlify} = 0;

# Each key is its own byte: setting one leaves the others alone.
for my $key (@keys) {
    my %before = %Quillet::CONTROL;
    $Quillet::CONTROL{$key} = $before{$key} ? 0 : 1;
    my %after = %Quillet::CONTROL;
    my @changed = grep { $before{$_} != $after{$_} } @keys;
    is_deeply(\@changed, [$key], "storing $key changes only $key");
    $Quillet::CONTROL{$key} = $before{$key};
}

ok(exists $Quillet::CONTROL{perl_auto_convert}, 'exists of a key');
ok(!exists $Quillet::CONTROL{no_such_key}, 'exists of an unknown key');
is(Quillet::Control::EXISTS(undef, 'message_trace'), 1, 'EXISTS answers the integer 1');
is(Quillet::Control::EXISTS(undef, 'MESSAGE_TRACE'), 0, 'EXISTS answers the integer 0');
is(Quillet::Control::NEXTKEY(undef, 'ivarset_release_retain'), undef, 'no key after the last');
is(Quillet::Control::NEXTKEY(undef, 'no_such_key'), undef, 'no key after an unknown key');
is(Quillet::Control::NEXTKEY(undef, 'show_loading'), 'protocol_check_conformance', 'NEXTKEY follows the table');

# [code, error pattern]
my @errors = (
    ['$Quillet::CONTROL{MESSAGE_TRACE}', qr/^control variable MESSAGE_TRACE does not exist at /],
    ['$Quillet::CONTROL{MESSAGE_TRACE} = 1', qr/^control variable MESSAGE_TRACE does not exist at /],
    ["\$Quillet::CONTROL{\"message_trace\\0x\"}", qr/^control variable message_trace does not exist at /],
    ['delete $Quillet::CONTROL{message_trace}', qr/^Quillet::Control::DELETE: cannot delete control variable at /],
    ['%Quillet::CONTROL = ()', qr/CLEAR/],
    ['Quillet::Control::FETCH(1)', qr/^Usage: Quillet::Control::FETCH\(x,ctrl\) at /],
    ['Quillet::Control::STORE(1, 2)', qr/^Usage: Quillet::Control::STORE\(x,ctrl,val\) at /],
    ['Quillet::Control::EXISTS(1)', qr/^Usage: Quillet::Control::EXISTS\(x,ctrl\) at /],
    ['Quillet::Control::NEXTKEY(1, 2, 3)', qr/^Usage: Quillet::Control::NEXTKEY\(x,ctrl\) at /],
    ['Quillet::Control::DELETE()', qr/^Quillet::Control::DELETE: cannot delete control variable at /],
);
for my $case (@errors) {
    my ($code, $pattern) = @$case;
    ok(!defined eval "$code; 1", "$code dies");
    like($@, $pattern, "$code: message");
}
is($Quillet::CONTROL{message_trace}, 0, 'the interpreter goes on after the errors');

# A hash tied by hand is another view of the same bytes.
tie my %mine, 'Quillet::Control';
$mine{quillet_verbose} = 3;
is($Quillet::CONTROL{quillet_verbose}, 3, 'a store through a second tie is seen through the first');
$mine{quillet_verbose} = 0;

done_testing;
