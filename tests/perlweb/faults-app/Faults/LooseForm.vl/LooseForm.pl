# No @IVARS: the keys the template sets (a field, a repetition's item and index), a key the
# page sets in awake and one that only its action sets are read as they should be.
package Faults::LooseForm;
sub awake { $_[0]{saved} //= 'nothing yet'; return }
sub items { return ['x', 'y'] }
sub save { my $self = shift; $self->{saved} = "saved $self->{name}"; $self->{notice} = 'thanks'; return undef }
'Faults::LooseForm';
