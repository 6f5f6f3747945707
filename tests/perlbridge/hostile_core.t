# The core and the platform under hostile sends, each case in a vantleperl of its own: class
# objects and the shared nil are never freed, a List refuses a size it cannot index, protocols
# without names, instances given where a class is asked, and the text of an exception raised
# where a freed object was.
use strict;
use warnings;
use Test::More;
use ChildCase qw(run_cases);

my $prelude = <<'PERL';
use strict; use warnings;
use Quillet;
use ChildCase qw(answer);
my $pool = NSAutoreleasePool->new;
PERL

my $too_many = 'died: NXException 1000: List: more than 2147483647 objects';

run_cases($prelude,
    ['classes freed or deallocated', <<'PERL', "0\n1\nNSObject\n"],
List->free;
Object->free;
NSObject->dealloc;
NSArray->dealloc;
print List->new->count, "\n";
print NSArray->arrayWithObject_(NSObject->new)->count, "\n";
print NSObject->new->class->description->cString, "\n";
PERL
    ['the shared nil freed', <<'PERL', "same\n<nil>\n"],
my $nil = QFNil->sharedInstance;
$nil->free for 1 .. 3;
print ${ QFNil->sharedInstance } == ${$nil} ? "same\n" : "another\n";
print QFNil->new->description->cString, "\n";
PERL
    ['list sizes', <<'PERL', "$too_many\n$too_many\n$too_many\n0\n1\n"],
print answer { List->alloc->initCount_(2**31 + 5) }, "\n";
print answer { List->alloc->initCount_(2**32 - 1) }, "\n";
print answer { List->alloc->initCount_(2**31) }, "\n";
my $list = List->alloc->initCount_(1000);
print $list->count, "\n";
$list->addObject_(NSObject->new);
print $list->count, "\n";
PERL
    ['protocols without names', <<'PERL', "0\n1\n0\n0\n1\n"],
my ($a, $b) = (Protocol->new, Protocol->new);
print answer { $a->conformsTo_($b) }, "\n", answer { $a->conformsTo_($a) }, "\n";
# two protocols of one name are one protocol
my ($named, $same) = (Protocol->new, Protocol->new);
Quillet::ivar_set($_, 'protocol_name', 'Named') for $named, $same;
print answer { $a->conformsTo_($named) }, "\n", answer { $named->conformsTo_($a) }, "\n",
    answer { $named->conformsTo_($same) }, "\n";
PERL
    ['an instance given where a class is asked', <<'PERL', "nil\n0\n"],
my $instance = NSObject->new;
my $found = Protocol->lookup_forClass_('NSObject', $instance);
print ${$found} ? "a protocol\n" : "nil\n";
print Protocol->getProtocolsForClass_($instance)->count, "\n";
PERL
    ['exception texts where freed objects were', <<'PERL', "480 of 480\n"],
# texts of sizes that malloc hands out where freed objects were (which of them do depends on the
# allocations around them: a few sizes and numbers of freed objects)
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
print "$shown of $raised\n";
PERL
);

done_testing();
