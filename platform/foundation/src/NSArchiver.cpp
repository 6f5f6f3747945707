// NSArchiver and NSUnarchiver: the sequential archive format.
//
// An archive is the magic "ortarch" 0x01, then items. An item written by
// encodeValueOfObjCType:at: is its type encoding (a count and the characters) followed by the
// value; encodeBytes:length: writes the pseudo-type "!bytes" and a counted run of bytes.
// Counts are unsigned LEB128. Values:
//   c C 1 byte; s S 2; i I l L 4; q Q 8; f 4 and d 8 (IEEE bits); all little-endian
//   * : a count n, 0 for NULL, else n-1 bytes (the text without its NUL)
//   :   the selector's name as for *
//   #   class reference: 0 Nil; 1 a new class: name as for *, version as 8 bytes; 2 and an
//       index: a class written before, numbered from 0 in the order of first writing
//   @   0 nil; 1 a new object: its class reference, then what its encodeWithCoder: wrote;
//       2 and an index: an object written before, numbered from 0 in the order of first writing
//   {..} [N t] members or elements in order, each as its own type; (..) the union's bytes; v nothing
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "coding.h"
#include "extras.h"
#include "foundation/NSArchiver.h"
#include "foundation/NSData.h"
#include "foundation/NSException.h"
#include "runtime/ffisig.h"

extern "C" {
// Turns a graph of objects and C values into one run of bytes and back. A Writer or a Reader hangs
// off the archiver or unarchiver instance and walks a type encoding alongside the memory it
// describes; for an object it sends encodeWithCoder: or initWithCoder:, which may call back into
// the same coder, so the two sides recurse in step. Both number objects and classes in order of
// first appearance, so a later occurrence is just an index and the reader must meet items in the
// order they were written. The depth counter tells an outermost call from a nested one: an
// outermost write hands the finished bytes to the data, and an outermost call that raises rolls
// its state back.
id NSInconsistentArchiveException;
}

namespace nsi {

Class NSArchiverC, NSUnarchiverC;

namespace {

// Eight bytes with no NUL after them, so sizeof kMagic is the exact length that initForWriting
// appends and initForReading compares and skips. The last byte, 1, is compared along with the
// letters.
constexpr char kMagic[8] = {'o', 'r', 't', 'a', 'r', 'c', 'h', 1};
// Stands where an item's type text would stand, so expectType tells a run of bytes from an
// ordinary value and refuses to read one as the other.
constexpr const char *kBytesType = "!bytes";
// Used by both Writer::object and Reader::object, so the two accept the same nesting. The test is
// depth >= 512 before the increment: 512 objects may be open inside one another and the next one
// raises. This bounds the native stack that the recursion uses.
constexpr int kMaxDepth = 512;

// Raises NSInconsistentArchiveException for bad archive contents, whereas misuse by the caller,
// such as a malformed type, raises NSInvalidArgumentException. Callers rely on it not returning:
// the switches in Reader have no value to answer after it.
[[noreturn]] void corrupt(const char *fmt, ...) {
    std::string reason = "archive: ";
    va_list ap;
    va_start(ap, fmt);
    ns::appendFormatV(reason, fmt, ap);
    va_end(ap);
    NSRaiseException(ns::exception(NSInconsistentArchiveException, ns::str(reason)), NSExceptionCode);
}

const char *skipQualifiers(const char *t) { return ort::skipQualifiers(t); }

// The layout of one type; raises for a text that is not a type.
ort::TypeLayout layout(const char *type) {
    ort::TypeLayout l;
    if (!type || !ort::layoutOf(type, l)) raiseName(NSInvalidArgumentException, "archive: malformed type \"%s\"", type ? type : "");
    return l;
}

// Rounds n up to a multiple of a: alignUp(5, 4) is (5 + 3) / 4 * 4 = 8, and alignUp(8, 4) stays 8.
// An alignment of 0 or 1 answers n unchanged, which also keeps the division away from zero.
size_t alignUp(size_t n, size_t a) { return a > 1 ? (n + a - 1) / a * a : n; }

// Calls f(memberType, offset) for each member of the structure type at t ('{'); answers the
// character after the closing brace.
template <class F>
const char *forEachMember(const char *t, F f) {
    // Skips the structure's tag up to '='. An encoding such as "{P}" has no '=', so f is not
    // called and the answer is the character after the brace.
    const char *p = t + 1;
    while (*p && *p != '=' && *p != '}') p++;
    if (*p != '=') return *p ? p + 1 : p;  // a structure without members
    p++;
    size_t offset = 0;
    while (*p && *p != '}') {
        // Quoted names take no space in memory, so they are passed over without touching offset.
        if (*p == '"') {  // a member's name
            p++;
            while (*p && *p != '"') p++;
            if (*p) p++;
            continue;
        }
        ort::TypeLayout m = layout(p);
        // Offsets are worked out as a C compiler lays members out. For "{P=ci}" the char is at 0
        // and leaves offset at 1, the int is then aligned to 4 and placed there, and offset ends
        // at 8. Writer and Reader share this walk, so padding is never stored in the archive.
        offset = alignUp(offset, m.align);
        f(p, offset);
        offset += m.size;
        p = m.end;
    }
    return *p ? p + 1 : p;
}

// --- writing

struct Writer {
    std::string out;
    // The number each object got at its first writing, looked up by pointer: two equal but
    // distinct objects are written twice, the same object once.
    std::unordered_map<id, uint64_t> objects;
    std::unordered_map<Class, uint64_t> classes;
    // How many encodeWithCoder: calls are in progress; 0 means that the current encode call is an
    // outermost one.
    int depth = 0;

