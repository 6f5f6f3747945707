// NSData and NSMutableData: owned, borrowed or mapped byte buffers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/NSData.h"
#include "foundation/NSException.h"
#include "internal.h"

namespace nsi {
namespace {

// Keeps one byte buffer per object, either from malloc or from mmap, and records which so that it
// is given back the right way. Most creation paths copy into a malloc buffer through setBytes, and
// the mutators call reserve before they touch the bytes. Owned is zero because the initialisers
// expect zero-filled new objects: they may release the old buffer first, and a zeroed object
// counts as empty owned data. Methods call one another as plain functions with a null selector, so
// a subclass override is not consulted on those inner calls.
enum Storage { Owned = 0, Mapped = 1 };

// The object is the sole owner of bytes and gives them back in release. Only the first length
// bytes are content; the rest up to capacity is uninitialised or left over.
struct DataObj : NSObjectBase {
    unsigned char *bytes;
    NSUInteger length;
    // Zero for mapped data, and at least length for an owned buffer.
    NSUInteger capacity;  // owned buffers
    // The size handed to mmap, which munmap needs again; zero unless storage is Mapped.
    NSUInteger mapLength;
    int storage;
};

// Gives back the buffer and leaves valid empty data, so a second call does nothing harmful: free
// accepts null, and mapLength is then zero.
void release(DataObj *d) {
    if (d->storage == Mapped) {
        if (d->mapLength) munmap(d->bytes, d->mapLength);
    } else {
        std::free(d->bytes);
    }
    d->bytes = nullptr;
    d->length = d->capacity = d->mapLength = 0;
    d->storage = Owned;
}

// Makes the buffer owned, non-null and at least need bytes long, keeping the content. Capacity
// doubles from 16, so a need of 100 on empty data gives 16, 32, 64, 128. Pointers into the old
// buffer are invalid after a reallocation.
void reserve(DataObj *d, NSUInteger need) {
    // The test for bytes makes a need of 0 on empty data still allocate, so callers get a real
    // pointer.
    if (d->storage == Owned && need <= d->capacity && d->bytes) return;
    NSUInteger cap = d->capacity ? d->capacity : 16;
    while (cap < need) cap *= 2;
    auto *bytes = static_cast<unsigned char *>(std::malloc(cap));
    // Raised before the old buffer is touched, so the data is unchanged when memory runs out.
    if (!bytes) raiseName(NSMallocException, "cannot allocate %lu bytes", cap);
    if (d->length) std::memcpy(bytes, d->bytes, d->length);
    // Saved because release sets the length to zero.
    NSUInteger length = d->length;
    release(d);
    d->bytes = bytes;
    d->length = length;
    d->capacity = cap;
}

// Frees the old buffer before copying, so bytes must not point into this object's own data;
// setData takes a copy first for that reason.
void setBytes(DataObj *d, const void *bytes, NSUInteger length) {
    release(d);
    reserve(d, length);
    if (length) std::memcpy(d->bytes, bytes, length);
    d->length = length;
}

// Reads a whole file (regular files and streams alike); false when it cannot be read.
bool readFile(const char *path, std::string &out) {
    // On success the content is appended to out, which is not cleared first. After a read error
    // out may hold part of the file.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    // The size is only a hint that saves reallocations. The loop reads until end of file, so
    // streams and files that grow meanwhile also work.
    if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data arrived; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Maps a regular file read-only; an empty file gives empty data.
bool mapFile(const char *path, DataObj *d) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // The old content goes before mapping, so a failed mmap leaves empty data.
    release(d);
    // mmap refuses a length of zero, so an empty file stays as empty owned data.
    if (st.st_size > 0) {
        // The pages are read-only, and writing through the bytes pointer would crash the process.
        void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return false;
        }
        d->bytes = static_cast<unsigned char *>(p);
        d->length = d->mapLength = static_cast<NSUInteger>(st.st_size);
        d->storage = Mapped;
    }
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    return true;
}

const char *pathOf(id path, const char *method) {
    if (!ns::isString(path)) raiseName(NSInvalidArgumentException, "%s: path is not a string", method);
    return ns::cstr(path);
}

DataObj *checkData(id obj, const char *method) {
    if (!ns::isKindOf(obj, NSDataC)) raiseName(NSInvalidArgumentException, "%s: argument is not data", method);
    return as<DataObj>(obj);
}

void checkRange(DataObj *d, NSRange r, const char *method) {
    // Subtracts instead of adding location and length, since the sum could wrap. With 10 bytes,
    // {4, 6} passes, {4, 7} raises because 7 > 6, and {10, 0} is a legal empty range.
    if (r.location > d->length || r.length > d->length - r.location)
        raiseName(NSRangeException, "%s: range {%lu, %lu} beyond data length %lu", method, r.location, r.length,
                  d->length);
}

// A length that is negative as a signed number (a caller's -1) is refused before anything is
// read or written with it.
void checkLength(NSUInteger length, const char *method) {
    // The cast back to long makes the message show the number the caller meant, such as -1.
    if (length > static_cast<NSUInteger>(LONG_MAX))
        raiseName(NSInvalidArgumentException, "%s given a negative length (%ld)", method, static_cast<long>(length));
}

// --- creation
id init(DataObj *self, SEL) { return asId(self); }
id initWithBytes(DataObj *self, SEL, const void *bytes, NSUInteger length) {
    // NULL is accepted only together with a length of zero.
    if (!bytes && length) raiseName(NSInvalidArgumentException, "initWithBytes:length: NULL bytes");
    setBytes(self, bytes, length);
    return asId(self);
}
// Takes ownership, so the buffer must come from malloc and the caller must not free it. Capacity
// equals length, so the first append to mutable data moves to a new buffer.
id initWithBytesNoCopy(DataObj *self, SEL, void *bytes, NSUInteger length) {
    release(self);
    self->bytes = static_cast<unsigned char *>(bytes);  // freed with free() by dealloc
    self->length = self->capacity = length;
    return asId(self);
}
id initWithData(DataObj *self, SEL, id other) {
    // Nil is accepted and gives empty data.
    if (!other) return asId(self);
    DataObj *o = checkData(other, "initWithData:");
    setBytes(self, o->bytes, o->length);
    return asId(self);
}
id initWithContentsOfFile(DataObj *self, SEL, id path) {
    std::string contents;
    if (!readFile(pathOf(path, "initWithContentsOfFile:"), contents)) {
        // An initialiser that fails consumes the receiver: it is released here, and the caller
        // gets nil.
        ns::release(asId(self));
        return nil;
    }
    setBytes(self, contents.data(), contents.size());
    return asId(self);
}
id initWithContentsOfMappedFile(DataObj *self, SEL, id path) {
    // The test is for the exact class, so any subclass reads the file into its own buffer.
    if (self->isa != NSDataC) return initWithContentsOfFile(self, nullptr, path);  // mutable data owns its bytes
    if (!mapFile(pathOf(path, "initWithContentsOfMappedFile:"), self)) {
        ns::release(asId(self));
        return nil;
    }
    return asId(self);
}
// Sets aside room only; the length does not change.
id initWithCapacity(DataObj *self, SEL, NSUInteger capacity) {
    reserve(self, capacity);
    return asId(self);
}
id initWithLength(DataObj *self, SEL, NSUInteger length) {
    reserve(self, length);
    // malloc does not clear memory, so the zeros must be written. The pointer is valid even for
    // length 0, because reserve always leaves a buffer.
    std::memset(self->bytes, 0, length);
    self->length = length;
    return asId(self);
}

id alloc(id cls) { return ort::send<id>(cls, ORT_SEL("alloc")); }
id data_(id cls, SEL) { return ns::autorelease(init(as<DataObj>(alloc(cls)), nullptr)); }
// The length is checked before alloc, so a refused call leaves no object behind.
id dataWithBytes_(id cls, SEL, const void *b, NSUInteger n) {
    checkLength(n, "dataWithBytes:length:");
    return ns::autorelease(initWithBytes(as<DataObj>(alloc(cls)), nullptr, b, n));
}
id dataWithBytesNoCopy_(id cls, SEL, void *b, NSUInteger n) {
    checkLength(n, "dataWithBytesNoCopy:length:");
    return ns::autorelease(initWithBytesNoCopy(as<DataObj>(alloc(cls)), nullptr, b, n));
}
id dataWithData_(id cls, SEL, id other) { return ns::autorelease(initWithData(as<DataObj>(alloc(cls)), nullptr, other)); }
id dataWithContentsOfFile_(id cls, SEL, id path) {
    return ns::autorelease(initWithContentsOfFile(as<DataObj>(alloc(cls)), nullptr, path));
}
id dataWithContentsOfMappedFile_(id cls, SEL, id path) {
    return ns::autorelease(initWithContentsOfMappedFile(as<DataObj>(alloc(cls)), nullptr, path));
}
id dataWithCapacity_(id cls, SEL, NSUInteger n) { return ns::autorelease(initWithCapacity(as<DataObj>(alloc(cls)), nullptr, n)); }
id dataWithLength_(id cls, SEL, NSUInteger n) { return ns::autorelease(initWithLength(as<DataObj>(alloc(cls)), nullptr, n)); }

void dealloc(DataObj *self, SEL) {
    release(self);
    ns::superDealloc(asId(self), NSDataC);
}

// --- reading
const void *bytes(DataObj *self, SEL) { return self->bytes; }
NSUInteger length(DataObj *self, SEL) { return self->length; }
void getBytesLength(DataObj *self, SEL, void *buffer, NSUInteger n) {
    checkLength(n, "getBytes:length:");
    // Copies the smaller of n and the data length: asking for 10 bytes of 4 copies 4 and leaves
    // the rest of the buffer alone.
    if (buffer && self->length) std::memcpy(buffer, self->bytes, n < self->length ? n : self->length);
}
// Copies the whole content, so the buffer must have room for the full length.
void getBytes(DataObj *self, SEL, void *buffer) { getBytesLength(self, nullptr, buffer, self->length); }
void getBytesRange(DataObj *self, SEL, void *buffer, NSRange r) {
    checkRange(self, r, "getBytes:range:");
    if (buffer && r.length) std::memcpy(buffer, self->bytes + r.location, r.length);
}
// The result is a plain NSData with its own copy, even when the receiver is mutable, so later
// changes to the receiver do not show in it.
id subdataWithRange(DataObj *self, SEL, NSRange r) {
    checkRange(self, r, "subdataWithRange:");
    return dataWithBytes_(asId(NSDataC), nullptr, self->bytes + r.location, r.length);
}
// Mutable and immutable data with the same bytes are equal. The length test comes first, and for
// length 0 memcmp is skipped because the pointers may be null.
BOOL isEqualToData(DataObj *self, SEL, id other) {
    if (asId(self) == other) return YES;
    if (!ns::isKindOf(other, NSDataC)) return NO;
    DataObj *o = as<DataObj>(other);
    return o->length == self->length && (self->length == 0 || std::memcmp(o->bytes, self->bytes, self->length) == 0)
               ? YES
               : NO;
}
// Mixes at most the first 80 bytes and then the length. Equal data hash alike, while data of one
// length that differ only after byte 80 collide. The hash of mutable data changes with its
// content, so do not change it while it is a key.
NSUInteger hash(DataObj *self, SEL) {
    uint64_t h = 1469598103934665603ULL;
    NSUInteger n = self->length < 80 ? self->length : 80;
    for (NSUInteger i = 0; i < n; i++) h = (h ^ self->bytes[i]) * 1099511628211ULL;
    return static_cast<NSUInteger>(h ^ self->length);
}
id description(DataObj *self, SEL) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "<";
    for (NSUInteger i = 0; i < self->length; i++) {
        // A space goes before every fourth byte except the first, so bytes 1 to 5 print as
        // <01020304 05>.
        if (i && i % 4 == 0) out.push_back(' ');
        out.push_back(hex[self->bytes[i] >> 4]);
        out.push_back(hex[self->bytes[i] & 15]);
    }
    out.push_back('>');
    return ns::str(out);
}
id copyWithZone(DataObj *self, SEL, NSZone *) {
    // A plain NSData does not change, so sharing it serves as a copy. Any subclass, mutable data
    // included, is copied into a new NSData.
    if (self->isa == NSDataC) return ns::retain(asId(self));
    return initWithData(as<DataObj>(allocate(NSDataC)), nullptr, asId(self));
}
id mutableCopyWithZone(DataObj *self, SEL, NSZone *) {
    return initWithData(as<DataObj>(allocate(NSMutableDataC)), nullptr, asId(self));
}

