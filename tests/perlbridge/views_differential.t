# Perl's array and hash idioms on a handle's views, against the same code on Perl's own
# containers. The views are of collections whose elements only the collection holds (the pool
# that made them drained, the collection retained), so a view that hands out an element
# without keeping it alive loses it when the same statement stores over it.
#
# Where the views' rules differ from Perl's (DELETE removes an array's element and shifts the
# rest; DELETE answers nothing, so `delete local` restores undef) the reference is a Perl
# container tied to a class with those rules, run through Perl's own machinery.
#
# First each idiom, then seeded random sequences of operations. Every run on a view is in a
# child process; a failing sequence names its seed and the first step whose contents differ.
# VIEWS_SEED=n picks another base seed.
use strict;
use warnings;
use Test::More;
use Quillet;
use Isolated;

my $pool = NSAutoreleasePool->new;

# Array and hash classes with the views' DELETE rules, everything else Perl's.
{
    package RuleArray;
    require Tie::Array;
    our @ISA = ('Tie::StdArray');
    sub DELETE { splice @{$_[0]}, $_[1], 1 if $_[1] < @{$_[0]}; return }
    # Perl's splice itself (Tie::StdArray's takes a negative offset before the start from
    # the end instead of dying).
    sub SPLICE {
        my ($self, @arguments) = @_;
        return splice @$self if !@arguments;
        return splice @$self, $arguments[0] if @arguments == 1;
        my ($offset, $length, @list) = @arguments;
        return splice @$self, $offset, $length, @list;
    }

    package RuleHash;
    require Tie::Hash;
    our @ISA = ('Tie::StdHash');
    sub DELETE { delete $_[0]{$_[1]}; return }
}

