# An action that hands a value to the next page through the page's hash.
package Faults::Open;
use strict;
use warnings;

sub open {
    my $page = $Vantle::VLApp->pageWithName_('Detail');
    $page->{taskId} = 42;
    $page->{kind} = ref $page;
    return $page;
}

'Faults::Open';
