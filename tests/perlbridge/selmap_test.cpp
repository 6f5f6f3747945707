// The selector map's keys and lookups, and the module directory from %INC.
#include <gtest/gtest.h>

#include <string>

#include "embed_support.h"
#include "ostrel/QFOstrel.h"
#include "quillet/selmap.h"
#include "runtime/runtime.h"

namespace {

using quillet::test::Interpreter;

// Each test starts its own embedded Perl interpreter, registers selectors or fills %INC, and
// compares what the bridge answers with literal text. A null selector is turned into the text
// NULL, so that a miss compares in the same way as a hit. The ambiguity test reaches the map
// through an XS function instead of a direct call, because it needs Perl's own warning handlers
// around the lookup.
std::string answer(SEL sel) { return sel ? sel_getName(sel) : "NULL"; }

TEST(SelectorMap, KeysDropColonsAndCapitaliseWhatFollows) {
    Interpreter perl;
    for (const char *name : {"selmapProbe:withThing:", "selmapProbe:WithThing:", "selmapProbe", "selmapProbe:"})
        QuilletPriv_AddSelector(sel_registerName(name));
    QuilletPriv_AddSelector(sel_registerName("selmapProbe"));  // again: no second entry
    // [key, count, answer]
    const struct {
        const char *key;
        // The count of colons is matched beside the key: selmapProbe and selmapProbe: share one
        // key, and only the count 0 or 1 tells them apart.
        int argc;
        const char *sel;
    } cases[] = {
        {"selmapProbe", 0, "selmapProbe"},
        {"selmapProbe", 1, "selmapProbe:"},
        {"selmapProbeWithThing", 3, "NULL"},
        {"selmapprobe", 0, "NULL"},  // keys keep their case
    };
    for (const auto &c : cases) EXPECT_EQ(answer(QuilletPriv_QuickFindSelector(c.key, c.argc)), c.sel) << c.key;

}

XS_INTERNAL(lookupForPerl) {
    dXSARGS;
    if (items != 2) croak("%s", "Usage: lookup(key, argc)");
    SEL sel = QuilletPriv_QuickFindSelector(SvPV_nolen(ST(0)), static_cast<int>(SvIV(ST(1))));
    // The length 0 makes Perl measure the text itself, and the mortal is freed by Perl once the
    // caller is done with it.
    ST(0) = sv_2mortal(newSVpv(sel ? sel_getName(sel) : "NULL", 0));
    XSRETURN(1);
}

TEST(SelectorMap, AmbiguityWarnsAndTheEarliestAnswers) {
    Interpreter perl;
    PerlInterpreter *my_perl = perl.perl();
    newXS("SelmapTest::lookup", lookupForPerl, __FILE__);
    // Both selectors reduce to the key selmapTwinWith with 2 arguments. The order of these two
    // calls decides which one must answer.
    QuilletPriv_AddSelector(sel_registerName("selmapTwin:with:"));
    QuilletPriv_AddSelector(sel_registerName("selmapTwin:With:"));
    // The arguments of join are evaluated from left to right, so @w already holds the warning when
    // it is added to the list.
    EXPECT_EQ(perl.eval("my @w; local $SIG{__WARN__} = sub { push @w, @_ }; "
                        "join '|', SelmapTest::lookup('selmapTwinWith', 2), @w"),
              "selmapTwin:with:|ambiguous selectors for \"selmapTwinWith(2)\": \"selmapTwin:With:\" vs "
              "\"selmapTwin:with:\" at (eval 1) line 2.\n");
    // The handler dies inside the lookup, so the exception has to leave the XS call and land in
    // the inner eval.
    EXPECT_EQ(perl.eval("local $SIG{__WARN__} = sub { die 'fatal: ', @_ }; "
                        "my $r = eval { SelmapTest::lookup('selmapTwinWith', 2) }; $@ =~ /^fatal: ambiguous/ ? 'died' : $r"),
              "died");
    // With -1 the count does not rule the twins out. The first 11 characters are common to both,
    // so either one satisfies this check.
    EXPECT_EQ(perl.eval("SelmapTest::lookup('selmapTwinWith', -1)").substr(0, 11), "selmapTwin:");
}

TEST(ModuleDirectory, FromTheLoadedPath) {
    Interpreter perl;
    // Four backslashes here reach Perl as two, which its single quotes read as one: the path is
    // C:\lib\Win.pm.
    ASSERT_EQ(perl.eval("%INC = (%INC, 'Vantle.pm' => '/opt/app/lib/Vantle.pm', 'Case.pm' => '/x/y/CASE.PM', "
                        "'Bare.pm' => 'Bare.pm', 'Win.pm' => 'C:\\\\lib\\\\Win.pm', 'Glued.pm' => '/x/yGlued.pm', "
                        "'Undef.pm' => undef); 1"),
              "1");
    const struct {
        const char *file;
        // The directory is the path without its separator and file name. The name is matched
        // without regard to case, and a separator must stand before it, so /x/yGlued.pm gives
        // null.
        const char *directory;
    } cases[] = {
        {"Vantle.pm", "/opt/app/lib"}, {"Case.pm", "/x/y"}, {"Win.pm", "C:\\lib"},
        {"Bare.pm", nullptr},          {"Glued.pm", nullptr}, {"Undef.pm", nullptr},
        {"Missing.pm", nullptr},       {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        char *directory = Quillet_ModuleDirectory(c.file);
        EXPECT_EQ(directory ? std::string(directory) : "NULL", c.directory ? c.directory : "NULL")
            << (c.file ? c.file : "NULL");
        // The caller owns the answer and must give it back to the runtime's zone.
        if (directory) NXZoneFree(QFOstrel_RuntimeZone, directory);
    }
}

}  // namespace
