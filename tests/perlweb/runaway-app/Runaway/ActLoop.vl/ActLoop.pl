package Runaway::ActLoop;
use strict;
use warnings;

# An action that runs the request's action again.
sub go {
    $Vantle::VLApp->invokeActionInContext_($Vantle::VLApp->context);
    return;
}

'Runaway::ActLoop';
