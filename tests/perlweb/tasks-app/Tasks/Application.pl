# A task list as a newcomer writes it: the tasks live in package variables (they outlast every
# request and are shared by every visitor); the visitor's name is a value of their session.
package Tasks;
use strict;
use warnings;

our @SESSION = qw(visitor);

# id -> { id, title, done, by }; the ids in the order the tasks were added.
our %TASKS;
our @ORDER;
our $NEXT_ID //= 1;

sub add_task {
    my ($title, $by) = @_;
    my $id = $NEXT_ID++;
    $TASKS{$id} = { id => $id, title => $title, done => 0, by => $by };
    push @ORDER, $id;
    return $id;
}

# The visitor's name, kept in their session ('' before they gave one), as Perl data: the
# session's answer is a handle, which would go stale with the session if it were kept.
sub visitor {
    my $session = $Vantle::VLApp->session or return '';
    return scalar(Quillet::pl($session->objectForKey_('visitor'))) // '';
}

sub set_visitor {
    my ($name) = @_;
    my $session = $Vantle::VLApp->session or return;
    $session->setObject_forKey_($name, 'visitor');
    return;
}

'Tasks';
