# An application whose pages each hold one fault a Perl web author could meet: pages that must
# keep serving, and pages that must fail alone (a 500 for that request, the reason in the log).
package Faults;
use strict;
use warnings;

our @SESSION = qw(user);

# Rows kept across requests: with the session's user as Perl data, and as the handle a send
# answers.
our @ROWS;
our @HANDLE_ROWS;

# The visitor's session value as Perl data (undef when unset).
sub sessionValue {
    my ($key) = @_;
    my $session = $Vantle::VLApp->session;
    return $session ? scalar Quillet::pl($session->objectForKey_($key)) : undef;
}

# A request's form value, or undef.
sub formValue {
    my ($name) = @_;
    my $value = $Vantle::VLApp->context->request->formValueForKey_($name);
    return $value ? "$value" : undef;
}

'Faults';
