# A method called in list context whose many results are tied hashes: converting each runs Perl
# code that grows Perl's stack while the results are still on it.
package Faults::Deep;
sub TIEHASH { return bless {}, shift }
sub FETCH { my @grow = (1 .. 300); return scalar @grow }
sub FIRSTKEY { my @grow = (1 .. 300); return 'k' }
sub NEXTKEY { return undef }
sub EXISTS { return 1 }

package Faults::Many;
use strict;
use warnings;

sub many {
    return map { tie my %h, 'Faults::Deep'; \%h } 1 .. (Faults::formValue('n') // 2000);
}

sub count {
    my $self = shift;
    my $list = $self->{selfObject}->perlObject->invokeMethod_withArgs_classMethod_listContext_('many', [], 0, 1);
    return $list->count . ' ' . $list->lastObject->objectForKey_('k');
}

'Faults::Many';
