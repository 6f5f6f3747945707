// Helpers shared by the conversions, the tie methods and the Perl functions of the bridge.
#pragma once

#include <tcl.h>

#include <cstddef>

#include "foundation/NSObject.h"
#include "ostrel/QFTcl.h"
#include "quillet/convert.h"
#include "quillet/perl.h"
#include "runtime/exceptions.h"
#include "runtime/runtime.h"

namespace quillet::convert {

// Object tests made by the runtime, not sent: NSObject answers isKindOfClass: and
// respondsToSelector:, Object isKindOf: and respondsTo:; these work under both roots.
using ort::isKindOf;
inline bool respondsTo(id object, SEL sel) { return object && class_respondsToSelector(object->isa, sel); }

// What the object-to-Perl conversion asks of every object's class: which of Foundation's
// classes it is a kind of, and whether it answers perlObject. Remembered per class together
// with the method lists of the class and its superclasses, so that methods added later (a
// category) are seen.
enum class Kind : unsigned char { Other, String, Array, Dictionary, Number };
struct ClassFacts {
    Kind kind;
    bool perlObject;
};
ClassFacts factsOf(id object) noexcept;  // object not nil
void forgetClassFacts() noexcept;

using ostrel::DString;

// Appends the text of a raise: "name: reason" for a Foundation exception, the runtime's own
// text, or the code.
void appendRaised(const NXHandler &raised, Tcl_DString *error) noexcept;

// Appends the text of whatever a catch (...) caught (call inside the handler).
void appendCurrentException(Tcl_DString *error) noexcept;

// Strings cross into C and into objects no longer than INT_MAX bytes: the platform's lengths
// and counts are ints, and a longer text would only be copied at length before it failed.
// Answers false with the refusal appended to error for a longer one.
bool stringFits(STRLEN length, Tcl_DString *error) noexcept;

// Sets sv to a copy of the bytes; UTF-8 flagged when they are valid UTF-8 beyond ASCII.
void setString(pTHX_ SV *sv, const char *bytes, STRLEN length);

// The option bytes this layer reads (defaults when the control unit is not linked in).
bool autoConvert();
bool perlifyFoundation();
bool hashPerlify();
bool ivarSetReleaseRetain();

}  // namespace quillet::convert
