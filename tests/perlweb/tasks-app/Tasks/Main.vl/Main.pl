# The list: a repetition over the tasks with a conditional per row, a form that adds a task,
# one that names the visitor, and a link per task that marks it done or shows it.
package Tasks::Main;
use strict;
use warnings;

# Keys the template sets: the form's fields and the repetition's item and index.
our @IVARS = qw(newTitle task index);

sub visitorName { return Tasks::visitor() || 'stranger' }
sub hasTasks { return @Tasks::ORDER ? 1 : 0 }
sub tasks { return [ map { $Tasks::TASKS{$_} } @Tasks::ORDER ] }

# The visitor's name: shown in the field and set from it.
sub visitor { return Tasks::visitor() }
sub setVisitor { my ($self, $name) = @_; Tasks::set_visitor($name // ''); return }

# Actions. The row an action sees is a copy of the task: the id finds the task itself.
sub add {
    my $self = shift;
    my $title = $self->{newTitle} // '';
    Tasks::add_task($title, Tasks::visitor() || 'stranger') if length $title;
    $self->{newTitle} = '';
    return undef;
}

sub rename { return undef }

sub markDone {
    my $self = shift;
    my $task = $Tasks::TASKS{ $self->{task}{id} } or return undef;
    $task->{done} = 1;
    return undef;
}

sub showTask {
    my $self = shift;
    my $page = $Vantle::VLApp->pageWithName_('Detail');
    $page->{taskId} = $self->{task}{id};
    return $page;
}

sub explode { die "the action failed on purpose\n" }

'Tasks::Main';
