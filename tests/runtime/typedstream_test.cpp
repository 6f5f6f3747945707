// Typed streams: round trips of values and object graphs, the file's layout, argument and mode
// errors, type mismatches, truncated and damaged files, failed writes and the file's
// replacement on close.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"
#include "runtime/typedstream.h"

namespace {

// ---- objects of the tests

// A node of a graph: strong links written with NXWriteObject, a weak one with
// NXWriteObjectReference.
struct Node : ort_object {
    int value;
    // Null or a block from malloc that this node owns; freeing relies on it, so a label must not
    // point at a literal.
    char *label;
    id left;
    id right;
    id weak;
};

// The order of these writes is the contract with nodeRead, which must ask for the same types in
// the same order. The superclass part goes first on both sides.
id nodeWrite(Node *self, SEL, NXTypedStream *s) {
    ort::sendSuper<id>(ort_super{ort::asId(self), ort_class_Object()}, ORT_SEL("write:"), s);
    NXWriteType(s, "i", &self->value);
    NXWriteType(s, "*", &self->label);
    NXWriteObject(s, self->left);
    NXWriteObject(s, self->right);
    NXWriteObjectReference(s, self->weak);
    return ort::asId(self);
}
id nodeRead(Node *self, SEL, NXTypedStream *s) {
    ort::sendSuper<id>(ort_super{ort::asId(self), ort_class_Object()}, ORT_SEL("read:"), s);
    NXReadType(s, "i", &self->value);
    NXReadType(s, "*", &self->label);
    // In a cycle the object answered here may still be in the middle of its own read:, so this
    // method stores the pointer and touches none of its fields.
    self->left = NXReadObject(s);
    self->right = NXReadObject(s);
    // There is no separate read for a reference: NXReadObject answers the target, or nil when the
    // target was not written strongly anywhere in the graph.
    self->weak = NXReadObject(s);
    return ort::asId(self);
}

// A node's label is its own.
id nodeFree(Node *self, SEL) {
    // The label goes before the superclass frees the node itself, since self is gone afterwards. A
    // null label is fine for free.
    std::free(self->label);
    return ort::sendSuper<id>(ort_super{ort::asId(self), ort_class_Object()}, ORT_SEL("free"));
}

Class nodeClass() {
    static Class cls = ort::ClassBuilder("TSNode", "Object", sizeof(Node))
                           .method("free", nodeFree)
                           .ivar(ORT_IVAR(Node, value))
                           .ivar(ORT_IVAR(Node, label))
                           .ivar(ORT_IVAR(Node, left))
                           .ivar(ORT_IVAR(Node, right))
                           .ivar(ORT_IVAR(Node, weak))
                           .method("write:", nodeWrite)
                           .method("read:", nodeRead)
                           .version(3)
                           .build();
    return cls;
}

// Writes one value, but its read: reads nothing.
struct Short : ort_object {};
id shortWrite(id self, SEL, NXTypedStream *s) {
    int v = 7;
    NXWriteType(s, "i", &v);
    return self;
}
// Leaves the int 7 of shortWrite unread inside the object's data, which the stream has to report
// as an inconsistency once read: returns.
id shortRead(id self, SEL, NXTypedStream *) { return self; }

// Answers another object from read:.
id swapRead(id, SEL, NXTypedStream *s) {
    // The inner object is the very one being read, because swapWrite wrote self inside itself. By
    // answering a new Object afterwards, read: would leave this earlier pointer on the replaced
    // object.
    id inner = NXReadObject(s);
    (void)inner;
    return ort::send<id>(ort::asId(ort_class_Object()), ORT_SEL("new"));
}
id swapWrite(id self, SEL, NXTypedStream *s) {
    NXWriteObject(s, self);  // itself inside itself
    return self;
}

// Frees the string it reads (it owns it), then fails on the next value.
id freerWrite(id self, SEL, NXTypedStream *s) {
    const char *text = "owned by read:";
    NXWriteType(s, "*", &text);
    // The int here is what makes freerRead fail, as it asks for a double.
    int v = 1;
    NXWriteType(s, "i", &v);
    return self;
}
id freerRead(id self, SEL, NXTypedStream *s) {
    char *text = nullptr;
    NXReadType(s, "*", &text);
    // From here on the text belongs to nobody: a stream that cleaned up the strings it had handed
    // out, after the failing read below, would free it twice.
    std::free(text);
    double d;
    NXReadType(s, "d", &d);
    return self;
}
Class freerClass() {
    static Class cls = ort::ClassBuilder("TSFreer", "Object", sizeof(Short))
                           .method("write:", freerWrite)
                           .method("read:", freerRead)
                           .build();
    return cls;
}

Class shortClass() {
    static Class cls = ort::ClassBuilder("TSShort", "Object", sizeof(Short))
                           .method("write:", shortWrite)
                           .method("read:", shortRead)
                           .build();
    return cls;
}
Class swapClass() {
    static Class cls = ort::ClassBuilder("TSSwap", "Object", sizeof(Short))
                           .method("write:", swapWrite)
                           .method("read:", swapRead)
                           .build();
    return cls;
}
// Writes and reads as many distinct types as the process remembers and more, so that a type in
// use by the item around it would be forgotten if the stream did not keep it.
constexpr int kManyTypes = 5000;
id manyWrite(id self, SEL, NXTypedStream *s) {
    for (int i = 0; i < kManyTypes; i++) {
        const std::string type = "{TSMany" + std::to_string(i) + "=i}";
        NXWriteType(s, type.c_str(), &i);
    }
    return self;
}
id manyRead(id self, SEL, NXTypedStream *s) {
    for (int i = 0; i < kManyTypes; i++) {
        const std::string type = "{TSMany" + std::to_string(i) + "=i}";
        int v = -1;
        NXReadType(s, type.c_str(), &v);
        // Raises instead of using a gtest check, so a wrong value comes out as a nonzero code in
        // the raised() call around the outer read.
        if (v != i) ort::raiseText(TYPEDSTREAM_FILE_INCONSISTENCY, "TSMany read a wrong value");
    }
    return self;
}
Class manyClass() {
    static Class cls = ort::ClassBuilder("TSMany", "Object", sizeof(Short))
                           .method("write:", manyWrite)
                           .method("read:", manyRead)
                           .build();
    return cls;
}

// A root class of its own, which knows nothing of streams.
Class muteClass() {
    // The cast picks the constructor that takes a superclass name over the one that takes a Class;
    // a bare nullptr would fit both. With no superclass there is no new or free to send, so tests
    // allocate instances with _zoneAlloc.
    static Class cls = ort::ClassBuilder("TSMute", static_cast<const char *>(nullptr), sizeof(ort_object)).build();
    return cls;
}

// Every object allocated while a test reads: freed at the end of the test, whatever a damaged
// file made of the graph.
std::set<id> gLive;
id (*gSavedAlloc)(Class, size_t, NXZone *);
id (*gSavedDealloc)(id);
NXZone *gLastZone;
// Takes the place of _zoneAlloc during a test: calls the saved function, then records the object
// and its zone. trackDealloc removes the record, so what is left in gLive is what nobody has
// freed.
id trackAlloc(Class cls, size_t extra, NXZone *zone) {
    id obj = gSavedAlloc(cls, extra, zone);
    gLive.insert(obj);
    gLastZone = zone;
    return obj;
}
id trackDealloc(id obj) {
    gLive.erase(obj);
    return gSavedDealloc(obj);
}
// Goes to the saved deallocator instead of sending free: links are not followed, so cycles and
// shared objects are each released once, and instances of TSMute, which has no free method, go the
// same way.
void freeLive() {
    std::vector<id> live(gLive.begin(), gLive.end());
    gLive.clear();
    for (id o : live) {
        // nodeFree does not run here, so the label is released by hand. This relies on label being
        // null or an owned block, also in a node whose read: stopped early.
        if (o->isa == nodeClass()) std::free(reinterpret_cast<Node *>(o)->label);
        gSavedDealloc(o);
    }
}

Node *newNode(int value, const char *label) {
    auto *n = reinterpret_cast<Node *>(ort::send<id>(ort::asId(nodeClass()), ORT_SEL("new")));
    n->value = value;
    // strdup gives the node a block it can free; null stays null, which the graph test expects to
    // get back as null.
    n->label = label ? strdup(label) : nullptr;
    return n;
}

// The code a call raises (0 when it raises none).
int raised(const std::function<void()> &f) {
    try {
        f();
    } catch (const ort::Raised &r) {
        return r.frame.code;
    }
    return 0;
}

// Each test runs with the allocation hooks replaced and a temporary directory of its own; path_ is
// the file that most tests work on. TearDown frees the recorded objects, puts the hooks back and
// removes the directory, also after a failed check.
class TypedStream : public ::testing::Test {
protected:
    void SetUp() override {
        nodeClass();
        gSavedAlloc = _zoneAlloc;
        gSavedDealloc = _dealloc;
        _zoneAlloc = trackAlloc;
        _dealloc = trackDealloc;
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a literal.
        char pattern[] = "/tmp/typedstream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/data.ts";
    }
    void TearDown() override {
        freeLive();
        _zoneAlloc = gSavedAlloc;
        _dealloc = gSavedDealloc;
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string contents(const std::string &path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void put(const std::string &path, const std::string &bytes) const {
        // The temporary stream is destroyed at the end of the statement, which closes the file, so
        // the bytes are there when put returns. An existing file is truncated first.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The file shows up at path_ with the close, so body must not let a raise escape, or the close
    // is skipped. The assertion ends this helper alone, not the calling test.
    template <class F>
    void writeFile(F body) {
        NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_WRITEONLY);
        ASSERT_NE(s, nullptr);
        body(s);
        NXCloseTypedStream(s);
    }

    std::string dir_, path_;
};

// ---- values

struct Point {
    int x;
    double y;
    char *name;
    short tags[3];
};

// Mostly values at the edges of their type, so a wrong width or a lost sign shows. Codes l and L
// are 32 bits wide here, hence int32_t and uint32_t instead of long.
struct Values {
    char c = -128;
    unsigned char uc = 255;
    signed char b = 1;
    short s = -32768;
    unsigned short us = 65535;
    int i = INT_MIN;
    unsigned int ui = UINT_MAX;
    int32_t l = -2;
    uint32_t ul = 0xDEADBEEF;
    long long q = LLONG_MIN;
    unsigned long long uq = ULLONG_MAX;
    float f = -1.5e-30f;
    double d = DBL_MAX;
    char *text = const_cast<char *>("caf\xc3\xa9 and more");
    char *empty = const_cast<char *>("");
    char *null = nullptr;
    NXAtom atom = NXUniqueString("a unique text");
    SEL sel = sel_registerName("setValue:forKey:");
    Class cls = nodeClass();
    Class noClass = Nil;
    Point point{-7, 2.25, const_cast<char *>("origin"), {1, -2, 3}};
    // -0.0 equals 0.0 under ==, so it takes the byte comparison of the test to notice a lost sign.
    double many[4] = {0.5, -0.0, 1e300, -3.75};
};

// {type, field of a Values}: written in this order, read back in this order.
struct ValueCase {
    const char *type;
    size_t offset;
    size_t size;
    bool string;  // a C string: compare the texts, free the copy read
};
#define FIELD(t, f) ValueCase{t, offsetof(Values, f), sizeof(Values::f), false}
#define TEXT(t, f) ValueCase{t, offsetof(Values, f), sizeof(Values::f), true}

// The null string is a FIELD because it must come back as a null pointer, while text and empty
// come back as new blocks. The unique text, the selector and the classes are compared as pointers
// too: reading must give the one the process already has.
const std::vector<ValueCase> &valueCases() {
    static const std::vector<ValueCase> cases = {
        FIELD("c", c), FIELD("C", uc), FIELD("s", s), FIELD("S", us), FIELD("i", i),
        FIELD("I", ui), FIELD("l", l), FIELD("L", ul), FIELD("q", q), FIELD("Q", uq), FIELD("f", f),
        FIELD("d", d), TEXT("*", text), TEXT("r*", empty), FIELD("*", null), FIELD("%", atom), FIELD(":", sel),
        FIELD("#", cls), FIELD("#", noClass), FIELD("[4d]", many),
    };
    return cases;
}

TEST_F(TypedStream, EverySimpleTypeComesBackAsWritten) {
    Values in;
    writeFile([&](NXTypedStream *s) {
        for (const ValueCase &c : valueCases()) NXWriteType(s, c.type, reinterpret_cast<const char *>(&in) + c.offset);
        // The quoted member name is left out of the type that reads this item below, so the two
        // strings have to match with the name ignored.
        NXWriteType(s, "{Point=\"x\"id*[3s]}", &in.point);
        NXWriteArray(s, "d", 4, in.many);
    });
    NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    ASSERT_NE(s, nullptr);
    Values out;
    // Filled with a byte that no untouched field could pass with: a read that writes nothing
    // leaves 0x5A and fails the comparison, also for the null entries.
    std::memset(static_cast<void *>(&out), 0x5A, sizeof out);
    for (const ValueCase &c : valueCases()) {
        SCOPED_TRACE(c.type);
        char *at = reinterpret_cast<char *>(&out) + c.offset;
        const char *want = reinterpret_cast<const char *>(&in) + c.offset;
        NXReadType(s, c.type, at);
        if (c.string) {
            char *got;
            const char *expected;
            std::memcpy(&got, at, sizeof got);
            std::memcpy(&expected, want, sizeof expected);
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, expected);
            EXPECT_NE(got, expected) << "a string read is a new block";
            std::free(got);
        } else {
            EXPECT_EQ(std::memcmp(at, want, c.size), 0);
        }
    }
    Point p{};
    NXReadType(s, "{Point=id*[3s]}", &p);
    EXPECT_EQ(p.x, -7);
    EXPECT_EQ(p.y, 2.25);
    EXPECT_STREQ(p.name, "origin");
    EXPECT_EQ(p.tags[0], 1);
    EXPECT_EQ(p.tags[1], -2);
    EXPECT_EQ(p.tags[2], 3);
    std::free(p.name);
    double many[4] = {};
    NXReadArray(s, "d", 4, many);
    EXPECT_EQ(std::memcmp(many, in.many, sizeof many), 0);
    EXPECT_TRUE(NXEndOfTypedStream(s));
    EXPECT_EQ(NXSystemVersion(s), 1);
    NXCloseTypedStream(s);
}

// The file's bytes for a few items: the header, tags and fixed little-endian widths.
TEST_F(TypedStream, FileLayoutIsFixedLittleEndian) {
    writeFile([](NXTypedStream *s) {
        int i = 0x01020304;
        NXWriteType(s, "i", &i);
        const char *t = "hi";
        NXWriteType(s, "*", &t);
        short a[2] = {1, -1};
        NXWriteArray(s, "s", 2, a);
    });
    // After the 12-byte header, the int takes 2 bytes of tag length, 1 of tag and 4 of value, 7 in
    // all; the string 3 for its tag, 4 of length and 2 of text, 9; the array 2 + 4 for its tag and
    // two shorts, 10. The explicit length is needed because the literal contains null bytes.
    std::string expected("ORTTYPED\x01\0\0\0"
                         "\x01\0i\x04\x03\x02\x01"
                         "\x01\0*\x02\0\0\0hi"
                         "\x04\0[2s]\x01\0\xff\xff",
                         12 + 7 + 9 + 10);
    EXPECT_EQ(contents(path_), expected);
}

// ---- objects

// An item whose object writes thousands of other types: the item's own type stays usable for
// the members after that object (the sanitized build sees a use after free otherwise).
TEST_F(TypedStream, AnItemsTypeOutlivesTheManyTypesItsObjectsUse) {
    struct Outer {
        int before;
        id object;
        double after;
    };
    const char *type = "{TSOuter=i@d}";
    Outer out{7, ort::send<id>(ort::asId(manyClass()), ORT_SEL("new")), 2.5};
    writeFile([&](NXTypedStream *s) {
        NXWriteType(s, type, &out);
        // The object is known by now, so this second item holds just a mention of it; the 5000
        // types pass through the stream in the first one.
        NXWriteType(s, type, &out);
    });
    NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    for (int round = 0; round < 2; round++) {
        Outer in{0, nil, 0};
        // In the first round, reading the object runs manyRead with its 5000 types, and then the
        // last member needs the outer type again; 2.5 there shows it was still intact.
        EXPECT_EQ(raised([&] { NXReadType(s, type, &in); }), 0);
        EXPECT_EQ(in.before, 7);
        EXPECT_NE(in.object, nil);
        EXPECT_EQ(in.after, 2.5);
    }
    NXCloseTypedStream(s);
}

TEST_F(TypedStream, GraphKeepsSharedObjectsAndCycles) {
    Node *a = newNode(1, "a"), *b = newNode(2, "b"), *c = newNode(3, nullptr), *shared = newNode(4, "shared");
    a->left = ort::asId(b);
    a->right = ort::asId(c);
    b->right = ort::asId(shared);
    c->left = ort::asId(shared);
    shared->right = ort::asId(a);  // back to the root
    shared->left = ort::asId(shared);  // itself
    writeFile([&](NXTypedStream *s) {
        // Nodes write references, which need a root object around them. The later NXWriteObject of
        // shared works outside one, since the object is already in the file and its write: does
        // not run again.
        NXWriteRootObject(s, ort::asId(a));
        NXWriteObject(s, ort::asId(shared));  // a later item: a reference to the same object
    });

    NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    NXZone *zone = NXCreateZone(1024, 1024, 1);
    NXSetTypedStreamZone(s, zone);
    EXPECT_EQ(NXGetTypedStreamZone(s), zone);
    auto *ra = reinterpret_cast<Node *>(NXReadObject(s));
    EXPECT_EQ(gLastZone, zone) << "objects are allocated in the stream's zone";
    auto *again = reinterpret_cast<Node *>(NXReadObject(s));
    // TSNode answers the version set in nodeClass. Object is recorded too, as the superclass, with
    // 0; a class that does not occur in the file gives -1.
    EXPECT_EQ(NXTypedStreamClassVersion(s, "TSNode"), 3);
    EXPECT_EQ(NXTypedStreamClassVersion(s, "Object"), 0);
    EXPECT_EQ(NXTypedStreamClassVersion(s, "List"), -1);
    EXPECT_TRUE(NXEndOfTypedStream(s));
    NXCloseTypedStream(s);

    ASSERT_NE(ra, nullptr);
    ASSERT_NE(ra, a);
    auto *rb = reinterpret_cast<Node *>(ra->left);
    auto *rc = reinterpret_cast<Node *>(ra->right);
    ASSERT_NE(rb, nullptr);
    ASSERT_NE(rc, nullptr);
    auto *rs = reinterpret_cast<Node *>(rb->right);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rc->left, ort::asId(rs)) << "one shared object, not two copies";
    EXPECT_EQ(rs->right, ort::asId(ra)) << "the cycle back to the root";
    EXPECT_EQ(rs->left, ort::asId(rs));
    EXPECT_EQ(again, rs) << "a reference in a later item";
    EXPECT_EQ(ra->isa, nodeClass());
    EXPECT_EQ(rs->value, 4);
    EXPECT_STREQ(rs->label, "shared");
    EXPECT_EQ(rc->label, nullptr);
    EXPECT_EQ(rb->left, nil);
    NXDestroyZone(zone);
}

TEST_F(TypedStream, ReferencesKeepOnlyObjectsWrittenElsewhere) {
    Node *root = newNode(0, "root"), *kept = newNode(1, "kept"), *later = newNode(2, "later"),
         *dropped = newNode(3, "dropped");
    root->left = ort::asId(kept);
    root->right = ort::asId(later);
    root->weak = ort::asId(kept);      // written strongly before: kept
    kept->weak = ort::asId(later);     // written strongly only after this reference: kept
    later->weak = ort::asId(dropped);  // never written strongly: nil
    // In writing order: root starts, kept is written and refers ahead to later, later is written
    // and refers to dropped, then root refers back to kept. No strong link leads to dropped, so
    // three nodes reach the file.
    writeFile([&](NXTypedStream *s) { NXWriteRootObject(s, ort::asId(root)); });
    NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    auto *r = reinterpret_cast<Node *>(NXReadObject(s));
    NXCloseTypedStream(s);
    ASSERT_NE(r, nullptr);
    auto *rk = reinterpret_cast<Node *>(r->left);
    auto *rl = reinterpret_cast<Node *>(r->right);
    ASSERT_NE(rk, nullptr);
    ASSERT_NE(rl, nullptr);
    EXPECT_EQ(r->weak, ort::asId(rk));
    EXPECT_EQ(rk->weak, ort::asId(rl));
    EXPECT_EQ(rl->weak, nil);
    EXPECT_STREQ(rl->label, "later");
}

TEST_F(TypedStream, ObjectErrors) {
    struct Case {
        const char *name;
        int code;
        std::function<void(NXTypedStream *)> write;
    };
    // The node raises from nodeWrite, where NXWriteObjectReference runs without a root object
    // around it. TSMute has no write: at all, neither its own nor an inherited one.
    const std::vector<Case> cases = {
        {"a reference outside a root object", TYPEDSTREAM_WRITE_REFERENCE_ERROR,
         [](NXTypedStream *s) { NXWriteObject(s, ort::asId(newNode(1, "x"))); }},
        {"an object without write:", TYPEDSTREAM_CLASS_ERROR,
         [](NXTypedStream *s) { NXWriteObject(s, _zoneAlloc(muteClass(), 0, NXDefaultMallocZone())); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_WRITEONLY);
        EXPECT_EQ(raised([&] { c.write(s); }), c.code);
        NXCloseTypedStream(s);
    }

    // read: that reads less than write: wrote; read: that answers another object while the
    // object was inside itself
    struct ReadCase {
        const char *name;
        Class cls;
        int code;
    };
    for (const ReadCase &c : {ReadCase{"read: reads less", shortClass(), TYPEDSTREAM_FILE_INCONSISTENCY},
                              ReadCase{"read: replaces an object inside itself", swapClass(), TYPEDSTREAM_CLASS_ERROR},
                              ReadCase{"read: fails after freeing what it read", freerClass(), TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR}}) {
        SCOPED_TRACE(c.name);
        writeFile([&](NXTypedStream *s) {
            NXWriteObject(s, ort::send<id>(ort::asId(c.cls), ORT_SEL("new")));
            // The int after the object gives the file more bytes, so a read: that stops short
            // cannot be caught by the end of the file alone.
            int after = 99;
            NXWriteType(s, "i", &after);
        });
        NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
        size_t live = gLive.size();
        EXPECT_EQ(raised([&] { NXReadObject(s); }), c.code);
        // swapRead involves two new objects, the one the stream makes and the Object it answers;
        // at most one of them may remain. The object written before is already counted in live.
        EXPECT_LE(gLive.size(), live + 1) << "objects of the failed read are let go";
        EXPECT_EQ(raised([&] { NXReadType(s, "@", nullptr); }), TYPEDSTREAM_CALLER_ERROR);
        NXCloseTypedStream(s);
    }
}

// ---- errors

TEST_F(TypedStream, ModeAndArgumentErrors) {
    writeFile([](NXTypedStream *s) {
        int i = 5;
        NXWriteType(s, "i", &i);
    });
    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    NXTypedStream *w = NXOpenTypedStreamForFile((dir_ + "/other.ts").c_str(), NX_WRITEONLY);
    int i = 0;
    double many[2] = {};
    struct Case {
        const char *name;
        int code;
        std::function<void()> call;
    };
    // Calls with a wrong mode, stream, file name, data pointer or count are caller errors; those
    // with a missing, malformed or unsupported type string are type descriptor errors. Each entry
    // breaks one rule and keeps the other arguments valid, so that the code can come from that
    // rule alone.
    const std::vector<Case> cases = {
        {"mode 0", TYPEDSTREAM_CALLER_ERROR, [&] { NXOpenTypedStreamForFile(path_.c_str(), 0); }},
        {"mode 3", TYPEDSTREAM_CALLER_ERROR, [&] { NXOpenTypedStreamForFile(path_.c_str(), 3); }},
        {"no file name", TYPEDSTREAM_CALLER_ERROR, [&] { NXOpenTypedStreamForFile(nullptr, NX_READONLY); }},
        {"write to a reading stream", TYPEDSTREAM_CALLER_ERROR, [&] { NXWriteType(r, "i", &i); }},
        {"root object to a reading stream", TYPEDSTREAM_CALLER_ERROR, [&] { NXWriteRootObject(r, nil); }},
        {"read from a writing stream", TYPEDSTREAM_CALLER_ERROR, [&] { NXReadType(w, "i", &i); }},
        {"object from a writing stream", TYPEDSTREAM_CALLER_ERROR, [&] { NXReadObject(w); }},
        {"no stream", TYPEDSTREAM_CALLER_ERROR, [&] { NXReadType(nullptr, "i", &i); }},
        {"no stream to close", TYPEDSTREAM_CALLER_ERROR, [&] { NXCloseTypedStream(nullptr); }},
        {"no data", TYPEDSTREAM_CALLER_ERROR, [&] { NXWriteType(w, "i", nullptr); }},
        {"negative count", TYPEDSTREAM_CALLER_ERROR, [&] { NXWriteArray(w, "d", -1, many); }},
        {"no type", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, nullptr, &i); }},
        {"empty type", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "", &i); }},
        {"unknown type", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "x", &i); }},
        {"two types", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "ii", &i); }},
        {"pointer", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "^i", &i); }},
        {"union", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "(ic)", &i); }},
        {"bit field", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "b3", &i); }},
        {"void", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "v", &i); }},
        {"pointer in a structure", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "{?=i^v}", &i); }},
        {"unclosed structure", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteType(w, "{?=i", &i); }},
        {"bad array element", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXWriteArray(w, "^?", 2, many); }},
        {"bad type when reading", TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, [&] { NXReadType(r, "x", &i); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raised(c.call), c.code);
    }
    // none of these touched the stream
    NXReadType(r, "i", &i);
    EXPECT_EQ(i, 5);
    NXCloseTypedStream(r);
    NXCloseTypedStream(w);
    // Just the 12 header bytes: a refused write leaves no part of its tag behind.
    EXPECT_EQ(contents(dir_ + "/other.ts"), std::string("ORTTYPED\x01\0\0\0", 12));

    // A path that cannot be opened answers null without raising, unlike a wrong argument above.
    EXPECT_EQ(NXOpenTypedStreamForFile((dir_ + "/missing.ts").c_str(), NX_READONLY), nullptr);
    EXPECT_EQ(NXOpenTypedStreamForFile(dir_.c_str(), NX_READONLY), nullptr) << "a directory";
    EXPECT_EQ(NXOpenTypedStreamForFile((dir_ + "/no/such/dir.ts").c_str(), NX_WRITEONLY), nullptr);
}

