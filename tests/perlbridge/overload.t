# Operators of handles: string, number and truth forms, identity (== !=), equality (eq ne),
# ++ and --, with perlify_foundation on and off, for live, nil and freed objects.
use strict;
use warnings;
use Test::More;
use Scalar::Util qw(refaddr);
use Quillet;
use Quillet::Overload;
use Fixtures;

DynaLoader::dl_install_xsub('HandlesFixture::boot', DynaLoader::dl_find_symbol($Fixtures::handle, 'HandlesFixture_boot'))->();
my $pool = HandlesFixture::pool();

sub with_perlify {
    my ($on, $code) = @_;
    my $was = $Quillet::CONTROL{perlify_foundation};
    $Quillet::CONTROL{perlify_foundation} = $on;
    my @answer = eval { $code->() };
    my $error = $@;
    $Quillet::CONTROL{perlify_foundation} = $was;
    die $error if $error;
    return wantarray ? @answer : $answer[0];
}

sub nil_handle { HandlesFixture::set_id(my $h, 0); $h }
sub freed { my $o = HandlesFixture::make('HandlesSample'); HandlesFixture::renew($o); $o }

my $instance = HandlesFixture::make('HandlesSample');
my $class = Quillet::class('HandlesSample');
my $metaclass = HandlesFixture::isa_of('HandlesSample');
my $string = Quillet::obj('abc');
my $number = Quillet::obj(2.5);
my $nil = nil_handle();
my $stale = freed();
my $angle = sprintf '<HandlesSample:0x%x>', $$instance;

sub angle_of { sprintf '<%s:0x%x>', $_[1], ${ $_[0] } }

# The three conversions (native bodies called directly, so the raw answers show), under both
# settings of perlify_foundation.
{
    my $bad = "<BAD OBJECT: Dealloc'ed object>";
    my @cases = (
        # label, handle, perlify, string, number, truth
        ['an instance',  $instance,  1, $angle, $angle, 1],
        ['an instance',  $instance,  0, $angle, $angle, 1],
        ['a class',      $class,     1, 'HandlesSample', 'HandlesSample', 1],
        ['a class',      $class,     0, 'HandlesSample', 'HandlesSample', 1],
        ['a metaclass',  $metaclass, 1, '#HandlesSample', '#HandlesSample', 1],
        ['a metaclass',  $metaclass, 0, '#HandlesSample', '#HandlesSample', 1],
        ['an NSString',  $string,    1, 'abc', 'abc', 1],
        ['an NSString',  $string,    0, angle_of($string, 'NSString'), angle_of($string, 'NSString'), 1],
        ['an NSNumber',  $number,    1, '2.5', 2.5, 1],
        ['an NSNumber',  $number,    0, angle_of($number, 'NSNumber'), angle_of($number, 'NSNumber'), 1],
        ['nil',          $nil,       1, 'nil', undef, undef],
        ['a freed object', $stale,   1, $bad, $bad, 0],
    );
    for my $c (@cases) {
        my ($label, $h, $perlify, $s, $n, $t) = @$c;
        my $on = $perlify ? 'on' : 'off';
        with_perlify($perlify, sub {
            is(Quillet::Object::Id_2_String($h), $s, "string form of $label, perlify_foundation $on");
            is(Quillet::Object::Id_2_Number($h), $n, "number form of $label, perlify_foundation $on");
            my $truth = Quillet::Object::Id_2_Boolean($h);
            is(defined $truth ? ($truth ? 1 : 0) : undef, $t, "truth of $label, perlify_foundation $on");
            is("$h", $s, "\"\" on $label, perlify_foundation $on");
            is(!!$h, !!$t, "bool on $label, perlify_foundation $on");
        });
    }
    # The number is the conversion's: the fraction is never hidden behind an integer value.
    with_perlify(1, sub {
        my $n = Quillet::Object::Id_2_Number($number);
        is($n + 0, 2.5, 'the number of 2.5 is 2.5, not 2');
        is($number + 1, 3.5, 'arithmetic on an NSNumber handle uses its value');
        is(Quillet::Object::Id_2_Number(Quillet::obj(7)), 7, 'a whole number is an integer');
        is(Quillet::Object::Id_2_Number(Quillet::obj(-9007199254740993)), -9007199254740993,
           'a 64-bit integer keeps every digit');
    });
}

# Truth under perlify_foundation: strings and numbers by their Perl meaning.
{
    my @cases = (
        ['""', Quillet::obj(''), 0],
        ['"0"', Quillet::obj('0'), 0],
        ['"no"', Quillet::obj('no'), 0],
        ['"FALSE"', Quillet::obj('FALSE'), 0],
        ['"False"', Quillet::obj('False'), 0],
        ['"00"', Quillet::obj('00'), 1],
        ['"yes"', Quillet::obj('yes'), 1],
        ['" no"', Quillet::obj(' no'), 1],
        ['@0', Quillet::obj(0), 0],
        ['@0.0', Quillet::obj(0.0), 0],
        ['@2.5', $number, 1],
        ['nil', $nil, 0],
        ['a freed object', $stale, 0],
        ['an instance', $instance, 1],
        ['a class', $class, 1],
    );
    for my $c (@cases) {
        my ($label, $h, $expected) = @$c;
        with_perlify(1, sub { is($h ? 1 : 0, $expected, "truth of $label") });
    }
    with_perlify(0, sub {
        ok(Quillet::obj('') && Quillet::obj(0), 'with perlify_foundation off every live object is true');
        ok(!$nil && !$stale, '... nil and a freed object are false');
    });
}

