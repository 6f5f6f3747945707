# A list of n rows (the request's n, 1 to 100,000, default 10), each a hash with an id and a
# title beyond ASCII, and a link per row: the page whose rows are kept for its actions. The
# lists are made once per n, so that the page is measured and not the making of its data.
package Hello::Rows;
use strict;
use warnings;
use utf8;

our @IVARS = qw(row picked);
our %LISTS;

sub awake {
    my $self = shift;
    my $n = $Vantle::VLApp->context->request->formValueForKey_('n') // '';
    $self->{count} = $n =~ /\A[1-9][0-9]{0,5}\z/ && $n <= 100_000 ? $n : 10;
    return;
}

sub count { return $_[0]{count} }
sub rows { return $LISTS{ $_[0]{count} } //= [ map { { id => $_, title => "Les Misérables ✓ $_" } } 1 .. $_[0]{count} ] }
sub pick { my $self = shift; $self->{picked} = $self->{row}{id}; return undef }

'Hello::Rows';
