// Whether an object fits a class encoding ("#") or a typed id ("@\"Name\"", "@\"<Protocol>\"").
// The name inside the quotes is read only up to the end of the text.
#include <cstring>
#include <string>

#include "DirtyPriv.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFProtocol.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/runtime.h"

namespace {

int refuse(Tcl_DString *error, const char *prefix, const char *name, const char *what, const char *detail) {
    QFTcl_DStringApp(error, prefix ? prefix : "", name ? name : "", what, detail, nullptr);
    return 1;
}

}  // namespace

extern "C" int QFOstrel_CheckObjectType(id object, const char *encoding, const char *prefix, const char *name,
                                        Tcl_DString *error) noexcept {
    try {
        if (!object) return 0;
        if (!encoding) return refuse(error, prefix, name, " has no object type", "");
        const char *type = QFTypeSpec_SkipTypeQualifiers(encoding);
        if (*type == '#') {
            if (object->isa && ORT_CLASS_IS_META(object->isa)) return 0;
            return refuse(error, prefix, name, " is not a class", "");
        }
        if (*type != '@') return refuse(error, prefix, name, " is not an object type ", encoding);
        // An id without a class or protocol name takes any object.
        if (type[1] != '"') return 0;

        const char *text = type + 2;
        const char *close = std::strchr(text, '"');
        if (!close || close == text) return refuse(error, prefix, name, " has a malformed object type ", encoding);
        std::string typeName(text, close);

        if (typeName[0] == '<') {
            if (typeName.size() < 3 || typeName.back() != '>')
                return refuse(error, prefix, name, " has a malformed object type ", encoding);
            std::string protocol = typeName.substr(1, typeName.size() - 2);
            if (QFOstrel_LookupProtocol(object->isa, protocol.c_str())) return 0;
            return refuse(error, prefix, name, " does not conform to protocol ", protocol.c_str());
        }
        id cls = objc_lookUpClass(typeName.c_str());
        if (cls && ort::inheritsFrom(object->isa, reinterpret_cast<Class>(cls))) return 0;
        return refuse(error, prefix, name, " is not a kind of ", typeName.c_str());
    } catch (...) {
        return ostrel::failedWithException(error);  // anything thrown: the failure answer
    }
}
