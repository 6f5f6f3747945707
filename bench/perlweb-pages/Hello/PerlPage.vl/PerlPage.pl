# The Perl side of the page benchmark: the same bindings as the compiled CompiledPage class.
package Hello::PerlPage;
use strict;
use warnings;

our @IVARS = qw(item);

sub greeting { return 'Hello from a page' }
sub items { return [qw(alpha beta gamma delta epsilon)] }

'Hello::PerlPage';
