// The types a typed stream stores, compiled from their encodings (private to the typed streams).
//
// Owns: the compiled form of a type text (TypeNode: sizes, offsets and strides as the C
// compiler lays the value out; the item's tag), the process-wide memo of compiled texts, and
// each stream's short list of the types it used last (RecentTypes).
// Promises: compiled() answers a tree that stays valid while its TypeRef is held, or raises a
// TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR for a text that is no storable type; a node's `allocates`
// says whether reading it makes strings or objects.
// Expects: RecentTypes is told whether an item is in progress (an object being written or read),
// since a type put out of its place then may still be in use.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ort::typedstream {

// Raises code with the text as data1 (after "typed stream: ").
[[noreturn, gnu::visibility("hidden")]] void fail(int code, const std::string &text);

inline size_t alignUp(size_t n, size_t a) { return a > 1 ? (n + a - 1) / a * a : n; }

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

inline bool isScalarCode(char c) { return std::strchr("cCsSiIlLqQfd", c) != nullptr; }

using TypeRef = std::shared_ptr<const CompiledType>;

// The compiled form of a type text. The process remembers the last few thousand texts it was
// asked for (all forgotten when more come, so that a program making endless distinct texts
// does not grow); a text that is no type is compiled again each time and never remembered.
// A stream keeps the types it uses alive itself (RecentTypes::typeFor).
[[gnu::visibility("hidden")]] TypeRef compiled(const char *type);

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

// The compiled types a stream used last, by text: most streams use a handful of types over and
// over. A type put out of its place while an object is being written or read may still be in
// use by the item around that object: it is kept in pinned until the stream is back at the top.
class RecentTypes {
public:
    // The compiled type of text, alive until the stream's item that asked for it is done;
    // inItem when an object is being written or read. Asked for every item: hidden from the
    // library's exports, so that its callers reach it without an indirection.
    [[gnu::visibility("hidden")]] const CompiledType &typeFor(const char *text, bool inItem) {
        if (!text) return *compiled(text);
        for (unsigned i = 0; i < 8; i++) {
            const RecentType &r = recent[(lastRecent + i) % 8];  // the last one found first
            if (r.type && sameText(r.text, text)) {
                lastRecent = (lastRecent + i) % 8;
                return *r.type;
            }
        }
        TypeRef c = compiled(text);
        if (!inItem)
            pinned.clear();
        lastRecent = nextRecent++ % 8;
        RecentType &slot = recent[lastRecent];
        if (inItem && slot.type) pinned.push_back(std::move(slot.type));
        slot.text = text;
        slot.type = std::move(c);
        return *slot.type;
    }

private:
    struct RecentType {
        std::string text;
        TypeRef type;
    };
    RecentType recent[8];
    unsigned nextRecent = 0, lastRecent = 0;
    std::vector<TypeRef> pinned;
};

}  // namespace ort::typedstream
