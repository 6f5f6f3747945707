package Runaway::HookLoop;
use strict;
use warnings;

sub willGenerateResponseInContext {
    my ($self, $response, $context) = @_;
    $Vantle::VLApp->generateResponseInContext_($context);
    return undef;
}

'Runaway::HookLoop';
