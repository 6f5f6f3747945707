// What the type-name parser and printer share: their failure and the way an entry answers.
#pragma once

#include <string>

#include "ostrel/QFTcl.h"
#include "runtime/typewalk.h"

namespace quillet::typenames {

// A parse or print that cannot go on; message is the text the caller gets.
struct Failure {
    std::string message;
};

// Type names and encodings are parsed and printed no deeper than the runtime walks encodings
// (it refuses deeper ones): past that a parse or print fails with this message rather than
// risk the stack.
constexpr int kNestingLimit = ort::kTypeDepthLimit;
constexpr const char *kTooDeep = "type nested too deeply";

// One level of a parse or print, for as long as it lives; throws Failure{kTooDeep} past the
// limit. The count is the thread's, across the core's calls back into the parser.
class NestingLevel {
public:
    NestingLevel() {
        if (depth() >= kNestingLimit) throw Failure{kTooDeep};
        depth()++;
    }
    ~NestingLevel() { depth()--; }
    NestingLevel(const NestingLevel &) = delete;
    NestingLevel &operator=(const NestingLevel &) = delete;

private:
    static int &depth() {
        thread_local int levels = 0;
        return levels;
    }
};

// Appends what make() returns to out and answers 0; on a Failure appends its message instead,
// on any other error "out of memory", and answers 1.
template <class F>
int answerInto(Tcl_DString *out, F &&make) noexcept {
    try {
        const std::string text = make();
        QFTcl_DStringApp(out, text.c_str(), nullptr);
        return 0;
    } catch (const Failure &failure) {
        QFTcl_DStringApp(out, failure.message.c_str(), nullptr);
    } catch (...) {
        QFTcl_DStringApp(out, "out of memory", nullptr);
    }
    return 1;
}

}  // namespace quillet::typenames
