// Type and method encodings computed at compile time from C++ types, so that a method's
// encoding can never disagree with the function that implements it.
//
// Method encodings: return type, frame size, then each argument's type and offset, each
// argument in the slot the walk over encodings gives it (typewalk.h).
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "runtime/types.h"
#include "runtime/typewalk.h"
#include "runtime/zone.h"

namespace ort {

template <std::size_t N>
struct Text {
    std::array<char, N> chars{};
    std::size_t length = 0;

    constexpr void append(const char *s) {
        while (*s) chars[length++] = *s++;
    }
    constexpr void append(std::size_t n) {
        char digits[24]{};
        int count = 0;
        do {
            digits[count++] = char('0' + n % 10);
            n /= 10;
        } while (n);
        while (count) chars[length++] = digits[--count];
    }
    constexpr const char *c_str() const { return chars.data(); }
};

// Encoding of one type. Specialise with ORT_STRUCT_ENCODING for structures.
template <class T, class = void>
struct TypeEncoding;

#define ORT_SCALAR_ENCODING(T, E)                    \
    template <>                                      \
    struct TypeEncoding<T> {                         \
        static constexpr const char *value = E;      \
        static constexpr bool aggregate = false;     \
    }

ORT_SCALAR_ENCODING(char, "c");
ORT_SCALAR_ENCODING(signed char, "c");
ORT_SCALAR_ENCODING(unsigned char, "C");
ORT_SCALAR_ENCODING(short, "s");
ORT_SCALAR_ENCODING(unsigned short, "S");
ORT_SCALAR_ENCODING(int, "i");
ORT_SCALAR_ENCODING(unsigned int, "I");
ORT_SCALAR_ENCODING(long, "q");
ORT_SCALAR_ENCODING(unsigned long, "Q");
ORT_SCALAR_ENCODING(long long, "q");
ORT_SCALAR_ENCODING(unsigned long long, "Q");
ORT_SCALAR_ENCODING(float, "f");
ORT_SCALAR_ENCODING(double, "d");
ORT_SCALAR_ENCODING(void, "v");
ORT_SCALAR_ENCODING(id, "@");
ORT_SCALAR_ENCODING(Class, "#");
ORT_SCALAR_ENCODING(SEL, ":");
ORT_SCALAR_ENCODING(char *, "*");
ORT_SCALAR_ENCODING(const char *, "*");
ORT_SCALAR_ENCODING(void *, "^v");
ORT_SCALAR_ENCODING(const void *, "^v");

// Pointers to objects of runtime classes declared as C++ structs (ort_object-derived) are ids.
template <class T>
struct TypeEncoding<T *, std::enable_if_t<std::is_base_of_v<ort_object, T>>> {
    static constexpr const char *value = "@";
    static constexpr bool aggregate = false;
};

// Function pointers are "^?".
template <class T>
struct TypeEncoding<T *, std::enable_if_t<std::is_function_v<T>>> {
    static constexpr const char *value = "^?";
    static constexpr bool aggregate = false;
};

template <class T>
struct PointerEncoding {
    static constexpr auto build() {
        Text<256> t;
        t.append("^");
        t.append(TypeEncoding<T>::value);
        return t;
    }
    static constexpr auto text = build();
};

// Other pointers: "^" and the pointee's encoding.
template <class T>
struct TypeEncoding<T *, std::enable_if_t<!std::is_base_of_v<ort_object, T> && !std::is_function_v<T> &&
                                          !std::is_same_v<std::remove_cv_t<T>, char> &&
                                          !std::is_void_v<T> && !std::is_same_v<T, ort_class> &&
                                          !std::is_same_v<T, const ort_selector>>> {
    static constexpr const char *value = PointerEncoding<std::remove_cv_t<T>>::text.c_str();
    static constexpr bool aggregate = false;
};



template <class T>
constexpr std::size_t slotSize() {
    return static_cast<std::size_t>(argumentSlot(typeInfo(TypeEncoding<T>::value)));
}

template <class R, class... A>
struct MethodEncoding {
    static constexpr auto build() {
        Text<512> t;
        t.append(TypeEncoding<R>::value);
        std::size_t frame = (std::size_t(0) + ... + slotSize<A>());
        t.append(frame);
        std::size_t offset = 0;
        ((t.append(TypeEncoding<A>::value), t.append(offset), offset += slotSize<A>()), ...);
        return t;
    }
    static constexpr auto text = build();
    static constexpr const char *value = text.c_str();
};

// An implementation R f(self, _cmd, A...): self is encoded "@" whatever its C++ type.
template <class R, class Self, class... A>
struct ImpEncoding {
    static constexpr auto build() {
        Text<512> t;
        t.append(TypeEncoding<R>::value);
        std::size_t frame = 8 + (std::size_t(0) + ... + slotSize<A>());
        t.append(frame);
        t.append("@0");
        std::size_t offset = 8;
        ((t.append(TypeEncoding<A>::value), t.append(offset), offset += slotSize<A>()), ...);
        return t;
    }
    static constexpr auto text = build();
    static constexpr const char *value = text.c_str();
};

template <class F>
struct ImpEncodingOf;
template <class R, class Self, class... A>
struct ImpEncodingOf<R (*)(Self, A...)> : ImpEncoding<R, Self, A...> {};

template <class F>
struct FunctionEncoding;
template <class R, class... A>
struct FunctionEncoding<R (*)(A...)> : MethodEncoding<R, A...> {};

// The encoding of a C function R f(A...).
template <class F>
constexpr const char *encodingOf(F) {
    return FunctionEncoding<F>::value;
}

// The encoding of an implementation R f(id self, SEL _cmd, A...).
template <class F>
constexpr const char *impEncodingOf(F) {
    return ImpEncodingOf<F>::value;
}

}  // namespace ort

// Structures: E is the structure's encoding "{tag=members}". Its size and alignment are the C++
// type's, checked at compile time.
#define ORT_STRUCT_ENCODING(T, E)                                                              \
    template <>                                                                                \
    struct ort::TypeEncoding<T> {                                                              \
        [[maybe_unused]] static constexpr const char *value = E;                               \
        [[maybe_unused]] static constexpr bool aggregate = true;                               \
    };                                                                                         \
    static_assert(::ort::wellFormed(::ort::typeInfo(E)) && *::ort::typeInfo(E).end == 0,       \
                  "ORT_STRUCT_ENCODING(" #T "): " E " is not one complete type");              \
    static_assert(::ort::typeInfo(E).size == sizeof(T), "ORT_STRUCT_ENCODING(" #T "): " E      \
                  " has another size than the C++ type");                                      \
    static_assert(::ort::typeInfo(E).align == alignof(T), "ORT_STRUCT_ENCODING(" #T "): " E    \
                  " has another alignment than the C++ type")

ORT_STRUCT_ENCODING(NXZone, "{NXZone=^?^?^?^?[32c]}");

ORT_STRUCT_ENCODING(ort_method_description, "{ort_method_description=:*}");
ORT_STRUCT_ENCODING(ort_method_description_list, "{ort_method_description_list=i[1{ort_method_description=:*}]}");
ORT_STRUCT_ENCODING(ort_protocol_list, "{ort_protocol_list=^{ort_protocol_list}i[1@]}");
ORT_STRUCT_ENCODING(ort_ivar, "{ort_ivar=**i}");
ORT_STRUCT_ENCODING(ort_method, "{ort_method=:*^?}");
ORT_STRUCT_ENCODING(ort_super, "{ort_super=@#}");
