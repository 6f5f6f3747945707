# A small application whose pages are Perl packages: notes added through a form.
package Notes;
use strict;
use warnings;

# The visitor's name: a declared key of every page.
our @SESSION = qw(user);
our @NOTES;

'Notes';