TEST_F(TypedStream, TypeMismatchReadsNothing) {
    writeFile([](NXTypedStream *s) {
        int i = 42;
        NXWriteType(s, "i", &i);
        double d[3] = {1, 2, 3};
        NXWriteArray(s, "d", 3, d);
        NXWriteObject(s, nil);
    });
    NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    double d[4] = {};
    int i = 0;
    struct Case {
        const char *name;
        std::function<void()> call;
    };
    // All four ask for the first item, which holds an int. Each refusal must leave the position
    // where it was, since the matching read after the loop still has to get 42. An array of one is
    // another type than its element: [1i] is not i.
    const std::vector<Case> firstItem = {
        {"a double for an int", [&] { NXReadType(s, "d", d); }},
        {"an unsigned int for an int", [&] { NXReadType(s, "I", &i); }},
        {"an object for an int", [&] { NXReadObject(s); }},
        {"an array for an int", [&] { NXReadArray(s, "i", 1, &i); }},
    };
    for (const Case &c : firstItem) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raised(c.call), TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR);
    }
    NXReadType(s, "i", &i);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(raised([&] { NXReadArray(s, "d", 4, d); }), TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR) << "another count";
    EXPECT_EQ(raised([&] { NXReadArray(s, "f", 3, d); }), TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR);
    NXReadType(s, "[3d]", d);  // the same item, read as the array type
    EXPECT_EQ(d[2], 3.0);
    EXPECT_EQ(NXReadObject(s), nil);
    EXPECT_EQ(raised([&] { NXReadType(s, "i", &i); }), TYPEDSTREAM_FILE_INCONSISTENCY) << "past the end";
    NXCloseTypedStream(s);
}