# A value as Perl data: a handle converted, anything else as it is.
sub pl { ref $_[0] ? scalar Quillet::pl($_[0]) : $_[0] }
sub text { pl($_[0]) // 'U' }
sub show_array { join ',', map { text($_) } @{$_[0]} }
sub show_hash { my $h = shift; join ',', map { "$_=" . text($h->{$_}) } sort keys %$h }

# A view of a new collection whose elements only the collection holds.
sub view_of {
    my ($data) = @_;
    my $inner = NSAutoreleasePool->new;
    my $view = Quillet::obj($data);
    $view->retain;
    $inner->release;
    return $view;
}

sub reference_array { my ($rules, @values) = @_; my @a; tie @a, 'RuleArray' if $rules; @a = @values; \@a }
sub reference_hash { my ($rules, %values) = @_; my %h; tie %h, 'RuleHash' if $rules; %h = %values; \%h }

# Runs the steps on a container, each under its own autorelease pool; answers the contents
# after each step ('!' marks a step that died).
sub trace {
    my ($container, $show, $steps) = @_;
    my @trace;
    for my $step (@$steps) {
        my $inner = NSAutoreleasePool->new;
        local $SIG{__WARN__} = sub { };
        my $ok = eval { $step->[1]->($container); 1 };
        $inner->release;
        push @trace, ($ok ? '' : '!') . $show->($container);
    }
    return join '|', @trace;
}

# The trace of the steps on a view of data, in a child process.
sub view_trace {
    my ($data, $show, $steps) = @_;
    my $outcome = Isolated::outcome(sub {
        my $view = view_of($data);
        my $trace = trace($view, $show, $steps);
        $view->release;
        return $trace;
    });
    return $outcome =~ s/^value: //r;
}

# The idioms: [name, code on the container, uses the DELETE rules].
my @array_idioms = (
    ['element swap by list assignment', sub { ($_[0][0], $_[0][1]) = ($_[0][1], $_[0][0]) }],
    ['three-way rotation', sub { @{$_[0]}[0, 1, 2] = @{$_[0]}[1, 2, 0] }],
    ['slice swap', sub { @{$_[0]}[0, 2] = @{$_[0]}[2, 0] }],
    ['sort in place', sub { @{$_[0]} = sort { text($b) cmp text($a) } @{$_[0]} }],
    ['grep in place', sub { @{$_[0]} = grep { text($_) ne 'b' } @{$_[0]} }],
    ['map in place', sub { @{$_[0]} = map { ($_, $_) } @{$_[0]} }],
    ['reverse in place', sub { @{$_[0]} = reverse @{$_[0]} }],
    ['append by list assignment', sub { @{$_[0]} = (@{$_[0]}, 'd') }],
    ['prepend by list assignment', sub { @{$_[0]} = ('z', @{$_[0]}) }],
    ['a repeated element by list assignment', sub { @{$_[0]} = @{$_[0]}[2, 2, 0] }],
    ['an element copied, then replaced', sub { $_[0][2] = $_[0][0]; $_[0][0] = 'n' }],
    ['local element', sub { { local $_[0][0] = 'x'; die "not stored\n" unless text($_[0][0]) eq 'x' } }],
    ['local element while another changes', sub { { local $_[0][1] = 'y'; $_[0][2] = 'q' } }],
    ['push of an own element, then shift', sub { push @{$_[0]}, $_[0][0]; shift @{$_[0]} }],
    ['unshift of what pop took', sub { unshift @{$_[0]}, pop @{$_[0]} }],
    ['splice of its own elements', sub { splice @{$_[0]}, 0, 2, @{$_[0]}[1, 0] }],
    ['each while storing', sub { while (my ($i, $v) = each @{$_[0]}) { $_[0][$i] = text($v) . '!' } }],
    ['foreach aliasing', sub { $_ = text($_) . '+' for @{$_[0]} }],
    ['keys while splicing', sub { for my $i (reverse keys @{$_[0]}) { splice @{$_[0]}, $i, 1 if $i % 2 } }],
    ['delete', sub { delete $_[0][1] }, 1],
    ['delete local', sub { { delete local $_[0][1]; die "not removed\n" unless @{$_[0]} == 2 } }, 1],
);
for my $c (@array_idioms) {
    my ($name, $code, $rules) = @$c;
    my @steps = ([$name, $code]);
    my $expected = trace(reference_array($rules, qw(a b c)), \&show_array, \@steps);
    is(view_trace([qw(a b c)], \&show_array, \@steps), $expected, "array idiom: $name");
}

my @hash_idioms = (
    ['add by list assignment', sub { %{$_[0]} = (%{$_[0]}, c => 'C') }],
    ['an existing key kept by list assignment', sub { %{$_[0]} = (a => 'new', %{$_[0]}) }],
    ['element swap by list assignment', sub { ($_[0]{a}, $_[0]{b}) = ($_[0]{b}, $_[0]{a}) }],
    ['slice swap', sub { @{$_[0]}{qw(a b)} = @{$_[0]}{qw(b a)} }],
    ['a key renamed', sub { $_[0]{n} = $_[0]{a}; delete $_[0]{a} }],
    ['a copy, cleared, restored', sub { my %copy = %{$_[0]}; %{$_[0]} = (); %{$_[0]} = %copy }],
    ['map over keys', sub { %{$_[0]} = map { ($_ => $_[0]{$_}) } grep { $_ ne 'a' } keys %{$_[0]} }],
    ['local element', sub { { local $_[0]{a} = 'L'; die "not stored\n" unless text($_[0]{a}) eq 'L' } }],
    ['local of a new key', sub { { local $_[0]{z} = 'Z'; $_[0]{b} = 'q' } }],
    ['each while storing', sub { while (my ($k, $v) = each %{$_[0]}) { $_[0]{$k} = text($v) . '!' } }],
    ['each deleting the current key', sub { while (my ($k) = each %{$_[0]}) { delete $_[0]{$k} if $k eq 'b' } }],
    ['keys while deleting', sub { for my $k (keys %{$_[0]}) { delete $_[0]{$k} if $k lt 'b' } }],
    ['delete local', sub { { delete local $_[0]{a}; die "not removed\n" if exists $_[0]{a} } }, 1],
);
for my $c (@hash_idioms) {
    my ($name, $code, $rules) = @$c;
    my @steps = ([$name, $code]);
    my $expected = trace(reference_hash($rules, a => 'A', b => 'B'), \&show_hash, \@steps);
    is(view_trace({ a => 'A', b => 'B' }, \&show_hash, \@steps), $expected, "hash idiom: $name");
}

# Random sequences. Each step draws its parameters when it is made; indices are taken from
# the container's size when the step runs (the same on both sides while they agree).
sub index_in { my ($r, $n) = @_; int($r * $n) }

sub array_step {
    my ($step, $rules) = @_;
    my @r = map { rand } 1 .. 4;
    my $v = "v$step";
    my @kinds = (
        ['store', sub { my $n = @{$_[0]}; $_[0][index_in($r[0], $n + 1)] = $v }],
        ['copy', sub { my $n = @{$_[0]} or return; $_[0][index_in($r[0], $n)] = $_[0][index_in($r[1], $n)] }],
        ['swap', sub {
            my $n = @{$_[0]} or return;
            my ($i, $j) = (index_in($r[0], $n), index_in($r[1], $n));
            ($_[0][$i], $_[0][$j]) = ($_[0][$j], $_[0][$i]);
        }],
        ['slice from itself', sub {
            my $n = @{$_[0]} or return;
            my @i = grep { $r[$_ % 4] > 0.4 } 0 .. $n - 1;
            @{$_[0]}[@i] = @{$_[0]}[reverse @i];
        }],
        ['slice store', sub { my $n = @{$_[0]} or return; @{$_[0]}[index_in($r[0], $n), index_in($r[1], $n)] = ("s$v", "t$v") }],
        ['list assignment appending', sub { @{$_[0]} = (@{$_[0]}, $v) }],
        ['list assignment prepending', sub { @{$_[0]} = ($v, @{$_[0]}) }],
        ['list assignment of picks', sub {
            my $n = @{$_[0]} or return;
            @{$_[0]} = @{$_[0]}[map { index_in($r[$_], $n) } 0 .. index_in($r[3], 4)];
        }],
        ['sort', sub { @{$_[0]} = sort { text($a) cmp text($b) } @{$_[0]} }],
        ['reverse sort', sub { @{$_[0]} = sort { text($b) cmp text($a) } @{$_[0]} }],
        ['grep', sub { my $keep = $r[0] * 10; @{$_[0]} = grep { (length(text($_)) + ord(text($_))) % 10 < $keep } @{$_[0]} }],
        ['map', sub { @{$_[0]} = @{$_[0]} < 12 ? map { ($_, $_) } @{$_[0]} : map { $_ } @{$_[0]} }],
        ['reverse', sub { @{$_[0]} = reverse @{$_[0]} }],
        ['push', sub { push @{$_[0]}, $v, @{$_[0]} ? $_[0][index_in($r[0], scalar @{$_[0]})] : () }],
        ['pop', sub { pop @{$_[0]} }],
        ['shift', sub { shift @{$_[0]} }],
        ['unshift', sub { unshift @{$_[0]}, @{$_[0]} ? $_[0][-1] : (), $v }],
        ['splice', sub {
            my $n = @{$_[0]};
            my $offset = index_in($r[0], 2 * $n + 3) - $n - 1;   # -n-1 .. n+1: before the start dies
            my $shape = index_in($r[1], 5);
            my $length = index_in($r[2], $n + 3) - 1;              # -1 .. n+1
            my @list = ($v, $n ? $_[0][index_in($r[3], $n)] : ());
            return splice @{$_[0]} if $shape == 0;
            return splice @{$_[0]}, $offset if $shape == 1;
            return splice @{$_[0]}, $offset, $length if $shape == 2;
            return splice @{$_[0]}, $offset, -$length if $shape == 3;
            return splice @{$_[0]}, $offset, $length, @list;
        }],
        ['local', sub {
            my $n = @{$_[0]} or return;
            my ($i, $j) = (index_in($r[0], $n), index_in($r[1], $n));
            local $_[0][$i] = "L$v";
            $_[0][$j] = $_[0][$i] if $i != $j && $r[2] > 0.5;
        }],
        ['each storing', sub { while (my ($i, $e) = each @{$_[0]}) { $_[0][$i] = text($e) . '.' if $r[0] > 0.5 } }],
        ['keys splicing', sub { for my $i (reverse keys @{$_[0]}) { splice @{$_[0]}, $i, 1 if ($i + index_in($r[0], 3)) % 3 == 0 } }],
        ['$#a', sub { $#{$_[0]} = index_in($r[0], @{$_[0]} + 2) - 1 }],
    );
    push @kinds, (
        ['delete', sub { my $n = @{$_[0]} or return; delete $_[0][index_in($r[0], $n)] }],
        ['delete local', sub { my $n = @{$_[0]} or return; delete local $_[0][index_in($r[0], $n)]; push @{$_[0]}, $v }],
    ) if $rules;
    # Sequences stay small: refill an array that emptied, trim one that grew.
    my $kind = $kinds[index_in(rand, scalar @kinds)];
    return ["$kind->[0] (@r)", sub {
        $kind->[1]->($_[0]);
        @{$_[0]} = ("r$v", "q$v") unless @{$_[0]};
        $#{$_[0]} = 23 if @{$_[0]} > 24;
    }];
}

sub hash_step {
    my ($step, $rules) = @_;
    my @r = map { rand } 1 .. 3;
    my @keys = map { ('a' .. 'h')[index_in($_, 8)] } @r;
    my ($k1, $k2, $k3) = @keys;
    my $v = "v$step";
    my @kinds = (
        ['store', sub { $_[0]{$k1} = $v }],
        ['copy', sub { $_[0]{$k1} = $_[0]{$k2} }],
        ['swap', sub { ($_[0]{$k1}, $_[0]{$k2}) = ($_[0]{$k2}, $_[0]{$k1}) }],
        ['slice from itself', sub { @{$_[0]}{$k1, $k2, $k3} = @{$_[0]}{$k3, $k1, $k2} }],
        ['list assignment adding', sub { %{$_[0]} = (%{$_[0]}, $k1 => $v) }],
        ['list assignment under', sub { %{$_[0]} = ($k1 => $v, %{$_[0]}) }],
        ['map over keys', sub { %{$_[0]} = map { ($_ => $_[0]{$_}) } grep { $_ ne $k1 } keys %{$_[0]} }],
        ['copy, clear, restore', sub { my %copy = %{$_[0]}; %{$_[0]} = (); %{$_[0]} = %copy }],
        ['delete', sub { delete $_[0]{$k1} }],
        ['delete slice', sub { delete @{$_[0]}{$k1, $k2} }],
        ['local', sub { local $_[0]{$k1} = "L$v"; $_[0]{$k2} = $_[0]{$k1} if $k1 ne $k2 }],
        ['each storing', sub { while (my ($k, $e) = each %{$_[0]}) { $_[0]{$k} = text($e) . '.' if $k ge $k1 } }],
        ['each deleting the current key', sub { while (my ($k) = each %{$_[0]}) { delete $_[0]{$k} if $k lt $k1 } }],
        ['keys storing', sub { for my $k (keys %{$_[0]}) { $_[0]{$k} = $_[0]{$k2} if $k gt $k1 } }],
    );
    push @kinds, ['delete local', sub { delete local $_[0]{$k1}; $_[0]{$k2} = $v }] if $rules;
    my $kind = $kinds[index_in(rand, scalar @kinds)];
    return ["$kind->[0] (@keys)", $kind->[1]];
}

# Compares a sequence on the reference and on a view; on a difference names the seed and the
# first step that differs.
sub compare_sequence {
    my ($what, $seed, $steps, $reference, $data, $show) = @_;
    my $expected = trace($reference, $show, $steps);
    my $got = view_trace($data, $show, $steps);
    return pass("$what sequence, seed $seed") if $got eq $expected;
    my @e = split /\|/, $expected, -1;
    my @g = split /\|/, $got, -1;
    my $i = 0;
    $i++ while $i < @e && defined $g[$i] && $g[$i] eq $e[$i];
    fail("$what sequence, seed $seed");
    diag("first difference at step $i: $steps->[$i][0]");
    diag("  Perl: $e[$i]");
    diag("  view: " . ($g[$i] // $got));
    diag("  before it: " . ($i ? $e[$i - 1] : 'the start'));
}

my $base = $ENV{VIEWS_SEED} // 381;
my $sequences = 24;
my $length = 30;
for my $n (0 .. $sequences - 1) {
    my $seed = $base + $n;
    my $rules = $n % 2;   # every other sequence uses delete and delete local
    srand($seed);
    my @start = map { "e$_" } 1 .. 6;
    my @steps = map { array_step($_, $rules) } 1 .. $length;
    compare_sequence('array', $seed, \@steps, reference_array($rules, @start), \@start, \&show_array);

    srand($seed);
    my %start = map { ($_ => uc $_) } 'a' .. 'e';
    my @hsteps = map { hash_step($_, $rules) } 1 .. $length;
    compare_sequence('hash', $seed, \@hsteps, reference_hash($rules, %start), \%start, \&show_hash);
}

done_testing();
