// Class lookup for the configuration.
#include "ClassLookup.h"

#include "Objects.h"

namespace portcull {

Class classNamed(id name) {
    if (!ns::isString(name)) return Nil;
    id appClass = objc_lookUpClass("PortcullApplication");
    if (appClass && ort::send<BOOL>(appClass, ORT_SEL("respondsToSelector:"), ORT_SEL("accessManager"))) {
        if (id manager = ort::send<id>(appClass, ORT_SEL("accessManager")))
            return reinterpret_cast<Class>(ort::send<id>(manager, ORT_SEL("classNamed:"), name));
    }
    return reinterpret_cast<Class>(objc_lookUpClass(ns::cstr(name)));
}

}  // namespace portcull
