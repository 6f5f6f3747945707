# Request-phase methods: with ?mode=string the page's will-generate method answers a string,
# which is no element.
package Notes::Hooks;
use strict;
use warnings;

sub mode {
    return $Vantle::VLApp->context->request->formValueForKey_('mode') || 'element';
}

sub willGenerateResponseInContext {
    my ($self, $response, $context) = @_;
    my $mode = $context->request->formValueForKey_('mode') || '';
    return $mode eq 'string' ? 'not an element' : undef;
}

'Notes::Hooks';
