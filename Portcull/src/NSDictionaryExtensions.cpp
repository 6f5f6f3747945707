// Category DirectAccess of NSDictionary: arrayForKey:, which also takes a text holding a
// property-list array.
#include "LenientArray.h"
#include "Objects.h"
#include "Registration.h"

namespace portcull {

// For a text "(a, b)" the description is the text itself and parses to an array of two; a text
// that parses to a dictionary gives nil.
id lenientArray(id value, bool *raised) {
    if (raised) *raised = false;
    if (!value) return nil;
    if (isArray(value)) return value;
    id parsed = nil;
    NX_DURING
        id text = ort::send<id>(value, ORT_SEL("description"));
        parsed = ort::send<id>(text, ORT_SEL("propertyList"));
    NX_HANDLER
        (void)NXLocalHandler;
        // An exception while parsing ends here and reads as "no array"; a caller that must tell
        // the two apart passes raised.
        parsed = nil;
        if (raised) *raised = true;
    NX_ENDHANDLER
    return isArray(parsed) ? parsed : nil;
}

namespace {

// Passes no raised, so a missing key and an unreadable text both come back as nil.
id arrayForKey(id self, SEL, id key) {
    return lenientArray(ort::send<id>(self, ORT_SEL("objectForKey:"), key));
}

}  // namespace

void registerDictionaryExtensions() {
    ort::CategoryBuilder("DirectAccess", NSDictionary_class()).method("arrayForKey:", arrayForKey).build();
}

}  // namespace portcull
