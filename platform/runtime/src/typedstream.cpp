// Typed streams (see runtime/typedstream.h).
//
// File layout; all numbers little-endian, of the width given:
//   file    := "ORTTYPED" u32:formatVersion item*
//   item    := u16:n tag[n] value          the tag is the item's type encoding, n <= 0xFFFE
//   value   := by type:
//     c C B        1 byte;  s S 2;  i I l L f 4;  q Q d 8 (floating point as IEEE bits)
//     * %          string
//     :            string of the selector's name
//     #            class
//     @            object
//     {...}        each member in order;  [N t] N values of t
//   string  := u32:0xFFFFFFFF (NULL) | u32:n bytes[n]   (no NUL among them)
//   class   := u8:0 (Nil) | u8:1 string:name i32:version class:superclass | u8:2 u32:index
//   object  := u8:0 (nil) | u8:1 class item* u16:0xFFFF | u8:2 u32:index
// Classes and objects are numbered from 0 in the order of their first appearance in the
// stream; the items of a new object are what its write: wrote, closed by the end mark.
#include "runtime/typedstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/exceptions.h"
#include "runtime/ffisig.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "runtime/typewalk.h"
#include "replacement_file.h"

namespace {

constexpr char kMagic[8] = {'O', 'R', 'T', 'T', 'Y', 'P', 'E', 'D'};
constexpr uint32_t kFormatVersion = 1;
constexpr uint16_t kEndOfObject = 0xFFFF;
constexpr uint32_t kNullString = 0xFFFFFFFFu;
constexpr int kMaxDepth = 512;        // objects and classes nested inside each other
constexpr int kMaxTypeDepth = 64;     // structures and arrays nested inside each other
constexpr size_t kFlushAt = 1 << 16;  // pending bytes written out after a top-level item

[[noreturn]] void fail(int code, const std::string &text) { ort::raiseText(code, "typed stream: " + text); }

size_t alignUp(size_t n, size_t a) { return a > 1 ? (n + a - 1) / a * a : n; }

// ---- types, compiled once per text

// One node of a type: a scalar, a structure (members) or an array (one member, repeated).
struct TypeNode {
    char code = 0;
    size_t offset = 0;  // within the enclosing structure
    size_t size = 0;
    size_t align = 1;
    size_t count = 0;   // arrays
    size_t stride = 0;  // arrays
    bool allocates = false;  // reading makes strings or objects somewhere in it
    const TypeNode *element = nullptr;  // arrays: the element's node
    std::vector<TypeNode> members;      // structures' members; an array's own element
};

struct CompiledType {
    TypeNode root;
    std::string tag;    // the type without qualifiers, member names or class names
    std::string error;  // why the text is no type for a stream (then nothing else is set)
};

bool isScalarCode(char c) { return std::strchr("cCsSiIlLqQfd", c) != nullptr; }

// Compiles the type at t (one type; qualifiers skipped); answers the character after it.
const char *compile(const char *t, TypeNode &node, std::string &tag, int depth) {
    if (depth > kMaxTypeDepth) fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, "a type nested too deeply");
    t = ort::skipTypeQualifiers(t);
    const ort::TypeInfo info = ort::typeInfo(t);
    if (!*t || !ort::wellFormed(info)) fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, std::string("malformed type \"") + t + "\"");
    node.code = *t;
    node.size = static_cast<std::size_t>(info.size);
    node.align = static_cast<std::size_t>(info.align);
    switch (*t) {
    case 'c': case 'C': case 'B': case 's': case 'S': case 'i': case 'I': case 'l': case 'L':
    case 'q': case 'Q': case 'f': case 'd': case '%': case ':': case '#':
        tag += *t;
        return t + 1;
    case '*':
        node.allocates = true;
        tag += '*';
        return t + 1;
    case '@':
        node.allocates = true;
        tag += '@';
        t++;
        if (*t == '"') t = std::strchr(t + 1, '"') + 1;  // the layout walk found the closing quote
        return t;
    case '[': {
        const char *p = t + 1;
        size_t n = 0;
        while (*p >= '0' && *p <= '9') n = n * 10 + size_t(*p++ - '0');
        tag += '[';
        tag += std::to_string(n);
        node.members.emplace_back();
        p = compile(p, node.members[0], tag, depth + 1);
        const TypeNode &e = node.members[0];
        node.element = &e;  // the vector's block stays where it is when the node moves
        node.allocates = e.allocates;
        node.count = n;
        node.stride = alignUp(e.size, e.align);
        tag += ']';
        return p + 1;  // the closing bracket (checked by the layout walk)
    }
    case '{': {
        const char *p = t + 1;
        const char *name = p;
        while (*p && *p != '=' && *p != '}') p++;
        tag += '{';
        tag.append(name, size_t(p - name));
        if (*p == '=') {
            tag += '=';
            p++;
            size_t offset = 0;
            while (*p != '}') {
                if (*p == '"') {  // a member's name
                    p = std::strchr(p + 1, '"') + 1;
                    continue;
                }
                TypeNode member;
                p = compile(p, member, tag, depth + 1);
                member.offset = alignUp(offset, member.align);
                offset = member.offset + member.size;
                node.allocates = node.allocates || member.allocates;
                node.members.push_back(std::move(member));
            }
        }
        tag += '}';
        return p + 1;
    }
    default:
        fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR,
             std::string("values of type \"") + t + "\" cannot be stored in a typed stream");
    }
}