    void byte(unsigned char c) { out.push_back(static_cast<char>(c)); }
    // Writes seven bits at a time, lowest first, with the top bit set while more follow. 300 gives
    // 0x2c with 2 left over, so the bytes are 0xac 0x02. The do loop makes 0 come out as one zero
    // byte; n has already been shifted when the top bit is chosen.
    void count(uint64_t n) {
        do {
            unsigned char c = n & 0x7f;
            n >>= 7;
            byte(n ? c | 0x80 : c);
        } while (n);
    }
    // Writes the low size bytes, lowest first, whatever the byte order of the host: 0x01020304 in
    // 4 bytes becomes 04 03 02 01.
    void fixed(uint64_t v, int size) {
        for (int i = 0; i < size; i++) byte(static_cast<unsigned char>(v >> (8 * i)));
    }
    void text(const char *s) {
        if (!s) {
            count(0);
            return;
        }
        size_t n = std::strlen(s);
        // The count is one more than the length so that NULL and "" stay apart: NULL is 0, "" is
        // 1, and "abc" is 4 followed by three bytes.
        count(n + 1);
        out.append(s, n);
    }

    // nil as 0, and something written before as 2 and its number; false (nothing written) for
    // something new, which the caller writes as 1 and its contents.
    template <class Seen, class Key>
    bool nilOrReference(const Seen &seen, Key key) {
        if (!key) {
            byte(0);
            return true;
        }
        auto it = seen.find(key);
        if (it == seen.end()) return false;
        byte(2);
        count(it->second);
        return true;
    }

    void classRef(id coder, Class cls) {
        if (nilOrReference(classes, cls)) return;
        // The index is taken before the insertion, so the first class is 0. Reader::classRef
        // appends to its table at the matching point, which keeps the two numberings equal.
        uint64_t index = classes.size();
        classes.emplace(cls, index);
        byte(1);
        text(cls->name);
        fixed(static_cast<uint64_t>(cls->version), 8);
        (void)coder;
    }

