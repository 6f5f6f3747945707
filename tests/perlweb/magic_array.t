# Perl's array operations on an array tied to Vantle::Magic: push, pop, shift, unshift, splice,
# delete, list assignment and $#a give what they give on a plain Perl array (which each case
# runs alongside), and a hash's count in scalar context is its number of keys. Each case runs
# in a child process.
use strict;
use warnings;
use Test::More;
use Vantle;
use Isolated;

my $pool = NSAutoreleasePool->new;

sub show { join ',', map { defined $_ ? $_ : 'U' } @_ }

# Each operation runs on a plain array (1, 2, 3) and on a tied one; the case answers what the
# operation returned and what the array holds after it, for both, which must agree.
my @operations = (
    ['push', sub { push @{$_[0]}, 4, 5 }],
    ['pop', sub { pop @{$_[0]} }],
    ['shift', sub { shift @{$_[0]} }],
    ['unshift', sub { unshift @{$_[0]}, 'a', 'b' }],
    ['splice in list context', sub { show(splice @{$_[0]}, 1, 1, 'x', 'y') }],
    ['splice in scalar context', sub { scalar splice @{$_[0]}, 0, 2 }],
    ['splice removing nothing', sub { scalar splice @{$_[0]}, 1, 0, 'x' }],
    ['splice of an offset only', sub { show(splice @{$_[0]}, 1) }],
    ['splice of everything', sub { show(splice @{$_[0]}) }],
    ['splice at a negative offset', sub { show(splice @{$_[0]}, -1) }],
    ['splice of a negative length', sub { show(splice @{$_[0]}, 0, -1) }],
    ['splice of a length past the end', sub { show(splice @{$_[0]}, 1, 10) }],
    ['splice past the end', sub { no warnings 'misc'; show(splice @{$_[0]}, 7, 0, 'z') }],
    ['splice before the start', sub { eval { splice @{$_[0]}, -4, 1 }; $@ =~ s/ at .*//sr }],
    ['splice over a hole', sub { $#{$_[0]} = 5; $_[0][4] = 'e'; show(splice @{$_[0]}, 2, 2, 'x') . ' ' . join '', map { exists $_[0][$_] ? 1 : 0 } 0 .. $#{$_[0]} }],
    ['delete in the middle', sub { my $gone = delete $_[0][1]; "$gone " . (exists $_[0][1] ? 1 : 0) . scalar @{$_[0]} }],
    ['delete of the last', sub { my $gone = delete $_[0][2]; "$gone " . scalar @{$_[0]} }],
    ['a list assignment', sub { @{$_[0]} = (4, 5); 'done' }],
    ['$#a = 0', sub { $#{$_[0]} = 0; 'done' }],
    ['pop of an empty array', sub { @{$_[0]} = (); defined(pop @{$_[0]}) ? 'defined' : 'undef' }],
    ['shift of an empty array', sub { @{$_[0]} = (); defined(shift @{$_[0]}) ? 'defined' : 'undef' }],
    ['reverse in place', sub { @{$_[0]} = reverse @{$_[0]}; 'done' }],
);
for my $c (@operations) {
    my ($name, $operation) = @$c;
    my @plain = (1, 2, 3);
    my $answer = $operation->(\@plain);
    my $expected = ($answer // 'U') . ' | ' . show(@plain);
    is(Isolated::outcome(sub {
        tie my @tied, 'Vantle::Magic';
        @tied = (1, 2, 3);
        my $got = $operation->(\@tied);
        return ($got // 'U') . ' | ' . show(@tied);
    }), "value: $expected", "tied array: $name");
}

# The objects of what enters and leaves the array are retained and autoreleased.
is(Isolated::outcome(sub {
    my ($a, $b) = (NSObject->new, NSObject->new);
    tie my @tied, 'Vantle::Magic';
    my @counts;
    for my $step (
        sub { push @tied, $a, $b, $a },
        sub { pop @tied },
        sub { unshift @tied, $b },
        sub { shift @tied },
        sub { splice @tied, 0, 1, $b, $b },
        sub { delete $tied[0] },
        sub { splice @tied, 0 },
    ) {
        my $inner = NSAutoreleasePool->new;
        $step->();
        $inner->release;
        push @counts, $a->retainCount . $b->retainCount;
    }
    untie @tied;
    return "@counts";
}), 'value: 32 22 23 22 14 13 11', 'tied array: counts of the objects moved by each operation');

# A hash's count: its number of keys ("selfObject" included, as Perl's iteration lists it).
is(Isolated::outcome(sub {
    tie my %tied, 'Vantle::Magic';
    my $empty = scalar %tied;
    %tied = (a => 1, b => 2, c => 3);
    return "$empty " . scalar(%tied) . ' ' . (%tied ? 'true' : 'false');
}), 'value: 0 3 true', 'tied hash: its count in scalar context');

$pool->release;
done_testing;
