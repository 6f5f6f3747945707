// NSArchiver and NSUnarchiver: a sequential archive of C values and object graphs in an
// NSData (no keys: values are read back in the order they were written, each with the type
// it was written with).
//
//   id data = ns::archive(root);            // +[NSArchiver archivedDataWithRootObject:]
//   id copy = ns::unarchive(data);          // +[NSUnarchiver unarchiveObjectWithData:]
//
//   id m = ns::mutableData();
//   ns::Ref a = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSArchiver_class()), ORT_SEL("alloc")),
//                                       ORT_SEL("initForWritingWithMutableData:"), m));
//   ns::encodeValue(a.get(), 42); ns::encodeObject(a.get(), obj);     // appended to m
//   ns::Ref u = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSUnarchiver_class()), ORT_SEL("alloc")),
//                                       ORT_SEL("initForReadingWithData:"), m));
//   int n = ns::decodeValue<int>(u.get()); id back = ns::decodeObject(u.get());
//
// What is kept: every value's type encoding, so reading a value with another type raises;
// each object once, later mentions referring back to it (a shared object comes back shared);
// each class by name with its version (versionForClassName: answers the archived version,
// NSNotFound for a class not in the archive). Objects are written with encodeWithCoder: and
// made again with [[cls alloc] initWithCoder:], whose answer is the object that readers get.
// Types: c C s S i I l L q Q f d (little-endian, full width), * (a C string or NULL), :
// (a selector), # (a class), @ (an object), v, structures, arrays and unions of those.
// Pointers and bit fields cannot be archived (NSInvalidArgumentException). An object that
// contains itself cannot be read back (NSInconsistentArchiveException).
//
// Reading never trusts the archive: a wrong magic, a value past the end, a type other than
// the one asked for, an unknown class or one that cannot initWithCoder:, a reference to an
// object not yet read, or objects nested deeper than 512 raise
// NSInconsistentArchiveException ("archive: ..."); nothing is read past the data's end.
//
// Selectors: NSArchiver +archivedDataWithRootObject:, +archiveRootObject:toFile:,
// -initForWritingWithMutableData:, -archiverData, -encodeRootObject:;
// NSUnarchiver +unarchiveObjectWithData:, +unarchiveObjectWithFile: (nil when the file
// cannot be read), -initForReadingWithData:, -isAtEnd; and the NSCoder primitives.
#pragma once

#include "foundation/NSCoder.h"

extern "C" {
Class NSArchiver_class(void);
Class NSUnarchiver_class(void);
extern id NSInconsistentArchiveException;
}

namespace ns {

// The archive of a root object (autoreleased NSData).
id archive(id root);
// The root object of an archive (autoreleased); raises NSInconsistentArchiveException.
id unarchive(id data);

}  // namespace ns
