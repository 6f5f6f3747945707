# Lists of the shapes a repetition walks, shared by all sessions, with a link per row that picks
# it: "refs" (references to hashes), "strings", "holes" (a hole and an undef among strings),
# "tied" (a tied array) and "held" (the list in an instance variable). ?kind=K shows list K;
# with new=1 the list starts again as a b c (holes: hole b c undef e), with drop=1 its first
# row goes.
package Reading::Shapes;
use strict;
use warnings;
use Tie::Array;

our @IVARS = qw(row picked held kind);
our %LISTS;
our %KINDS = map { $_ => 1 } qw(refs strings holes tied held);

sub fresh {
    my ($kind) = @_;
    return [ map { { name => $_ } } qw(a b c) ] if $kind eq 'refs';
    if ($kind eq 'holes') {
        my @list;
        @list[1, 2, 3, 4] = ('b', 'c', undef, 'e');
        return \@list;
    }
    if ($kind eq 'tied') {
        tie my @list, 'Tie::StdArray';
        @list = qw(a b c);
        return \@list;
    }
    return [qw(a b c)];
}

sub awake {
    my $self = shift;
    my $request = $Vantle::VLApp->context->request;
    my $kind = $request->formValueForKey_('kind');
    # (a request without it, an action's, answers no kind of ours)
    if (defined $kind && $KINDS{"$kind"}) {
        $kind = "$kind";
        $self->{kind} = $kind;
        $LISTS{$kind} = fresh($kind) if $request->formValueForKey_('new');
        shift @{ $LISTS{$kind} } if $request->formValueForKey_('drop');
    }
    $self->{held} = $LISTS{held} if $self->holds;
    return;
}

sub holds { return ($_[0]{kind} // '') eq 'held' ? 1 : 0 }
sub rows { return $LISTS{ $_[0]{kind} // '' } // [] }

sub label {
    my $row = $_[0]{row};
    return ref $row ? $row->{name} : $row // 'undef';
}

sub pick { my $self = shift; $self->{picked} = $self->label; return undef }

'Reading::Shapes';
