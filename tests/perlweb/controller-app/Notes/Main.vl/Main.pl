# The main page: a form whose note goes into the package's list. The count of notes this
# visitor added is kept in the session for the next main page (@PERSISTENT); the visitor's name
# is a key the application declares (@SESSION).
package Notes::Main;
use strict;
use warnings;

our @IVARS = qw(note);
our @PERSISTENT = qw(count);
our @ACTIONS = qw(add boom ask);

sub title { return 'Notes' }
sub noteList { return join(', ', @Notes::NOTES) || 'none' }

sub count { return $_[0]{count} // 0 }

# Action: the note and the name read from the form, stored, and the next page.
sub add {
    my $self = shift;
    my $note = $self->{note} // '';
    push @Notes::NOTES, $note;
    $self->{count} = $self->count + 1;
    my $done = $Vantle::VLApp->pageWithName_('Done');
    $done->{lastNote} = "$note (by " . ($self->{user} // 'nobody') . ")";
    return $done;
}

# Actions that fail: a die, and a call of a method the package does not have.
sub boom { die "the action failed on purpose\n" }
sub ask { return $_[0]->noSuchMethod }

'Notes::Main';
