# Tie objects and handles that a script forges or rewrites: a linked variable or an
# instance-variable link serves only what the bridge made, with the address it recorded, and an
# instance-variable record must belong to its object's class; the overload bodies take a value
# whose package lost its stash for what it is. Every case ends in a value or a Perl death,
# never a fault; each runs in a child process.
use strict;
use warnings;
use Test::More;
use Quillet;
use Quillet::Overload;
use Fixtures;
use Isolated;

Fixtures::boot('SinkFixture');
Fixtures::boot('CTypeFixture');

my $sink = StringSink->new;
Quillet::ivar_set($sink, 'label', 'the label');
our ($linked, $frozen, $label);
SinkFixture::link('main::linked');
CTypeFixture::link('main::frozen', 1);
Quillet::ivar($label, $sink, 'label');
my $other = Quillet::class('NSObject')->new;

# Rewrites an element of a tie object's read-only referent.
sub rewrite {
    my ($referent, $value) = @_;
    Internals::SvREADONLY($$referent, 0);
    $$referent = $value;
}

my @cases = (
    # Linked variables.
    ['LinkVar::FETCH of a blessed hash', sub { Quillet::LinkVar::FETCH(bless {}, 'Quillet::LinkVar') },
     'died: variable is is not of type Fennic::LinkVar'],
    ['LinkVar::FETCH of a blessed number', sub { Quillet::LinkVar::FETCH(bless \(my $a = 4096), 'Quillet::LinkVar') },
     'died: variable is is not of type Fennic::LinkVar'],
    ['LinkVar::STORE into a blessed number', sub { Quillet::LinkVar::STORE(bless(\(my $a = 4096), 'Quillet::LinkVar'), undef) },
     'died: variable is is not of type Fennic::LinkVar'],
    ['a linked variable whose address was rewritten', sub {
        rewrite(\${tied $main::linked}, 4096);
        $main::linked = $other;
        SinkFixture::slot_text() . '|' . (${$main::linked} == ${$other} ? 'the same object' : 'another');
    }, 'value: NSObject|the same object'],
    ['a read-only link whose mark was rewritten', sub {
        rewrite(\${tied $main::frozen}, 4096);
        $main::frozen = undef;
    }, 'died: Read-ONLY linked variable'],
    # Instance-variable links.
    ['IVar::FETCH with a forged record', sub { Quillet::IVar::FETCH(bless [$sink, 'isa', 4096], 'Quillet::IVar') },
     'died: Quillet::IVar::FETCH: bad reference'],
    ['IVar::STORE with a forged record', sub { Quillet::IVar::STORE(bless([$sink, 'label', 4096], 'Quillet::IVar'), 'x') },
     'died: Quillet::IVar::STORE: bad reference'],
    ['a genuine record paired with another class\'s object', sub {
        Quillet::IVar::FETCH(bless [$other, 'label', (tied $main::label)->[2]], 'Quillet::IVar');
    }, 'died: Quillet::IVar::FETCH: bad reference'],
    ['a link whose object was swapped for another class\'s', sub {
        my $tie = tied $main::label;
        Internals::SvREADONLY(@$tie, 0);
        $tie->[0] = $other;
        $main::label;
    }, 'died: Quillet::IVar::FETCH: bad reference'],
    ['a link whose record address was rewritten', sub {
        rewrite(\(tied $main::label)->[2], 4096);
        $main::label;
    }, 'value: the label'],
    ['a record built from a genuine one\'s parts', sub {
        Quillet::IVar::FETCH(bless [$sink, 'label', (tied $main::label)->[2]], 'Quillet::IVar');
    }, 'value: the label'],
    ['a record of a handle and a name', sub { Quillet::IVar::FETCH(bless [$sink, 'label'], 'Quillet::IVar') },
     'value: the label'],
    # Overload bodies and a package whose stash was emptied.
    (map {
        my $body = $_;
        ["$body of an object whose package was emptied", sub {
            no strict 'refs';
            my $object = bless {}, 'Emptied';
            undef %{'Emptied::'};
            my $answer = &{"Quillet::Object::$body"}($object, undef, '');
            ref $answer && $answer == $object ? 'the object itself' : $answer;
        }, 'value: the object itself']
    } qw(Id_2_String Id_2_Number Id_2_Boolean Id_Incr Id_Decr)),
    ['Id_Is_Same of an object whose package was emptied', sub {
        no strict 'refs';
        my $object = bless {}, 'Emptied';
        undef %{'Emptied::'};
        Quillet::Object::Id_Is_Same($object, $object, '') ? 'same' : 'not same';
    }, 'value: same'],
    ['a handle after the handle package was emptied', sub {
        no strict 'refs';
        my $handle = Quillet::class('NSObject');
        undef %{'Quillet::Object::'};
        my $answer = Quillet::Object::Id_2_String($handle, undef, '');
        $answer == $handle ? 'the handle itself' : $answer;
    }, 'value: the handle itself'],
);
for my $c (@cases) {
    my ($label, $code, $want) = @$c;
    is(Isolated::outcome($code), $want, $label);
}

done_testing;