using TypeRef = std::shared_ptr<const CompiledType>;

// The compiled form of a type text. The process remembers the last few thousand texts it was
// asked for (all forgotten when more come, so that a program making endless distinct texts
// does not grow); a text that is no type is compiled again each time and never remembered.
// A stream keeps the types it uses alive itself (NXTypedStream::typeFor).
TypeRef compiled(const char *type) {
    if (!type) fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, "no type");
    constexpr size_t kRemembered = 4096;
    static std::mutex lock;
    static auto *memo = new std::unordered_map<std::string, TypeRef>;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = memo->find(type);
        if (it != memo->end()) return it->second;
    }
    auto c = std::make_shared<CompiledType>();
    const char *end = compile(type, c->root, c->tag, 0);  // raises for a text that is no type
    if (*end) fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, std::string("more than one type in \"") + type + "\"");
    if (c->tag.size() >= kEndOfObject) fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, "a type text too long for a tag");
    std::lock_guard<std::mutex> guard(lock);
    if (memo->size() >= kRemembered) memo->clear();
    return memo->emplace(type, std::move(c)).first->second;
}

template <class T>
T load(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void store(void *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Whether two texts are the same, the second given as a C string; the short ones that type
// texts and tags mostly are compared in line.
inline bool sameText(std::string_view known, const char *text) {
    for (char c : known)
        if (*text++ != c) return false;
    return *text == 0;
}
inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return false;
    return true;
}

// A file's bytes as read, in a block that the reads fill: it is not cleared first, as every
// byte kept is one the file gave. The block goes back to its thread when the bytes go, for the
// next file the thread reads (up to a size): where fresh memory costs a page fault per page, a
// new block for every file would cost as much as the reading.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;
    ~FileBytes() {
        Spare &spare = threadSpare();
        if (block_ && capacity_ <= kSpareMost && capacity_ > spare.capacity) {
            spare.block = std::move(block_);
            spare.capacity = capacity_;
        }
    }

    const char *data() const { return block_.get(); }
    size_t size() const { return size_; }
    char operator[](size_t i) const { return block_[i]; }

    // Reads until n bytes are held or the file ends (the block made n bytes long first, what it
    // held kept); false on a read error.
    bool readUpTo(int fd, size_t n) {
        if (n > capacity_) {
            std::unique_ptr<char[]> grown;
            size_t capacity = n;
            Spare &spare = threadSpare();
            if (spare.capacity >= n) {
                grown = std::move(spare.block);
                capacity = spare.capacity;
                spare.capacity = 0;
            } else {
                grown = std::make_unique_for_overwrite<char[]>(n);
            }
            if (size_) std::memcpy(grown.get(), block_.get(), size_);
            block_ = std::move(grown);
            capacity_ = capacity;
        }
        while (size_ < n) {
            const ssize_t got = read(fd, block_.get() + size_, n - size_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            size_ += size_t(got);
        }
        return true;
    }

private:
    static constexpr size_t kSpareMost = size_t(16) << 20;
    struct Spare {
        std::unique_ptr<char[]> block;
        size_t capacity = 0;
    };
    static Spare &threadSpare() {
        thread_local Spare spare;
        return spare;
    }

    std::unique_ptr<char[]> block_;
    size_t size_ = 0, capacity_ = 0;
};

// The bytes written and not yet in the file, in blocks of 64 KiB: growing never moves what is
// held, and a small append is a copy into the current block.
class PendingBytes {
public:
    size_t size() const { return size_; }
    void push_back(char c) { append(&c, 1); }
    void append(std::string_view s) { append(s.data(), s.size()); }
    [[gnu::always_inline]] void append(const char *p, size_t n) {
        if (n <= room_) {
            std::memcpy(at_, p, n);
            at_ += n;
            room_ -= n;
            size_ += n;
            return;
        }
        appendAcross(p, n);
    }
    // Forgets the bytes after the first n (n no more than the size).
    void resize(size_t n) {
        size_ = n;
        const size_t index = n / kBlock, offset = n % kBlock;
        at_ = index < blocks_.size() ? blocks_[index].get() + offset : nullptr;
        room_ = at_ ? kBlock - offset : 0;
    }
    // Forgets every byte, keeping one block for the next ones.
    void clear() {
        if (blocks_.size() > 1) blocks_.resize(1);
        resize(0);
    }
    // Calls write(bytes, length) for the bytes in order, block by block, while it answers true.
    template <class F>
    void forEachRun(F write) const {
        for (size_t i = 0; i * kBlock < size_; i++)
            if (!write(blocks_[i].get(), std::min(kBlock, size_ - i * kBlock))) return;
    }

private:
    static constexpr size_t kBlock = 1 << 16;

    void appendAcross(const char *p, size_t n) {
        while (n) {
            if (!room_) {
                const size_t index = size_ / kBlock;
                if (index == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
                at_ = blocks_[index].get();
                room_ = kBlock;
            }
            const size_t part = std::min(n, room_);
            std::memcpy(at_, p, part);
            at_ += part;
            room_ -= part;
            size_ += part;
            p += part;
            n -= part;
        }
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t size_ = 0;
    char *at_ = nullptr;  // where the next byte goes, with room_ bytes free from there
    size_t room_ = 0;
};

bool hostIsLittleEndian() {
    const uint16_t one = 1;
    return *reinterpret_cast<const unsigned char *>(&one) == 1;
}
const bool kLittle = hostIsLittleEndian();

}  // namespace

struct NXTypedStream {
    int mode = 0;
    std::string path;
    NXZone *zone = nullptr;
    int depth = 0;  // objects being written or read, nested

    // What the stream needs to know of a class, asked once per stream.
    struct ClassInfo {
        bool counted;   // instances answer -retain and -release
        bool canWrite;  // instances answer -write:
        bool canRead;   // instances answer -read:
        SEL alloc;      // +allocFromZone:, +allocWithZone: (both with the zone) or +alloc
    };
    std::unordered_map<Class, ClassInfo> classInfo;

    // The compiled types used last, by text: most streams use a handful of types over and over.
    // A type put out of its place while an object is being written or read may still be in use
    // by the item around that object: it is kept in pinned until the stream is back at the top.
    struct RecentType {
        std::string text;
        TypeRef type;
    };
    RecentType recent[8];
    unsigned nextRecent = 0, lastRecent = 0;
    std::vector<TypeRef> pinned;

    // writing
    ort::ReplacementFile file;
    PendingBytes out;  // bytes not yet in the file
    int writeError = 0;
    std::unordered_map<id, uint32_t> objectIndex;
    std::vector<id> objectsWritten;  // in index order; retained when counted
    std::unordered_map<Class, uint32_t> classIndex;
    std::vector<Class> classesWritten;
    // A root write first tries one pass, which serves when every reference it meets is to an
    // object already written; else it is undone and made in two: finding, then writing.
    enum Pass { Plain, Trying, Finding, Rooted } pass = Plain;
    bool twoPasses = false;        // the try met a reference it could not decide
    std::unordered_set<id> found;  // the root write's objects that are written unconditionally

    // reading
    FileBytes data;
    size_t pos = 0;
    uint32_t version = kFormatVersion;
    struct ReadObject {
        id obj;
        bool ready;        // its read: has answered
        bool handedOut;    // a reference to it was read before its read: answered
        bool counted;
    };
    std::vector<ReadObject> objects;
    struct ReadClass {
        Class cls;
        std::string name;
        int version;
    };
    std::vector<ReadClass> classes;
    // What the items being read have made for their callers so far: C strings, and the
    // references to counted objects. An item that succeeds hands them over (to a read: method,
    // for an item inside an object); one that fails lets them go.
    std::vector<void *> blocks;
    std::vector<id> handed;

    Class lastInfoClass = Nil;  // the class asked last, and its entry (the map's entries stay put)
    const ClassInfo *lastInfo = nullptr;

    const ClassInfo &info(Class cls) {
        if (cls == lastInfoClass && lastInfo) return *lastInfo;
        auto it = classInfo.find(cls);
        if (it != classInfo.end()) {
            lastInfoClass = cls;
            lastInfo = &it->second;
            return it->second;
        }
        ClassInfo i;
        i.counted = class_respondsToSelector(cls, ORT_SEL("retain")) && class_respondsToSelector(cls, ORT_SEL("release"));
        i.canWrite = class_respondsToSelector(cls, ORT_SEL("write:"));
        i.canRead = class_respondsToSelector(cls, ORT_SEL("read:"));
        Class meta = cls->isa;
        i.alloc = class_respondsToSelector(meta, ORT_SEL("allocFromZone:"))   ? ORT_SEL("allocFromZone:")
                  : class_respondsToSelector(meta, ORT_SEL("allocWithZone:")) ? ORT_SEL("allocWithZone:")
                                                                               : ORT_SEL("alloc");
        return classInfo.emplace(cls, i).first->second;
    }
    bool isCounted(Class cls) { return info(cls).counted; }

    // The zone reading allocates from; one destroyed since it was set is refused.
    NXZone *readingZone() {
        if (!zone) return NXDefaultMallocZone();
        if (!ort_zone_is_live(zone)) fail(TYPEDSTREAM_CALLER_ERROR, "the stream's zone was destroyed");
        return zone;
    }

    // The compiled type of text, alive until the stream's item that asked for it is done.
    const CompiledType &typeFor(const char *text) {
        if (!text) return *compiled(text);
        for (unsigned i = 0; i < 8; i++) {
            const RecentType &r = recent[(lastRecent + i) % 8];  // the last one found first
            if (r.type && sameText(r.text, text)) {
                lastRecent = (lastRecent + i) % 8;
                return *r.type;
            }
        }
        TypeRef c = compiled(text);
        if (depth == 0)
            pinned.clear();
        lastRecent = nextRecent++ % 8;
        RecentType &slot = recent[lastRecent];
        if (depth > 0 && slot.type) pinned.push_back(std::move(slot.type));
        slot.text = text;
        slot.type = std::move(c);
        return *slot.type;
    }

    // ---- writing

    void u8(uint8_t v) { out.push_back(char(v)); }
    void u16(uint16_t v) {
        char b[2] = {char(v), char(v >> 8)};
        out.append(b, 2);
    }
    void u32(uint32_t v) {
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        out.append(b, 4);
    }
    void u64(uint64_t v) {
        char b[8];
        for (int i = 0; i < 8; i++) b[i] = char(v >> (8 * i));
        out.append(b, 8);
    }
    void string(const char *s) {
        if (!s) {
            u32(kNullString);
            return;
        }
        size_t n = std::strlen(s);
        if (n >= kNullString) fail(TYPEDSTREAM_CALLER_ERROR, "a string too long for a typed stream");
        u32(uint32_t(n));
        out.append(s, n);
    }
    void tag(std::string_view t) {
        u16(uint16_t(t.size()));
        out.append(t);
    }

    void writeClass(Class cls) {
        if (!cls) {
            u8(0);
            return;
        }
        auto it = classIndex.find(cls);
        if (it != classIndex.end()) {
            u8(2);
            u32(it->second);
            return;
        }
        // a class record is read below: anything else (an instance given as a class) is refused
        const enum ort_object_state state = ort_object_state(cls);
        if (state != ORT_CLASS && state != ORT_METACLASS)
            fail(TYPEDSTREAM_CALLER_ERROR, "a value written as a class is not a class");
        if (classesWritten.size() >= kNullString) fail(TYPEDSTREAM_INTERNAL_ERROR, "too many classes");
        classIndex.emplace(cls, uint32_t(classesWritten.size()));
        classesWritten.push_back(cls);
        u8(1);
        string(cls->name);
        u32(uint32_t(int32_t(cls->version)));
        writeClass(cls->super_class);
    }

    // An object as a value; conditional for NXWriteObjectReference.
    void writeObject(id obj, bool conditional) {
        if (pass == Finding) {  // the first pass of a root write: only find, write nothing
            if (!obj || conditional || objectIndex.count(obj) || !found.insert(obj).second) return;
            requireWrite(obj);
            nested([&] { ort::send<id>(obj, ORT_SEL("write:"), this); });
            return;
        }
        if (conditional) {
            if (pass == Plain) fail(TYPEDSTREAM_WRITE_REFERENCE_ERROR, "an object reference written outside a root object");
            if (obj && !objectIndex.count(obj)) {
                if (pass == Trying) {
                    twoPasses = true;
                    fail(TYPEDSTREAM_INTERNAL_ERROR, "a root object written again in two passes");
                }
                if (!found.count(obj)) obj = nil;
            }
        }
        if (!obj) {
            u8(0);
            return;
        }
        auto [it, added] = objectIndex.try_emplace(obj, uint32_t(objectsWritten.size()));
        if (!added) {
            u8(2);
            u32(it->second);
            return;
        }
        const ClassInfo &ci = info(obj->isa);
        if (!ci.canWrite || objectsWritten.size() >= kNullString) {
            objectIndex.erase(it);
            if (ci.canWrite) fail(TYPEDSTREAM_INTERNAL_ERROR, "too many objects");
            requireWrite(obj);
        }
        try {
            objectsWritten.push_back(obj);
        } catch (...) {
            objectIndex.erase(obj);
            throw;
        }
        if (ci.counted) ort::send<id>(obj, ORT_SEL("retain"));
        u8(1);
        writeClass(obj->isa);
        nested([&] { ort::send<id>(obj, ORT_SEL("write:"), this); });
        u16(kEndOfObject);
    }

    void requireWrite(id obj) {
        if (!info(obj->isa).canWrite)
            fail(TYPEDSTREAM_CLASS_ERROR, std::string(obj->isa->name) + " objects cannot be written (no write:)");
    }

    template <class F>
    void nested(F f) {
        if (depth >= kMaxDepth) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "objects nested deeper than " + std::to_string(kMaxDepth));
        depth++;
        try {
            f();
        } catch (...) {
            depth--;
            throw;
        }
        depth--;
    }

    void writeValue(const TypeNode &n, const char *p) {
        switch (n.code) {
        case 'c': case 'C': case 'B': u8(load<uint8_t>(p)); return;
        case 's': case 'S': u16(load<uint16_t>(p)); return;
        case 'i': case 'I': case 'l': case 'L': case 'f': u32(load<uint32_t>(p)); return;
        case 'q': case 'Q': case 'd': u64(load<uint64_t>(p)); return;
        case '*': case '%': string(load<const char *>(p)); return;
        case ':': {
            SEL sel = load<SEL>(p);
            string(sel ? sel_getName(sel) : nullptr);
            return;
        }
        case '#': writeClass(load<Class>(p)); return;
        case '@': writeObject(load<id>(p), false); return;
        case '{':
            for (const TypeNode &m : n.members) writeValue(m, p + m.offset);
            return;
        case '[': {
            const TypeNode &e = *n.element;
            if (kLittle && isScalarCode(e.code) && e.size == n.stride) {
                out.append(p, n.count * n.stride);
                return;
            }
            for (size_t i = 0; i < n.count; i++) writeValue(e, p + i * n.stride);
            return;
        }
        }
    }

    struct WriteMark {
        size_t out, objects, classes;
    };
    WriteMark writeMark() const { return {out.size(), objectsWritten.size(), classesWritten.size()}; }
    // Forgets everything written after the mark.
    void undo(const WriteMark &m) {
        out.resize(m.out);
        for (size_t i = m.objects; i < objectsWritten.size(); i++) {
            objectIndex.erase(objectsWritten[i]);
            if (isCounted(objectsWritten[i]->isa)) ort::send<void>(objectsWritten[i], ORT_SEL("release"));
        }
        objectsWritten.resize(m.objects);
        for (size_t i = m.classes; i < classesWritten.size(); i++) classIndex.erase(classesWritten[i]);
        classesWritten.resize(m.classes);
    }

    // One item; a top-level item that fails leaves nothing behind.
    template <class F>
    void writeItem(F f) {
        if (depth > 0) {
            f();
            return;
        }
        WriteMark m = writeMark();
        try {
            f();
        } catch (...) {
            undo(m);
            throw;
        }
        if (out.size() >= kFlushAt) flush();
    }

    void flush() {
        out.forEachRun([this](const char *bytes, size_t length) {
            size_t done = 0;
            while (done < length && !writeError) {
                ssize_t n = ::write(file.fd(), bytes + done, length - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) writeError = n < 0 ? errno : EIO;
                else done += size_t(n);
            }
            return !writeError;
        });
        out.clear();
        if (writeError) fail(TYPEDSTREAM_INTERNAL_ERROR, "cannot write " + path + ": " + std::strerror(writeError));
    }

    // ---- reading

    size_t left() const { return data.size() - pos; }
    void need(size_t n, const char *what) {
        if (left() < n) fail(TYPEDSTREAM_FILE_INCONSISTENCY, std::string("the file ends inside ") + what);
    }
    const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(data.data()) + pos; }
    uint8_t r8(const char *what) {
        need(1, what);
        return uint8_t(data[pos++]);
    }
    uint16_t r16(const char *what) {
        need(2, what);
        const unsigned char *b = bytes();
        pos += 2;
        return uint16_t(b[0] | b[1] << 8);
    }
    uint32_t r32(const char *what) {
        need(4, what);
        const unsigned char *b = bytes();
        pos += 4;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint64_t r64(const char *what) {
        need(8, what);
        const unsigned char *b = bytes();
        pos += 8;
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v |= uint64_t(b[i]) << (8 * i);
        return v;
    }
    // A string's bytes; false for NULL.
    bool readString(std::string_view &s, const char *what) {
        uint32_t n = r32(what);
        if (n == kNullString) return false;
        need(n, what);
        s = std::string_view(data.data() + pos, n);
        pos += n;
        if (s.find('\0') != std::string_view::npos) fail(TYPEDSTREAM_FILE_INCONSISTENCY, std::string(what) + " holding a NUL");
        return true;
    }

    // The next item's tag, which must be the expected one; a mismatch reads nothing.
    void expectTag(std::string_view expected) {
        if (left() == 0) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "no more items (reading \"" + std::string(expected) + "\")");
        size_t mark = pos;
        uint16_t n = r16("an item's type");
        if (n == kEndOfObject) {
            pos = mark;
            fail(TYPEDSTREAM_FILE_INCONSISTENCY, "an object's read: reads more than its write: wrote");
        }
        need(n, "an item's type");
        std::string_view found(data.data() + pos, n);
        if (!sameText(found, expected)) {
            pos = mark;
            fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR,
                 "the next item has type \"" + std::string(found) + "\", not \"" + std::string(expected) + "\"");
        }
        pos += n;
    }

    Class readClass() {
        switch (r8("a class")) {
        case 0: return Nil;
        case 2: {
            uint32_t i = r32("a class reference");
            if (i >= classes.size()) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a reference to a class not yet read");
            return classes[i].cls;
        }
        case 1: {
            std::string_view name;
            if (!readString(name, "a class name")) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a class without a name");
            int version = int(int32_t(r32("a class version")));
            std::string n(name);
            id cls = objc_lookUpClass(n.c_str());
            if (!cls) fail(TYPEDSTREAM_CLASS_ERROR, "class " + n + " is not in this program");
            classes.push_back({reinterpret_cast<Class>(cls), n, version});
            Class super = Nil;
            nested([&] { super = readClass(); });
            (void)super;
            return reinterpret_cast<Class>(cls);
        }
        default: fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a bad class mark");
        }
    }

    id allocate(Class cls) {
        id c = reinterpret_cast<id>(cls);
        NXZone *z = readingZone();
        SEL alloc = info(cls).alloc;
        if (alloc == ORT_SEL("alloc")) return ort::send<id>(c, alloc);
        return ort::send<id>(c, alloc, z);
    }

    // An object as a value: one reference for the caller when it is counted.
    id readObject() {
        switch (r8("an object")) {
        case 0: return nil;
        case 2: {
            uint32_t i = r32("an object reference");
            if (i >= objects.size()) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a reference to an object not yet read");
            ReadObject &o = objects[i];
            if (!o.ready) o.handedOut = true;
            return handOut(o);
        }
        case 1: {
            Class cls = readClass();
            if (!cls) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "an object without a class");
            if (!info(cls).canRead)
                fail(TYPEDSTREAM_CLASS_ERROR, std::string(cls->name) + " objects cannot be read (no read:)");
            if (objects.size() >= kNullString) fail(TYPEDSTREAM_INTERNAL_ERROR, "too many objects");
            size_t index = objects.size();
            id fresh = nil;
            nested([&] {
                fresh = allocate(cls);
                if (!fresh) fail(TYPEDSTREAM_INTERNAL_ERROR, std::string("no memory for a ") + cls->name);
                // the stream's reference while the object is read: the allocation's own
                objects.push_back({fresh, false, false, isCounted(fresh->isa)});
                id result = ort::send<id>(fresh, ORT_SEL("read:"), this);
                ReadObject &o = objects[index];
                if (result != fresh) {
                    // read: answered another object (and, for counted objects, let go of fresh)
                    o.obj = result;
                    o.counted = result && isCounted(result->isa);
                    if (o.handedOut)
                        fail(TYPEDSTREAM_CLASS_ERROR,
                             std::string(cls->name) + " objects replace themselves when read and cannot be inside themselves");
                }
                o.ready = true;
                if (r16("an object's end") != kEndOfObject)
                    fail(TYPEDSTREAM_FILE_INCONSISTENCY, std::string("a ") + cls->name + "'s read: reads less than its write: wrote");
            });
            return handOut(objects[index]);
        }
        default: fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a bad object mark");
        }
    }

    // Room for one more element made before what it will hold, so that the push cannot fail.
    template <class V>
    static void roomForOne(V &v) {
        if (v.size() == v.capacity()) v.reserve(v.capacity() * 2 + 8);
    }

    id handOut(const ReadObject &o) {
        if (o.obj && o.counted) {
            roomForOne(handed);
            ort::send<id>(o.obj, ORT_SEL("retain"));
            handed.push_back(o.obj);
        }
        return o.obj;
    }

    char *newString(std::string_view s) {
        roomForOne(blocks);
        auto *block = static_cast<char *>(NXZoneMalloc(readingZone(), s.size() + 1));
        if (!block) throw std::bad_alloc();
        std::memcpy(block, s.data(), s.size());
        block[s.size()] = 0;
        blocks.push_back(block);
        return block;
    }

    void readValue(const TypeNode &n, char *q) {
        switch (n.code) {
        case 'c': case 'C': case 'B': store(q, r8("a char")); return;
        case 's': case 'S': store(q, r16("a short")); return;
        case 'i': case 'I': case 'l': case 'L': case 'f': store(q, r32("a 4-byte value")); return;
        case 'q': case 'Q': case 'd': store(q, r64("an 8-byte value")); return;
        case '*': {
            std::string_view s;
            store(q, readString(s, "a string") ? newString(s) : static_cast<char *>(nullptr));
            return;
        }
        case '%': {
            std::string_view s;
            NXAtom a = nullptr;
            if (readString(s, "a string")) {
                if (s.size() > size_t(INT_MAX)) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a unique string too long");
                a = NXUniqueStringWithLength(s.data(), int(s.size()));
            }
            store(q, a);
            return;
        }
        case ':': {
            std::string_view s;
            SEL sel = nullptr;
            if (readString(s, "a selector")) sel = sel_registerName(std::string(s).c_str());
            store(q, sel);
            return;
        }
        case '#': store(q, readClass()); return;
        case '@': store(q, readObject()); return;
        case '{':
            for (const TypeNode &m : n.members) readValue(m, q + m.offset);
            return;
        case '[': {
            const TypeNode &e = *n.element;
            if (kLittle && isScalarCode(e.code) && e.size == n.stride) {
                size_t total = n.count * n.stride;
                need(total, "an array");
                std::memcpy(q, data.data() + pos, total);
                pos += total;
                return;
            }
            for (size_t i = 0; i < n.count; i++) readValue(e, q + i * n.stride);
            return;
        }
        }
    }

    // One item. One that fails lets go of the strings and references it made; at the top level
    // it is undone: the position goes back, and the objects it made are let go as well.
    template <class F>
    void readItem(F f) {
        size_t blockMark = blocks.size(), handedMark = handed.size();
        size_t posMark = pos, objectMark = objects.size(), classMark = classes.size();
        try {
            f();
        } catch (...) {
            for (size_t i = blockMark; i < blocks.size(); i++) std::free(blocks[i]);  // a block of any zone
            blocks.resize(blockMark);
            for (size_t i = handedMark; i < handed.size(); i++) ort::send<void>(handed[i], ORT_SEL("release"));
            handed.resize(handedMark);
            if (depth > 0) throw;
            pos = posMark;
            // nobody outside this item has its objects; newest first, and an object that another
            // one's free: took along is not freed twice
            for (size_t i = objects.size(); i-- > objectMark;) {
                ReadObject &o = objects[i];
                if (!o.obj) continue;
                if (o.counted)
                    ort::send<void>(o.obj, ORT_SEL("release"));
                else if (ort_object_state(o.obj) == ORT_INSTANCE)
                    ort::send<id>(o.obj, ORT_SEL("free"));
            }
            objects.resize(objectMark);
            classes.resize(classMark);
            throw;
        }
        blocks.resize(blockMark);
        handed.resize(handedMark);
    }
};

