# The core and the platform under hostile sends, each case in a child process: class objects
# and the shared nil are never freed, a List refuses a size it cannot index, protocols without
# names, instances given where a class is asked, and the text of an exception raised where a
# freed object was.
use strict;
use warnings;
use Test::More;
use Quillet;
use Isolated;

my $pool = NSAutoreleasePool->new;

my $too_many = 'died: NXException 1000: List: more than 2147483647 objects';

my @cases = (
    ['classes freed or deallocated', sub {
        List->free;
        Object->free;
        NSObject->dealloc;
        NSArray->dealloc;
        join ' ', List->new->count, NSArray->arrayWithObject_(NSObject->new)->count,
            NSObject->new->class->description->cString;
    }, 'value: 0 1 NSObject'],
    ['the shared nil freed', sub {
        my $nil = QFNil->sharedInstance;
        $nil->free for 1 .. 3;
        (${ QFNil->sharedInstance } == ${$nil} ? 'the same ' : 'another ') . QFNil->new->description->cString;
    }, 'value: the same <nil>'],
    ['a list of 2^31 + 5', sub { List->alloc->initCount_(2**31 + 5) }, $too_many],
    ['a list of 2^32 - 1', sub { List->alloc->initCount_(2**32 - 1) }, $too_many],
    ['a list of 2^31', sub { List->alloc->initCount_(2**31) }, $too_many],
    ['a list of 1000', sub { my $l = List->alloc->initCount_(1000); $l->addObject_(NSObject->new); $l->count },
     'value: 1'],
    ['protocols without names', sub {
        my ($a, $b) = (Protocol->new, Protocol->new);
        # two protocols of one name are one protocol
        my ($named, $same) = (Protocol->new, Protocol->new);
        Quillet::ivar_set($_, 'protocol_name', 'Named') for $named, $same;
        join ' ', map { $_->[0]->conformsTo_($_->[1]) } [$a, $b], [$a, $a], [$a, $named], [$named, $a], [$named, $same];
    }, 'value: 0 1 0 0 1'],
    ['an instance given where a class is asked', sub {
        my $instance = NSObject->new;
        my $found = Protocol->lookup_forClass_('NSObject', $instance);
        (${$found} ? 'a protocol' : 'nil') . ' ' . Protocol->getProtocolsForClass_($instance)->count;
    }, 'value: nil 0'],
    # Texts of sizes that malloc hands out where freed objects were (which of them do depends on
    # the allocations around them: a few sizes and numbers of freed objects).
    ['exception texts where freed objects were', sub {
        open STDERR, '>', '/dev/null' or die $!;  # error: logs each text too
        my $object = Object->new;
        my ($raised, $shown) = (0, 0);
        for my $length (17 .. 24) {
            for my $freed (1 .. 3) {
                for (1 .. 20) {
                    my @victims = map { Object->new } 1 .. $freed;
                    $_->free for @victims;
                    eval { $object->error_('y' x $length) };
                    $raised++;
                    $shown++ if $@ =~ /\ANXException 1001: y{$length} at /;
                }
            }
        }
        "$shown of $raised";
    }, 'value: 480 of 480'],
);
for my $c (@cases) {
    my ($label, $code, $want) = @$c;
    is(Isolated::outcome($code), $want, $label);
}

done_testing();
