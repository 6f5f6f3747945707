# What a conversion makes for a call or a store is given back once the call or the next store
# no longer needs it: strings and objects inside structure arguments, strings inside structures
# read from a typed stream, texts that Perl code made, objects stored into a linked variable.
# Each case repeats many times; resident memory must stay about flat (a generous bound, far
# below what one lost copy per round adds up to). Under the sanitizers the rounds run few times
# without the bound, so that the leak check sees every road.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Quillet;
use Quillet::Overload;
use Fixtures;

Fixtures::boot('SinkFixture');
Fixtures::boot('CTypeFixture');
Fixtures::typed_streams();

my $sanitized = $ENV{VANTLE_SANITIZED} || ($ENV{ASAN_OPTIONS} // '') ne '';
my $rounds = $sanitized ? 200 : 100_000;
my $sink = StringSink->new;
my $text = 'a string of two hundred bytes ' x 7;
our $linked;
SinkFixture::link('main::linked');

package Text {
    use overload '""' => sub { $_[0]{text} }, fallback => 1;
    sub new { bless {text => $_[1]}, $_[0] }
}

# A typed stream holding as many structures as the rounds read.
my $dir = tempdir(CLEANUP => 1);
my $file = "$dir/records.ts";
{
    my $out = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'w');
    Quillet::TypedStream::NXWriteType($out, '{?=*i}', {_0 => $text, _1 => $_}) for 1 .. 2 * $rounds;
    Quillet::TypedStream::NXCloseTypedStream($out);
}
my $in = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'r');
# A stream written with a new type text for every item, and a text that is no type after each.
my $typed = Quillet::TypedStream::NXOpenTypedStreamForFile("$dir/types.ts", 'w');
my $typeCount = 0;

my $overloaded = Text->new($text);
my $sinkClass = Quillet::class('StringSink');
my @cases = (
    ['a char * in a structure argument', sub { $sink->labelOf_({label => $text, count => 1}) eq $text or die }],
    ['char * elements of an array in a structure argument', sub { $sink->namesOf_({names => [$text, $text]}) eq "$text|$text" or die }],
    ['an object made for a structure argument\'s member', sub { $sink->classOfHeld_({object => $text, count => 1}) eq 'NSString' or die }],
    ['a text an overload made, as a message argument', sub { $sink->textOf_($overloaded) eq $text or die }],
    ['a structure with a string read from a typed stream', sub {
        Quillet::TypedStream::NXReadType($in, '{?=*i}')->{_0} eq $text or die;
    }],
    ['type texts never seen before, and texts that are no type', sub {
        my $n = $typeCount++;
        Quillet::TypedStream::NXWriteType($typed, "{T$n=ii}", {_0 => $n, _1 => 1});
        eval { Quillet::TypedStream::NXWriteType($typed, "{B$n=i", {_0 => $n}); 1 } and die "a bad type was taken\n";
    }],
    ['a Perl string stored into a linked variable', sub {
        local $Quillet::CONTROL{perl_auto_convert} = 1;
        $main::linked = $text;
        SinkFixture::slot_text() eq $text or die;
    }],
    ['a string stored into Quillet::Ptr memory, stored over, the memory freed', sub {
        my $p = Quillet::Ptr::new('char **');
        Quillet::Ptr::malloc($p);
        Quillet::Ptr::STORE($p, $text) for 1 .. 2;
        Quillet::Ptr::FETCH($p) eq $text or die;
        Quillet::Ptr::free($p);
    }],
    ['a char * instance variable set, set again, its object released', sub {
        my $o = StringSink->alloc->init;
        Quillet::ivar_set($o, 'label', $text) for 1 .. 2;
        Quillet::ivar_get($o, 'label') eq $text or die;
        $o->release;
    }],
    # the objects replaced go back to the runtime's store of freed blocks, which fills first
    ['a Perl string stored over one in an id instance variable (no retain/release by the store)', sub {
        local $Quillet::CONTROL{ivarset_release_retain} = 0;
        Quillet::ivar_set($Quillet::interp, '_interactor', $text);
    }, 2],
    ['message names no class has, sent to an object and to a class', sub {
        my $name = 'noSuchMessage' . $typeCount++;
        eval { Quillet::msg_send($sink, $name); 1 } and die "$name was answered\n";
        eval { $sinkClass->${\"${name}_"}(1); 1 } and die "${name}: was answered\n";
    }],
);

sub resident { open my $f, '<', '/proc/self/statm' or die $!; (split ' ', <$f>)[1] * 4096 }

for my $case (@cases) {
    my ($label, $round, $warm) = @$case;
    my $run = sub { for (1 .. $_[0]) { $round->(); CTypeFixture::drain() } };
    $run->($rounds * ($warm // 0.2));
    my $before = resident();
    $run->($rounds);
    my $growth = resident() - $before;
    if ($sanitized) {
        pass("$label: $rounds rounds (resident memory is not flat under the sanitizers)");
    } else {
        cmp_ok($growth, '<', 4 << 20, "$label: $rounds rounds, resident memory grew by $growth bytes");
    }
}
Quillet::TypedStream::NXCloseTypedStream($in);
Quillet::TypedStream::NXCloseTypedStream($typed);

# Sends made by Perl code that a conversion runs (a tie's FETCH, read as an argument): the
# texts they lend go with the statements of that code, not with the outer call.
package Sending {
    our $growth;
    sub TIESCALAR { bless {}, $_[0] }
    sub FETCH {
        my $before = main::resident();
        for (1 .. $rounds) { $sink->textOf_($overloaded) eq $text or die }
        $growth = main::resident() - $before;
        'fetched';
    }
}
tie my $sending, 'Sending';
is($sink->textOf_($sending), 'fetched', 'a tie that sends, read as a message argument');
if ($sanitized) {
    pass("$rounds sends inside it (resident memory is not flat under the sanitizers)");
} else {
    cmp_ok($Sending::growth, '<', 4 << 20, "$rounds sends inside it: resident memory grew by $Sending::growth bytes");
}

done_testing;
