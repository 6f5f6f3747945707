# The main page: the entries, and the visitor's count of visits.
package Guestbook::Main;
use strict;
use warnings;

# Keys the template may set: the repetition's item and index.
our @IVARS = qw(entry index);

sub awake {
    my $self = shift;
    my $visits = (Guestbook::sessionValue('visits') // 0) + 1;
    Guestbook::setSessionValue('visits', $visits);
    $self->{visits} = $visits;
    return;
}

sub visits { return $_[0]{visits} }
sub entries { return [@Guestbook::ENTRIES] }
sub hasEntries { return @Guestbook::ENTRIES ? 1 : 0 }

# Actions: the form page, the about page. A page of the session is reached through an action
# (a plain link to /Guestbook/About would start a new session and lose the count of visits).
sub sign { return $Vantle::VLApp->pageWithName_('Sign') }
sub about { return $Vantle::VLApp->pageWithName_('About') }

'Guestbook::Main';