# Identity and equality between handles.
{
    my $second = HandlesFixture::make('HandlesSample');
    HandlesFixture::set_object(my $same, $instance);
    my $abc2 = Quillet::obj('abc');
    my $n27 = Quillet::obj(2.7);
    my $n25 = Quillet::obj(2.5);
    my $stale_copy = $stale;
    my $other_stale = freed();
    my @cases = (
        # label, a, b, perlify, identical, equal
        ['an instance and itself',              $instance, $instance, 1, 1, 1],
        ['two handles of one object',           $instance, $same, 1, 1, 1],
        ['two instances',                       $instance, $second, 1, 0, 0],
        ['an instance and nil',                 $instance, $nil, 1, 0, 0],
        ['nil and an instance',                 $nil, $instance, 1, 0, 0],
        ['nil and nil',                         $nil, nil_handle(), 1, 1, 0],
        ['a class and its name',                $class, 'HandlesSample', 0, 1, 1],
        ['two NSStrings of one text',           $string, $abc2, 1, 1, 1],
        ['two NSStrings of one text',           $string, $abc2, 0, 0, 1],
        ['NSNumbers 2.5 and 2.5',               $number, $n25, 1, 1, 1],
        ['NSNumbers 2.5 and 2.5',               $number, $n25, 0, 0, 1],
        ['NSNumbers 2.5 and 2.7',               $number, $n27, 1, 0, 0],
        ['NSNumbers 2.5 and 2.7',               $number, $n27, 0, 0, 0],
        ['NSNumber 2.5 and nil',                $number, $nil, 1, 0, 0],
        ['a freed object and a copy of it',     $stale, $stale_copy, 1, 1, 1],
        ['two freed objects',                   $stale, $other_stale, 1, 0, 0],
        ['a freed object and an instance',      $stale, $instance, 1, 0, 0],
        ['an instance and a freed object',      $instance, $stale, 1, 0, 0],
        ['a freed object and nil',              $stale, $nil, 1, 0, 0],
        ['a freed object and 0',                $stale, 0, 1, 0, 0],
        ['a freed object and its string form',  $stale, "<BAD OBJECT: Dealloc'ed object>", 1, 0, 0],
    );
    no warnings qw(numeric uninitialized);
    for my $c (@cases) {
        my ($label, $a, $b, $perlify, $identical, $equal) = @$c;
        my $on = $perlify ? 'on' : 'off';
        with_perlify($perlify, sub {
            is(($a == $b) ? 1 : 0, $identical, "== of $label, perlify_foundation $on");
            is(($a != $b) ? 1 : 0, 1 - $identical, "!= of $label, perlify_foundation $on");
            is(($a eq $b) ? 1 : 0, $equal, "eq of $label, perlify_foundation $on");
            is(($a ne $b) ? 1 : 0, 1 - $equal, "ne of $label, perlify_foundation $on");
        });
    }
}

# Handles against plain Perl values: under perlify_foundation an NSString or NSNumber compares
# its Perl value; "0", "" and class names are never read as nil or a class there.
{
    my $zero = Quillet::obj(0);
    my $text0 = Quillet::obj('0');
    my $empty = Quillet::obj('');
    my $named = Quillet::obj('HandlesSample');
    my @cases = (
        # label, handle, plain value, perlify, identical, equal
        ['NSNumber 0 and 0',              $zero, 0, 1, 1, 1],
        ['NSNumber 0 and "0"',            $zero, '0', 1, 1, 1],
        ['NSNumber 0 and 1',              $zero, 1, 1, 0, 0],
        ['NSNumber 2.5 and 2.5',          $number, 2.5, 1, 1, 1],
        ['NSNumber 2.5 and 2',            $number, 2, 1, 0, 0],
        ['NSString "0" and "0"',          $text0, '0', 1, 1, 1],
        ['NSString "" and ""',            $empty, '', 1, 1, 1],
        ['NSString "abc" and "abc"',      $string, 'abc', 1, 1, 1],
        ['NSString "abc" and "abd"',      $string, 'abd', 1, 1, 0],
        ['NSString of a class name and the name', $named, 'HandlesSample', 1, 1, 1],
        # Values that are no objects compare as Perl would: two texts as numbers are both 0.
        ['an instance and its string form', $instance, $angle, 1, 1, 1],
        ['an instance and 7',             $instance, 7, 1, 0, 0],
        ['nil and "nil"',                 $nil, 'nil', 1, 1, 1],
        ['nil and 0',                     $nil, 0, 1, 1, 0],
    );
    no warnings qw(numeric uninitialized);
    for my $c (@cases) {
        my ($label, $h, $plain, $perlify, $identical, $equal) = @$c;
        with_perlify($perlify, sub {
            is(($h == $plain) ? 1 : 0, $identical, "== of $label");
            is(($plain == $h) ? 1 : 0, $identical, "== of $label, swapped");
            is(($h eq $plain) ? 1 : 0, $equal, "eq of $label");
            is(($plain eq $h) ? 1 : 0, $equal, "eq of $label, swapped");
        });
    }
    with_perlify(0, sub {
        ok(!($zero == 0), 'with perlify_foundation off NSNumber 0 is not 0 (nil)');
        ok(!($text0 eq '0'), '... and NSString "0" is not "0"');
    });
}

