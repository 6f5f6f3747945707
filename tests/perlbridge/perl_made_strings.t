# Strings whose text Perl code makes (an overloaded object, an NSString handle under
# Quillet::Overload, a tied scalar, $1, a substr lvalue, a sub's result) reach C intact by every
# road a conversion gives them, and live until the call that uses them is over: StringSink's
# methods run Perl code in the middle of the call (it allocates, matches another pattern and
# reads the tie again) before they read. Tied containers convert by their contents. Each case
# runs in a child process, plain and under the sanitizers.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Tie::Array;
use Tie::Hash;
use Quillet;
use Quillet::Overload;
use Fixtures;
use Isolated;

Fixtures::boot('SinkFixture');
Fixtures::boot('HandlesFixture');
my $pool = HandlesFixture::pool();
Fixtures::typed_streams();

my $dir = tempdir(CLEANUP => 1);
my $sink = StringSink->new;
our ($tied, $linked);
SinkFixture::link('main::linked');

package Text {
    use overload '""' => sub { $_[0]{text} }, fallback => 1;
    sub new { bless {text => $_[1]}, $_[0] }
}
# A tie whose text changes once the sink's callback has run.
package Changing {
    our $changed = 0;
    sub TIESCALAR { bless {text => $_[1]}, $_[0] }
    sub FETCH { $changed ? 'CHANGED ' x 40 : $_[0]{text} }
}

# Run by the sink in the middle of each call.
SinkFixture::callback(sub {
    my @junk = map { 'J' x 64 } 1 .. 500;
    ('CAPTURED ' x 40) =~ /(CAPTURED.*)/ and my $capture = "$1";
    $Changing::changed = 1;
    my $again = tied($main::tied) ? "$main::tied" : '';
});

# Writes with type, then reads back with it.
sub stream_round_trip {
    my ($type, $value) = @_;
    my $file = "$dir/$$.ts";
    my $out = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'w');
    Quillet::TypedStream::NXWriteType($out, $type, $value);
    Quillet::TypedStream::NXCloseTypedStream($out);
    my $in = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'r');
    my $read = Quillet::TypedStream::NXReadType($in, $type);
    Quillet::TypedStream::NXCloseTypedStream($in);
    return $read;
}

# Kinds of value: the text, and code that hands the value itself (an alias in @_) to a road.
sub text_of { my $kind = shift; "text of $kind " x 3 }
my @kinds = (
    ['an overloaded object', sub { $_[0]->(Text->new(text_of('an overloaded object'))) }],
    ['an NSString handle', sub { $_[0]->(NSString->stringWithCString_(text_of('an NSString handle'))) }],
    ['a tied scalar', sub { tie $main::tied, 'Changing', text_of('a tied scalar'); $_[0]->($main::tied) }],
    ['$1', sub { ('<' . text_of('$1') . '>') =~ /<(.*)>/; $_[0]->($1) }],
    ['a substr lvalue', sub { my $s = '<<' . text_of('a substr lvalue') . '>>'; $_[0]->(substr($s, 2, -2)) }],
    ['a sub\'s result', sub { my $made = sub { join '', text_of("a sub's result") }; $_[0]->($made->()) }],
);

# Roads: code that sends $_[0] (the value itself) to C and answers the text C saw.
my @roads = (
    ['a message argument', sub { $sink->textOf_($_[0]) }],
    ['a structure member', sub { $sink->labelOf_({label => $_[0], count => 1}) }],
    ['an array inside a structure', sub { (split /\|/, $sink->namesOf_({names => [$_[0], 'second']}))[0] }],
    ['a selector', sub { $sink->selectorName_($_[0]) }],
    ['a typed pointer', sub {
        my $p = Quillet::Ptr::new('char **');
        Quillet::Ptr::malloc($p);
        Quillet::Ptr::STORE($p, $_[0]);
        my @junk = map { 'J' x 64 } 1 .. 500;
        Quillet::Ptr::FETCH($p);
    }],
    ['a typed stream', sub { stream_round_trip('*', $_[0]) }],
    ['a structure in a typed stream', sub { stream_round_trip('{?=*i}', {_0 => $_[0], _1 => 2})->{_0} }],
    ['an instance variable', sub {
        Quillet::ivar_set($sink, 'label', $_[0]);
        my @junk = map { 'J' x 64 } 1 .. 500;
        Quillet::ivar_get($sink, 'label');
    }],
    ['a linked variable', sub {
        local $Quillet::CONTROL{perl_auto_convert} = 1;
        $main::linked = $_[0];
        SinkFixture::slot_text();
    }],
);
# A hash reference converts to a dictionary, whatever its overloads.
my %expected_instead = ('a linked variable' => {'an overloaded object' => 'NSMutableDictionary'});

