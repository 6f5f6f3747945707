// Typed streams: files of C values and object graphs, written and read item by item.
//
// A stream is opened on a file for reading or for writing. Each NXWriteType, NXWriteArray or
// object write is one item, tagged with its type encoding; reading asks for the same types in
// the same order, and an item of another type raises TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR. Values
// have fixed little-endian widths, so a file written on one host reads on another.
//
// Objects write themselves with -write:(NXTypedStream *) and read themselves back with
// -read:(NXTypedStream *), which is sent to a new instance (+allocFromZone: with the stream's
// zone when the class has it, else +allocWithZone:, else +alloc) and answers the object to
// use, normally self. Object answers both with self and stores nothing. An object is written
// once per stream; later writes of it, also from inside its own write: (a cycle), store a
// reference, so shared objects and cycles come back as they were. Class names and versions
// travel with the objects (NXTypedStreamClassVersion).
//
// NXWriteRootObject writes a graph in which NXWriteObjectReference writes an object only when
// some write: of the graph (or an earlier item) writes it with NXWriteObject, else nil. When a
// reference is met before the object is known to be written, the graph is written again in two
// passes (the first only finds the objects), so write: methods may run twice. Outside a root
// write NXWriteObjectReference raises TYPEDSTREAM_WRITE_REFERENCE_ERROR.
//
// Ownership. Objects answering -retain are retained by the stream while it is open (written
// ones so that their addresses stay theirs, read ones so that later references find them) and
// released at close; each object NXReadObject (or NXReadType "@") answers carries one more
// reference, which the caller owns. Objects without reference counts belong to the caller.
// A C string read ("*") is a new block from the stream's zone; the caller frees it. Inside a
// read: method the caller is that method: what it was given is its own from then on.
//
// Failures are raised through the exception frames with a code below and a text as data1:
// caller errors (bad mode, NULL arguments, writing to a reading stream), file inconsistencies
// (not a typed-stream file, truncated or corrupt data), class errors (a class the program lacks,
// an object without write: or read:), type descriptor errors (a type that cannot be stored, or
// an item of another type), write reference errors, internal errors (the file system refused a
// write). A failed top-level write or read is undone: the stream stays where it was before it,
// and what the read had made is let go (released, or sent -free when it has no reference
// count). Errors raised by an object's own write: or read: pass through unchanged.
//
// Writing goes to a file without a name beside the target, synced and renamed over the target
// by NXCloseTypedStream (the target's permission bits kept; a symbolic link is followed and the
// file it leads to replaced); a stream that fails or is never closed leaves the target as it
// was, and a writer killed before the close leaves no temporary file behind. Reading accepts
// regular files only: the header is checked first, then the file is read as far as it reached
// when it was opened.
#pragma once

#include "runtime/encoding.h"
#include "runtime/types.h"
#include "runtime/zone.h"

extern "C" {

typedef struct NXTypedStream NXTypedStream;

enum {
    NX_READONLY = 1,
    NX_WRITEONLY = 2,
};

enum {
    TYPEDSTREAM_ERROR_RBASE = 8000,
    TYPEDSTREAM_CALLER_ERROR = 8000,
    TYPEDSTREAM_FILE_INCONSISTENCY = 8001,
    TYPEDSTREAM_CLASS_ERROR = 8002,
    TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR = 8003,
    TYPEDSTREAM_WRITE_REFERENCE_ERROR = 8004,
    TYPEDSTREAM_INTERNAL_ERROR = 8005,
};

// A new stream on the file, or NULL when the file cannot be opened (for writing: when no
// temporary file can be made beside it). Raises for a mode other than the two, and for a file
// opened for reading that is not a typed-stream file.
NXTypedStream *NXOpenTypedStreamForFile(const char *path, int mode);
// Writes what is pending and renames the file into place (writing), then frees the stream,
// even when it raises.
void NXCloseTypedStream(NXTypedStream *stream);
// Writes what is pending to the temporary file; nothing for a reading stream.
void NXFlushTypedStream(NXTypedStream *stream);

void NXWriteType(NXTypedStream *stream, const char *type, const void *data);
void NXReadType(NXTypedStream *stream, const char *type, void *data);
// count elements of type; the item is the array type "[count type]".
void NXWriteArray(NXTypedStream *stream, const char *type, int count, const void *data);
void NXReadArray(NXTypedStream *stream, const char *type, int count, void *data);

void NXWriteRootObject(NXTypedStream *stream, id object);
void NXWriteObject(NXTypedStream *stream, id object);
void NXWriteObjectReference(NXTypedStream *stream, id object);
id NXReadObject(NXTypedStream *stream);

// The version of the named class as the stream records it: for reading, as written in the
// file (-1 while the stream has not met the class); for writing, the program's (-1 for no
// such class).
int NXTypedStreamClassVersion(NXTypedStream *stream, const char *className);
// The stream's format version.
int NXSystemVersion(NXTypedStream *stream);
// YES when a reading stream has no more items; NO for a writing stream.
BOOL NXEndOfTypedStream(NXTypedStream *stream);
// The bytes of a reading stream's file not read yet (0 for a writing stream): no item ahead
// holds more, so a reader can refuse a length read from the file before it allocates for it.
size_t NXTypedStreamBytesLeft(NXTypedStream *stream);

// The zone for what reading allocates (objects, C strings); NULL stands for the default zone.
// Only a live zone is accepted (see ort_zone_is_live): any other address raises a caller
// error, and so does reading through a zone destroyed after it was set.
void NXSetTypedStreamZone(NXTypedStream *stream, NXZone *zone);
NXZone *NXGetTypedStreamZone(NXTypedStream *stream);

}  // extern "C"

// A stream crosses method encodings as an untyped pointer.
template <>
struct ort::TypeEncoding<NXTypedStream *> {
    static constexpr const char *value = "^v";
    static constexpr bool aggregate = false;
};
