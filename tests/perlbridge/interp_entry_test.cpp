// Object code running Perl code in an interpreter that QFQuilletInterp creates (no program runs
// there): loop control stays inside the evaluation, an exit fails the evaluation and leaves
// the interpreter usable, a recursion through evaluations is refused with a raise, and the
// do_ forms free the malloc'ed strings they take over, whatever the code does to its own
// variables (the sanitized build reports a leak or a double free).
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp_support.h"
#include "runtime/exceptions.h"

using namespace quillet::test;

namespace {

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        interp = newInterp();
        ASSERT_NE(interp, nil);
    }
    void TearDown() override { release(interp); }

    // eval:errorCode: of the code: the error code and the result's description.
    std::string evaluate(const char *code) {
        int error = 0;
        id result = ort::send<id>(interp, ORT_SEL("eval:errorCode:"), code, &error);
        std::string text = std::to_string(error) + "|" + describe(result);
        release(result);
        return text;
    }

    id interp = nil;
};

TEST_F(EntryTest, LoopControlAndExitStayInsideTheEvaluation) {
    struct Case {
        const char *code;
        const char *want;  // the error code, then the start of the description
    } cases[] = {
        {"last", "1|Can't \"last\" outside a loop block"},
        {"next OUTER", "1|Label not found for \"next OUTER\""},
        {"for (1..3) { last } 7", "0|7"},
        {"exit 5", "1|exit 5: this interpreter runs no program that an exit could end"},
        {"exit", "1|exit 0: this interpreter runs no program that an exit could end"},
        {"END { 1 } exit 2", "1|exit 2: this interpreter runs no program that an exit could end"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(evaluate(c.code).rfind(c.want, 0), 0u) << c.code << " gave " << evaluate(c.code);
        EXPECT_EQ(perlText(interp, "6*7"), "42") << "after " << c.code;
    }
}

TEST_F(EntryTest, AnExitWithoutAnErrorCodeRaises) {
    std::string raised;
    try {
        release(ort::send<id>(interp, ORT_SEL("mortalEval:"), "exit 3"));
    } catch (const ort::Raised &r) {
        raised = static_cast<const char *>(r.frame.data1);
    }
    EXPECT_EQ(raised, "QFQuilletInterp: exit 3: this interpreter runs no program that an exit could end");
    EXPECT_EQ(perlText(interp, "6*7"), "42");
}

TEST_F(EntryTest, ARecursionThroughEvaluationsIsRefusedAndTheInterpreterLives) {
    std::string raised;
    try {
        release(ort::send<id>(interp, ORT_SEL("mortalEval:"),
                              "our $f = sub { $Quillet::interp->mortalEval_(q{$main::f->()}) }; $f->()"));
    } catch (const ort::Raised &r) {
        raised = static_cast<const char *>(r.frame.data1);
    }
    EXPECT_EQ(raised, "QFQuilletInterp: Perl code nested through object code more than 100 levels");
    EXPECT_EQ(perlText(interp, "our $n = 0; our $g = sub { $n++ < 30 ? $Quillet::interp->mortalEval_(q{$main::g->()})->descr"
                               " : 'bottom' }; $g->()"),
              "bottom");
}

TEST_F(EntryTest, DoFormsFreeTheirStringsWhateverTheCodeDoes) {
    auto taken = [](const char *text) { return strdup(text); };
    ort::send<id>(interp, ORT_SEL("do_setSVar:toValue:"), taken("main::c"), taken("original"));
    const char *codes[] = {
        "undef $main::c; 42",
        "$main::c = 'y' x 5000; 42",
        "substr($main::c, 0, 2, ''); 42",
    };
    for (const char *code : codes) {
        release(ort::send<id>(interp, ORT_SEL("do_mortalEval:"), taken(code)));
        int error = 0;
        id result = ort::send<id>(interp, ORT_SEL("do_eval:errorCode:"), taken(code), &error);
        EXPECT_EQ(error, 0) << code;
        EXPECT_EQ(describe(result), "42") << code;
        release(result);
    }
    id value = ort::send<id>(interp, ORT_SEL("do_getVar:"), taken("main::c"));
    EXPECT_EQ(describe(value), std::string(4996, 'y'));
    release(value);
    // A do_ form that raises (an exit here) frees its string all the same.
    EXPECT_THROW(ort::send<id>(interp, ORT_SEL("do_mortalEval:"), taken("exit 1")), ort::Raised);
}

}  // namespace
