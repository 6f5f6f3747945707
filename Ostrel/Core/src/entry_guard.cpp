// What an exported entry that reports failures as text says of an exception it caught: the
// core's exported entries are noexcept, and each turns anything thrown into its failure answer.
#include <cstdio>
#include <exception>

#include "DirtyPriv.h"
#include "ostrel/QFTcl.h"
#include "runtime/exceptions.h"

namespace ostrel {

int failedWithException(Tcl_DString *error) noexcept {
    if (!error) return 1;
    try {
        throw;
    } catch (const ort::Raised &raised) {
        char code[32];
        std::snprintf(code, sizeof code, "NXException %d", raised.frame.code);
        QFTcl_DStringApp(error, code, nullptr);
    } catch (const std::exception &e) {
        QFTcl_DStringApp(error, "C++ exception: ", e.what(), nullptr);
    } catch (...) {
        QFTcl_DStringApp(error, "C++ exception of an unknown type", nullptr);
    }
    return 1;
}

}  // namespace ostrel