# ++ and -- leave a handle as it is (Perl's ++ overload changes its operand in place, and the
# bodies only answer a value): the copy made for them is the same handle, so neither the old
# value nor the handle reads as a freed object. The bodies answer the string form, 0 for nil.
{
    my $h = $instance;
    my $old = $h++;
    is(refaddr($old), refaddr($instance), 'the value before ++ is the same handle');
    is(refaddr($h), refaddr($instance), '++ leaves the handle as it was');
    is("$h", $angle, '... still reading as the object');
    my $n = nil_handle();
    my $before = $n--;
    is("$n|$before", 'nil|nil', '-- leaves nil as nil');
    my @cases = (
        ['an instance', $instance, 0, $angle],
        ['nil', $nil, 1, 0],
        ['a freed object', $stale, 1, "<BAD OBJECT: Dealloc'ed object>"],
        ['an NSNumber', $number, 1, 2.5],
        ['an NSNumber', $number, 0, angle_of($number, 'NSNumber')],
    );
    for my $c (@cases) {
        my ($label, $h, $perlify, $expected) = @$c;
        with_perlify($perlify, sub {
            is(Quillet::Object::Id_Incr($h), $expected, "Id_Incr of $label, perlify_foundation $perlify");
            is(Quillet::Object::Id_Decr($h), $expected, "Id_Decr of $label, perlify_foundation $perlify");
        });
    }
}

# Misuse.
{
    ok(!eval { Quillet::Object::Id_2_String(); 1 }, 'a conversion without arguments dies');
    like($@, qr/^Quillet::Object::Id_2_String: no object at /, '... with "no object"');
    ok(!eval { Quillet::Object::Id_Is_Same($instance); 1 }, 'a comparison with one argument dies');
    like($@, qr/^Quillet::Object::Id_Is_Same: needs two args at /, '... with "needs two args"');
    ok(!eval { Quillet::Object::Id_Is_Not_Equal(); 1 }, 'so does its negation without any');
    like($@, qr/^Quillet::Object::Id_Is_Not_Equal: needs two args at /, '... named for itself');
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    is(Quillet::Object::Id_2_Number('plain'), 'plain', 'a plain value comes back unchanged');
    is(scalar @warnings, 0, '... without a warning unless -w is on');
    {
        local $^W = 1;
        is(Quillet::Object::Id_2_String('plain'), 'plain', 'also under -w');
        like($warnings[0] // '', qr/^Quillet::Object::Id_2_String: not an object at /, '... which warns');
    }
    # A tied operand's FETCH runs once per comparison.
    package CountingFetch {
        sub TIESCALAR { my ($c, $v) = @_; bless { v => $v, n => 0 }, $c }
        sub FETCH { $_[0]{n}++; $_[0]{v} }
        sub STORE { }
    }
    tie my $tied, 'CountingFetch', $instance;
    ok(Quillet::Object::Id_Is_Same($tied, $instance), 'a tied operand reads its handle');
    is(tied($tied)->{n}, 1, '... fetching it once');
    package DyingFetch {
        sub TIESCALAR { bless {}, shift }
        sub FETCH { die "refused\n" }
    }
    tie my $dying, 'DyingFetch';
    ok(!eval { Quillet::Object::Id_Is_Equal($dying, $instance); 1 }, 'a FETCH that dies');
    is($@, "refused\n", '... dies through the comparison');
}

# Loading the operators, and booting the bridge again after them, report nothing under -w.
{
    my $out = qx{"$^X" -we "use Quillet; use Quillet::Overload; Quillet::bootstrap(); print Quillet::nil() . qq{\\n}" 2>&1};
    like($out, qr/^nil$/m, 'a script under -w prints nil');
    unlike($out, qr/redefined|Quillet::Overload|overload\.pm/, '... without warnings from the operators or a second boot');
}

# The dereference overloads stay beside the new operators.
{
    my $array = Quillet::obj([1, 2, 3]);
    with_perlify(1, sub {
        is(scalar @$array, 3, '@{} still gives the array view');
        is("$array->[1]", 2, '... whose elements print as their values');
    });
}

done_testing;