// A file of every kind of item, read back in the same order; answers the code raised.
class Damaged : public TypedStream {
protected:
    void writeSample() {
        Node *a = newNode(1, "alpha"), *b = newNode(2, "beta");
        a->left = ort::asId(b);
        b->right = ort::asId(a);
        a->weak = ort::asId(b);
        writeFile([&](NXTypedStream *s) {
            int i = 7;
            NXWriteType(s, "i", &i);
            const char *t = "text";
            NXWriteType(s, "*", &t);
            Point p{1, 2.5, const_cast<char *>("p"), {1, 2, 3}};
            NXWriteType(s, "{Point=id*[3s]}", &p);
            NXWriteRootObject(s, ort::asId(a));
            Class c = nodeClass();
            NXWriteType(s, "#", &c);
            SEL sel = sel_registerName("x:y:");
            NXWriteType(s, ":", &sel);
            double d[3] = {1, 2, 3};
            NXWriteArray(s, "d", 3, d);
        });
        // The originals are released here, so that a later freeLive in readSample deals with the
        // objects of that read alone.
        freeLive();
    }
    int readSample() {
        NXTypedStream *s = nullptr;
        int code = raised([&] { s = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY); });
        // -1 marks an open that answered null without raising, to keep it apart from a successful
        // read.
        if (code || !s) return code ? code : -1;
        // Declared outside the lambda so they can be freed after a raise. Null and zero at the
        // start make the frees harmless when the read stopped earlier, and a failed read of the
        // structure must leave name either null or a block of its own.
        char *t = nullptr;
        Point p{};
        code = raised([&] {
            int i;
            NXReadType(s, "i", &i);
            NXReadType(s, "*", &t);
            NXReadType(s, "{Point=id*[3s]}", &p);
            NXReadObject(s);
            Class c;
            NXReadType(s, "#", &c);
            SEL sel;
            NXReadType(s, ":", &sel);
            double d[3];
            NXReadArray(s, "d", 3, d);
        });
        std::free(t);
        std::free(p.name);
        NXCloseTypedStream(s);
        freeLive();
        return code;
    }
};