// Writes the bytes; atomically through a temporary file in the same directory and a rename.
bool writeBytes(const char *path, const unsigned char *bytes, NSUInteger length, bool atomically) {
    std::string target = path;
    // The temporary file sits beside the target so that rename stays within one file system.
    // Readers then see the old file or the complete new one. A direct write truncates the target
    // at once, and a failure leaves it partly written.
    std::string temp = atomically ? target + ".tmpXXXXXX" : target;
    // mkstemp replaces the X characters in temp itself, so temp holds the real name afterwards.
    int fd = atomically ? mkstemp(temp.data()) : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // mkstemp creates the file for its owner alone; this opens it for reading by others.
    if (atomically) fchmod(fd, 0644);
    NSUInteger done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            if (atomically) unlink(temp.c_str());
            return false;
        }
        // write may take fewer bytes than asked: after 4 of 10, the next call starts at offset 4
        // with 6 left.
        done += static_cast<NSUInteger>(n);
    }
    // close is checked too, because some file systems report a failed write only then. The rename
    // comes last, once all bytes have been accepted.
    if (close(fd) != 0 || (atomically && rename(temp.c_str(), target.c_str()) != 0)) {
        if (atomically) unlink(temp.c_str());
        return false;
    }
    return true;
}
BOOL writeToFile(DataObj *self, SEL, id path, BOOL atomically) {
    return writeBytes(pathOf(path, "writeToFile:atomically:"), self->bytes, self->length, atomically) ? YES : NO;
}