    void object(id coder, id obj) {
        if (nilOrReference(objects, obj)) return;
        // Checked before the object is numbered or its tag written, so a refusal here adds nothing
        // for this object. The lookup also finds a method inherited from a superclass.
        if (!class_getInstanceMethod(obj->isa, ORT_SEL("encodeWithCoder:")))
            raiseName(NSInvalidArgumentException, "archive: %s objects cannot be archived (no encodeWithCoder:)",
                      obj->isa->name);
        if (depth >= kMaxDepth) raiseName(NSInvalidArgumentException, "archive: objects nested deeper than %d", kMaxDepth);
        // The number is given before the contents are written, because the reader also reserves
        // its slot before reading them. An array holding one new string is therefore object 0 and
        // the string object 1. An object met again inside its own contents is written as a
        // reference.
        objects.emplace(obj, objects.size());
        byte(1);
        classRef(coder, obj->isa);
        depth++;
        // The object writes its contents through the same coder. Those calls see a depth above 0,
        // so they neither flush nor roll back, and their bytes collect in out behind this object's
        // tag and class.
        ort::send<void>(obj, ORT_SEL("encodeWithCoder:"), coder);
        depth--;
    }

    // Forgets everything written after a mark (a top-level write that failed).
    struct Mark {
        size_t out, objects, classes;
    };
    Mark mark() const { return {out.size(), objects.size(), classes.size()}; }
    void rollback(const Mark &m) {
        out.resize(m.out);
        // Numbers are given out in rising order, so whatever is numbered at or above the marked
        // size was added after the mark. Keeping such an entry would let a later write refer to an
        // object whose bytes have been discarded.
        std::erase_if(objects, [&](const auto &e) { return e.second >= m.objects; });
        std::erase_if(classes, [&](const auto &e) { return e.second >= m.classes; });
        // An exception passing through object() skips its depth--. Without this reset, later
        // outermost calls would look nested and would not be flushed.
        depth = 0;
    }