namespace {

NXTypedStream *checked(NXTypedStream *s, int mode, const char *function) {
    if (!s) fail(TYPEDSTREAM_CALLER_ERROR, std::string(function) + ": no stream");
    if (mode && s->mode != mode)
        fail(TYPEDSTREAM_CALLER_ERROR,
             std::string(function) + ": the stream is open for " + (s->mode == NX_READONLY ? "reading" : "writing"));
    return s;
}

// Runs an entry's body: platform raises pass on; any other failure becomes an internal error.
template <class F>
auto guarded(F f) -> decltype(f()) {
    try {
        return f();
    } catch (const ort::Raised &) {
        throw;
    } catch (const std::bad_alloc &) {
        fail(TYPEDSTREAM_INTERNAL_ERROR, "out of memory");
    } catch (const std::exception &e) {
        fail(TYPEDSTREAM_INTERNAL_ERROR, e.what());
    }
}

void writeTyped(NXTypedStream *s, std::string_view tag, const TypeNode &node, const void *data) {
    s->writeItem([&] {
        s->tag(tag);
        s->writeValue(node, static_cast<const char *>(data));
    });
}

// A value that holds strings or objects is read aside and copied out once it is whole: a read
// that fails frees what it made, and must not leave the caller pointers to it.
void readTyped(NXTypedStream *s, std::string_view tag, const TypeNode &node, void *data) {
    if (!node.allocates) {
        s->readItem([&] {
            s->expectTag(tag);
            s->readValue(node, static_cast<char *>(data));
        });
        return;
    }
    alignas(16) char local[64];
    std::unique_ptr<char[]> heap(node.size > sizeof local ? new char[node.size] : nullptr);
    char *aside = heap ? heap.get() : local;
    s->readItem([&] {
        s->expectTag(tag);
        s->readValue(node, aside);
    });
    std::memcpy(data, aside, node.size);
}

// The array type of count elements of an element type.
struct ArrayType {
    TypeNode node;
    std::string_view tag;
    char shortTag[64];
    std::string longTag;

