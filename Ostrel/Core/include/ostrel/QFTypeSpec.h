// Type encodings: the runtime's text form of a C type ("i", "@", "^{_objc_class}", "{?=ii}").
// These routines are the only place that parses such texts: they skip, validate, size, align
// and compare them. Sizes and alignments are those of C on this host (LP64): a buffer laid out
// with them is exactly what compiled code reads and writes.
//
// Every text is NUL-terminated and no routine reads past that NUL, whatever the text holds:
// a missing "]", "}", ")" or closing quote ends the scan at the end of the text, and the text
// is then not a valid type. Results that would exceed INT_MAX are held at a little below it,
// and a type whose size would is not a valid type either: no buffer may be sized by it.
#pragma once

#include <tcl.h>

#include "runtime/types.h"

extern "C" {

// Qualifier flags, one bit each (N is n|o).
enum {
    QFTypeSpec_Const = 0x01,   // r
    QFTypeSpec_In = 0x02,      // n
    QFTypeSpec_Out = 0x04,     // o
    QFTypeSpec_InOut = 0x06,   // N
    QFTypeSpec_Bycopy = 0x08,  // O
    QFTypeSpec_Byref = 0x10,   // R
};

// The first character after the qualifier run (r n o N O R, and V when the character after
// it is neither the end, a digit nor a double quote: otherwise V is the type oneway void).
const char *QFTypeSpec_SkipTypeQualifiers(const char *type) noexcept;

// The OR of the flags of the leading qualifier characters; V ends the run.
int QFTypeSpec_GetTypeQualifiers(const char *type) noexcept;

// Rewrites the qualifier run in place into the order r, N|n|o, O|R directly in front of the
// type character, dropping the qualifiers that mean nothing for the type. Answers the first
// rewritten letter (the type character when none is left); characters before it are
// unchanged. A text without a run is answered unchanged.
char *QFTypeSpec_FixTypeQualifiers(char *type) noexcept;

// How an argument of this type is passed: 0 for void, else in (2), out (4) or in-out (6),
// ORed with the const, bycopy and byref flags. Only pointers are out or in-out. Warns on
// standard error about "const out".
int QFTypeSpec_GetArgInOutType(const char *type) noexcept;

// Appends the qualifier letters for flags (O, R, r, then N, n or o). Answers the string.
Tcl_DString *QFTypeSpec_Qualifiers(Tcl_DString *string, int flags) noexcept;

// The position after a leading double-quoted member name, or the text itself without one.
const char *QFTypeSpec_SkipStructElementName(const char *type) noexcept;

// The position after one complete type. Illegal type characters are reported through the
// error log and passed one at a time; the end of the text is never passed.
const char *QFTypeSpec_SkipTypeSpec(const char *type) noexcept;

// 1 when the text starts with a valid, complete type: no "?" except as a pointee, no illegal
// characters in structure members, arrays and structures closed, a size that fits an int (for
// a pointer: its pointee's too).
char QFTypeSpec_IsValidCType(const char *type) noexcept;

// The position after an offset: an optional "+" or "++", an optional "-", decimal digits.
const char *QFTypeSpec_SkipOffset(const char *text) noexcept;

// The position after one argument of a method encoding: its type and its offset.
const char *QFTypeSpec_SkipArgument(const char *text) noexcept;

int QFTypeSpec_AlignOfType(const char *type) noexcept;
// Illegal type characters and the end of the text are reported and count as 8 bytes.
int QFTypeSpec_SizeOfType(const char *type) noexcept;
// The size rounded up to the alignment.
int QFTypeSpec_AlignedSizeOfType(const char *type) noexcept;
// The size rounded up to a whole number of machine words (8 bytes).
int QFTypeSpec_WordSizeOfType(const char *type) noexcept;

// The runtime's selector for the name, registering it when new. NULL for NULL.
SEL QFTypeSpec_Str2SEL(const char *name) noexcept;

// 1 when both texts describe the same type loosely: offsets and qualifiers are ignored, an
// object type with a class name equals one without, structure tags that differ from their
// first character on are ignored, and a text that is a leading part of the other is equal.
char QFTypeSpec_EqTypes(const char *type1, const char *type2) noexcept;

// 1 when both texts are pointers ("^...") and either points to void or the pointees are
// loosely equal.
char QFTypeSpec_CompatiblePtrTypes(const char *type1, const char *type2) noexcept;

// Copies type into buffer (at least strlen(type) + 1 bytes) without its double quotes and
// what stands between them. Answers 1 when the text held a double quote.
char QFTypeSpec_StripCTypeQuote(const char *type, char *buffer) noexcept;

}  // extern "C"