    // One value of type t at p; answers the character after the type.
    const char *value(id coder, const char *t, const char *p) {
        t = skipQualifiers(t);
        switch (*t) {
        case 'c': case 'C': fixed(*reinterpret_cast<const uint8_t *>(p), 1); return t + 1;
        case 's': case 'S': { uint16_t v; std::memcpy(&v, p, 2); fixed(v, 2); return t + 1; }
        case 'i': case 'I': case 'l': case 'L': case 'f': { uint32_t v; std::memcpy(&v, p, 4); fixed(v, 4); return t + 1; }
        case 'q': case 'Q': case 'd': { uint64_t v; std::memcpy(&v, p, 8); fixed(v, 8); return t + 1; }
        case '*': { const char *s; std::memcpy(&s, p, sizeof s); text(s); return t + 1; }
        case ':': { SEL s; std::memcpy(&s, p, sizeof s); text(s ? sel_getName(s) : nullptr); return t + 1; }
        case '#': { Class c; std::memcpy(&c, p, sizeof c); classRef(coder, c); return t + 1; }
        case '@': { id o; std::memcpy(&o, p, sizeof o); object(coder, o); return t + 1; }
        case 'v': return t + 1;
        case '{': return forEachMember(t, [&](const char *m, size_t offset) { value(coder, m, p + offset); });
        case '[': {
            ort::TypeLayout whole = layout(t);
            char *elem;
            // strtoul reads the element count and leaves elem at the element type. For "[3s]" n is
            // 3, the stride is 2, and elements are taken at offsets 0, 2 and 4. The count is not
            // written separately because it is part of the type text.
            unsigned long n = std::strtoul(t + 1, &elem, 10);
            ort::TypeLayout e = layout(elem);
            size_t stride = alignUp(e.size, e.align);
            for (unsigned long i = 0; i < n; i++) value(coder, elem, p + i * stride);
            return whole.end;
        }
        case '(': {
            ort::TypeLayout u = layout(t);
            // A union's encoding does not tell which member is in use, so its memory is copied as
            // it stands, in host byte order, and an object pointer in it is not followed.
            out.append(p, u.size);
            return u.end;
        }
        default:
            raiseName(NSInvalidArgumentException, "archive: values of type \"%s\" cannot be archived", t);
        }
    }
};

struct ArchiverObj : NSObjectBase {
    id data;  // the NSMutableData written to, retained
    Writer *w;
};
using AW = ArchiverObj;

// Appends what was written so far to the data.
void flush(AW *self) {
    if (self->w->out.empty()) return;
    ort::send<void>(self->data, ORT_SEL("appendBytes:length:"), static_cast<const void *>(self->w->out.data()),
                    NSUInteger(self->w->out.size()));
    self->w->out.clear();
}

id initForWriting(AW *self, SEL, id data) {
    if (!ns::isKindOf(data, NSMutableDataC))
        raiseName(NSInvalidArgumentException, "initForWritingWithMutableData: argument is not mutable data");
    self->data = ns::retain(data);
    self->w = new Writer();
    // The magic goes to the data at once, behind whatever the data already holds, so even an
    // archive without items begins with it.
    self->w->out.append(kMagic, sizeof kMagic);
    flush(self);
    return asId(self);
}
id archiverInit(AW *self, SEL) { return initForWriting(self, nullptr, ns::mutableData()); }
void archiverDealloc(AW *self, SEL) {
    delete self->w;
    ns::release(self->data);
    ns::superDealloc(asId(self), NSArchiverC);
}
void archiverEncodeValue(AW *self, SEL, const char *type, const void *at) {
    // Called for its check: a malformed type raises here, before the mark is taken and before
    // anything is written.
    ort::TypeLayout l = layout(type);
    (void)l;
    const char *t = skipQualifiers(type);
    bool top = self->w->depth == 0;
    Writer::Mark mark = self->w->mark();
    try {
        // Leading qualifiers are stripped before the type is stored, and the decoder strips them
        // too, so they play no part in matching. The int 5 becomes 02 'i' 05 00 00 00: a counted
        // type text, then the value.
        self->w->text(t);
        self->w->value(asId(self), t, static_cast<const char *>(at));
    } catch (...) {
        // a value that cannot be written leaves nothing half written
        if (top) self->w->rollback(mark);
        throw;
    }
    if (self->w->depth == 0) flush(self);
}
// Writes the marker type, the length as a plain count (not one more, as for text), then the bytes.
// NULL is accepted with length 0. Inside an encodeWithCoder: the bytes wait in out for the
// outermost flush.
void archiverEncodeBytes(AW *self, SEL, const void *bytes, NSUInteger length) {
    if (!bytes && length) raiseName(NSInvalidArgumentException, "encodeBytes:length: NULL bytes");
    self->w->text(kBytesType);
    self->w->count(length);
    if (length) self->w->out.append(static_cast<const char *>(bytes), length);
    if (self->w->depth == 0) flush(self);
}
// Answers the version of the class as it is in this program now, whereas unarchiverVersion answers
// the one recorded in the archive. An argument that is not a string or names no known class gives
// NSNotFound.
NSUInteger archiverVersion(AW *, SEL, id name) {
    id cls = ns::isString(name) ? objc_lookUpClass(ns::cstr(name)) : nil;
    return cls ? NSUInteger(reinterpret_cast<Class>(cls)->version) : NSNotFound;
}
id archiverData(AW *self, SEL) {
    // Pending bytes are moved over first so that the data answered holds everything written so
    // far. It is the archiver's own data object, not a copy.
    flush(self);
    return self->data;
}
// Allocates through cls, so a subclass of the archiver that is sent this message does the encoding
// itself.
id archivedData_(id cls, SEL, id root) {
    ns::Ref a = ns::adopt(ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("init")));
    ort::send<void>(a.get(), ORT_SEL("encodeRootObject:"), root);
    return ort::send<id>(a.get(), ORT_SEL("archiverData"));
}
BOOL archiveToFile_(id cls, SEL, id root, id path) {
    id data = archivedData_(cls, nullptr, root);
    return ort::send<BOOL>(data, ORT_SEL("writeToFile:atomically:"), path, YES);
}

// --- reading

struct ClassEntry {
    Class cls;
    std::string name;
    long version;
};

struct Reader {
    const unsigned char *p = nullptr;
    const unsigned char *end = nullptr;
    std::vector<id> objects;  // retained (nil for an object whose initWithCoder: answered nil)
    // Runs parallel to objects and must be resized with it. It is needed because nil in objects is
    // ambiguous: the slot may still be being read, or initWithCoder: may have answered nil.
    std::vector<char> ready;  // 0 while the object is being read
    // Indexed by class references and searched by unarchiverVersion. It keeps the version stored
    // in the archive, which may differ from the version field of the class itself.
    std::vector<ClassEntry> classes;
    // Each string has its own allocation, so growing the vector does not move characters already
    // handed out. They are freed with the Reader, so a decoded char * is valid as long as the
    // unarchiver lives.
    std::vector<std::unique_ptr<char[]>> texts;  // C strings handed out
    int depth = 0;