TEST_F(Damaged, EveryTruncationRaisesAnInconsistency) {
    writeSample();
    std::string whole = contents(path_);
    // The whole file has to read without a raise first, otherwise the loop would prove nothing
    // about the cuts.
    ASSERT_EQ(readSample(), 0);
    // n runs from 0 to one byte short of the whole. A cut exactly between two items counts as
    // well: readSample then asks for an item that is not there.
    for (size_t n = 0; n < whole.size(); n++) {
        put(path_, whole.substr(0, n));
        int code = readSample();
        EXPECT_EQ(code, TYPEDSTREAM_FILE_INCONSISTENCY) << "cut at " << n << " of " << whole.size();
    }
}

TEST_F(Damaged, EveryDamagedByteRaisesOrReads) {
    writeSample();
    std::string whole = contents(path_);
    std::set<int> codes;
    for (size_t at = 0; at < whole.size(); at++) {
        // The masks flip the lowest bit, the highest bit and all eight. With 0x01 the tag i (0x69)
        // becomes h (0x68); in the payload of the first int, 7 becomes 6, which still reads, so
        // code 0 is allowed.
        for (int mask : {0x01, 0x80, 0xFF}) {
            std::string bad = whole;
            bad[at] = char(bad[at] ^ mask);
            put(path_, bad);
            int code = readSample();
            codes.insert(code);
            // The range test relies on TYPEDSTREAM_CALLER_ERROR being the lowest of the stream's
            // codes and TYPEDSTREAM_INTERNAL_ERROR the highest.
            EXPECT_TRUE(code == 0 || (code >= TYPEDSTREAM_CALLER_ERROR && code <= TYPEDSTREAM_INTERNAL_ERROR))
                << "byte " << at << " ^ " << int(mask) << ": code " << code;
        }
    }
    // the damage reaches the checks of tags, marks and class names
    EXPECT_TRUE(codes.count(TYPEDSTREAM_FILE_INCONSISTENCY));
    EXPECT_TRUE(codes.count(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR));
    EXPECT_TRUE(codes.count(TYPEDSTREAM_CLASS_ERROR));
}

