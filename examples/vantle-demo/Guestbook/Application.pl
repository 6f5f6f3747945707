# The application's package: evaluated again at every request (its top-level code runs
# again), so what must last lives in package variables that the code below leaves alone.
package Guestbook;
use strict;
use warnings;

# Session keys: declared keys of the application, kept per visitor by the pages.
our @SESSION = qw(visits visitor);

# The guestbook itself and a count of pages written: package variables, they outlive awakes.
our @ENTRIES;
our $PAGES_WRITTEN //= 0;

# Runs at every request, after the script was evaluated again.
sub awake {
    my $self = shift;
    $self->{startedAt} = time;    # the application's hash is new at every awake
    return;
}

# Request hooks: called around the page's own; undef means "the page as it is".
sub willGenerateResponseInContext {
    $PAGES_WRITTEN++;
    return undef;
}

sub didGenerateResponseInContext { return undef }

sub pagesWritten { return $PAGES_WRITTEN }

# The visitor's session value of a key, as Perl data (undef when unset), and its setter. A send
# answers an object handle, which goes stale when the session ends: Quillet::pl converts it, so
# what is kept in Perl data outlives the session.
sub sessionValue {
    my ($key) = @_;
    my $session = $Vantle::VLApp->session;
    return $session ? scalar Quillet::pl($session->objectForKey_($key)) : undef;
}

sub setSessionValue {
    my ($key, $value) = @_;
    my $session = $Vantle::VLApp->session;
    $session->setObject_forKey_($value, $key) if $session;
    return;
}

'Guestbook';