    size_t left() const { return size_t(end - p); }
    void need(size_t n, const char *what) {
        if (left() < n) corrupt("the data ends inside %s", what);
    }
    unsigned char byte(const char *what) {
        need(1, what);
        return *p++;
    }
    uint64_t count(const char *what) {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            unsigned char c = byte(what);
            // Nine bytes carry 63 bits, so the tenth, at shift 63, may add just bit 0; 0x7e tests
            // the six bits that would be lost. An eleventh byte arrives with shift 70 and is
            // refused before the shift, which would be undefined at that width.
            if (shift > 63 || (shift == 63 && (c & 0x7e))) corrupt("%s: a count beyond 64 bits", what);
            v |= uint64_t(c & 0x7f) << shift;
            if (!(c & 0x80)) return v;
        }
    }
    uint64_t fixed(int size, const char *what) {
        need(size_t(size), what);
        uint64_t v = 0;
        for (int i = 0; i < size; i++) v |= uint64_t(p[i]) << (8 * i);
        p += size;
        return v;
    }
    // A counted text; false for NULL. The view points into the archive.
    bool text(std::string_view &out, const char *what) {
        uint64_t n = count(what);
        if (n == 0) return false;
        // Compares against what is left rather than computing p + n, which a huge count could
        // overflow. n is at least 1 here, so n - 1 does not wrap.
        if (n - 1 > left()) corrupt("the data ends inside %s", what);
        out = std::string_view(reinterpret_cast<const char *>(p), size_t(n - 1));
        p += n - 1;
        // The names and strings go on to C functions that stop at a NUL, so one inside would
        // silently shorten them. Writer::text measures with strlen and so does not produce one.
        if (out.find('\0') != std::string_view::npos) corrupt("%s holds a NUL", what);
        return true;
    }
    const char *ownedText(std::string_view t) {
        auto copy = std::make_unique<char[]>(t.size() + 1);
        std::memcpy(copy.get(), t.data(), t.size());
        copy[t.size()] = 0;
        texts.push_back(std::move(copy));
        return texts.back().get();
    }

    Class classRef() {
        switch (byte("a class")) {
        case 0: return Nil;
        case 1: {
            std::string_view name;
            if (!text(name, "a class name")) corrupt("a class without a name");
            long version = static_cast<long>(fixed(8, "a class version"));
            std::string n(name);
            id cls = objc_lookUpClass(n.c_str());
            if (!cls) corrupt("class %s is not in this program", n.c_str());
            classes.push_back({reinterpret_cast<Class>(cls), n, version});
            return reinterpret_cast<Class>(cls);
        }
        case 2: {
            uint64_t index = count("a class reference");
            if (index >= classes.size()) corrupt("a reference to class %llu of %zu", (unsigned long long)index, classes.size());
            return classes[index].cls;
        }
        default: corrupt("a bad class tag");
        }
    }

