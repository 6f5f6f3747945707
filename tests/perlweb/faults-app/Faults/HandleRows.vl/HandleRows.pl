# Rows that hold the handles of session values.
package Faults::HandleRows;
use strict;
use warnings;

our @IVARS = qw(row);

sub rows { return \@Faults::HANDLE_ROWS }

'Faults::HandleRows';