TEST_F(TypedStream, NotATypedStreamFile) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    // A file that exists but has the wrong start raises, whereas a path that cannot be opened
    // answers null. The last entry differs from a good header in the version byte alone, 2 instead
    // of 1.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"text", "hello, world\n"},
        {"magic without a version", "ORTTYPED"},
        {"another format version", std::string("ORTTYPED\x02\0\0\0", 12)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(path_, c.bytes);
        EXPECT_EQ(raised([&] { NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY); }), TYPEDSTREAM_FILE_INCONSISTENCY);
    }
}

// ---- the file on disk

TEST_F(TypedStream, TheFileIsReplacedOnlyOnClose) {
    put(path_, "old contents");
    NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_WRITEONLY);
    // 100000 ints are 400000 bytes, far more than a usual output buffer, so data has to go
    // somewhere before the close and the test sees that it does not go to the target.
    std::vector<int> big(100000, 7);
    NXWriteArray(s, "i", int(big.size()), big.data());
    NXFlushTypedStream(s);
    EXPECT_EQ(contents(path_), "old contents") << "written and flushed, not yet closed";
    NXCloseTypedStream(s);
    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    std::vector<int> back(big.size());
    NXReadArray(r, "i", int(back.size()), back.data());
    NXCloseTypedStream(r);
    EXPECT_EQ(back, big);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the expected mode is 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "the usual mode, not the temporary file's";
}

