# A reading list as a newcomer writes it from perldoc Vantle::Web: the books live in package
# variables (shared by every visitor, they outlast every request); each visitor's count of
# pages seen is a value of their session.
package Reading;
use strict;
use warnings;

our @SESSION = qw(seen);

# id -> { id, title, read }; the ids in the order the books were added.
our %BOOKS;
our @ORDER;
our $NEXT_ID //= 1;

sub add_book {
    my ($title) = @_;
    my $id = $NEXT_ID++;
    $BOOKS{$id} = { id => $id, title => $title, read => 0 };
    push @ORDER, $id;
    return $id;
}

sub delete_book {
    my ($id) = @_;
    delete $BOOKS{$id} or return;
    @ORDER = grep { $_ != $id } @ORDER;
    return 1;
}

sub books { return [ map { $BOOKS{$_} } @ORDER ] }

# The visitor's count of pages seen in this session, as Perl data (0 before the first).
sub seen {
    my $session = $Vantle::VLApp->session or return 0;
    return Quillet::pl($session->objectForKey_('seen')) // 0;
}

# The application's hook before a page is written: every page the visitor sees counts once
# (an action's request writes none; its redirect's does).
sub willGenerateResponseInContext {
    my $session = $Vantle::VLApp->session or return undef;
    $session->setObject_forKey_(seen() + 1, 'seen');
    return undef;
}

'Reading';