for my $road (@roads) {
    my ($road_name, $send) = @$road;
    for my $kind (@kinds) {
        my ($kind_name, $with) = @$kind;
        my $want = $expected_instead{$road_name}{$kind_name} // text_of($kind_name);
        is(Isolated::outcome(sub { $with->($send) }), "value: $want", "$kind_name by $road_name");
    }
}

# Tied containers convert by what their tie answers; tied aggregates are filled through STORE.
package Refusing {
    use parent -norequire, 'Tie::StdArray';
    sub STORE { die "no storing here\n" }
}
my @containers = (
    ['a tied hash for a structure', sub {
        tie my %h, 'Tie::StdHash';
        %h = (label => 'from a tied hash', count => 2);
        $sink->labelOf_(\%h);
    }, 'from a tied hash'],
    ['a tied array for [2*] in a structure', sub {
        tie my @a, 'Tie::StdArray';
        @a = ('one', 'two');
        $sink->namesOf_({names => \@a});
    }, 'one|two'],
    ['a tied array for [2*] in a typed stream', sub {
        tie my @a, 'Tie::StdArray';
        @a = ('three', 'four');
        join '|', @{stream_round_trip('[2*]', \@a)};
    }, 'three|four'],
    ['an array object into a tied array', sub {
        tie my @a, 'Tie::StdArray';
        @a = ('old');
        my ($done, $error) = SinkFixture::fill(\@a, Quillet::obj([1, 'two', 3]));
        "$done$error:" . join ',', @a;
    }, '1:1,two,3'],
    ['a dictionary into a tied hash', sub {
        tie my %h, 'Tie::StdHash';
        %h = (old => 1);
        my ($done, $error) = SinkFixture::fill(\%h, Quillet::obj({a => 1, b => 'two'}));
        "$done$error:" . join ',', map { "$_=$h{$_}" } sort keys %h;
    }, '1:a=1,b=two'],
    ['a tied array whose STORE dies', sub {
        tie my @a, 'Refusing';
        my ($done, $error) = SinkFixture::fill(\@a, Quillet::obj([1]));
        "$done:$error";
    }, '0:no storing here'],
);
for my $c (@containers) {
    my ($label, $code, $want) = @$c;
    is(Isolated::outcome($code), "value: $want", $label);
}

# An element whose get-magic empties its own container while the container converts.
package Emptying {
    sub TIESCALAR { bless {container => $_[1]}, $_[0] }
    sub FETCH {
        my $c = $_[0]{container};
        ref $c eq 'ARRAY' ? (@$c = ()) : (%$c = ());
        'fetched ' x 20;
    }
}
my @emptying = (
    ['an array', sub {
        my @a = ('first', 'second', 'third');
        tie $a[1], 'Emptying', \@a;
        my $array = Quillet::obj(\@a);
        join '|', map { Quillet::pl($array->objectAtIndex_($_)) // 'undef' } 0 .. $array->count - 1;
    }, 'first|' . 'fetched ' x 20 . '|undef'],
    ['a hash', sub {
        my %h = (only => 'x');
        tie $h{only}, 'Emptying', \%h;
        my $dictionary = Quillet::obj(\%h);
        Quillet::pl($dictionary->objectForKey_('only'));
    }, 'fetched ' x 20],
);
for my $c (@emptying) {
    my ($label, $code, $want) = @$c;
    is(Isolated::outcome($code), "value: $want", "$label whose element's get-magic empties it");
}

done_testing;
