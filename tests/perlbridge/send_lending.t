# Sends whose later argument runs Perl code (a tie's FETCH, an overloaded operator) that frees,
# shrinks, reassigns or releases the receiver or an earlier argument: the call still sees the
# values as they were converted, C's writes into a lent buffer reach the variable, and memory
# lent to the call cannot be freed under it. Generated: every send of the table, every argument
# position for the code, every earlier value and everything Perl code can do to it. Each case
# runs in a child process and must end with the method's answer (or a clear die), never a
# signal or a sanitizer report.
use strict;
use warnings;
use Test::More;
use Quillet;
use Fixtures;
use Isolated;

Fixtures::load();
my $pool = NSAutoreleasePool->new;

# Runs its code once, at the first read, then reads as its value.
package Spoiler {
    sub TIESCALAR { my ($class, $code, $value) = @_; bless { code => $code, value => $value }, $class }
    sub FETCH { my $self = shift; (delete $self->{code} // sub {})->(); $self->{value} }
    sub STORE { $_[0]{value} = $_[1] }
}
# The same through overloaded conversions (a text and a number).
package SpoilerObject {
    use overload '""' => sub { $_[0]->run; $_[0]{value} }, '0+' => sub { $_[0]->run; $_[0]{value} },
        fallback => 1;
    sub new { my ($class, $code, $value) = @_; bless { code => $code, value => $value }, $class }
    sub run { (delete $_[0]{code} // sub {})->() }
}

# The kinds of values: a fresh value, what the method shows of it, and what Perl code can do to
# the variable that holds it (each action gets a reference to the variable).
my %kinds = (
    text => {
        make => sub { my $t = 'abc'; $t .= ''; $t },
        shown => 'abc',
        actions => {
            reassign => sub { ${ $_[0] } = 'z' x 5000 },
            shrink   => sub { substr(${ $_[0] }, 0, 2, '') },
            free     => sub { undef ${ $_[0] } },
        },
    },
    object => {
        make => sub { NSMutableString->alloc->initWithCString_('obj') },  # held by this value alone
        shown => 'obj',
        actions => {
            release  => sub { ${ $_[0] }->release },
            free     => sub { undef ${ $_[0] } },
        },
    },
    number => { make => sub { 3 }, shown => '3', actions => { reassign => sub { ${ $_[0] } = 99 } } },
    class => {
        make => sub { my $c = 'NSArray'; $c .= ''; $c },
        shown => 'NSArray',
        actions => { reassign => sub { ${ $_[0] } = 'NSString' }, free => sub { undef ${ $_[0] } } },
    },
    selector => {
        make => sub { my $s = 'count'; $s .= ''; $s },
        shown => 'count',
        actions => { reassign => sub { ${ $_[0] } = 'length' x 300 }, free => sub { undef ${ $_[0] } } },
    },
    point => {
        make => sub { { x => 1, y => 2 } },
        shown => '1,2',
        actions => { empty => sub { %{ ${ $_[0] } } = () }, free => sub { undef ${ $_[0] } } },
    },
    samples => {
        make => sub { { values => [4, 5, 6] } },
        shown => '4,5,6',
        actions => {
            shrink => sub { splice @{ ${ $_[0] }->{values} }, 0 },
            free => sub { undef ${ $_[0] } },
        },
    },
    pointer => {
        make => sub {
            my $p = Quillet::Ptr::malloc(Quillet::Ptr::new('int *'));
            Quillet::Ptr::STORE($p, 42);
            $p;
        },
        shown => '42',
        # freeing memory lent to the call is refused
        actions => { free => sub { Quillet::Ptr::free(${ $_[0] }) } },
        refused => qr/^died: .*memory at 0x[0-9a-f]+ is lent to a message send under way/,
    },
);

# The sends: method name and the kinds of its three arguments.
my @sends = (
    ['text_object_number_',   qw(text object number)],
    ['object_text_number_',   qw(object text number)],
    ['class_selector_text_',  qw(class selector text)],
    ['point_object_text_',    qw(point object text)],
    ['samples_text_object_',  qw(samples text object)],
    ['pointer_object_text_',  qw(pointer object text)],
);

sub probe { my $p = LendProbe->alloc->init; $p->setTag_(7); $p }

my $receiverActions = { release => sub { ${ $_[0] }->release }, free => sub { undef ${ $_[0] } } };

# One case: the send with argument $at read through a spoiler (tie or overload) whose code
# does $action to the value at $victim (-1: the receiver).
sub run_case {
    my ($send, $at, $victim, $action, $style) = @_;
    my ($method, @types) = @$send;
    my $receiver = probe();
    my @values = map { $kinds{$_}{make}->() } @types;
    my $target = $victim < 0 ? \$receiver : \$values[$victim];
    my $code = sub { $action->($target) };
    my $value = $values[$at];
    my $spoiled;
    if ($style eq 'tie') { tie $spoiled, 'Spoiler', $code, $value }
    else { $spoiled = SpoilerObject->new($code, $value) }
    my @args = @values;
    return $receiver->$method(@args[0 .. $at - 1], $spoiled, @args[$at + 1 .. $#args])->cString;
}

for my $send (@sends) {
    my ($method, @types) = @$send;
    my $want = 'value: #7 ' . join ' ', map { $kinds{$_}{shown} } @types;
    for my $at (0 .. $#types) {
        my @styles = ('tie');
        push @styles, 'overload' if $types[$at] eq 'text' || $types[$at] eq 'number';
        for my $victim (-1 .. $at - 1) {
            my $actions = $victim < 0 ? $receiverActions : $kinds{ $types[$victim] }{actions};
            my $refused = $victim < 0 ? undef : $kinds{ $types[$victim] }{refused};
            for my $name (sort keys %$actions) {
                for my $style (@styles) {
                    my $what = $victim < 0 ? 'the receiver' : "argument $victim ($types[$victim])";
                    my $label = "$method: argument $at ($style) does '$name' to $what";
                    my $got = Isolated::outcome(sub { run_case($send, $at, $victim, $actions->{$name}, $style) });
                    if ($refused) { like($got, $refused, $label) }
                    else { is($got, $want, $label) }
                }
            }
        }
    }
}

# A buffer C writes into, when the next argument's code changes the variable: the call writes
# into a copy, and what it wrote reaches the variable afterwards; a constant is never written.
for my $case (
    ['reassign', sub { ${ $_[0] } = 'z' x 5000 }],
    ['shrink',   sub { substr(${ $_[0] }, 0, 2, '') }],
    ['free',     sub { undef ${ $_[0] } }],
    ['nothing',  sub {}],
) {
    my ($name, $action) = @$case;
    is(Isolated::outcome(sub {
        my $buffer = 'x' x 10;
        tie my $object, 'Spoiler', sub { $action->(\$buffer) }, NSMutableString->alloc->initWithCString_('obj');
        my $answer = probe()->fill_object_($buffer, $object)->cString;
        "$answer / $buffer";
    }), 'value: #7 obj / filledxxxx', "a written buffer whose variable the next argument's code does '$name' to");
}
{
    my @seen;
    for (1 .. 2) {
        my $buffer = 'xxxxxxxxxx';
        push @seen, $buffer;
        probe()->fill_object_($buffer, undef);
    }
    is("@seen", 'xxxxxxxxxx xxxxxxxxxx', 'a buffer that shares its text with a literal leaves the literal alone');
    use constant FIXED => 'yyyyyyyyyy';
    probe()->fill_object_(FIXED, undef);
    is(FIXED, 'yyyyyyyyyy', 'a constant lends a copy');
}

# The platform's own sends named in the reports.
my @platform = (
    ['a text whose length argument reassigns it', sub {
        my $s = 'abc';
        tie my $length, 'Spoiler', sub { $s = 'y' x 5000 }, 3;
        NSString->stringWithCString_length_($s, $length)->cString;
    }, 'value: abc'],
    ['a receiver released by its argument', sub {
        my $array = NSMutableArray->alloc->init;
        tie my $item, 'Spoiler', sub { $array->release }, 'x';
        $array->addObject_($item);
        'sent';
    }, 'value: sent'],
    ['an object released by the key', sub {
        my $dictionary = NSMutableDictionary->alloc->init;
        my $object = NSMutableString->alloc->initWithCString_('kept');
        tie my $key, 'Spoiler', sub { $object->release }, 'k';
        $dictionary->setObject_forKey_($object, $key);
        $dictionary->objectForKey_('k')->cString;
    }, 'value: kept'],
);
for my $c (@platform) {
    my ($label, $code, $want) = @$c;
    is(Isolated::outcome($code), $want, $label);
}

done_testing();