TEST_F(TypedStream, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    std::string target = dir_ + "/busy";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    put(target + "/inside", "x");  // a directory that is not empty cannot be replaced
    NXTypedStream *s = NXOpenTypedStreamForFile(target.c_str(), NX_WRITEONLY);
    ASSERT_NE(s, nullptr);
    int i = 1;
    NXWriteType(s, "i", &i);
    // The target is replaced at the close, so the open and the write succeed and the failure comes
    // here. The raise must still leave no temporary file.
    EXPECT_EQ(raised([&] { NXCloseTypedStream(s); }), TYPEDSTREAM_INTERNAL_ERROR);
    EXPECT_EQ(contents(target + "/inside"), "x");
    std::string listing;
    // ls -A also lists names that begin with a dot, so a hidden temporary file would show up too.
    FILE *ls = popen(("ls -A '" + dir_ + "'").c_str(), "r");
    char line[256];
    while (fgets(line, sizeof line, ls)) listing += line;
    pclose(ls);
    EXPECT_EQ(listing, "busy\n");
}

// The names in a directory, sorted, without "." and "..".
std::string listing(const std::string &dir) {
    std::string names;
    FILE *ls = popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[256];
    while (fgets(line, sizeof line, ls)) names += line;
    pclose(ls);
    return names;
}

// A writer that dies before its close leaves the file as it was and nothing beside it, at
// whatever point it dies: the temporary file has no name until the close.
TEST_F(TypedStream, AWriterThatDiesLeavesNoTemporaryFile) {
    writeFile([](NXTypedStream *s) {
        int before = 1;
        NXWriteType(s, "i", &before);
    });
    for (bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "flushed" : "not flushed");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_WRITEONLY);
            std::vector<int> many(100000, 2);
            NXWriteArray(s, "i", int(many.size()), many.data());
            if (flushed) NXFlushTypedStream(s);
            // _exit skips destructors, exit handlers and the fixture's TearDown, so the child
            // neither closes the stream nor removes the directory that the parent still checks.
            _exit(0);  // no close
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(listing(dir_), "data.ts\n");
        NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
        int i = 0;
        NXReadType(r, "i", &i);
        EXPECT_EQ(i, 1);
        NXCloseTypedStream(r);
    }
}

