# Objects whose overloaded "" or bool dies, as a binding's value and as an action's death;
# ?what=text or ?what=bool picks the binding that answers one.
package Faults::TextBomb;
use overload '""' => sub { die "no text for you\n" }, fallback => 1;
sub new { my $x = 1; return bless \$x, shift }

package Faults::BoolBomb;
use overload 'bool' => sub { die "no truth for you\n" }, '""' => sub { 'a bool bomb' }, fallback => 1;
sub new { my $x = 1; return bless \$x, shift }

package Faults::Overload;
use strict;
use warnings;

sub what { return Faults::formValue('what') // '' }
sub shown { return $_[0]->what eq 'text' ? Faults::TextBomb->new : 'plain' }
sub flag { return $_[0]->what eq 'bool' ? Faults::BoolBomb->new : 0 }

sub explode { die Faults::TextBomb->new }
sub explodeBool { die Faults::BoolBomb->new }

'Faults::Overload';