    ArrayType(NXTypedStream *s, const char *type, int count) {
        if (count < 0) fail(TYPEDSTREAM_CALLER_ERROR, "a negative array count");
        const CompiledType &e = s->typeFor(type);
        node.code = '[';
        node.count = size_t(count);
        node.align = e.root.align;
        node.allocates = e.root.allocates;
        node.stride = alignUp(e.root.size, e.root.align);
        node.size = node.count * node.stride;
        node.element = &e.root;  // the stream keeps it alive for this call
        char digits[16];
        size_t n = size_t(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
        size_t length = 1 + n + e.tag.size() + 1;
        if (length >= kEndOfObject) fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, "a type text too long for a tag");
        char *t = shortTag;
        if (length > sizeof shortTag) {
            longTag.resize(length);
            t = longTag.data();
        }
        t[0] = '[';
        std::memcpy(t + 1, digits, n);
        std::memcpy(t + 1 + n, e.tag.data(), e.tag.size());
        t[length - 1] = ']';
        tag = std::string_view(t, length);
    }
};

// A descriptor closed when it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int d) : fd(d) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

void requireData(const void *data, const char *function) {
    if (!data) fail(TYPEDSTREAM_CALLER_ERROR, std::string(function) + ": no data");
}

}  // namespace

extern "C" {

NXTypedStream *NXOpenTypedStreamForFile(const char *path, int mode) {
    return guarded([&]() -> NXTypedStream * {
        if (mode != NX_READONLY && mode != NX_WRITEONLY) fail(TYPEDSTREAM_CALLER_ERROR, "NXOpenTypedStreamForFile: illegal mode");
        if (!path) fail(TYPEDSTREAM_CALLER_ERROR, "NXOpenTypedStreamForFile: no file name");
        auto s = std::make_unique<NXTypedStream>();
        s->mode = mode;
        s->path = path;
        if (mode == NX_WRITEONLY) {
            if (!s->file.open(s->path)) return nullptr;
            s->out.append(kMagic, sizeof kMagic);
            s->u32(kFormatVersion);
            return s.release();
        }
        // Only a regular file has a known end (a device or a pipe may never end); opening does
        // not wait for a pipe's writer.
        Descriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.fd < 0) return nullptr;
        struct stat st;
        if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        // The header first: a file that is no typed stream is not read any further.
        const size_t header = sizeof kMagic + 4;
        if (!s->data.readUpTo(file.fd, header) || s->data.size() < header ||
            std::memcmp(s->data.data(), kMagic, sizeof kMagic) != 0)
            fail(TYPEDSTREAM_FILE_INCONSISTENCY, s->path + " is not a typed-stream file");
        s->pos = sizeof kMagic;
        s->version = s->r32("the header");
        if (s->version != kFormatVersion)
            fail(TYPEDSTREAM_FILE_INCONSISTENCY,
                 s->path + " has format version " + std::to_string(s->version) + ", not " + std::to_string(kFormatVersion));
        // Then what the file holds, and no more (a file that grows meanwhile is read as it was).
        if (static_cast<unsigned long long>(st.st_size) > header &&
            !s->data.readUpTo(file.fd, static_cast<size_t>(st.st_size)))
            return nullptr;
        return s.release();
    });
}

