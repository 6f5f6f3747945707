# Hostile typed pointers, each case in a vantleperl of its own: forged pointers (a tied array,
# elements that run Perl code) read as no pointer at all, and types too large for any buffer
# are refused wherever a size is taken from them (malloc, STORE, FETCH, typed streams).
use strict;
use warnings;
use Test::More;
use ChildCase qw(run_cases);

my $prelude = <<'PERL';
use strict; use warnings;
use Quillet;
use ChildCase qw(answer);
my $pool = NSAutoreleasePool->new;
DynaLoader::dl_install_xsub('Quillet::TypedStream::bootstrap',
    DynaLoader::dl_find_symbol(0, 'boot_Quillet__TypedStream'))->();
# Each of the pointer functions on a pointer, one answer per line.
sub each_function {
    my ($p) = @_;
    print answer { Quillet::Ptr::type($p) }, "\n", answer { Quillet::Ptr::value($p) }, "\n",
        answer { Quillet::Ptr::FETCH($p) }, "\n", answer { Quillet::Ptr::STORE($p, 1); 'stored' }, "\n";
}
package TwoElements { sub TIEARRAY { bless [] } sub FETCHSIZE { 2 } sub FETCH { $_[1] ? 4096 : '^i' } }
package Loud { use overload '""' => sub { print "Perl code ran\n"; '^i' }, '0+' => sub { 4096 }; }
PERL

my $illegal = join '', map { "$_\n" } 'died: Quillet::Ptr::type: illegal pointer',
    'died: Quillet::Ptr::value: illegal pointer', 'died: Quillet::Ptr:FETCH: not a valid pointer',
    'died: Quillet::Ptr::STORE: not a valid pointer';

run_cases($prelude,
    ['a tied array blessed as a pointer', <<'PERL', $illegal],
tie my @tied, 'TwoElements';
each_function(bless \@tied, 'Quillet::Ptr');
PERL
    ['elements that run Perl code when read', <<'PERL', $illegal],
each_function(bless [bless({}, 'Loud'), 4096], 'Quillet::Ptr');
PERL
    ['a genuine pointer still reads', <<'PERL', "^i\n0\nundef\ndied: Quillet::Ptr::STORE: cannot store value at NULL pointer\n"],
each_function(Quillet::Ptr::new('int *'));
PERL
    ['types whose size does not fit, given as encodings', <<'PERL', join('', map { "$_\n" }
for my $type ('^[3[1000000000i]]', '^[2147483641c]', '^{?=[2000000000c][2000000000c]}', '^(c[3000000000c])') {
    print answer { Quillet::Ptr::malloc(bless [$type, 0], 'Quillet::Ptr'); 'allocated' }, "\n";
}
# a forged pointer of such a type at real memory: nothing is written or read through it
my $real = Quillet::Ptr::malloc(Quillet::Ptr::new('int *'));
my $big = bless ['^[3[1000000000i]]', Quillet::Ptr::value($real)], 'Quillet::Ptr';
print answer { Quillet::Ptr::STORE($big, [[1], [2], [3]]) }, "\n", answer { Quillet::Ptr::FETCH($big) }, "\n";
PERL
        'died: Quillet::Ptr::malloc: cannot malloc: unknown type size "[3[1000000000i]]"',
        'died: Quillet::Ptr::malloc: cannot malloc: unknown type size "[2147483641c]"',
        'died: Quillet::Ptr::malloc: cannot malloc: unknown type size "{?=[2000000000c][2000000000c]}"',
        'died: Quillet::Ptr::malloc: cannot malloc: unknown type size "(c[3000000000c])"',
        'died: Quillet::Ptr::STORE: type "[3[1000000000i]]" is too large',
        'died: Quillet::Ptr:FETCH: type "[3[1000000000i]]" is too large')],
    ['a declaration whose size does not fit', <<'PERL', "^[1000000000[3i]]\ndied: Quillet::Ptr::malloc: cannot malloc: unknown type size \"[1000000000[3i]]\"\n"],
my $p = Quillet::Ptr::new('int [3] [1000000000] *');
print Quillet::Ptr::type($p), "\n", answer { Quillet::Ptr::malloc($p); 'allocated' }, "\n";
PERL
    ['typed streams of a type whose size does not fit', <<'PERL', "died: Quillet::TypedStream::NXWriteType: exception TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR\ndied: Quillet::TypedStream::NXReadType: exception TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR\n"],
my $file = "/tmp/hostile-pointers-$$.ts";
my $w = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'w');
print answer { Quillet::TypedStream::NXWriteType($w, '[3[1000000000i]]', [[1], [2], [3]]) }, "\n";
Quillet::TypedStream::NXWriteType($w, 'i', 7);
Quillet::TypedStream::NXCloseTypedStream($w);
my $r = Quillet::TypedStream::NXOpenTypedStreamForFile($file, 'r');
print answer { Quillet::TypedStream::NXReadType($r, '[3[1000000000i]]') }, "\n";
Quillet::TypedStream::NXCloseTypedStream($r);
unlink $file;
PERL
);

done_testing();
