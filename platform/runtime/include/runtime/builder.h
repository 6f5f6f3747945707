// Defining classes, categories and protocols from C++. Encodings of methods and instance
// variables come from the C++ types of the implementations and fields.
//
//   struct Counter : ort_object { int count; };
//   static int count(Counter *self, SEL) { return self->count; }
//   ort::ClassBuilder("Counter", "Object", sizeof(Counter))
//       .ivar(ORT_IVAR(Counter, count))
//       .method("count", count)
//       .build();
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "runtime/encoding.h"
#include "runtime/runtime.h"
#include "runtime/sendcheck.h"

namespace ort {

struct IvarSpec {
    const char *name;
    const char *type;
    int offset;
};

// offsetof on a field of a struct that derives from ort_object (single inheritance, no virtuals).
#define ORT_IVAR(T, member)                                                                  \
    ([]() {                                                                                  \
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
            int off = int(offsetof(T, member));                                              \
        _Pragma("GCC diagnostic pop") return ::ort::IvarSpec{                                \
            #member, ::ort::TypeEncoding<decltype(T::member)>::value, off};                  \
    }())

class MethodTable {
public:
    template <class F>
    MethodTable &add(const char *selector, F imp) {
        return addRaw(selector, impEncodingOf(imp), reinterpret_cast<IMP>(imp));
    }
    // A C-variadic implementation R f(self, _cmd, A..., ...): encoded with its fixed arguments
    // and noted as variadic, so that only a variadic send reaches it.
    template <class R, class Self, class... A>
    MethodTable &add(const char *selector, R (*imp)(Self, SEL, A..., ...)) {
        ort_register_variadic(reinterpret_cast<IMP>(imp));
        return addRaw(selector, ImpEncoding<R, Self, SEL, A...>::value, reinterpret_cast<IMP>(imp));
    }
    MethodTable &addRaw(const char *selector, const char *types, IMP imp);
    bool empty() const { return methods_.empty(); }
    // A permanent method list with these methods (nullptr when empty).
    ort_method_list *list() const;

private:
    std::vector<ort_method> methods_;
};

class ClassBuilder {
public:
    // superName nullptr defines a root class.
    ClassBuilder(const char *name, const char *superName, std::size_t instanceSize);
    ClassBuilder(const char *name, Class super, std::size_t instanceSize);

    ClassBuilder &ivar(IvarSpec spec) {
        ivars_.push_back(spec);
        return *this;
    }
    template <class F>
    ClassBuilder &method(const char *selector, F imp) {
        instance_.add(selector, imp);
        return *this;
    }
    template <class F>
    ClassBuilder &classMethod(const char *selector, F imp) {
        class_.add(selector, imp);
        return *this;
    }
    ClassBuilder &protocol(Protocol *p) {
        protocols_.push_back(p);
        return *this;
    }
    ClassBuilder &version(long v) {
        version_ = v;
        return *this;
    }
    // Registers the class and its metaclass; answers the class.
    Class build();

private:
    const char *name_;
    Class super_;
    std::size_t size_;
    long version_ = 0;
    std::vector<IvarSpec> ivars_;
    MethodTable instance_, class_;
    std::vector<Protocol *> protocols_;
};

// A category: methods added to an existing class, in front of its own (so they replace).
class CategoryBuilder {
public:
    CategoryBuilder(const char *categoryName, Class cls);
    template <class F>
    CategoryBuilder &method(const char *selector, F imp) {
        instance_.add(selector, imp);
        return *this;
    }
    template <class F>
    CategoryBuilder &classMethod(const char *selector, F imp) {
        class_.add(selector, imp);
        return *this;
    }
    CategoryBuilder &protocol(Protocol *p) {
        protocols_.push_back(p);
        return *this;
    }
    void build();

private:
    const char *name_;
    Class cls_;
    MethodTable instance_, class_;
    std::vector<Protocol *> protocols_;
};

struct MethodDescSpec {
    const char *selector;
    const char *types;
};

template <class F>
MethodDescSpec describe(const char *selector) {
    return MethodDescSpec{selector, ImpEncodingOf<F>::value};
}

// A protocol object of the class Protocol, kept for the rest of the process.
Protocol *makeProtocol(const char *name, std::initializer_list<Protocol *> incorporated,
                       std::initializer_list<MethodDescSpec> instanceMethods,
                       std::initializer_list<MethodDescSpec> classMethods = {});

// A permanent protocol list of these protocols (nullptr when empty).
ort_protocol_list *makeProtocolList(const std::vector<Protocol *> &protocols);

}  // namespace ort
