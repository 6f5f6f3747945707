# The form: a name (remembered in the session) and a message.
package Guestbook::Sign;
use strict;
use warnings;

our @IVARS = qw(message problem);

sub visitor { return Guestbook::sessionValue('visitor') // '' }
sub setVisitor { my ($self, $name) = @_; Guestbook::setSessionValue('visitor', $name // ''); return }

# Action: store the entry and show the main page, or stay here with a problem.
sub save {
    my $self = shift;
    my $name = Guestbook::sessionValue('visitor') // '';
    my $message = $self->{message} || '';
    if ($name eq '' || $message eq '') {
        $self->{problem} = 'Please give a name and a message.';
        return undef;
    }
    push @Guestbook::ENTRIES, "$name: $message";
    return $Vantle::VLApp->pageWithName_('Main');
}

'Guestbook::Sign';
