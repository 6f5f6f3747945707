# Sending messages from Perl: selectors from method names, the ways a call reaches the
# runtime, super sends, nil and stale receivers, exceptions, the package's small functions.
use strict;
use warnings;
use Test::More;
use Quillet;
use Fixtures;

my $pool = NSAutoreleasePool->new;
my $probe = SendProbe->new;

# Runs code, answers (result or "died: ..." without the location, [warnings without locations]).
sub attempt {
    my ($code) = @_;
    my @warnings;
    local $SIG{__WARN__} = sub { (my $w = shift) =~ s/ at \S+ line \d+\.\n\z//; push @warnings, $w };
    my $result = eval { $code->() };
    if (!defined $result && $@) { (my $e = $@) =~ s/ at \S+ line \d+\.\n\z//; $result = "died: $e" }
    return wantarray ? ($result, \@warnings) : $result;
}

my $missing = "missing colon (i.e., '_') at the end of selector name";

subtest 'selectors from Perl method names' => sub {
    # [perl_selector_map, call, result, warnings]
    my @cases = (
        [0, sub { $probe->add_to_(1, 2.5) },   3.5,         []],
        [0, sub { $probe->length },            0,           []],
        [0, sub { $probe->_private_(4) },      5,           []],
        [0, sub { $probe->_private(4) },       5,           [$missing]],
        [0, sub { $probe->add_to(1, 2) },      3,           [$missing]],
        [0, sub { $probe->take_with_(1, 2) },  'take:with:', []],
        [0, sub { $probe->take_With_(1, 2) },  'take:With:', []],
        [0, sub { $probe->echo(7) },           7,           [$missing]],
        [0, sub { $probe->addTo(1, 2) },       'died: SendProbe does not respond to -addTo:: (no method signature)', [$missing]],
        [1, sub { $probe->addTo(1, 2) },       3,           []],
        [1, sub { $probe->length },            0,           []],
        [1, sub { $probe->take_with_(1, 2) },  'take:with:', []],
        [1, sub { $probe->noSuchThing(1) },    'died: SendProbe does not respond to -noSuchThing: (no method signature)', []],
    );
    for my $case (@cases) {
        my ($map, $call, $want, $want_warnings) = @$case;
        local $Quillet::CONTROL{perl_selector_map} = $map;
        my ($got, $warnings) = attempt($call);
        $got = $got->intValue if ref $got;    # echo: answers an object
        is($got, $want, "map $map: result " . ($want // 'undef'));
        is_deeply($warnings, $want_warnings, "map $map: warnings");
    }

    # Two selectors with one key and count: the warning names both, the second one is sent.
    local $Quillet::CONTROL{perl_selector_map} = 1;
    my ($got, $warnings) = attempt(sub { $probe->takeWith(1, 2) });
    is(scalar @$warnings, 1, 'one ambiguity warning');
    like($warnings->[0], qr/^ambiguous selectors for "takeWith\(2\)": "(take:[wW]ith:)" vs "(take:[wW]ith:)"\z/, 'names both');
    my ($first, $second) = $warnings->[0] =~ /"(take:\w+:)" vs "(take:\w+:)"/;
    isnt($first, $second, 'two different selectors');
    is($got, $second, 'the earlier added one is sent');

    my $dict = NSMutableDictionary->new;
    $dict->setObjectForKey('v', 'k');
    is($dict->objectForKey('k')->cString, 'v', 'setObjectForKey sends setObject:forKey:');
};

subtest 'the ways a call reaches the runtime' => sub {
    no warnings 'once';
    local *Quillet::Object::description = sub { 'a Perl sub' };
    is($probe->description->cString, 'a SendProbe', 'a lower-case name is sent even with a Perl sub of that name');
    is($probe->Shout, 'SHOUT', 'an upper-case name reaches AUTOLOAD and is sent');
    {
        local *Quillet::Object::Shout = sub { 'Perl Shout' };
        is($probe->Shout, 'Perl Shout', 'an upper-case Perl method of Quillet::Object is Perl\'s');
    }
    local *NSString::alloc = sub { 'Perl alloc' };
    is(ref NSString->alloc, 'Quillet::Object', 'a runtime class wins over a Perl package of its name');
    local *NotARuntimeClass::hello = sub { "hello from $_[0]" };
    is(NotARuntimeClass->hello, 'hello from NotARuntimeClass', 'a Perl package that is no runtime class is Perl\'s');
    is(SendProbe->twice_(4), 8, 'a class method on a class name');
    my $name = 'add_to_';
    is($probe->$name(2, 3), 5, 'a method name in a variable');
    is(Quillet::msg_send($probe, 'add:to:', 1, 1), 2, 'msg_send takes its selector as given');
    like(attempt(sub { Quillet::msg_send($probe, 'add:to:', 1) }), qr/^died: .*wrong number of arguments for add:to:/,
        'and the core refuses a wrong argument count');
    like(attempt(sub { $probe->isa('NSObject') }), qr/^died: SendProbe does not respond to -isa:/,
        'isa on a handle is a message');
    is(ref $probe->echo_($probe), 'Quillet::Object', 'results come back as handles');
};

subtest 'super sends' => sub {
    my @descriptions = map { $probe->NSObject::description->cString } 1 .. 3;
    like($descriptions[0], qr/^<SendProbe: 0x[0-9a-f]+>\z/, 'a qualified call starts at the named class');
    is_deeply(\@descriptions, [($descriptions[0]) x 3], 'the same from the same line, again and again');
    is(Quillet::msg_send_super($probe, Quillet::class('NSObject'), 'description')->cString, $descriptions[0],
        'msg_send_super with a class');
    is($probe->SendProbe::add_to_(1, 2), 3, 'a qualified call naming the receiver\'s own class passes the arguments');

    # [call, message]
    my @errors = (
        [sub { $probe->NSString::length },  'Quillet::msg_send_super: receiver is not a kind of class NSString'],
        [sub { $probe->NoSuchClass::length }, 'Quillet::msg_send_super: no class NoSuchClass'],
        [sub { $probe->NSObject::SUPER::length }, 'Quillet::msg_send_super: no class NSObject::SUPER'],
        [sub { $probe->SUPER::description }, 'Quillet::msg_send_super: invoked outside method'],
        [sub { Wrapper::describe($probe) },  'Quillet::msg_send_super: invoked outside method'],
        [sub { Quillet::super->description }, 'Quillet::msg_send_super: invoked outside method'],
        [sub { Quillet::msg_send_super($probe, Quillet::nil(), 'description') }, 'Quillet::msg_send_super: Nil class'],
        [sub { Quillet::msg_send_super($probe, 'NoSuchClass', 'description') },
            'Quillet::msg_send_super: class arg: not an object'],
        [sub { Quillet::msg_send_super(Quillet::nil(), Quillet::class('NSObject'), 'description') },
            'Quillet::msg_send_super: receiver is not a kind of class NSObject'],
    );
    for my $case (@errors) {
        my ($call, $message) = @$case;
        is(attempt($call), "died: $message", $message);
    }
    is(ref Quillet::super, 'Quillet::Super', 'the super object');
    is(Quillet::super, Quillet::super, 'is one value');
};

subtest 'nil and stale receivers' => sub {
    is(Quillet::nil()->length, undef, 'nil answers undef');
    is(Quillet::msg_send(undef, 'length'), undef, 'a false value is nil');
    my $gone = SendProbe->alloc->init;
    my $copy = $gone;
    $gone->release;
    is(attempt(sub { $copy->length }), "died: Quillet::msg_send: Dealloc'ed object", 'a stale handle');
    is(attempt(sub { Quillet::msg_send_super($copy, Quillet::class('NSObject'), 'description') }),
        "died: Quillet::msg_send_super: receiver arg: Dealloc'ed object", 'a stale handle as super receiver');
    is(Quillet::object_is_bad($copy) + 0, 1, 'object_is_bad of a stale handle: 1');
    is('' . Quillet::object_is_bad($copy), "Dealloc'ed object", 'with the reason');
    is(Quillet::object_is_bad($probe), 0, 'object_is_bad of a live handle: 0');
    is(Quillet::nil($copy), 0, 'a stale handle is not nil');
};

subtest 'exceptions of the called method' => sub {
    our $level = 'outer';
    my ($result) = attempt(sub { local $level = 'inner'; $probe->fail_('bad thing') });
    is($result, 'died: [NSException NSInvalidArgumentException]: bad thing', 'arrives as a Perl die with the core\'s text');
    is($level, 'outer', 'local values are restored');
    is($probe->add_to_(2, 2), 4, 'and the interpreter goes on sending');
    ok(!eval { $probe->fail_('again'); 1 }, 'a second time');
    is($probe->length, 0, 'still usable');
};

subtest 'the package\'s functions' => sub {
    # [call, result]
    my @cases = (
        [sub { Quillet::nil(Quillet::nil()) },             1],
        [sub { Quillet::nil(undef) },                      1],
        [sub { Quillet::nil('') },                         1],
        [sub { Quillet::nil($probe) },                     0],
        [sub { Quillet::nil(Quillet::class('NIL')) },      1],
        [sub { Quillet::nil(Quillet::class('Nil')) },      1],
        [sub { ref Quillet::class('SendProbe') },          'Quillet::Object'],
        [sub { Quillet::class_lookup('NoSuchClass') },     0],
        [sub { Quillet::class_lookup('SendProbe')->twice_(1) }, 2],
        [sub { substr Quillet::info(), 0, 22 },            'Vantle/Quillet v3.1.b6'],
        [sub { Quillet::nil('SendProbe') },                'died: Quillet::nil(obj): not an object'],
        [sub { Quillet::class('NoSuchClass') },            'died: Quillet::class: no class NoSuchClass'],
        [sub { Quillet::nil(1, 2) },                       'died: Usage: Quillet::nil() or Quillet::nil(obj)'],
        [sub { Quillet::object_is_bad() },                 'died: Usage: Quillet::object_is_bad(obj)'],
        [sub { Quillet::class() },                         'died: Usage: Quillet::class(classname)'],
        [sub { Quillet::class_lookup(1, 2) },              'died: Usage: Quillet::class_lookup(classname)'],
        [sub { Quillet::super(1) },                        'died: Usage: Quillet::super'],
        [sub { Quillet::msg_send($probe) },                'died: Usage: Quillet::msg_send(receiver, msg, ...)'],
        [sub { Quillet::msg_send_super($probe, 1) },       'died: Usage: Quillet::msg_send_super(receiver, class, msg, ...)'],
        [sub { Quillet::fast_msg_send() },                 'died: Usage: Quillet::msg_send(receiver, msg, ...)'],
        [sub { Quillet::nil({}) },                         'died: Quillet::nil(obj): not an object'],
        [sub { Quillet::class(undef) },                    'died: Quillet::class: no class '],
        [sub { Quillet::class_lookup([]) },                0],
        [sub { no warnings; Quillet::msg_send($probe, undef) }, 'died: SendProbe does not respond to - (no method signature)'],
        [sub { Quillet::msg_send($probe, \'length') },    qr/^died: SendProbe does not respond to -SCALAR\(0x[0-9a-f]+\)/],
    );
    for my $case (@cases) {
        my ($call, $want) = @$case;
        if (ref $want) { like(attempt($call), $want, "$want") }
        else { is(attempt($call), $want, $want) }
    }
};

subtest 'names no class has: refused as before, forwarded where the receiver forwards' => sub {
    Fixtures::boot('SinkFixture');    # SelectorEcho forwards every message
    my $echo = SelectorEcho->alloc->init;
    my $n = 0;
    # [receiver, how the name is sent, result: the echoed name or the failure]
    my @cases = (
        [$probe,       'msg_send',    'died: SendProbe does not respond to -%s (no method signature)'],
        [Quillet::class('SendProbe'), 'msg_send', 'died: class SendProbe does not respond to %s (no method signature)'],
        [$probe,       'method',      'died: SendProbe does not respond to -%s (no method signature)'],
        [$echo,        'msg_send',    '%s'],
        [$echo,        'method',      '%s'],
    );
    for my $case (@cases) {
        my ($receiver, $road, $want) = @$case;
        my $name = 'neverSentBefore' . $n++;
        my $call = $road eq 'msg_send' ? sub { Quillet::msg_send($receiver, $name) } : sub { $receiver->$name };
        # twice: the first failure leaves nothing behind that changes the second
        for my $pass (1, 2) {
            my $got = attempt($call);
            $got = Quillet::pl($got) if ref $got;
            is($got, sprintf($want, $name), "$road of a new name to " . Quillet::pl(Quillet::msg_send($receiver, 'description')) . ", pass $pass");
        }
        # the same name, refused by one receiver, still reaches one that forwards
        is(Quillet::pl(Quillet::msg_send($echo, $name)), $name, "$name then forwarded");
    }
};

subtest 'perl_auto_convert decides what a string receiver is' => sub {
    local $Quillet::CONTROL{perl_auto_convert} = 0;
    is(Quillet::msg_send('SendProbe', 'twice:', 3), 6, 'off: a class name is the class');
    $Quillet::CONTROL{perl_auto_convert} = 1;
    is(Quillet::msg_send('SendProbe', 'length'), 9, 'on: a string is converted like any Perl data');
};

subtest 'objects made and released from Perl do not leak' => sub {
    plan skip_all => 'resident memory is not flat under the address sanitizer' if $ENV{VANTLE_SANITIZED} || ($ENV{ASAN_OPTIONS} // '') ne '';
    my $resident = sub { open my $f, '<', '/proc/self/statm' or die $!; (split ' ', <$f>)[1] * 4096 };
    my $cycle = sub { for (1 .. $_[0]) { my $o = SendProbe->alloc->init; $o->add_to_(1, 2); $o->release } };
    $cycle->(20_000);
    my $before = $resident->();
    $cycle->(100_000);
    my $growth = $resident->() - $before;
    cmp_ok($growth, '<', 1 << 20, "100,000 objects: resident memory grew by $growth bytes");
};

package Wrapper;
sub describe { my $h = shift; $h->SUPER::description }

package main;
done_testing;
