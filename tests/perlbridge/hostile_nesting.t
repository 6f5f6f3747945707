# Hostile depth and size, each case in a vantleperl of its own: type names nested past the
# parser's limit are refused with a message (a million levels as fast as a few), collections
# that hold themselves compare, deep ones are compared or freed without exhausting the stack,
# and strings of 2^31 bytes or more are refused before anything copies them.
use strict;
use warnings;
use Test::More;
use ChildCase qw(run_cases);

my $prelude = <<'PERL';
use strict; use warnings;
use Quillet;
use Fixtures;
use ChildCase qw(answer);
my $pool = NSAutoreleasePool->new;
Fixtures::boot('HugeString');
sub type_of { my ($declaration) = @_; answer { Quillet::Ptr::type(Quillet::Ptr::new($declaration)) } }
# An array that holds itself.
sub self_holding { my $a = NSMutableArray->new; $a->addObject_($a); $a }
PERL

my $too_deep = 'died: type nested too deeply';

run_cases($prelude,
    ['type names nested past the limit', <<'PERL', join('', map { "$_\n" } ($too_deep) x 5)],
print type_of('int' . ' *' x 10_000), "\n";
print type_of('(' x 10_000 . 'int' . ')' x 10_000 . ' *'), "\n";
print type_of('int' . ' [1]' x 10_000 . ' *'), "\n";
print type_of('struct { ' x 10_000 . 'int a;' . ' } a;' x 9_999 . ' } *'), "\n";
print type_of('int' . ' *' x 1_000_000), "\n";
PERL
    ['type names within the limit', <<'PERL', join('', map { "$_\n" } '^' x 255 . 'i', '^^i', '^{?="a"^i"b"^i}', '^[2[3i]]')],
print type_of('int' . ' *' x 255), "\n";
print type_of('((int *)) *'), "\n";
# pointers side by side in a structure are not nested in each other
print type_of('struct { int * a; int * b; } *'), "\n";
print type_of('int [3] [2] *'), "\n";
PERL
    ['collections that hold themselves', <<'PERL', "1\n1\n0\nfound\n1\n"],
my ($a, $b) = (self_holding(), self_holding());
print answer { $a->isEqual_($b) }, "\n", answer { $a->containsObject_($b) }, "\n",
    answer { $a->indexOfObject_($b) }, "\n";
my $d = NSMutableDictionary->new;
$d->setObject_forKey_('found', $a);
print answer { $d->objectForKey_($b)->cString }, "\n";
my ($x, $y) = (NSMutableDictionary->new, NSMutableDictionary->new);
$x->setObject_forKey_($x, 'me');
$y->setObject_forKey_($y, 'me');
print answer { $x->isEqual_($y) }, "\n";
$_->removeAllObjects for $a, $b, $x, $y;
PERL
    ['collections compared deeper than the limit', <<'PERL', "died: [NSException NSInvalidArgumentException]: isEqual: collections nested deeper than 1000 levels\n1\n"],
my ($x, $y) = (NSArray->array, NSArray->array);
for (1 .. 5000) { $x = NSArray->arrayWithObject_($x); $y = NSArray->arrayWithObject_($y) }
print answer { $x->isEqual_($y) }, "\n";
my ($p, $q) = (NSArray->array, NSArray->array);
for (1 .. 900) { $p = NSArray->arrayWithObject_($p); $q = NSArray->arrayWithObject_($q) }
print answer { $p->isEqual_($q) }, "\n";
PERL
    ['an array nested 200,000 deep freed', <<'PERL', "freed\n"],
{
    my $inner = NSAutoreleasePool->new;
    my $x = NSArray->array;
    $x = NSArray->arrayWithObject_($x) for 1 .. 200_000;
}
print "freed\n";
PERL
    ['strings of 2^31 bytes or more', <<'PERL', qr/\A(?:died: (?:[\w:]+: )?string of 2147483648 bytes is too long \(at most 2147483647\)[^\n]*\n){3}\z/],
print answer { Quillet::obj(HugeString::zeros(2**31)) }, "\n";
print answer { NSString->stringWithCString_(HugeString::zeros(2**31)) }, "\n";
my $p = Quillet::Ptr::malloc(Quillet::Ptr::new('char **'));
print answer { Quillet::Ptr::STORE($p, HugeString::zeros(2**31)) }, "\n";
PERL
);

done_testing();