    // A +1 object (nil for nil).
    id object(id coder) {
        switch (byte("an object")) {
        case 0: return nil;
        case 1: {
            Class cls = classRef();
            if (!cls) corrupt("an object without a class");
            if (!class_getInstanceMethod(cls, ORT_SEL("initWithCoder:")))
                corrupt("%s objects cannot be read (no initWithCoder:)", cls->name);
            if (depth >= kMaxDepth) corrupt("objects nested deeper than %d", kMaxDepth);
            size_t index = objects.size();
            // The slot is reserved before initWithCoder: runs, so that objects read inside it get
            // the higher numbers the writer gave them. ready stays 0 until the object is complete.
            objects.push_back(nil);
            ready.push_back(0);
            depth++;
            // an initWithCoder: that raises leaves its receiver to be released here
            id fresh = ort::send<id>(ns::asId(cls), ORT_SEL("alloc"));
            id obj;
            try {
                // The answer may be another object than fresh, or nil, so it is obj and not fresh
                // that is recorded and returned.
                obj = ort::send<id>(fresh, ORT_SEL("initWithCoder:"), coder);
            } catch (...) {
                depth--;
                ns::release(fresh);
                throw;
            }
            depth--;
            // The reference that initWithCoder: answered is kept in the table for later
            // references, and the caller gets one of its own by the retain below.
            objects[index] = obj;  // the reader's own reference
            ready[index] = 1;
            return ns::retain(obj);
        }
        case 2: {
            uint64_t index = count("an object reference");
            if (index >= objects.size()) corrupt("a reference to object %llu of %zu", (unsigned long long)index, objects.size());
            // While an object is being read there is no finished pointer to give out, since its
            // initWithCoder: may yet answer a different object.
            if (!ready[index]) corrupt("a reference to an object that is still being read (an object inside itself)");
            return ns::retain(objects[index]);
        }
        default: corrupt("a bad object tag");
        }
    }

    // One value of type t into q; answers the character after the type. Objects read so far
    // inside a structure or array are released again when a later member fails.
    const char *value(id coder, const char *t, char *q, std::vector<id> &taken) {
        t = skipQualifiers(t);
        switch (*t) {
        case 'c': case 'C': { uint8_t v = uint8_t(fixed(1, "a char")); std::memcpy(q, &v, 1); return t + 1; }
        case 's': case 'S': { uint16_t v = uint16_t(fixed(2, "a short")); std::memcpy(q, &v, 2); return t + 1; }
        case 'i': case 'I': case 'l': case 'L': case 'f': { uint32_t v = uint32_t(fixed(4, "a 4-byte value")); std::memcpy(q, &v, 4); return t + 1; }
        case 'q': case 'Q': case 'd': { uint64_t v = fixed(8, "an 8-byte value"); std::memcpy(q, &v, 8); return t + 1; }
        case '*': {
            std::string_view s;
            const char *v = text(s, "a C string") ? ownedText(s) : nullptr;
            std::memcpy(q, &v, sizeof v);
            return t + 1;
        }
        case ':': {
            std::string_view s;
            SEL v = nullptr;
            // Registers the name, so a selector that this program has not used yet still decodes
            // to a usable one.
            if (text(s, "a selector")) v = sel_registerName(std::string(s).c_str());
            std::memcpy(q, &v, sizeof v);
            return t + 1;
        }
        case '#': { Class c = classRef(); std::memcpy(q, &c, sizeof c); return t + 1; }
        case '@': {
            id o = object(coder);
            if (o) taken.push_back(o);
            std::memcpy(q, &o, sizeof o);
            return t + 1;
        }
        case 'v': return t + 1;
        case '{': return forEachMember(t, [&](const char *m, size_t offset) { value(coder, m, q + offset, taken); });
        case '[': {
            ort::TypeLayout whole = layout(t);
            char *elem;
            unsigned long n = std::strtoul(t + 1, &elem, 10);
            ort::TypeLayout e = layout(elem);
            size_t stride = alignUp(e.size, e.align);
            for (unsigned long i = 0; i < n; i++) value(coder, elem, q + i * stride, taken);
            return whole.end;
        }
        case '(': {
            ort::TypeLayout u = layout(t);
            need(u.size, "a union");
            std::memcpy(q, p, u.size);
            p += u.size;
            return u.end;
        }
        default:
            raiseName(NSInvalidArgumentException, "archive: values of type \"%s\" cannot be read", t);
        }
    }

