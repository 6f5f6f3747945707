// Perl's rules for splice's offset and length, shared by the tied arrays that implement SPLICE.
#pragma once

#include "quillet/perl.h"

namespace quillet {

struct SpliceRange {
    IV start;      // where the removal begins, 0 to count
    IV length;     // how many go, at most count - start
    bool pastEnd;  // the offset lay past the end (Perl warns when a length was given)
};

// For an array of count elements: a negative offset counts from the end, an offset past the end
// is the end; a negative length leaves that many at the end, a missing one takes the rest.
// Answers false when the offset lies before the start (Perl's "Modification of non-creatable
// array value attempted, subscript N").
inline bool spliceRange(IV count, IV offset, bool lengthGiven, IV length, SpliceRange *range) {
    if (offset < 0) offset += count;
    if (offset < 0) return false;
    if (!lengthGiven) length = count - offset;
    const IV room = count - offset;  // offset >= 0: no overflow
    if (length < 0) length = room > 0 && length > -room ? room + length : 0;
    range->pastEnd = offset > count;
    if (range->pastEnd) offset = count;
    range->start = offset;
    range->length = length < count - offset ? length : count - offset;
    return true;
}

}  // namespace quillet
