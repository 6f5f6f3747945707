# Conditions on values from Perl: Perl's truth ('', '0', undef and 0 false; '00', ' ', 'a' and
# '0.0' true), for a method's answer and for a hash row's entry.
package Faults::Truth;
use strict;
use warnings;

our @IVARS = qw(row);

sub empty { return '' }
sub zero { return '0' }
sub undefined { return undef }
sub number { return 0 }
sub noneLeft { my @left; return @left > 0 }
sub zeros { return '00' }
sub blank { return ' ' }
sub letter { return 'a' }
sub zeroPoint { return '0.0' }

sub rows { return [map { { v => $_ } } ('', '0', 0, '00', 'a')] }

'Faults::Truth';