// --- NSMutableData
void *mutableBytes(DataObj *self, SEL) {
    reserve(self, self->length);
    return self->bytes;
}
void setLength(DataObj *self, SEL, NSUInteger n) {
    reserve(self, n);
    // Shrinking keeps the buffer and its old bytes, so growth must clear them: going from 10 to 4
    // to 8 zeroes bytes 4 to 7.
    if (n > self->length) std::memset(self->bytes + self->length, 0, n - self->length);
    self->length = n;
}
void increaseLengthBy(DataObj *self, SEL, NSUInteger n) { setLength(self, nullptr, self->length + n); }
void appendBytes(DataObj *self, SEL, const void *bytes, NSUInteger n) {
    checkLength(n, "appendBytes:length:");
    if (!n) return;
    if (!bytes) raiseName(NSInvalidArgumentException, "appendBytes:length: NULL bytes");
    std::string keep(static_cast<const char *>(bytes), n);  // the bytes may be our own
    // This may free the buffer that bytes points into, so the copy above must come first. With
    // length 12 and capacity 16, adding 10 needs 22 and moves to 32.
    reserve(self, self->length + n);
    std::memcpy(self->bytes + self->length, keep.data(), n);
    self->length += n;
}
// Appending an object to itself works and doubles it, since appendBytes copies the source first.
void appendData(DataObj *self, SEL, id other) {
    if (!other) return;
    DataObj *o = checkData(other, "appendData:");
    appendBytes(self, nullptr, o->bytes, o->length);
}
void replaceBytesInRange(DataObj *self, SEL, NSRange r, const void *bytes) {
    checkRange(self, r, "replaceBytesInRange:withBytes:");
    reserve(self, self->length);
    // memmove, because the source may overlap this same buffer.
    if (bytes && r.length) std::memmove(self->bytes + r.location, bytes, r.length);
}
void resetBytesInRange(DataObj *self, SEL, NSRange r) {
    checkRange(self, r, "resetBytesInRange:");
    reserve(self, self->length);
    if (r.length) std::memset(self->bytes + r.location, 0, r.length);
}
void setData(DataObj *self, SEL, id other) {
    DataObj *o = checkData(other, "setData:");
    // setBytes frees the old buffer before it copies, and other may be this same object.
    std::string keep(reinterpret_cast<const char *>(o->bytes), o->length);
    setBytes(self, keep.data(), keep.size());
}

}  // namespace