void NXCloseTypedStream(NXTypedStream *stream) {
    checked(stream, 0, "NXCloseTypedStream");
    std::unique_ptr<NXTypedStream> s(stream);
    std::string problem;
    if (s->mode == NX_WRITEONLY) {
        try {
            s->flush();
        } catch (const ort::Raised &) {
            problem = "cannot write " + s->path + ": " + std::strerror(s->writeError);
        }
        if (problem.empty())
            s->file.commit(problem);
        else
            s->file.discard();
        for (id o : s->objectsWritten)
            if (s->isCounted(o->isa)) ort::send<void>(o, ORT_SEL("release"));
    } else {
        for (auto &o : s->objects)
            if (o.obj && o.counted) ort::send<void>(o.obj, ORT_SEL("release"));
    }
    s.reset();
    if (!problem.empty()) fail(TYPEDSTREAM_INTERNAL_ERROR, problem);
}

void NXFlushTypedStream(NXTypedStream *stream) {
    NXTypedStream *s = checked(stream, 0, "NXFlushTypedStream");
    if (s->mode == NX_WRITEONLY && s->depth == 0) s->flush();
}

void NXWriteType(NXTypedStream *stream, const char *type, const void *data) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, "NXWriteType");
        const CompiledType &t = s->typeFor(type);
        requireData(data, "NXWriteType");
        writeTyped(s, t.tag, t.root, data);
    });
}