// A rewrite replaces what the path leads to and keeps what made it that file: its permission
// bits, and a symbolic link (the file it leads to is written, even when it does not exist yet).
TEST_F(TypedStream, ARewriteKeepsModeAndLinks) {
    auto writeInt = [](const std::string &path, int value) {
        NXTypedStream *s = NXOpenTypedStreamForFile(path.c_str(), NX_WRITEONLY);
        ASSERT_NE(s, nullptr) << path;
        NXWriteType(s, "i", &value);
        NXCloseTypedStream(s);
    };
    auto readInt = [](const std::string &path) {
        NXTypedStream *s = NXOpenTypedStreamForFile(path.c_str(), NX_READONLY);
        // Stays 0 when the file cannot be opened; the values written are all different from 0, so
        // that shows in the comparison.
        int value = 0;
        if (s) NXReadType(s, "i", &value);
        if (s) NXCloseTypedStream(s);
        return value;
    };
    writeInt(path_, 1);
    // 0640 is a mode that a fresh file would not get from 0666 under a mask of 022, so finding it
    // again shows it was carried over.
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    writeInt(path_, 2);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readInt(path_), 2);

    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    // A relative target counts from the directory of its link: data.ts next to relative, and
    // ../fresh.ts from sub, which is fresh.ts in dir_. The link absolute leads to relative and
    // from there to data.ts, two steps.
    ASSERT_EQ(symlink("data.ts", (dir_ + "/relative").c_str()), 0);
    ASSERT_EQ(symlink((dir_ + "/relative").c_str(), (dir_ + "/sub/absolute").c_str()), 0);
    ASSERT_EQ(symlink("../fresh.ts", (dir_ + "/sub/dangling").c_str()), 0);
    writeInt(dir_ + "/sub/absolute", 3);  // a link to a link to the file
    writeInt(dir_ + "/sub/dangling", 4);
    struct LinkCase {
        std::string path;
        bool link;
    };
    for (const auto &c : {LinkCase{dir_ + "/relative", true}, LinkCase{dir_ + "/sub/absolute", true},
                          LinkCase{dir_ + "/sub/dangling", true}, LinkCase{path_, false}}) {
        // lstat looks at the link itself where stat would follow it; a link replaced by a regular
        // file would show here.
        ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.path;
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link) << c.path;
    }
    EXPECT_EQ(readInt(path_), 3);
    EXPECT_EQ(readInt(dir_ + "/fresh.ts"), 4);

    // The link names itself, so no file is ever reached; the open has to give up with null and not
    // leave the failure to the close.
    ASSERT_EQ(symlink("loop", (dir_ + "/loop").c_str()), 0);
    EXPECT_EQ(NXOpenTypedStreamForFile((dir_ + "/loop").c_str(), NX_WRITEONLY), nullptr) << "a loop of links";
}

// Only regular files are read, and none of them further than its header when that is wrong:
// a device, a directory or a pipe is no typed stream (opening one never waits for a writer).
TEST_F(TypedStream, OnlyRegularFilesAreRead) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero would supply bytes without end, and opening a pipe in the usual blocking way waits
    // for a writer that is not there. Null without a raise tells these apart from a regular file
    // with a bad header.
    for (const std::string &path : {std::string("/dev/zero"), dir_, fifo})
        EXPECT_EQ(NXOpenTypedStreamForFile(path.c_str(), NX_READONLY), nullptr) << path;
}

// What a reading stream has left bounds every length read from it.
TEST_F(TypedStream, BytesLeftCountDownToTheEnd) {
    writeFile([](NXTypedStream *s) {
        int i = 5;
        NXWriteType(s, "i", &i);
        EXPECT_EQ(NXTypedStreamBytesLeft(s), 0u) << "a writing stream";
    });
    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    EXPECT_EQ(NXTypedStreamBytesLeft(r), 7u);  // tag length, "i", four bytes
    int i = 0;
    NXReadType(r, "i", &i);
    EXPECT_EQ(NXTypedStreamBytesLeft(r), 0u);
    NXCloseTypedStream(r);
}

// Files read one after another, larger and smaller, two of them open at once: each stream
// holds its own file's bytes and ends where its file ends.
TEST_F(TypedStream, FilesReadOneAfterAnotherEndWhereTheirOwnEnd) {
    const std::string other = dir_ + "/other.ts";
    auto write = [](const std::string &path, int count, int base) {
        NXTypedStream *s = NXOpenTypedStreamForFile(path.c_str(), NX_WRITEONLY);
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < count; i++) {
            int v = base + i;
            NXWriteType(s, "i", &v);
        }
        NXCloseTypedStream(s);
    };
    // reads the whole file: the values must be base, base + 1, ... and exactly count of them
    auto readAll = [](NXTypedStream *r, int count, int base) {
        for (int i = 0; i < count; i++) {
            int v = 0;
            NXReadType(r, "i", &v);
            ASSERT_EQ(v, base + i) << i;
        }
        EXPECT_TRUE(NXEndOfTypedStream(r));
        EXPECT_EQ(raised([&] { int v; NXReadType(r, "i", &v); }), TYPEDSTREAM_FILE_INCONSISTENCY);
    };
    // Sizes go from 100000 items, 700000 bytes at 7 each, down to 10 and to a file of a bare
    // header, then up and down again. Bytes left over from a larger file before would appear as
    // extra items.
    const struct {
        int count, base;
    } files[] = {{100000, 0}, {10, 500}, {0, 0}, {150000, 7}, {1, -1}};
    for (const auto &f : files) {
        write(path_, f.count, f.base);
        NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
        ASSERT_NE(r, nullptr);
        readAll(r, f.count, f.base);
        NXCloseTypedStream(r);
    }
    write(path_, 50000, 1);
    write(other, 20000, 2);
    NXTypedStream *first = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    NXTypedStream *second = NXOpenTypedStreamForFile(other.c_str(), NX_READONLY);
    // The second stream is read to its end before the first is touched, so a buffer shared between
    // them would show.
    readAll(second, 20000, 2);
    readAll(first, 50000, 1);
    NXCloseTypedStream(first);
    NXCloseTypedStream(second);
}

// A class is read as a class record: an instance given where the type says class is refused,
// as a value and as a structure's member, and nothing of the item is written.
TEST_F(TypedStream, AnInstanceIsNoClass) {
    struct WithClass {
        Class cls;
        int n;
    };
    writeFile([](NXTypedStream *s) {
        id instance = ort::send<id>(ort::asId(nodeClass()), ORT_SEL("new"));
        WithClass member{reinterpret_cast<Class>(instance), 1};
        EXPECT_EQ(raised([&] { NXWriteType(s, "#", &instance); }), TYPEDSTREAM_CALLER_ERROR);
        EXPECT_EQ(raised([&] { NXWriteType(s, "{?=#i}", &member); }), TYPEDSTREAM_CALLER_ERROR);
        Class cls = nodeClass();
        NXWriteType(s, "#", &cls);
    });
    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    Class back = Nil;
    NXReadType(r, "#", &back);
    EXPECT_EQ(back, nodeClass());
    EXPECT_TRUE(NXEndOfTypedStream(r));
    NXCloseTypedStream(r);
}

