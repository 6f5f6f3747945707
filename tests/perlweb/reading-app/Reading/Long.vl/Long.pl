# A long list with a link per row, for the bound on the rows a session keeps with its pages.
package Reading::Long;
use strict;
use warnings;

our @IVARS = qw(row picked);

sub rows { return [ 1 .. 60000 ] }
sub pick { my $self = shift; $self->{picked} = $self->{row}; return undef }

'Reading::Long';
