# An application whose files keep values in file-level lexicals that their subs read, as a
# Perl author writes a file run with `do FILE`.
package Lexicals;
use strict;
use warnings;

my $greeting = 'hello from the application';
my %calls;

sub greeting { return $greeting }
sub calls    { return ++$calls{greeting} }

# Top-level code runs at every evaluation of the file: a package variable counts them.
our $EVALUATIONS;
$EVALUATIONS++;

'Lexicals';
