# The list: a repetition with a conditional per book, a toggle and a details link per book, a
# form that adds a book, and a link to a page that dies.
package Reading::Main;
use strict;
use warnings;

# Keys the template sets (the field, the repetition's item and index) and the notice an
# action leaves for the next showing of this page.
our @IVARS = qw(newTitle book index notice);

sub seen { return Reading::seen() }
sub books { return Reading::books() }
sub hasBooks { return scalar @Reading::ORDER }

sub add {
    my $self = shift;
    my $title = $self->{newTitle} // '';
    Reading::add_book($title) if length $title;
    $self->{newTitle} = '';
    $self->{notice} = undef;
    return undef;
}

# The row is the book as this page showed it: its id finds the book itself, which another
# visitor may have deleted meanwhile.
sub toggle {
    my $self = shift;
    my $book = $Reading::BOOKS{ $self->{book}{id} };
    if (!$book) {
        $self->{notice} = "\"$self->{book}{title}\" is no longer on the list.";
        return undef;
    }
    $book->{read} = $book->{read} ? 0 : 1;
    $self->{notice} = undef;
    return undef;
}

sub details {
    my $self = shift;
    my $page = $Vantle::VLApp->pageWithName_('Book');
    $page->{bookId} = $self->{book}{id};
    return $page;
}

sub dies { return $Vantle::VLApp->pageWithName_('Dies') }

'Reading::Main';
