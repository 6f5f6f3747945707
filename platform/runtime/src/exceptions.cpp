// Raising through the exception frames: a thrown ort::Raised value.
#include "runtime/exceptions.h"

extern "C" void _NXRaiseError(int code, const void *data1, const void *data2) {
    throw ort::Raised{NXHandler{code, data1, data2}, nullptr};
}

namespace ort {

void raiseText(int code, const std::string &text) {
    auto owned = std::make_shared<const std::string>(text);
    const void *data = owned->c_str();
    throw Raised{NXHandler{code, data, nullptr}, std::move(owned)};
}

}  // namespace ort
