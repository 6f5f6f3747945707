// The core's exported entries that call back into a language's code (conversion handlers,
// fallbacks, callbacks, map functions) answer their failure answer, with text where they
// report text, when that code raises or throws; nothing escapes to their caller.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core_support.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFProtocol.h"
#include "ostrel/QFTcl.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"

namespace {

// How the language's code fails.
enum class Failure { Raise, Std, Other };
// Read when a handler runs, not when the table is built, so one table serves the three kinds of
// failure. The test sets it before each round of calls.
Failure gFailure = Failure::Raise;

// The cases need no break because each one leaves by raising or throwing. The last throw covers a
// value outside the enum: returning from a noreturn function is undefined behaviour.
[[noreturn]] void failNow() {
    switch (gFailure) {
    case Failure::Raise: _NXRaiseError(4711, "language code raised", nullptr);
    case Failure::Std: throw std::runtime_error("language code threw");
    case Failure::Other: throw 42;
    }
    throw 0;
}

int failingHandler(void *, Tcl_DString *, void *, void *, char, QFOstrelCType *, int) { failNow(); }
int failingT2N(QFOstrelCTypeTable *, const char *, int, Tcl_DString *) { failNow(); }
int failingN2T(QFOstrelCTypeTable *, const char *, int, Tcl_DString *) { failNow(); }
int failingMap(void *, Protocol *) { failNow(); }

// The two fallbacks run for texts that are not filed, which is why the test asks for "{unfiled=i}"
// and "unfiled"; "i" is filed so that the conversions reach failingHandler in either direction.
QFOstrelCTypeTable *failingTable() {
    static QFOstrelCTypeTable *table = [] {
        QFOstrel_Init(nullptr);
        QFOstrelCTypeTable *t =
            QFOstrel_NewCTypeTable("EntryGuardTest", 0, failingT2N, failingN2T, nullptr, nullptr, nullptr, nullptr, 1);
        QFOstrel_AddCType(t, "i", "int", failingHandler, nullptr, failingHandler, nullptr);
        QFOstrel_AddProtocol(ort::makeProtocol("EntryGuardMapped", {}, {}), 0);  // one to map over
        return t;
    }();
    return table;
}

TEST(EntryGuard, CodeThatRaisesGivesTheFailureAnswer) {
    // Lambdas without captures convert to plain function pointers, so five entries with different
    // parameters fit one call shape.
    struct Case {
        const char *entry;
        int (*call)(Tcl_DString *error);
    } entries[] = {
        {"QFOstrel_I2C",
         [](Tcl_DString *error) {
             int value = 0, location = 0;
             return QFOstrel_I2C(nullptr, error, failingTable(), &value, &location, 0, "i", 0);
         }},
        {"QFOstrel_C2I",
         [](Tcl_DString *error) {
             int value = 0, location = 0;
             return QFOstrel_C2I(nullptr, error, failingTable(), &value, &location, 0, "i", 0);
         }},
        {"QFOstrel_T2N", [](Tcl_DString *out) { return QFOstrel_T2N(failingTable(), "{unfiled=i}", out); }},
        {"QFOstrel_N2T", [](Tcl_DString *out) { return QFOstrel_N2T(failingTable(), "unfiled", out); }},
        {"QFOstrel_MapProtocols", [](Tcl_DString *) { return QFOstrel_MapProtocols(nullptr, failingMap); }},
    };
    struct Kind {
        Failure failure;
        const char *text;  // what the conversions report
    } kinds[] = {
        {Failure::Raise, "NXException 4711"},
        {Failure::Std, "C++ exception: language code threw"},
        {Failure::Other, "C++ exception of an unknown type"},
    };
    for (const Kind &k : kinds) {
        gFailure = k.failure;
        for (const Case &c : entries) {
            // A fresh string for each call, so text reported by one entry cannot show up in the
            // next comparison.
            coretest::DString error;
            EXPECT_EQ(c.call(error.get()), 1) << c.entry << " " << k.text;
            std::string entry = c.entry;
            // Only the conversions report failure text through this string. For a raise it holds
            // the code, "NXException 4711", and not the raised message.
            if (entry == "QFOstrel_I2C" || entry == "QFOstrel_C2I") {
                EXPECT_EQ(error.str(), k.text) << c.entry;
            }
        }
    }
}

}  // namespace
