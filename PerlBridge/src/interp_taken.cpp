// QFQuilletInterp's do_ forms: each takes over its malloc'ed strings and forwards to the form
// without the prefix.
//
// The do_ forms take over malloc'ed strings; their string arguments are typed as such
// (QuilletTakenString, a bycopy C string), so a sender that holds its text elsewhere hands
// over a copy, and the form frees what it is given without asking where it came from, once
// the operation has returned or raised.
#include <cstdlib>

#include "interp_class_priv.h"
#include "runtime/send.h"

using namespace quillet::interp;

namespace {

// The text of a taken-over string, for the operation without the prefix.
const char *textOf(Taken taken) { return reinterpret_cast<const char *>(taken); }

// Releases the taken-over strings, once the operation has returned or raised.
class Release {
public:
    explicit Release(Taken first, Taken second = nullptr) : first_(first), second_(second) {}
    ~Release() {
        std::free(first_);
        std::free(second_);
    }
    Release(const Release &) = delete;
    Release &operator=(const Release &) = delete;

private:
    Taken first_, second_;
};

// Sends sel with the taken-over string first, then frees the string.
template <class... Args>
id sendFreeing(Interp *self, SEL sel, Taken taken, Args... args) {
    Release release(taken);
    return ort::send<id>(asId(self), sel, textOf(taken), args...);
}

}  // namespace

namespace quillet::interp {

id doRegisterObject(Interp *self, SEL, id object, Taken name) {
    Release release(name);
    return ort::send<id>(asId(self), ORT_SEL("registerObject:asVariableName:"), object, textOf(name));
}

id doSetVar(Interp *self, SEL, Taken name, id wrapper) {
    Release release(name);
    ort::send<id>(asId(self), ORT_SEL("setVar:to:"), textOf(name), wrapper);
    return asId(self);
}

id doSetSVar(Interp *self, SEL, Taken name, Taken text) {
    Release release(name, text);
    ort::send<id>(asId(self), ORT_SEL("setSVar:toValue:"), textOf(name), textOf(text));
    return asId(self);
}

id doGetVar(Interp *self, SEL, Taken name) {
    return sendFreeing(self, ORT_SEL("getVar:"), name);
}

id doEval3(Interp *self, SEL, Taken code, int *errorCode, BOOL listContext) {
    return sendFreeing(self, ORT_SEL("eval:errorCode:listContext:"), code, errorCode, listContext);
}

id doEval4(Interp *self, SEL, Taken code, int *errorCode, BOOL listContext, id interactorObject) {
    return sendFreeing(self, ORT_SEL("eval:errorCode:listContext:interactor:"), code, errorCode, listContext,
                       interactorObject);
}

id doMortalEval(Interp *self, SEL, Taken code) {
    return sendFreeing(self, ORT_SEL("mortalEval:"), code);
}

id doEval2(Interp *self, SEL, Taken code, int *errorCode) {
    return sendFreeing(self, ORT_SEL("eval:errorCode:"), code, errorCode);
}

id doEvalArray(Interp *self, SEL, Taken code) {
    return sendFreeing(self, ORT_SEL("eval2:"), code);
}

id doMortalEvalFile(Interp *self, SEL, Taken file) {
    return sendFreeing(self, ORT_SEL("mortalEvalFile:"), file);
}

id doEvalFile(Interp *self, SEL, Taken file, int *errorCode) {
    return sendFreeing(self, ORT_SEL("evalFile:errorCode:"), file, errorCode);
}

id doEvalFileArray(Interp *self, SEL, Taken file) {
    return sendFreeing(self, ORT_SEL("evalFile2:"), file);
}

id doCompile(Interp *self, SEL, Taken code, int *errorCode) {
    return sendFreeing(self, ORT_SEL("compile:errorCode:"), code, errorCode);
}

}  // namespace quillet::interp