// A stream allocates through a zone only while the platform knows it as one.
TEST_F(TypedStream, OnlyLiveZonesAreUsed) {
    writeFile([](NXTypedStream *s) {
        const char *text = "text";
        NXWriteType(s, "*", &text);
        NXWriteType(s, "*", &text);
    });
    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    // Zero bytes of the right size and alignment, but no zone that NXCreateZone made. The refused
    // call leaves the default zone in place, as the check after it shows.
    alignas(NXZone) char forged[sizeof(NXZone)] = {};
    EXPECT_EQ(raised([&] { NXSetTypedStreamZone(r, reinterpret_cast<NXZone *>(forged)); }), TYPEDSTREAM_CALLER_ERROR);
    EXPECT_EQ(NXGetTypedStreamZone(r), NXDefaultMallocZone());
    NXZone *zone = NXCreateZone(1024, 1024, 1);
    NXSetTypedStreamZone(r, zone);
    char *text = nullptr;
    NXReadType(r, "*", &text);
    EXPECT_STREQ(text, "text");
    std::free(text);
    NXDestroyZone(zone);
    EXPECT_EQ(raised([&] { NXReadType(r, "*", &text); }), TYPEDSTREAM_CALLER_ERROR) << "a zone destroyed since";
    // Null takes the stream off the destroyed zone. The refused read did not consume the item, so
    // the second text can still be read.
    NXSetTypedStreamZone(r, nullptr);
    NXReadType(r, "*", &text);
    EXPECT_STREQ(text, "text");
    std::free(text);
    NXCloseTypedStream(r);
}

TEST_F(TypedStream, AFailedWriteIsUndone) {
    writeFile([](NXTypedStream *s) {
        int before = 1, after = 2;
        NXWriteType(s, "i", &before);
        id mute = _zoneAlloc(muteClass(), 0, NXDefaultMallocZone());
        Node *n = newNode(5, "holder");
        n->right = mute;  // fails inside the node's write:, after part of it was written
        // The value, the label and the nil left link of n come before right, where the write
        // fails. All of it has to go, so that the file holds just 1, nil and 2.
        EXPECT_EQ(raised([&] { NXWriteRootObject(s, ort::asId(n)); }), TYPEDSTREAM_CLASS_ERROR);
        NXWriteObject(s, nil);
        NXWriteType(s, "i", &after);
    });
    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    int i = 0;
    NXReadType(r, "i", &i);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(NXReadObject(r), nil);
    NXReadType(r, "i", &i);
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(NXEndOfTypedStream(r));
    NXCloseTypedStream(r);
}

// Thousands of objects written, undone by a failure after the last of them and written again
// (also in two passes, for the weak links that lead ahead): each comes back once, and every
// later mention of one is that same object.
TEST_F(TypedStream, ManyObjectsUndoneAndWrittenAgainKeepTheirIdentity) {
    constexpr int kNodes = 3000, kEvery = 97;
    // Integer division gives the parent, so 5 leads to 2; for the root (0 - 1) / 2 is 0, which
    // makes its weak link lead to itself. Node 1 leads to 2, its sibling.
    auto weakOf = [](int i) { return i == 1 ? 2 : (i - 1) / 2; };
    std::vector<Node *> nodes;
    for (int i = 0; i < kNodes; i++) nodes.push_back(newNode(i, nullptr));
    // a tree in heap order (children of i at 2i+1 and 2i+2); each weak link to the parent, but
    // the first child's to its sibling, which is written after it
    for (int i = 0; i < kNodes; i++) {
        if (2 * i + 1 < kNodes) nodes[i]->left = ort::asId(nodes[2 * i + 1]);
        if (2 * i + 2 < kNodes) nodes[i]->right = ort::asId(nodes[2 * i + 2]);
        nodes[i]->weak = ort::asId(nodes[weakOf(i)]);
    }
    // The walk goes 0, 2, 6, 14 and so on to 2046, which has no children because 4093 is beyond
    // 2999.
    Node *last = nodes[0];  // the last node written (depth first, left before right)
    while (last->right || last->left) last = reinterpret_cast<Node *>(last->right ? last->right : last->left);
    id mute = _zoneAlloc(muteClass(), 0, NXDefaultMallocZone());
    writeFile([&](NXTypedStream *s) {
        // The failure comes when all the other nodes have been written. If the stream still
        // counted them as written, the second attempt would produce mentions of objects that were
        // taken out of the file.
        last->right = mute;
        EXPECT_EQ(raised([&] { NXWriteRootObject(s, ort::asId(nodes[0])); }), TYPEDSTREAM_CLASS_ERROR);
        last->right = nil;
        NXWriteRootObject(s, ort::asId(nodes[0]));
        // These are 31 mentions, of nodes 0, 97 and so on up to 2910. They work outside a root
        // object because every node is already in the file.
        for (int i = 0; i < kNodes; i += kEvery) NXWriteObject(s, ort::asId(nodes[i]));
    });

    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    // Filled by heap index from the links read back. A parent (i - 1) / 2 has a smaller index than
    // its children, so back[i] is set before the loop below reaches i.
    std::vector<Node *> back(kNodes, nullptr);
    back[0] = reinterpret_cast<Node *>(NXReadObject(r));
    std::vector<id> mentioned;
    for (int i = 0; i < kNodes; i += kEvery) mentioned.push_back(NXReadObject(r));
    EXPECT_TRUE(NXEndOfTypedStream(r));
    NXCloseTypedStream(r);
    ASSERT_NE(back[0], nullptr);
    std::set<Node *> distinct;
    for (int i = 0; i < kNodes; i++) {
        ASSERT_NE(back[i], nullptr) << i;
        EXPECT_EQ(back[i]->value, i);
        distinct.insert(back[i]);
        if (2 * i + 1 < kNodes) back[2 * i + 1] = reinterpret_cast<Node *>(back[i]->left);
        if (2 * i + 2 < kNodes) back[2 * i + 2] = reinterpret_cast<Node *>(back[i]->right);
    }
    // The set reaches 3000 only if no two indices share a node, so no object came back in place of
    // another.
    EXPECT_EQ(distinct.size(), size_t(kNodes));
    for (int i = 0; i < kNodes; i++) EXPECT_EQ(back[i]->weak, ort::asId(back[weakOf(i)])) << i;
    for (size_t j = 0; j < mentioned.size(); j++) EXPECT_EQ(mentioned[j], ort::asId(back[j * kEvery])) << j;
}

}  // namespace
