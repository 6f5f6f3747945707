# View operations whose arguments run Perl code (a tied value's FETCH or FETCHSIZE): the
# collection stays alive for the whole operation even when that code lets it go, and an index
# is read as Perl reads it (after its code ran, non-finite numbers by Perl's own cast). Each
# case runs in a child process and must end with its result, never a signal or a sanitizer
# report.
use strict;
use warnings;
use Test::More;
use Quillet;
use Isolated;

my $pool = NSAutoreleasePool->new;

sub text { my $v = ref $_[0] ? Quillet::pl($_[0]) : $_[0]; ref $v eq 'ARRAY' ? '[' . join(',', @$v) . ']' : $v // 'U' }
sub show_array { join ',', map { text($_) } @{$_[0]} }

# A scalar or an array tied to run code when it is read.
{
    package RunsOnFetch;
    sub TIESCALAR { my ($class, $value, $code) = @_; bless [$value, $code], $class }
    sub FETCH { my $self = shift; $self->[1]->() if $self->[1]; $self->[1] = undef; $self->[0] }
    sub STORE { }

    package RunsOnSize;
    sub TIEARRAY { my ($class, $code, @values) = @_; bless [$code, @values], $class }
    sub FETCHSIZE { my $self = shift; $self->[0]->() if $self->[0]; $self->[0] = undef; $#$self }
    sub FETCH { $_[0][$_[1] + 1] }
}

# A collection that only the case holds: retained once, its pool drained.
sub collection {
    my $inner = NSAutoreleasePool->new;
    my $c = Quillet::obj($_[0]);
    $c->retain;
    $inner->release;
    return $c;
}

# Each operation's argument (a tied array that it converts, a tied offset or length that it
# reads) runs code that releases the collection, its only owner. The operation completes on
# the live collection, which goes when the operation ends.
my @releasing = (
    ['dictionary store of a tied array', { a => 'A' }, sub { $_[0]{k} = $_[1]{array}; 'stored' }],
    ['array store of a tied array', [1, 2], sub { $_[0][0] = $_[1]{array}; 'stored' }],
    ['push of a tied array', [1, 2], sub { push @{$_[0]}, 'x', $_[1]{array}; 'pushed' }],
    ['unshift of a tied array', [1, 2], sub { unshift @{$_[0]}, $_[1]{array}; 'unshifted' }],
    ['splice of a tied array', [1, 2], sub { text(scalar splice @{$_[0]}, 1, 1, 'x', $_[1]{array}) }],
    ['splice at a tied offset', [1, 2], sub { text(scalar splice @{$_[0]}, ${$_[1]{index}}) }],
    ['splice of a tied length', [1, 2], sub { text(scalar splice @{$_[0]}, 0, ${$_[1]{index}}) }],
);
# Perl reads these arguments before the operation starts: the collection is gone by then, and
# the operation says so.
my @before = (
    ['a store of a tied scalar', { a => 'A' }, sub { $_[0]{k} = ${$_[1]{scalar}}; 'stored' }],
    ['a read at a tied index', [1, 2], sub { text($_[0][${$_[1]{index}}]) }],
    ['exists at a tied index', [1, 2], sub { exists $_[0][${$_[1]{index}}] ? 'yes' : 'no' }],
    ['delete at a tied index', [1, 2], sub { delete $_[0][${$_[1]{index}}]; 'deleted' }],
);
for my $case ((map { [@$_, qr/^value: .*, then gone\z/] } @releasing),
              (map { [@$_, qr/^died: Quillet::Object::\w+: Dealloc'ed object\z/] } @before)) {
    my ($name, $data, $operation, $expected) = @$case;
    like(Isolated::outcome(sub {
        my $c = collection($data);
        my $release = sub { $c->release };
        tie my @array, 'RunsOnSize', $release, 'p', 'q';
        tie my $scalar, 'RunsOnFetch', 's', $release;
        tie my $index, 'RunsOnFetch', 1, $release;
        my $inner = NSAutoreleasePool->new;
        my $answer = $operation->($c, { array => \@array, scalar => \$scalar, index => \$index });
        $inner->release;
        my $gone = eval { $c->count; 1 } ? 'still there' : $@ =~ /Dealloc'ed object/ ? 'gone' : $@;
        return text($answer) . ", then $gone";
    }), $expected, "code that releases the collection: $name");
}

# The same code on a Perl array and on a view: an offset whose code grows the array, and
# offsets and lengths that are not finite.
my $inf = 9**9**9;
my @splices = (
    ['an offset whose FETCH pushes', sub { my $a = shift; tie my $o, 'RunsOnFetch', -1, sub { push @$a, 'x' }; [splice @$a, $o] }],
    ['a length whose FETCH pushes', sub { my $a = shift; tie my $l, 'RunsOnFetch', -1, sub { push @$a, 'x' }; [splice @$a, 1, $l] }],
    ['an infinite offset', sub { [splice @{$_[0]}, $inf] }],
    ['an infinite length', sub { [splice @{$_[0]}, 1, $inf] }],
    ['a negative infinite length', sub { [splice @{$_[0]}, 1, -$inf] }],
    ['a NaN offset', sub { [splice @{$_[0]}, $inf - $inf] }],
    ['a negative infinite offset', sub { [splice @{$_[0]}, -$inf] }],
);
for my $case (@splices) {
    my ($name, $operation) = @$case;
    my $run = sub {
        my ($array) = @_;
        my $taken = eval { show_array($operation->($array)) } // 'died: ' . ($@ =~ s/^Quillet::Object::SPLICE: //r =~ s/ at .*//sr);
        return "$taken | " . show_array($array);
    };
    my $expected = $run->([1, 2, 3]);
    is(Isolated::outcome(sub { $run->(collection([1, 2, 3])) }), "value: $expected", "splice as Perl's: $name");
}

# NEXTKEY compares the last key as unsigned: a negative one ends the iteration.
{
    my $a = Quillet::obj([1, 2, 3]);
    my @next = map { [$_, Quillet::Object::NEXTKEY($a, $_)] } 0, 1, 2, -1, -2;
    is(join(',', map { "$_->[0]:" . ($_->[1] // 'end') } @next), '0:1,1:2,2:end,-1:end,-2:end', 'NEXTKEY of an array view');
}

done_testing();