    // A position in the bytes and in both tables. texts is not part of it: strings copied before a
    // failure stay until the Reader goes.
    struct Mark {
        const unsigned char *p;
        size_t objects, classes;
    };
    Mark mark() const { return {p, objects.size(), classes.size()}; }
    void rollback(const Mark &m) {
        p = m.p;
        // Drops the reader's own reference to each object added since the mark, before resize
        // forgets the pointers. References meant for the caller are released through taken
        // instead.
        for (size_t i = m.objects; i < objects.size(); i++) ns::release(objects[i]);
        objects.resize(m.objects);
        ready.resize(m.objects);
        classes.resize(m.classes);
        depth = 0;
    }

    // The type of the next item, which must be the expected one.
    void expectType(const char *expected) {
        std::string_view found;
        if (!text(found, "a type")) corrupt("an item without a type");
        if (found != expected)
            corrupt("the next value has type \"%s\", not \"%s\"", std::string(found).c_str(), expected);
    }
};

struct UnarchiverObj : NSObjectBase {
    id data;  // retained
    Reader *r;
};
using UR = UnarchiverObj;

id initForReading(UR *self, SEL, id data) {
    if (!ns::isKindOf(data, NSDataC)) {
        // The caller gets no object back when an initializer raises, so the receiver is released
        // first. At this point r is still null, which unarchiverDealloc allows for.
        ns::release(asId(self));
        raiseName(NSInvalidArgumentException, "initForReadingWithData: argument is not data");
    }
    // an immutable copy: the bytes must not move while values point into them
    self->data = ort::send<id>(data, ORT_SEL("copy"));
    // Set before the magic is checked, so that releasing self on a bad archive also frees the
    // Reader and the copied data.
    self->r = new Reader();
    std::string_view b = ns::bytes(self->data);
    self->r->p = reinterpret_cast<const unsigned char *>(b.data());
    self->r->end = self->r->p + b.size();
    // The size is tested first, so memcmp does not run past data shorter than the magic.
    if (b.size() < sizeof kMagic || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) {
        ns::release(asId(self));
        corrupt("not an archive (no magic)");
    }
    self->r->p += sizeof kMagic;
    return asId(self);
}
void unarchiverDealloc(UR *self, SEL) {
    if (self->r) {
        // Gives up the table's references; objects the caller received have their own and live on.
        // The data is released after the Reader that points into it.
        for (id o : self->r->objects) ns::release(o);
        delete self->r;
    }
    ns::release(self->data);
    ns::superDealloc(asId(self), NSUnarchiverC);
}
void unarchiverDecodeValue(UR *self, SEL, const char *type, void *at) {
    // Called for its check alone: a malformed type raises before anything is read.
    layout(type);
    const char *t = skipQualifiers(type);
    bool top = self->r->depth == 0;
    Reader::Mark mark = self->r->mark();
    // On success this list is simply dropped without releasing, which leaves the caller owning one
    // reference to every non-nil object stored at at.
    std::vector<id> taken;
    try {
        self->r->expectType(t);
        self->r->value(asId(self), t, static_cast<char *>(at), taken);
    } catch (...) {
        for (id o : taken) ns::release(o);
        // After an outermost failure the position returns to the start of the item, so it can be
        // read again, for instance with the right type. The memory at at may already be partly
        // filled.
        if (top) self->r->rollback(mark);
        throw;
    }
}
void *unarchiverDecodeBytes(UR *self, SEL, NSUInteger *length) {
    Reader *r = self->r;
    const unsigned char *mark = r->p;
    uint64_t n;
    try {
        r->expectType(kBytesType);
        n = r->count("a run of bytes");
        if (n > r->left()) corrupt("the data ends inside a run of bytes");
    } catch (...) {
        // Restored at every depth, unlike in unarchiverDecodeValue, because a run of bytes adds no
        // objects or classes that would have to go with it.
        r->p = mark;  // nothing read
        throw;
    }
    // Points into the unarchiver's own copy of the data, without a NUL added. It is valid while
    // the unarchiver lives and must not be freed or written to.
    void *bytes = const_cast<unsigned char *>(r->p);
    r->p += n;
    if (length) *length = NSUInteger(n);
    return bytes;
}
// Knows just the classes met so far, so an initWithCoder: can ask for its own class, whose
// reference has been read before the message is sent.
NSUInteger unarchiverVersion(UR *self, SEL, id name) {
    std::string n = ns::string(name);
    for (const ClassEntry &e : self->r->classes)
        if (e.name == n) return NSUInteger(e.version);
    return NSNotFound;
}
BOOL isAtEnd(UR *self, SEL) { return self->r->p == self->r->end ? YES : NO; }
// nil data gives nil, while data that is not an archive raises.
id unarchiveObject_(id cls, SEL, id data) {
    if (!data) return nil;
    ns::Ref u = ns::adopt(ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initForReadingWithData:"), data));
    id root = ort::send<id>(u.get(), ORT_SEL("decodeObject"));
    // The Ref releases the unarchiver on return, and with it the table's reference to the root.
    // The retain and autorelease keep the root alive for the caller.
    return ns::autorelease(ns::retain(root));
}
// A file that gives no data answers nil; one that is read but holds no valid archive raises as in
// unarchiveObject_.
id unarchiveFile_(id cls, SEL, id path) {
    id data = ort::send<id>(ns::asId(NSDataC), ORT_SEL("dataWithContentsOfFile:"), path);
    return data ? unarchiveObject_(cls, nullptr, data) : nil;
}

}  // namespace

