# One task, found by the id the list's action handed over.
package Tasks::Detail;
use strict;
use warnings;

our @IVARS = qw(taskId);

sub task { my $self = shift; return $Tasks::TASKS{ $self->{taskId} // '' } // {} }
sub title { return $_[0]->task->{title} // 'no such task' }
sub by { return $_[0]->task->{by} // '' }
sub done { return $_[0]->task->{done} ? 1 : 0 }

sub markDone {
    my $self = shift;
    $self->task->{done} = 1 if %{ $self->task };
    return undef;
}

sub back { return $Vantle::VLApp->pageWithName_('Main') }

'Tasks::Detail';
