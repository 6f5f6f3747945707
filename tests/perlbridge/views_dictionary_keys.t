# Dictionary views find every key by its Perl string form, as a Perl hash would: fetch, exists,
# store and delete agree on which entry a key names, whatever object the key is (a string, a
# number, any object by its description), also after the dictionary changed behind the view.
# Each case runs in a child process.
use strict;
use warnings;
use Test::More;
use Quillet;
use Isolated;

my $pool = NSAutoreleasePool->new;

# A scalar whose fetch deletes a key of a dictionary view first.
package Remover {
    sub TIESCALAR { my ($class, $view, $key) = @_; bless [$view, $key], $class }
    sub FETCH { my ($self) = @_; delete $self->[0]{$self->[1]}; 'removed first' }
}

sub pl { Quillet::pl($_[0]) // 'U' }

# A dictionary of keys of four kinds: the string "a", the numbers 1 and 2.5, the array (x).
sub mixed {
    my $d = Quillet::obj({ a => 'A' });
    $d->setObject_forKey_(Quillet::obj('one'), Quillet::obj(1));
    $d->setObject_forKey_(Quillet::obj('two and a half'), Quillet::obj(2.5));
    $d->setObject_forKey_(Quillet::obj('array'), Quillet::obj(['x']));
    return $d;
}

# What the dictionary holds, by the view's keys, and the class of each key object.
sub contents {
    my ($d) = @_;
    my $keys = $d->allKeys;
    my %class = map { my $k = $keys->objectAtIndex_($_); ($k->description->cString => $k->class->description->cString) }
        0 .. $keys->count - 1;
    return join ' ', map { "$_($class{$_})=" . pl($d->{$_}) } sort keys %$d;
}

my $all = '(x)(NSArray)=array 1(NSNumber)=one 2.5(NSNumber)=two and a half a(NSString)=A';
my @cases = (
    # what, the operation on the view of mixed(), the answer and the contents after it
    ['fetch of a number by its string', sub { pl($_[0]{1}) }, "one | $all"],
    ['fetch of a fraction by its string', sub { pl($_[0]{'2.5'}) }, "two and a half | $all"],
    ['fetch of an array by its description', sub { pl($_[0]{'(x)'}) }, "array | $all"],
    ['fetch of a string', sub { pl($_[0]{a}) }, "A | $all"],
    ['fetch of a number key given as a number', sub { pl(Quillet::Object::FETCH($_[0], 1)) }, "one | $all"],
    ['fetch of a missing key', sub { pl($_[0]{2}) }, "U | $all"],
    ['exists of each kind', sub { join '', map { exists $_[0]{$_} ? 1 : 0 } 1, '2.5', '(x)', 'a', 2 }, "11110 | $all"],
    ['store over a number', sub { $_[0]{1} = 'uno'; 'stored' },
        'stored | (x)(NSArray)=array 1(NSNumber)=uno 2.5(NSNumber)=two and a half a(NSString)=A'],
    ['store over an array', sub { $_[0]{'(x)'} = 'arr'; 'stored' },
        'stored | (x)(NSArray)=arr 1(NSNumber)=one 2.5(NSNumber)=two and a half a(NSString)=A'],
    ['store of a new key', sub { $_[0]{2} = 'two'; 'stored' },
        "stored | (x)(NSArray)=array 1(NSNumber)=one 2(NSString)=two 2.5(NSNumber)=two and a half a(NSString)=A"],
    ['store of a number key given as a number', sub { Quillet::Object::STORE($_[0], 1, 'uno'); 'stored' },
        'stored | (x)(NSArray)=array 1(NSNumber)=uno 2.5(NSNumber)=two and a half a(NSString)=A'],
    ['delete of a number', sub { delete $_[0]{1}; 'deleted' },
        'deleted | (x)(NSArray)=array 2.5(NSNumber)=two and a half a(NSString)=A'],
    ['delete of an array', sub { delete $_[0]{'(x)'}; 'deleted' },
        'deleted | 1(NSNumber)=one 2.5(NSNumber)=two and a half a(NSString)=A'],
    ['delete of a string', sub { delete $_[0]{a}; 'deleted' },
        'deleted | (x)(NSArray)=array 1(NSNumber)=one 2.5(NSNumber)=two and a half'],
    ['delete of a missing key', sub { delete $_[0]{7}; 'deleted' }, "deleted | $all"],
    ['a string key given as a number', sub {
        $_[0]->removeObjectForKey_(Quillet::obj(1));
        $_[0]->setObject_forKey_(Quillet::obj('string one'), Quillet::obj('1'));
        Quillet::Object::STORE($_[0], 1, 'stored as a number');
        pl(Quillet::Object::FETCH($_[0], 1)) . ' ' . (Quillet::Object::EXISTS($_[0], 1) ? 'exists' : 'missing');
    }, 'stored as a number exists | (x)(NSArray)=array 1(NSString)=stored as a number 2.5(NSNumber)=two and a half a(NSString)=A'],
    # A store whose value runs Perl code (a tied scalar's FETCH) that removes the entry the key
    # named: the store still lands under the key.
    ['store of a value whose fetch removes the entry', sub {
        tie my $value, 'Remover', $_[0], 'a';
        $_[0]{a} = $value;
        'stored';
    }, 'stored | (x)(NSArray)=array 1(NSNumber)=one 2.5(NSNumber)=two and a half a(NSString)=removed first'],
    ['store of a value whose fetch removes a number entry', sub {
        tie my $value, 'Remover', $_[0], 1;
        $_[0]{1} = $value;
        'stored';
    }, 'stored | (x)(NSArray)=array 1(NSString)=removed first 2.5(NSNumber)=two and a half a(NSString)=A'],
    # Keys of every byte: a NUL inside, UTF-8 text, the empty string.
    ['fetch, exists and store of keys with any bytes', sub {
        my $d = $_[0];
        $d->{"n\0ul"} = 'nul';
        $d->{"caf\x{e9}"} = 'utf8';
        $d->{''} = 'empty';
        my $found = join ',', map { pl($d->{$_}) . (exists $d->{$_} ? '+' : '-') } "n\0ul", "caf\x{e9}", '', 'n';
        delete $d->{"n\0ul"};
        "$found " . (exists $d->{"n\0ul"} ? 'kept' : 'deleted');
    }, 'nul+,utf8+,empty+,U- deleted | (NSString)=empty (x)(NSArray)=array 1(NSNumber)=one '
        . "2.5(NSNumber)=two and a half a(NSString)=A caf\x{e9}(NSString)=utf8"],
    # Keys that change behind the view, after a miss found nothing.
    ['a number key added by the object side', sub {
        my $before = pl($_[0]{7});
        $_[0]->setObject_forKey_(Quillet::obj('seven'), Quillet::obj(7));
        "$before " . pl($_[0]{7});
    }, "U seven | (x)(NSArray)=array 1(NSNumber)=one 2.5(NSNumber)=two and a half 7(NSNumber)=seven a(NSString)=A"],
    ['a number key removed by the object side', sub {
        my $before = pl($_[0]{1}) . (exists $_[0]{9} ? 1 : 0);
        my $inner = NSAutoreleasePool->new;
        $_[0]->removeObjectForKey_(Quillet::obj(1));
        $inner->release;  # the key object is gone now
        "$before " . pl($_[0]{1}) . (exists $_[0]{1} ? 1 : 0);
    }, 'one0 U0 | (x)(NSArray)=array 2.5(NSNumber)=two and a half a(NSString)=A'],
    ['every key removed and others added', sub {
        my $before = pl($_[0]{'2.5'});
        $_[0]->removeAllObjects;
        $_[0]->setObject_forKey_(Quillet::obj('ten'), Quillet::obj(10));
        "$before " . pl($_[0]{'2.5'}) . ' ' . pl($_[0]{10});
    }, 'two and a half U ten | 10(NSNumber)=ten'],
);
for my $c (@cases) {
    my ($name, $operation, $expected) = @$c;
    is(Isolated::outcome(sub {
        my $d = mixed();
        my $answer = $operation->($d);
        return "$answer | " . contents($d);
    }), "value: $expected", "dictionary view: $name");
}

# Keys iterated and each read back, in dictionaries of every class.
for my $c (
    ['a mutable dictionary', sub { mixed() }],
    ['an immutable dictionary', sub { mixed()->copy->autorelease }],
    ['a dictionary of strings only', sub { Quillet::obj({ map { ("k$_" => $_) } 1 .. 5 }) }],
) {
    my ($name, $make) = @$c;
    is(Isolated::outcome(sub {
        my $d = $make->();
        my @keys = sort keys %$d;
        my @missing = grep { !exists $d->{$_} || !defined Quillet::pl($d->{$_}) } @keys;
        return scalar(@keys) . ' keys, missing: ' . join(',', @missing) . '; absent found: '
            . (exists $d->{'no such key'} ? 'yes' : 'no');
    }), 'value: ' . ($name eq 'a dictionary of strings only' ? 5 : 4) . ' keys, missing: ; absent found: no',
        "dictionary view: every key of $name reads back");
}

$pool->release;
done_testing;