void NXReadType(NXTypedStream *stream, const char *type, void *data) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_READONLY, "NXReadType");
        const CompiledType &t = s->typeFor(type);
        requireData(data, "NXReadType");
        readTyped(s, t.tag, t.root, data);
    });
}

void NXWriteArray(NXTypedStream *stream, const char *type, int count, const void *data) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, "NXWriteArray");
        ArrayType a(s, type, count);
        if (count) requireData(data, "NXWriteArray");
        writeTyped(s, a.tag, a.node, data);
    });
}

void NXReadArray(NXTypedStream *stream, const char *type, int count, void *data) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_READONLY, "NXReadArray");
        ArrayType a(s, type, count);
        if (count) requireData(data, "NXReadArray");
        readTyped(s, a.tag, a.node, data);
    });
}

void NXWriteObject(NXTypedStream *stream, id object) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, "NXWriteObject");
        s->writeItem([&] {
            s->tag("@");
            s->writeObject(object, false);
        });
    });
}

void NXWriteObjectReference(NXTypedStream *stream, id object) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, "NXWriteObjectReference");
        s->writeItem([&] {
            s->tag("@");
            s->writeObject(object, true);
        });
    });
}

void NXWriteRootObject(NXTypedStream *stream, id object) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, "NXWriteRootObject");
        if (s->depth > 0 || s->pass != NXTypedStream::Plain) {  // inside a write: an ordinary object
            NXWriteObject(stream, object);
            return;
        }
        struct PassReset {
            NXTypedStream *s;
            ~PassReset() {
                s->pass = NXTypedStream::Plain;
                s->twoPasses = false;
                s->found.clear();
            }
        } reset{s};
        NXTypedStream::WriteMark start = s->writeMark();
        s->pass = NXTypedStream::Trying;
        try {
            s->tag("@");
            s->writeObject(object, false);
        } catch (const ort::Raised &) {
            if (!s->twoPasses) {
                s->undo(start);
                throw;
            }
        } catch (...) {
            s->undo(start);
            throw;
        }
        if (!s->twoPasses) {
            if (s->out.size() >= kFlushAt) s->flush();
            return;
        }
        s->undo(start);  // a try that met an undecided reference (even one that was caught)
        size_t mark = s->out.size();
        s->pass = NXTypedStream::Finding;
        try {
            s->writeObject(object, false);
        } catch (...) {
            s->out.resize(mark);
            throw;
        }
        s->out.resize(mark);  // what the first pass wrote goes
        s->pass = NXTypedStream::Rooted;
        s->writeItem([&] {
            s->tag("@");
            s->writeObject(object, false);
        });
    });
}

