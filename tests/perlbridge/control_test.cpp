// The control table's keys reach the right bytes: the core's ten (in the core's own order,
// which is not the table's) and the bridge's six.
#include <gtest/gtest.h>

#include <string>

#include "embed_support.h"
#include "ostrel/QFOstrel.h"
#include "quillet/control.h"

namespace {

using quillet::test::Interpreter;

// Pairs a control key with the C byte it should reach, so the tests below can write through Perl
// and read through C, and the reverse. The address comes from a function called inside each test,
// after Quillet is loaded, because the core's bytes are found through a base pointer that is
// asserted non-null only then.
struct ByteCase {
    const char *key;
    char *(*byte)();
};

#define CORE(n) [] { return QFOstrel_ControlBase + (n); }
#define BRIDGE(v) [] { return &(v); }
// The order matters: FindAndNextKey expects the key walk to give exactly this sequence, so a new
// key goes in at its place in the walk.
const ByteCase kBytes[] = {
    {"message_trace", CORE(QFOstrel_Ctl_message_trace)},
    {"class_redefine_ok", CORE(QFOstrel_Ctl_class_redefine_ok)},
    {"protocol_redefine_ok", CORE(QFOstrel_Ctl_protocol_redefine_ok)},
    {"method_description_super_check", CORE(QFOstrel_Ctl_method_description_super_check)},
    {"method_description_check", CORE(QFOstrel_Ctl_method_description_check)},
    {"show_loading", CORE(QFOstrel_Ctl_show_loading)},
    {"protocol_check_conformance", CORE(QFOstrel_Ctl_protocol_check_conformance)},
    {"use_ns_exceptions", CORE(QFOstrel_Ctl_use_ns_exceptions)},
    {"runtime_type_check", CORE(QFOstrel_Ctl_runtime_type_check)},
    {"bad_object_check", CORE(QFOstrel_Ctl_bad_object_check)},
    {"perl_auto_convert", BRIDGE(QuilletPriv_PerlAutoConvert)},
    {"perl_selector_map", BRIDGE(QuilletPriv_PerlSelectorMap)},
    {"quillet_verbose", BRIDGE(QuilletPriv_QuilletVerbose)},
    {"perlify_foundation", BRIDGE(QuilletPriv_PerlifyFoundation)},
    {"hash_perlify", BRIDGE(QuilletPriv_HashPerlify)},
    {"ivarset_release_retain", BRIDGE(QuilletPriv_IVarSetReleaseRetain)},
};
#undef CORE
#undef BRIDGE

TEST(ControlTable, EachKeyWritesItsOwnByte) {
    Interpreter perl;
    ASSERT_EQ(perl.eval("use Quillet; 1"), "1");
    ASSERT_NE(QFOstrel_ControlBase, nullptr);
    // The bytes outlive each interpreter, so every one is saved and put back. The checks are
    // EXPECT, not ASSERT, so that a failure still reaches the restoring line.
    for (const ByteCase &c : kBytes) {
        char *byte = c.byte();
        char saved = *byte;
        EXPECT_EQ(QuilletPriv_ControlFind(c.key), byte) << c.key;
        EXPECT_EQ(perl.eval(std::string("$Quillet::CONTROL{") + c.key + "} = 42; 1"), "1") << c.key;
        EXPECT_EQ(*byte, 42) << c.key;
        *byte = -7;
        // The byte is read as signed: -7 must not come back as 249.
        EXPECT_EQ(perl.eval(std::string("$Quillet::CONTROL{") + c.key + "}"), "-7") << c.key;
        *byte = saved;
    }
}

TEST(ControlTable, FindAndNextKey) {
    Interpreter perl;
    ASSERT_EQ(perl.eval("use Quillet; 1"), "1");
    EXPECT_EQ(QuilletPriv_ControlFind(nullptr), nullptr);
    EXPECT_EQ(QuilletPriv_ControlFind("no_such_key"), nullptr);
    // Lookup is case-sensitive.
    EXPECT_EQ(QuilletPriv_ControlFind("Message_Trace"), nullptr);
    std::string walked;
    // The walk ends at the null that follows the last key.
    for (const char *key = "message_trace"; key; key = QuilletPriv_ControlNextKey(key)) walked += std::string(key) + " ";
    std::string expected;
    for (const ByteCase &c : kBytes) expected += std::string(c.key) + " ";
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(QuilletPriv_ControlNextKey("no_such_key"), nullptr);
    EXPECT_EQ(QuilletPriv_ControlNextKey(nullptr), nullptr);
}

TEST(ControlTable, EveryInterpreterSharesTheBytes) {
    Interpreter first;
    ASSERT_EQ(first.eval("use Quillet; 1"), "1");
    {
        // Writes are checked in both directions while the two interpreters are alive; the inner
        // block then destroys the second.
        Interpreter second;
        ASSERT_EQ(second.eval("use Quillet; $Quillet::CONTROL{quillet_verbose} = 5; 1"), "1");
        EXPECT_EQ(first.eval("$Quillet::CONTROL{quillet_verbose}"), "5");
        EXPECT_EQ(first.eval("$Quillet::CONTROL{quillet_verbose} = 0"), "0");
        EXPECT_EQ(second.eval("$Quillet::CONTROL{quillet_verbose}"), "0");
    }
    // The first interpreter still reads the bytes after the second is gone. The expected 0 and 1
    // need earlier tests to have restored what they changed.
    EXPECT_EQ(first.eval("join ',', map { $Quillet::CONTROL{$_} } qw(message_trace perl_auto_convert)"), "0,1");
}

TEST(Version, Answers) {
    EXPECT_EQ(Quillet_Version(), 30100);
    EXPECT_STREQ(Quillet_VersionName(), "3.1");
    // A fixed text, so the answer must not follow the day of compilation.
    EXPECT_STREQ(Quillet_BuildDate(), "Sep 17 1996");
}

}  // namespace
