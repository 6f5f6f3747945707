// Private declarations shared by the core's units. Not installed, not for the bridge.
#pragma once

#include <tcl.h>

#include "ostrel/QFCType.h"
#include "ostrel/QFOstrel.h"
#include "runtime/typewalk.h"

extern "C" {

// Parts of the one-time initialisation, in the order QFOstrel_Init runs them.
void *QFOstrel_CTypeInit(void *any) noexcept;     // the C type alias table
void *QFOstrel_ProtocolInit(void *any) noexcept;  // the protocol table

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

// The runtime's walk over encodings is the only parser of types; the core reports illegal
// characters through its error log as it walks.
using ort::TypeInfo;
constexpr long long kSizeLimit = ort::kTypeSizeLimit;

// Which illegal characters the pass reports through the error log.
enum : unsigned {
    kReportSkip = 1,  // "Ostrel: (skip) illegal type: %c\n", wherever met
    kReportSize = 2,  // "Ostrel: (size) illegal type: %c\n", where a size is needed
};

// One complete type at text, its qualifier run included.
TypeInfo walkType(const char *text, unsigned report);
// The bytes an argument of this type takes in a frame, its size problems reported.
long long argumentSlot(const char *type);

// From a double quote to after the next one, or to the NUL when there is none.
inline const char *skipQuoted(const char *text) { return ort::skipQuotedName(text); }
inline const char *skipDigits(const char *text) { return ort::skipDigits(text); }
// value rounded up to a multiple of align (align below 1 counts as 1), at most kSizeLimit.
inline long long roundUp(long long value, long long align) { return ort::roundUpTo(value, align); }
inline long long clampSize(long long value) { return ort::clampTypeSize(value); }

}  // namespace ostrel::typespec

namespace ostrel {

// Inside a catch block of an exported entry: appends the text of the exception being handled
// to error (when there is one) and answers 1, the entries' failure answer.
int failedWithException(Tcl_DString *error) noexcept;

}  // namespace ostrel
