# Hostile depth and size, each case in a child process: type names nested past the parser's
# limit are refused with a message (a million levels as fast as a few), collections that hold
# themselves compare, deep ones are compared or freed without exhausting the stack, and strings
# of 2^31 bytes or more are refused before anything copies them, by every road a string takes
# into C.
use strict;
use warnings;
use feature 'refaliasing';
no warnings 'experimental::refaliasing';
use File::Temp qw(tempdir);
use Test::More;
use Quillet;
use Fixtures;
use Isolated;

Fixtures::boot('HugeString');
Fixtures::boot('SinkFixture');
Fixtures::boot('HandlesFixture');
my $pool = HandlesFixture::pool();
Fixtures::typed_streams();
my $dir = tempdir(CLEANUP => 1);
my $sink = StringSink->new;
our $linked;
SinkFixture::link('main::linked');

sub type_of { my ($declaration) = @_; Quillet::Ptr::type(Quillet::Ptr::new($declaration)) }
sub self_holding { my $a = NSMutableArray->new; $a->addObject_($a); $a }
sub nested { my ($depth) = @_; my $x = NSArray->array; $x = NSArray->arrayWithObject_($x) for 1 .. $depth; $x }
# Containers that hold the value given itself, not a copy (Perl copies a value put into a new
# array or hash, or to a `my` variable, and a copy of 2^31 bytes costs seconds): an array, and a
# hash of the pairs given after the key and the value, that value under that key.
sub array_of { \@_ }
sub hash_with { my %others = @_[2 .. $#_]; \$others{$_[0]} = \$_[1]; \%others }
# Writes the value given second with the type given first.
sub stream_writing { Quillet::TypedStream::NXWriteType(Quillet::TypedStream::NXOpenTypedStreamForFile("$dir/$$.ts", 'w'), @_) }

my $too_deep = 'died: type nested too deeply';
my $too_long = 'string of 2147483648 bytes is too long (at most 2147483647)';

my @cases = (
    # type names
    ['pointers nested 10,000 deep', sub { type_of('int' . ' *' x 10_000) }, $too_deep],
    ['groups nested 10,000 deep', sub { type_of('(' x 10_000 . 'int' . ')' x 10_000 . ' *') }, $too_deep],
    ['arrays nested 10,000 deep', sub { type_of('int' . ' [1]' x 10_000 . ' *') }, $too_deep],
    ['structures nested 10,000 deep', sub { type_of('struct { ' x 10_000 . 'int a;' . ' } a;' x 9_999 . ' } *') },
     $too_deep],
    ['pointers nested a million deep', sub { type_of('int' . ' *' x 1_000_000) }, $too_deep],
    ['pointers nested 255 deep', sub { type_of('int' . ' *' x 255) }, 'value: ' . '^' x 255 . 'i'],
    ['pointers side by side in a structure', sub { type_of('struct {' . ' int * m;' x 300 . ' } *') },
     'value: ^{?=' . '"m"^i' x 300 . '}'],
    # collections
    ['arrays that hold themselves', sub {
        my ($a, $b) = (self_holding(), self_holding());
        my @answers = ($a->isEqual_($b), $a->containsObject_($b), $a->indexOfObject_($b));
        my $d = NSMutableDictionary->new;
        $d->setObject_forKey_('found', $a);
        push @answers, $d->objectForKey_($b)->cString;
        $_->removeAllObjects for $a, $b;
        "@answers";
    }, 'value: 1 1 0 found'],
    ['dictionaries that hold themselves', sub {
        my ($x, $y) = (NSMutableDictionary->new, NSMutableDictionary->new);
        $x->setObject_forKey_($x, 'me');
        $y->setObject_forKey_($y, 'me');
        my $answer = $x->isEqual_($y);
        $_->removeAllObjects for $x, $y;
        $answer;
    }, 'value: 1'],
    ['arrays compared 900 deep', sub { nested(900)->isEqual_(nested(900)) }, 'value: 1'],
    ['arrays compared 5,000 deep', sub { nested(5000)->isEqual_(nested(5000)) },
     'died: [NSException NSInvalidArgumentException]: isEqual: collections nested deeper than 1000 levels'],
    ['an array nested 200,000 deep freed', sub {
        { my $inner = NSAutoreleasePool->new; my $x = nested(200_000) }
        'freed';
    }, 'value: freed'],
    # strings of 2^31 bytes (their bytes are never touched)
    ['a string to an object', sub { Quillet::obj(HugeString::zeros(2**31)) }, "died: Quillet::obj: $too_long"],
    ['a string as a char * argument', sub { NSString->stringWithCString_(HugeString::zeros(2**31)) },
     qr/\Adied: \Q$too_long\E \(while converting arguments for /],
    ['a string stored through a char **', sub {
        Quillet::Ptr::STORE(Quillet::Ptr::malloc(Quillet::Ptr::new('char **')), HugeString::zeros(2**31));
    }, "died: Quillet::Ptr::STORE: $too_long"],
    ['a string as a selector', sub { NSObject->respondsToSelector_(HugeString::zeros(2**31)) },
     qr/\Adied: \Q$too_long\E \(while converting arguments for /],
    # more roads into C: code that hands $_[0] (the string itself) to one
    (map {
        my ($road, $code, $want) = @$_;
        ["a string as $road", sub { $code->(HugeString::zeros(2**31)) }, $want]
    } ['a structure member', sub { $sink->labelOf_(hash_with(label => $_[0], count => 1)) },
       qr/\Adied: \Q$too_long\E \(while converting arguments for -\[<StringSink:\w+> labelOf:\]\)\z/],
      ['an array element inside a structure', sub { $sink->namesOf_({names => array_of($_[0], 'second')}) },
       qr/\Adied: \Q$too_long\E \(while converting arguments for -\[<StringSink:\w+> namesOf:\]\)\z/],
      ['an instance variable', sub { Quillet::ivar_set($sink, 'label', $_[0]) }, "died: Quillet::ivar_set: $too_long"],
      ['a linked variable', sub {
          local $Quillet::CONTROL{perl_auto_convert} = 1;
          tied($linked)->STORE($_[0]);  # an assignment would copy it first
      }, qr/\Adied: \S+::STORE: \Q$too_long\E\z/],
      ['a typed stream', sub { stream_writing('*', $_[0]) }, "died: Quillet::TypedStream::NXWriteType: $too_long"],
      ['a structure member in a typed stream', sub { stream_writing('{?=*i}', hash_with(_0 => $_[0], _1 => 2)) },
       "died: Quillet::TypedStream::NXWriteType: $too_long"],
      ['an array element in a typed stream', sub { stream_writing('[2*]', array_of($_[0], 'second')) },
       "died: Quillet::TypedStream::NXWriteType: $too_long"],
      ['a dictionary value', sub { Quillet::obj(hash_with(key => $_[0])) }, "died: Quillet::obj: $too_long"],
      ['an array element', sub { Quillet::obj(array_of($_[0])) }, "died: Quillet::obj: $too_long"]),
);
for my $c (@cases) {
    my ($label, $code, $want) = @$c;
    like(Isolated::outcome($code), ref $want ? $want : qr/\A\Q$want\E\z/, $label);
}

done_testing();
