# Blessed objects in key paths: a key of a Perl object is its method of that name, else its hash
# entry; an action on one changes that very object.
package Faults::Task;
sub new { my ($class, %fields) = @_; return bless {%fields}, $class }
sub title { return "Task $_[0]{name}" }
sub state { return $_[0]{done} ? 'done' : 'open' }
sub finish { $_[0]{done} = 1; return undef }

package Faults::Tasks;
use strict;
use warnings;

our @IVARS = qw(task);
our @TASKS = (Faults::Task->new(name => 'write'), bless({ title => 'a plain note', state => 'kept' }, 'Faults::Note'));

sub tasks { return \@TASKS }

'Faults::Tasks';
