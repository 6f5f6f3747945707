# Every object a piece of work makes is freed once its pool drains: conversions both ways, sends,
# view operations and typed streams, also when Perl code inside them dies half way. The leak
# checker of a sanitized build cannot see objects (the runtime hides them from it), so each case
# compares the runtime's count of live objects before and after many rounds.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Quillet;
use Fixtures;

Fixtures::boot('LiveObjects');
Fixtures::typed_streams();

package Dies {
    sub TIESCALAR { bless {}, $_[0] }
    sub FETCH { die "fetch refused\n" }
}
tie my $dies, 'Dies';

my $dir = tempdir(CLEANUP => 1);
my $data = {names => [qw(ann bob)], size => 3, inner => {deep => [1, 2.5, 'three', undef]}};
my $keep = NSAutoreleasePool->new;
my $kept = Quillet::obj([qw(a b c)]);
$kept->retain;
my $dict = NSMutableDictionary->dictionary;
$dict->retain;

my @cases = (
    ['Quillet::obj and Quillet::pl of nested data', sub {
        my $o = Quillet::obj($data);
        Quillet::pl($o)->{inner}{deep}[2] eq 'three' or die;
    }],
    ['sends that make strings', sub {
        NSString->stringWithCString_('some text')->stringByAppendingString_('more')->length == 13 or die;
    }],
    ['view reads and writes of a retained collection', sub {
        ($kept->[0], $kept->[1]) = ($kept->[1], $kept->[0]);
        $dict->{k} = [1, 2];
        my @copy = @$kept;
        delete $dict->{k};
    }],
    ['a conversion whose element dies', sub {
        eval { Quillet::obj([1, 'two', {x => [$dies]}]); 1 } and die "no die\n";
    }],
    ['a send whose argument dies', sub {
        my $array = NSMutableArray->array;
        $array->addObject_('kept');
        eval { $array->addObject_($dies); 1 } and die "no die\n";
        eval { $dict->setObject_forKey_('value', $dies); 1 } and die "no die\n";
    }],
    ['a typed stream of objects written and read', sub {
        my $file = "$dir/objects.ts";
        my $out = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'w');
        Quillet::TypedStream::NXWriteRootObject($out, Quillet::obj($data));
        Quillet::TypedStream::NXCloseTypedStream($out);
        my $in = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'r');
        Quillet::pl(Quillet::TypedStream::NXReadObject($in))->{size} == 3 or die;
        Quillet::TypedStream::NXCloseTypedStream($in);
    }],
    ['Perl strings stored over one another in an id instance variable (no retain/release by the store)', sub {
        local $Quillet::CONTROL{ivarset_release_retain} = 0;
        Quillet::ivar_set($Quillet::interp, '_interactor', 'z' x 200);
        Quillet::pl(Quillet::ivar_get($Quillet::interp, '_interactor')) eq 'z' x 200 or die;
    }],
);

for my $case (@cases) {
    my ($label, $work) = @$case;
    my $round = sub {
        my $pool = NSAutoreleasePool->new;
        $work->() for 1 .. 20;
        $pool->release;
    };
    $round->();    # first use: classes, caches and shared constants
    my $before = LiveObjects::count();
    $round->() for 1 .. 5;
    is(LiveObjects::count() - $before, 0, "$label: no object is left once the pool drains");
}

$kept->release;
$dict->release;
$keep->release;
done_testing;
