// The type compiler of the typed streams: a type encoding made into the tree that writing and
// reading walk (see typedstream_types.h).
//
// Owns: compile(), one type text's walk, and the process-wide memo of compiled texts.
// Promises: a node's size, alignment and member offsets are the C layout of the type (as
// ort::typeInfo computes it), an array's stride its element's size rounded to its alignment;
// the tag is what the item carries in the file; a text that is no storable type, nests deeper
// than kMaxTypeDepth or makes a tag too long for the file raises TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR
// and is never remembered. Safe from any thread.
#include "typedstream_types.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/encoding.h"
#include "runtime/typedstream.h"
#include "runtime/typewalk.h"
#include "typedstream_wire.h"

namespace ort::typedstream {

namespace {

constexpr int kMaxTypeDepth = 64;  // structures and arrays nested inside each other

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

}  // namespace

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

}  // namespace ort::typedstream
