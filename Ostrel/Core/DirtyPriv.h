// Private declarations shared by the core's units. Not installed, not for the bridge.
#pragma once

#include <tcl.h>

#include "ostrel/QFCType.h"
#include "ostrel/QFOstrel.h"

extern "C" {

// Parts of the one-time initialisation, in the order QFOstrel_Init runs them.
void *QFOstrel_CTypeInit(void *any);     // the C type alias table
void *QFOstrel_ProtocolInit(void *any);  // the protocol table

// Tables made by the initialisers above (NULL before).
extern Tcl_HashTable *QFOstrelPriv_CTypeAliases;
extern Tcl_HashTable *QFOstrelPriv_ProtocolTable;

}  // extern "C"

namespace ostrel {

// Whether an option byte is on; before QFOstrel_ControlInit the bytes' defaults answer.
bool option(int index);

// The canonical encoding filed in the C type alias table for a type, or the type itself.
const char *canonicalEncoding(const char *type);

// Changes whenever a C type or an alias is filed anywhere, so that a remembered answer of
// QFOstrel__CTypeTFind (found or not) is known to be still the answer.
extern unsigned ctypeGeneration;

// QFOstrel_I2C (toC) or QFOstrel_C2I with the entry already looked up (nullptr when the table
// files none) and the encoding's qualifier flags already in flags. table must not be NULL.
int convertWithEntry(bool toC, void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
                     void *location, char byte, const char *encoding, QFOstrelCType *entry, int flags);

// Raises the unrecognised-selector text as a Foundation exception (installed by the
// Foundation unit; NULL without Foundation). Does not return.
extern void (*raiseDoesNotRecognizeException)(const char *text);

}  // namespace ostrel

namespace ostrel::typespec {

// Sizes are held at this bound (INT_MAX rounded down to 8) so that rounding one up to any
// alignment still fits an int.
constexpr long long kSizeLimit = 0x7ffffff8;

// What one pass over a type found. Skipping, sizing, aligning and validity all come from this
// single pass, so they can never disagree about where a type ends.
struct TypeInfo {
    const char *end;  // first character after the type; never past the terminating NUL
    long long size;   // bytes, C layout, at most kSizeLimit
    long long align;  // bytes, at least 1
    bool valid;       // the validity rules of QFTypeSpec_IsValidCType
    bool complete;    // closers and closing quotes all present, nesting within bounds
};

// Which illegal characters the pass reports through the error log.
enum : unsigned {
    kReportSkip = 1,  // "Ostrel: (skip) illegal type: %c\n", wherever met
    kReportSize = 2,  // "Ostrel: (size) illegal type: %c\n", where a size is needed
};

// One complete type at text, its qualifier run included.
TypeInfo walkType(const char *text, unsigned report);

// From a double quote to after the next one, or to the NUL when there is none.
const char *skipQuoted(const char *text);
const char *skipDigits(const char *text);
// value rounded up to a multiple of align (align below 1 counts as 1), at most kSizeLimit.
long long roundUp(long long value, long long align);
inline long long clampSize(long long value) { return value > kSizeLimit ? kSizeLimit : value; }

}  // namespace ostrel::typespec
