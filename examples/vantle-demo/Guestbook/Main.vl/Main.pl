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

# Action: the form page.
sub sign { return $Vantle::VLApp->pageWithName_('Sign') }

'Guestbook::Main';
