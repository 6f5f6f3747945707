// Method encodings and the argument frame of a send.
//
// A method encoding is the return type, the frame size, then each argument's type and offset
// ("v40@0:8i16d24c32"). Each argument takes a slot of its size rounded up to 8 bytes; a
// structure or array takes an 8-byte slot that holds the address of a buffer with the value.
// Slots follow each other from 0 and a smaller type lies at the start of its slot, so an
// argument's offset is its slot's start. An offset "N" counts from the send's argument
// block; "+N" counts from the start of the argument frame record ("+16" is the first
// register word).
#pragma once

#include <stdint.h>
#include <tcl.h>

#include "runtime/types.h"

extern "C" {

// A method record: {selector, method encoding, implementation}, the runtime's own layout, so
// a method found in a class serves directly.
typedef struct ort_method QFMethodDesc;

// The argument frame of one send: eight words.
typedef struct QFMethodArgFrame {
    char *arg_block;          // the argument block: frame size + 16 zeroed bytes
    void *struct_return;      // the struct-return buffer, or NULL
    uintptr_t registers[6];   // an image of the block's first 48 bytes
} QFMethodArgFrame;

// One language's C type table (owned by the C type table unit).
typedef struct QFOstrelCTypeTable QFOstrelCTypeTable;

// The number of arguments a selector name takes: its colons. 0 for "@"; -1 when a character
// is not a letter, digit (never first), "_" or ":", or when a name with colons does not end
// in one.
int QFOstrel_ArgcForMName(const char *name) noexcept;

// Builds the method encoding for count per-argument encodings (encodings[0] the return
// type) and appends it to string; answers 0. On a void argument appends "arg type cannot be "
// with "void" or "oneway"; on an invalid argument or return type (for table, or by structure
// alone when table is NULL) empties the string and puts "illegal type for arg N" or
// "illegal return type" in it; answers 1.
int QFOstrel_GetMethodDescription(QFOstrelCTypeTable *table, int count, const char **encodings,
                                  Tcl_DString *string) noexcept;

// The full method encoding for a method or argument-list encoding, built once per text and
// kept for the life of the process; NULL (with a line on standard error) when it cannot be
// built. Not before QFOstrel_Init.
const char *QFMethod_SignatureForString(const char *types) noexcept;

// Appends QFMethod_SignatureForString of the record's encoding and answers 0; 1 on failure.
int QFMethod_SignatureForSignature(QFMethodDesc *method, Tcl_DString *string) noexcept;

// Number of arguments of the record's encoding, receiver and selector included.
int QFMethod_GetNumberOfArguments(QFMethodDesc *method) noexcept;

// The frame size written after the return type; 0 when there is none.
int QFMethod_GetSizeOfArguments(QFMethodDesc *method) noexcept;

// The address of the first argument (the receiver) in frame; *cursor is set to its encoding.
void *QFMethod_GetFirstArgument(QFMethodDesc *method, QFMethodArgFrame *frame, const char **cursor) noexcept;

// Moves *cursor to the next argument's encoding and answers its address in frame; NULL at
// the end, leaving *cursor as it was.
void *QFMethod_GetNextArgument(QFMethodArgFrame *frame, const char **cursor) noexcept;

}  // extern "C"
