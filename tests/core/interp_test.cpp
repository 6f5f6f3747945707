// QFInterp's registry of language classes.
#include "core_support.h"
#include "ostrel/QFInterp.h"

using namespace coretest;

namespace {

const char *perlName(id, SEL) { return "Perl"; }
const char *tclName(id, SEL) { return "Tcl"; }

// A class name can be registered once per process, so a repeated run takes the existing class. In
// that case languageName is ignored and the class keeps the function it was first built with.
Class languageClass(const char *name, const char *(*languageName)(id, SEL)) {
    if (id existing = objc_lookUpClass(name)) return reinterpret_cast<Class>(existing);
    return ort::ClassBuilder(name, "QFInterp", sizeof(QFInterpObject))
        .classMethod("languageNameCString", languageName)
        .build();
}

id getClassFor(const char *language) {
    return ort::send<id>(objc_getClass("QFInterp"), ORT_SEL("getClassForLanguage:"), language);
}
void registerClass(Class cls) {
    ort::send<id>(objc_getClass("QFInterp"), ORT_SEL("registerLanguageClass:"), asId(cls));
}
void unregisterClass(Class cls) {
    ort::send<id>(objc_getClass("QFInterp"), ORT_SEL("unregisterLanguageClass:"), asId(cls));
}

// The registry outlives the test, so the test unregisters both classes before it ends; a repeat in
// the same process then finds "Perl" unknown at the start again.
TEST(QFInterp, GetClassForLanguage) {
    Class perl = languageClass("TestPerlInterp", perlName);
    Class tcl = languageClass("TestTclInterp", tclName);
    // A subclass initialised first runs the inherited initialize: the list stays one list.
    EXPECT_EQ(ort::send<const char *>(asId(tcl), ORT_SEL("languageNameCString")), std::string("Tcl"));
    EXPECT_EQ(ort::send<int>(objc_getClass("QFInterp"), ORT_SEL("version")), 1);
    // The base class stands for no language and answers a null pointer, which is compared as a
    // pointer and not as text.
    EXPECT_EQ(ort::send<const char *>(objc_getClass("QFInterp"), ORT_SEL("languageNameCString")), nullptr);

    EXPECT_EQ(getClassFor("Perl"), nil);
    registerClass(perl);
    registerClass(perl);  // one entry only
    EXPECT_EQ(getClassFor("Perl"), asId(perl));
    EXPECT_EQ(getClassFor("Tcl"), nil);
    registerClass(tcl);
    EXPECT_EQ(getClassFor("Tcl"), asId(tcl));
    // An array initialised from the literal has storage of its own, so a lookup that compared
    // addresses would miss it.
    char perlCopy[] = "Perl";
    EXPECT_EQ(getClassFor(perlCopy), asId(perl));  // by text, not by pointer
    // The comparison respects case, and the null name on the next line gives nil like an unknown
    // one.
    EXPECT_EQ(getClassFor("perl"), nil);
    EXPECT_EQ(getClassFor(nullptr), nil);
    unregisterClass(perl);
    EXPECT_EQ(getClassFor("Perl"), nil);  // the second registration left no second entry
    EXPECT_EQ(getClassFor("Tcl"), asId(tcl));
    unregisterClass(tcl);
    // Removing a class that is no longer registered must change nothing.
    unregisterClass(tcl);
    EXPECT_EQ(getClassFor("Tcl"), nil);
}

TEST(QFInterp, DeadFlag) {
    id interp = newObject("QFInterp");
    EXPECT_EQ(ort::send<char>(interp, ORT_SEL("isDead")), 0);
    // The setter answers the receiver. The value is passed as char(1) so that the typed send uses
    // the method's own argument type and not int.
    EXPECT_EQ(ort::send<id>(interp, ORT_SEL("_setIsDead:"), char(1)), interp);
    EXPECT_EQ(ort::send<char>(interp, ORT_SEL("isDead")), 1);
    // Being dead and being kept around are separate fields; setting the first must leave the
    // second at 0.
    EXPECT_EQ(reinterpret_cast<QFInterpObject *>(interp)->_keepAround, 0);
    freeObject(interp);
}

}  // namespace
