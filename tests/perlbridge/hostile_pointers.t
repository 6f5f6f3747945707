# Hostile typed pointers, each case in a child process: forged pointers (a tied array, elements
# that run Perl code) read as no pointer at all, and types too large for any buffer are refused
# wherever a size is taken from them (malloc, STORE, FETCH, typed streams).
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Quillet;
use Fixtures;
use Isolated;

my $pool = NSAutoreleasePool->new;
Fixtures::typed_streams();
my $dir = tempdir(CLEANUP => 1);

package TwoElements { sub TIEARRAY { bless [] } sub FETCHSIZE { 2 } sub FETCH { $_[1] ? 4096 : '^i' } }
package Loud { use overload '""' => sub { die "Perl code ran\n" }, '0+' => sub { die "Perl code ran\n" } }

# The message a call dies with, or "answered".
sub died { my ($code) = @_; eval { $code->(); 1 } ? 'answered' : $@ =~ s/ at \S+ line \d+\.\n\z//r }
# What each of the pointer functions does with a pointer, one after another.
sub each_function {
    my ($p) = @_;
    return join ' | ', map { died($_) } sub { Quillet::Ptr::type($p) }, sub { Quillet::Ptr::value($p) },
        sub { Quillet::Ptr::FETCH($p) }, sub { Quillet::Ptr::STORE($p, 1) };
}

my $no_pointer = join ' | ', 'Quillet::Ptr::type: illegal pointer', 'Quillet::Ptr::value: illegal pointer',
    'Quillet::Ptr:FETCH: not a valid pointer', 'Quillet::Ptr::STORE: not a valid pointer';

my @cases = (
    ['a tied array blessed as a pointer', sub { tie my @tied, 'TwoElements'; each_function(bless \@tied, 'Quillet::Ptr') },
     "value: $no_pointer"],
    ['elements that run Perl code when read', sub { each_function(bless [bless({}, 'Loud'), bless({}, 'Loud')], 'Quillet::Ptr') },
     "value: $no_pointer"],
    ['a genuine pointer still reads', sub { my $p = Quillet::Ptr::new('int *'); Quillet::Ptr::type($p) . ' ' . Quillet::Ptr::value($p) },
     'value: ^i 0'],
    (map {
        my $type = $_;
        ["malloc of $type", sub { Quillet::Ptr::malloc(bless [$type, 0], 'Quillet::Ptr') },
         "died: Quillet::Ptr::malloc: cannot malloc: unknown type size \"" . substr($type, 1) . '"']
    } '^[3[1000000000i]]', '^[2147483641c]', '^{?=[2000000000c][2000000000c]}', '^(c[3000000000c])'),
    ['STORE and FETCH at real memory through such a type', sub {
        my $real = Quillet::Ptr::malloc(Quillet::Ptr::new('int *'));
        my $big = bless ['^[3[1000000000i]]', Quillet::Ptr::value($real)], 'Quillet::Ptr';
        died(sub { Quillet::Ptr::STORE($big, [[1], [2], [3]]) }) . ' | ' . died(sub { Quillet::Ptr::FETCH($big) });
    }, 'value: Quillet::Ptr::STORE: type "[3[1000000000i]]" is too large | Quillet::Ptr:FETCH: type "[3[1000000000i]]" is too large'],
    ['a declaration whose size does not fit', sub {
        my $p = Quillet::Ptr::new('int [3] [1000000000] *');
        Quillet::Ptr::type($p) . ' | ' . died(sub { Quillet::Ptr::malloc($p) });
    }, 'value: ^[1000000000[3i]] | Quillet::Ptr::malloc: cannot malloc: unknown type size "[1000000000[3i]]"'],
    ['typed streams of a type whose size does not fit', sub {
        my $file = "$dir/large.ts";
        my $w = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'w');
        my $wrote = died(sub { Quillet::TypedStream::NXWriteType($w, '[3[1000000000i]]', [[1], [2], [3]]) });
        Quillet::TypedStream::NXWriteType($w, 'i', 7);
        Quillet::TypedStream::NXCloseTypedStream($w);
        my $r = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'r');
        "$wrote | " . died(sub { Quillet::TypedStream::NXReadType($r, '[3[1000000000i]]') });
    }, 'value: Quillet::TypedStream::NXWriteType: exception TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR | '
       . 'Quillet::TypedStream::NXReadType: exception TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR'],
);
for my $c (@cases) {
    my ($label, $code, $want) = @$c;
    is(Isolated::outcome($code), $want, $label);
}

done_testing();
