# One book, found by the id the list's action handed over.
package Reading::Book;
use strict;
use warnings;

our @IVARS = qw(bookId);

sub book { my $self = shift; return $Reading::BOOKS{ $self->{bookId} // '' } }
sub known { return $_[0]->book ? 1 : 0 }
sub title { my $book = $_[0]->book; return $book ? $book->{title} : 'No such book' }
sub isRead { my $book = $_[0]->book; return $book && $book->{read} ? 1 : 0 }

sub remove {
    my $self = shift;
    Reading::delete_book($self->{bookId});
    return $Vantle::VLApp->pageWithName_('Main');
}

sub back { return $Vantle::VLApp->pageWithName_('Main') }

'Reading::Book';
