# Perl's array operations on a handle's array view: push, pop, shift, unshift, splice, list
# assignment and $#a change an NSMutableArray as they change a Perl array; an immutable NSArray
# and the views of other objects refuse them. Each case runs in a child process.
use strict;
use warnings;
use Test::More;
use Quillet;
use Isolated;

my $pool = NSAutoreleasePool->new;

sub show { join ',', map { Quillet::pl($_) // 'U' } @_ }

# Each operation starts from the view of a new NSMutableArray (1, 2, 3); the case answers what
# the operation returned and what the array holds after it.
my @operations = (
    ['push', sub { push @{$_[0]}, 4, 5 }, '5 | 1,2,3,4,5'],
    ['push of undef holds QFNil', sub { push @{$_[0]}, undef; ref($_[0][3]) }, 'Quillet::Object | 1,2,3,U'],
    ['pop', sub { show(pop @{$_[0]}) }, '3 | 1,2'],
    ['shift', sub { show(shift @{$_[0]}) }, '1 | 2,3'],
    ['unshift', sub { unshift @{$_[0]}, 'a', 'b' }, '5 | a,b,1,2,3'],
    ['unshift of many', sub { unshift @{$_[0]}, 'a' .. 't' }, '23 | ' . join(',', 'a' .. 't', 1 .. 3)],
    ['splice in list context', sub { show(splice @{$_[0]}, 1, 1, 'x', 'y') }, '2 | 1,x,y,3'],
    ['splice in scalar context', sub { show(scalar splice @{$_[0]}, 0, 2) }, '2 | 3'],
    ['splice removing nothing', sub { show(scalar splice @{$_[0]}, 1, 0, 'x') }, 'U | 1,x,2,3'],
    ['splice of an offset only', sub { show(splice @{$_[0]}, 1) }, '2,3 | 1'],
    ['splice of everything', sub { show(splice @{$_[0]}) }, '1,2,3 | '],
    ['splice at a negative offset', sub { show(splice @{$_[0]}, -1) }, '3 | 1,2'],
    ['splice of a negative length', sub { show(splice @{$_[0]}, 0, -1) }, '1,2 | 3'],
    ['splice of a length past the end', sub { show(splice @{$_[0]}, 1, 10) }, '2,3 | 1'],
    ['splice of many', sub { show(splice @{$_[0]}, 1, 1, 'a' .. 't') }, '2 | ' . join(',', 1, 'a' .. 't', 3)],
    ['splice past the end appends, with a warning', sub {
        my $warned = '';
        local $SIG{__WARN__} = sub { $warned = $_[0] };
        splice @{$_[0]}, 7, 0, 'z';
        $warned =~ /^splice\(\) offset past end of array/ ? 'warned' : "no warning: $warned";
    }, 'warned | 1,2,3,z'],
    ['splice before the start dies', sub { eval { splice @{$_[0]}, -4, 1 }; $@ =~ /^(.*subscript -4)/ ? $1 : $@ },
        'Quillet::Object::SPLICE: Modification of non-creatable array value attempted, subscript -4 | 1,2,3'],
    ['a list assignment', sub { @{$_[0]} = (4, 5); 'done' }, 'done | 4,5'],
    ['an empty list assignment', sub { @{$_[0]} = (); 'done' }, 'done | '],
    ['$#a = 0', sub { $#{$_[0]} = 0; 'done' }, 'done | 1'],
    ['$#a = -1', sub { $#{$_[0]} = -1; 'done' }, 'done | '],
    ['$#a past the end pads with QFNil', sub { $#{$_[0]} = 4; 'done' }, 'done | 1,2,3,U,U'],
    ['reverse in place', sub { @{$_[0]} = reverse @{$_[0]}; 'done' }, 'done | 3,2,1'],
    ['sort in place', sub { @{$_[0]} = sort { Quillet::pl($b) <=> Quillet::pl($a) } @{$_[0]}; 'done' }, 'done | 3,2,1'],
    ['a value that does not convert changes nothing', sub {
        eval { push @{$_[0]}, 4, sub {} };
        $@ =~ /^(Quillet::Object::PUSH: NSArray set value: don't know how to convert perl reference type \d+ to object)/
            ? 'refused' : "not refused: $@";
    }, 'refused | 1,2,3'],
);
for my $c (@operations) {
    my ($name, $operation, $expected) = @$c;
    is(Isolated::outcome(sub {
        my $inner = NSAutoreleasePool->new;
        my $a = Quillet::obj([1, 2, 3]);
        my $answer = $operation->($a);
        my $result = ($answer // 'U') . ' | ' . show(@$a);
        $inner->release;
        return $result;
    }), "value: $expected", "array view: $name");
}

# An array tied to Quillet::Object with a handle is the handle's array view under another name.
is(Isolated::outcome(sub {
    my $a = Quillet::obj([1, 2, 3]);
    tie my @view, 'Quillet::Object', $a;
    push @view, 4;
    my $popped = show(shift @view);
    return "$popped " . scalar(@view) . ' | ' . show(@$a);
}), 'value: 1 3 | 2,3,4', 'an array tied to Quillet::Object');

# Taking from an empty array answers undef, as Perl's do.
for my $c (['pop', sub { pop @{$_[0]} }], ['shift', sub { shift @{$_[0]} }], ['splice', sub { scalar splice @{$_[0]}, 0, 1 }]) {
    my ($name, $operation) = @$c;
    is(Isolated::outcome(sub {
        my $a = Quillet::obj([]);
        my $answer = $operation->($a);
        return (defined $answer ? 'defined' : 'undef') . ' ' . scalar(@$a);
    }), 'value: undef 0', "array view: $name of an empty array");
}

# The elements taken out outlive their removal: the array held the only count of each.
for my $c (
    ['pop', sub { pop @{$_[0]} }],
    ['shift', sub { shift @{$_[0]} }],
    ['splice', sub { splice @{$_[0]}, 0, 1 }],
    ['splice of many', sub { (splice @{$_[0]}, 0, 17, 'a' .. 'z')[0] }],
) {
    my ($name, $operation) = @$c;
    is(Isolated::outcome(sub {
        my $made = NSAutoreleasePool->new;
        my $a = Quillet::obj([('only here' x 3) x 20]);
        $a->retain;
        $made->release;
        my $taken = $operation->($a);
        return $taken->cString . ' ' . $taken->retainCount;
    }), 'value: only hereonly hereonly here 1', "array view: an element taken by $name outlives the array's count");
}

# An immutable NSArray refuses each operation and stays as it was; the view of an object that
# is not an array has no array operations.
my @refusals = (
    ['push', sub { push @{$_[0]}, 4 }, 'PUSH'],
    ['pop', sub { pop @{$_[0]} }, 'POP'],
    ['shift', sub { shift @{$_[0]} }, 'SHIFT'],
    ['unshift', sub { unshift @{$_[0]}, 0 }, 'UNSHIFT'],
    ['splice', sub { splice @{$_[0]}, 0, 1 }, 'SPLICE'],
    ['$#a = 0', sub { $#{$_[0]} = 0 }, 'STORESIZE'],
    ['a list assignment', sub { @{$_[0]} = (4) }, 'CLEAR'],
);
for my $c (@refusals) {
    my ($name, $operation, $method) = @$c;
    is(Isolated::outcome(sub {
        my $frozen = Quillet::obj([1, 2, 3])->copy->autorelease;
        eval { $operation->($frozen) };
        return ($@ =~ s/ at \S+ line \d+\.\n\z//r) . ' | ' . show(@$frozen);
    }), "value: Quillet::Object::$method: NSArray is not mutable | 1,2,3", "an immutable array refuses $name");
    next if $method eq 'CLEAR';  # clears a dictionary through either view
    is(Isolated::outcome(sub { $operation->(Quillet::obj({ 0 => 'zero' })) }),
        "died: Quillet::Object::$method: the view has no array operations (not an NSArray)",
        "the array view of a dictionary refuses $name");
}

# The methods' argument counts.
for my $c (
    ['PUSH', [], qr/^Usage: Quillet::Object::PUSH\(obj,\.\.\.\)/],
    ['POP', [], qr/^Usage: Quillet::Object::POP\(obj\)/],
    ['SHIFT', [1, 2], qr/^Usage: Quillet::Object::SHIFT\(obj\)/],
    ['UNSHIFT', [], qr/^Usage: Quillet::Object::UNSHIFT\(obj,\.\.\.\)/],
    ['SPLICE', [], qr/^Usage: Quillet::Object::SPLICE\(obj\[,offset\[,length\[,list\]\]\]\)/],
    ['STORESIZE', [1], qr/^Usage: Quillet::Object::STORESIZE\(obj,count\)/],
    ['EXTEND', [1], qr/^Usage: Quillet::Object::EXTEND\(obj,count\)/],
    ['TIEARRAY', [1], qr/^Usage: Quillet::Object::TIEARRAY\(pack,obj\)/],
) {
    my ($name, $args, $message) = @$c;
    no strict 'refs';
    ok(!eval { &{"Quillet::Object::$name"}(@$args); 1 }, "$name with a wrong count dies");
    like($@, $message, '... with its usage');
}

$pool->release;
done_testing;