bool writeFileBytes(const char *path, const void *bytes, NSUInteger length, bool atomically) {
    return writeBytes(path, static_cast<const unsigned char *>(bytes), length, atomically);
}
bool readFileBytes(const char *path, std::string &out) { return readFile(path, out); }

// NSData must be built first, since NSMutableData names it as superclass and inherits its reading
// methods and initialisers.
void registerData() {
    NSDataC = ort::ClassBuilder("NSData", NSObjectC, sizeof(DataObj))
                  .classMethod("data", data_)
                  .classMethod("dataWithBytes:length:", dataWithBytes_)
                  .classMethod("dataWithBytesNoCopy:length:", dataWithBytesNoCopy_)
                  .classMethod("dataWithData:", dataWithData_)
                  .classMethod("dataWithContentsOfFile:", dataWithContentsOfFile_)
                  .classMethod("dataWithContentsOfMappedFile:", dataWithContentsOfMappedFile_)
                  .method("init", init)
                  .method("initWithBytes:length:", initWithBytes)
                  .method("initWithBytesNoCopy:length:", initWithBytesNoCopy)
                  .method("initWithData:", initWithData)
                  .method("initWithContentsOfFile:", initWithContentsOfFile)
                  .method("initWithContentsOfMappedFile:", initWithContentsOfMappedFile)
                  .method("dealloc", dealloc)
                  .method("bytes", bytes)
                  .method("length", length)
                  .method("getBytes:", getBytes)
                  .method("getBytes:length:", getBytesLength)
                  .method("getBytes:range:", getBytesRange)
                  .method("subdataWithRange:", subdataWithRange)
                  .method("isEqual:", isEqualToData)
                  .method("isEqualToData:", isEqualToData)
                  .method("hash", hash)
                  .method("description", description)
                  .method("copyWithZone:", copyWithZone)
                  .method("mutableCopyWithZone:", mutableCopyWithZone)
                  .method("writeToFile:atomically:", writeToFile)
                  .build();
    NSMutableDataC = ort::ClassBuilder("NSMutableData", NSDataC, sizeof(DataObj))
                         .classMethod("dataWithCapacity:", dataWithCapacity_)
                         .classMethod("dataWithLength:", dataWithLength_)
                         .method("initWithCapacity:", initWithCapacity)
                         .method("initWithLength:", initWithLength)
                         .method("mutableBytes", mutableBytes)
                         .method("setLength:", setLength)
                         .method("increaseLengthBy:", increaseLengthBy)
                         .method("appendBytes:length:", appendBytes)
                         .method("appendData:", appendData)
                         .method("replaceBytesInRange:withBytes:", replaceBytesInRange)
                         .method("resetBytesInRange:", resetBytesInRange)
                         .method("setData:", setData)
                         .build();
}

}  // namespace nsi

extern "C" {
Class NSData_class(void) { return nsi::NSDataC; }
Class NSMutableData_class(void) { return nsi::NSMutableDataC; }
}

namespace ns {
id data(const void *bytes, NSUInteger length) { return nsi::dataWithBytes_(asId(nsi::NSDataC), nullptr, bytes, length); }
id mutableData(NSUInteger capacity) { return nsi::dataWithCapacity_(asId(nsi::NSMutableDataC), nullptr, capacity); }
// The view borrows the buffer: it is valid only while the object lives and is not changed.
// Anything that is not data gives an empty view instead of raising.
std::string_view bytes(id data) {
    if (!isKindOf(data, nsi::NSDataC)) return {};
    auto *d = nsi::as<nsi::DataObj>(data);
    return std::string_view(reinterpret_cast<const char *>(d->bytes), d->length);
}
}  // namespace ns