void registerArchiver() {
    // Set here and not statically, since making the string needs the string class to be
    // registered. corrupt() uses it as the exception's name.
    NSInconsistentArchiveException = ns::constantString("NSInconsistentArchiveException");
    NSArchiverC = ort::ClassBuilder("NSArchiver", NSCoderC, sizeof(AW))
                      .classMethod("archivedDataWithRootObject:", archivedData_)
                      .classMethod("archiveRootObject:toFile:", archiveToFile_)
                      .method("init", archiverInit)
                      .method("initForWritingWithMutableData:", initForWriting)
                      .method("dealloc", archiverDealloc)
                      .method("encodeValueOfObjCType:at:", archiverEncodeValue)
                      .method("encodeBytes:length:", archiverEncodeBytes)
                      .method("versionForClassName:", archiverVersion)
                      .method("archiverData", archiverData)
                      .build();
    NSUnarchiverC = ort::ClassBuilder("NSUnarchiver", NSCoderC, sizeof(UR))
                        .classMethod("unarchiveObjectWithData:", unarchiveObject_)
                        .classMethod("unarchiveObjectWithFile:", unarchiveFile_)
                        .method("initForReadingWithData:", initForReading)
                        .method("dealloc", unarchiverDealloc)
                        .method("decodeValueOfObjCType:at:", unarchiverDecodeValue)
                        .method("decodeBytesWithReturnedLength:", unarchiverDecodeBytes)
                        .method("versionForClassName:", unarchiverVersion)
                        .method("isAtEnd", isAtEnd)
                        .build();
}

void registerCoding() {
    // Comes first because registerArchiver passes NSCoderC as the superclass of both its classes.
    registerCoder();
    registerArchiver();
    registerValueCoding();
    registerTypedStreamCoding();
}

}  // namespace nsi

extern "C" {
Class NSArchiver_class(void) { return nsi::NSArchiverC; }
Class NSUnarchiver_class(void) { return nsi::NSUnarchiverC; }
}

namespace ns {

// Goes through the class method, so it needs registerCoding to have run; before that NSArchiverC
// is still Nil.
id archive(id root) {
    return ort::send<id>(asId(nsi::NSArchiverC), ORT_SEL("archivedDataWithRootObject:"), root);
}
id unarchive(id data) { return ort::send<id>(asId(nsi::NSUnarchiverC), ORT_SEL("unarchiveObjectWithData:"), data); }

}  // namespace ns