id NXReadObject(NXTypedStream *stream) {
    return guarded([&] {
        NXTypedStream *s = checked(stream, NX_READONLY, "NXReadObject");
        id obj = nil;
        s->readItem([&] {
            s->expectTag("@");
            obj = s->readObject();
        });
        return obj;
    });
}

int NXTypedStreamClassVersion(NXTypedStream *stream, const char *className) {
    NXTypedStream *s = checked(stream, 0, "NXTypedStreamClassVersion");
    if (!className) fail(TYPEDSTREAM_CALLER_ERROR, "NXTypedStreamClassVersion: no class name");
    if (s->mode == NX_WRITEONLY) {
        id cls = objc_lookUpClass(className);
        return cls ? int(reinterpret_cast<Class>(cls)->version) : -1;
    }
    for (const auto &c : s->classes)
        if (c.name == className) return c.version;
    return -1;
}

int NXSystemVersion(NXTypedStream *stream) { return int(checked(stream, 0, "NXSystemVersion")->version); }

BOOL NXEndOfTypedStream(NXTypedStream *stream) {
    NXTypedStream *s = checked(stream, 0, "NXEndOfTypedStream");
    return s->mode == NX_READONLY && s->left() == 0 ? YES : NO;
}

size_t NXTypedStreamBytesLeft(NXTypedStream *stream) {
    NXTypedStream *s = checked(stream, 0, "NXTypedStreamBytesLeft");
    return s->mode == NX_READONLY ? s->left() : 0;
}

void NXSetTypedStreamZone(NXTypedStream *stream, NXZone *zone) {
    NXTypedStream *s = checked(stream, 0, "NXSetTypedStreamZone");
    if (zone && !ort_zone_is_live(zone)) fail(TYPEDSTREAM_CALLER_ERROR, "NXSetTypedStreamZone: not a zone");
    s->zone = zone;
}

NXZone *NXGetTypedStreamZone(NXTypedStream *stream) {
    NXTypedStream *s = checked(stream, 0, "NXGetTypedStreamZone");
    return s->zone ? s->zone : NXDefaultMallocZone();
}

}  // extern "C"
