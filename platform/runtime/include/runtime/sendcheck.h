// What a typed send's C++ types are, for checking them against the encoding of the method the
// send reaches (builds with ORT_CHECK_SENDS), and the runtime's record of C-variadic
// implementations, which only a variadic call type may reach.
#pragma once

#include <cstddef>
#include <type_traits>

#include "runtime/encoding.h"
#include "runtime/types.h"

extern "C" {
// Notes that imp is a C-variadic function R f(self, _cmd, A..., ...). Its method is encoded
// with its fixed arguments only.
void ort_register_variadic(IMP imp) noexcept;
BOOL ort_imp_is_variadic(IMP imp) noexcept;
}

namespace ort {

// How a value of one C++ type is passed.
struct CallType {
    char kind;              // 'v' void, 'i' integer, 'f' float, 'd' double, 'p' pointer, 'a' aggregate, '?' other
    unsigned size, align;   // sizeof and alignof (0 for void)
    const char *encoding;   // the type's encoding when it has one, for messages; else nullptr
};

template <class T>
concept HasEncoding = requires { TypeEncoding<T>::value; };

template <class T>
constexpr CallType callType() {
    if constexpr (std::is_void_v<T>) {
        return {'v', 0, 0, "v"};
    } else {
        const char *encoding = nullptr;
        if constexpr (!std::is_pointer_v<T> && HasEncoding<T>) encoding = TypeEncoding<T>::value;
        char kind = '?';
        if constexpr (std::is_same_v<T, float>)
            kind = 'f';
        else if constexpr (std::is_same_v<T, double>)
            kind = 'd';
        else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
            kind = 'i';
        else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
            kind = 'p';
        else if constexpr (std::is_class_v<T> || std::is_union_v<T>)
            kind = 'a';
        return {kind, sizeof(T), alignof(T), encoding};
    }
}

// The return type, then each argument after self and _cmd.
template <class R, class... A>
struct CallTypes {
    static constexpr CallType value[] = {callType<R>(), callType<A>()...};
    static constexpr int count = 1 + int(sizeof...(A));
};

template <class Signature>
struct CallTypesOf;
template <class R, class... A>
struct CallTypesOf<R(A...)> {
    using type = CallTypes<R, A...>;
};

// Aborts with a message on standard error when the method that cls answers for sel is not
// what the caller's types say, or is variadic and the call is not (or the reverse). Sends
// that reach no method (forwarding, not recognised) are not checked.
void checkSend(Class cls, SEL sel, IMP imp, const CallType *types, int count, bool variadicCall) noexcept;

}  // namespace ort
