# Session values kept in package data: read as Perl data they outlive the session; the handle a
# send answers goes stale when the session ends.
package Faults::Keep;
use strict;
use warnings;

our @IVARS = qw(row);

sub awake {
    my $user = Faults::formValue('user');
    $Vantle::VLApp->session->setObject_forKey_($user, 'user') if defined $user;
    return;
}

sub user { return Faults::sessionValue('user') // 'nobody' }
sub rows { return \@Faults::ROWS }

sub keep { push @Faults::ROWS, { by => Faults::sessionValue('user') }; return undef }
sub keepHandle { push @Faults::HANDLE_ROWS, { by => $Vantle::VLApp->session->objectForKey_('user') }; return undef }
sub quit { $Vantle::VLApp->session->terminate; return undef }

'Faults::Keep';
