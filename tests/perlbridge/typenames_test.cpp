// Perl type names: C declarations to type encodings through the Perl C type table, encodings
// back to declarations, and printed declarations back to the same encodings.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/QFOstrel.h"
#include "ostrel/QFProtocol.h"
#include "ostrel/QFTcl.h"
#include "quillet/ctype.h"
#include "quillet/typenames.h"
#include "runtime/builder.h"

namespace {

// Runs the Perl type table in both directions and compares complete texts, error messages
// included. A declaration goes through the bridge's encoder, an encoding goes through the core's
// printer, and both come back as a status with one text. The fixture prepares the runtime, the
// table and one known protocol before the first test. The encoder also depends on a process-wide
// type check switch, which tests set and the fixture clears again.
struct Answer {
    int status;
    std::string text;
};

// The one output string carries the encoding when the status is 0 and the error message when it is
// 1. Its text is copied into the answer before the string is freed.
Answer encode(const char *declaration) {
    Tcl_DString out;
    Tcl_DStringInit(&out);
    const int status = QuilletPriv_EncodeType(declaration, &out);
    Answer a{status, Tcl_DStringValue(&out)};
    Tcl_DStringFree(&out);
    return a;
}

// Hands the encoding to the core's printer together with the Perl table, so that table must have
// been set up first. As in encode, the text is either the result or the message.
Answer print(const char *encoding) {
    Tcl_DString out;
    Tcl_DStringInit(&out);
    const int status = QFOstrel_T2N(QuilletPriv_CTypeTable, encoding, &out);
    Answer a{status, Tcl_DStringValue(&out)};
    Tcl_DStringFree(&out);
    return a;
}

class TypeNames : public ::testing::Test {
protected:
    // Runs once for the suite, before any test reads the type table.
    static void SetUpTestSuite() {
        QFOstrel_Init(nullptr);
        QuilletPriv_CTypeInit(nullptr);  // the interpreter is not used
        // The protocol is added only when the lookup finds none. Without it the id <NSCoding>
        // cases would be refused like the unknown protocol.
        static Protocol *coding = QFOstrel_LookupProtocol(Nil, "NSCoding");
        if (!coding) coding = QFOstrel_AddProtocol(ort::makeProtocol("NSCoding", {}, {}), 0);
    }
    // The switch belongs to the whole process, so a test that leaves it on would change the
    // encodings seen by the next one.
    void TearDown() override { QFOstrel_ControlBase[QFOstrel_Ctl_runtime_type_check] = 0; }
};

// Serves both directions. In the printing test the declaration field holds the encoding, the text
// field holds the expected name, and the type check is not read.
struct EncodeCase {
    const char *declaration;
    bool typeCheck;  // runtime_type_check
    int status;
    const char *text;
};

TEST_F(TypeNames, DeclarationsToEncodings) {
    // Some results differ from what C would give. A leading zero does not mean octal, so 010 is
    // 10; empty brackets make a pointer; a repeated const counts once. A member's name is the last
    // word before its semicolon, which is why int [4] values is accepted and int values[4] is
    // refused. The word in brackets at the end of a message, such as (pointer) or (array), names
    // the level around the part that failed.
    const EncodeCase cases[] = {
        {"unsigned int", false, 0, "I"},
        {"  unsigned \t  int\n", false, 0, "I"},
        {"unsigned int /* the count */", false, 0, "I"},
        {"unsigned /* a block\n comment */ int", false, 0, "I"},
        {"unsigned // to the end of the line\n int", false, 0, "I"},
        {"unsigned # to the end of the line\n int", false, 0, "I"},
        {"unsigned int /* never closed", false, 0, "I"},
        {"char*", false, 0, "*"},
        {"const char *", false, 0, "r*"},
        {"const const char *", false, 0, "r*"},
        {"inout int *", false, 0, "N^i"},
        {"bycopy in int *", false, 0, "On^i"},
        {"int *", false, 0, "^i"},
        {"int * *", false, 0, "^^i"},
        {"const int *", false, 0, "r^i"},
        {"( int * )", false, 0, "^i"},
        {"(int) *", false, 0, "^i"},
        {"(int *", false, 1, "error parsing group (pointer)"},
        {"( int", false, 1, "error parsing group"},
        {"long", false, 0, "q"},
        {"unsigned long", false, 0, "Q"},
        {"long long int", false, 0, "q"},
        {"BOOL", false, 0, "c"},
        {"uchar", false, 0, "C"},
        // Classes are ids, typed under the check.
        {"NSString *", true, 0, "@\"NSString\""},
        {"NSString *", false, 0, "@"},
        {"NSString * *", true, 0, "^@\"NSString\""},
        {"NoSuchClassHere *", false, 1, "illegal itype \"NoSuchClassHere\" (pointer)"},
        // Arrays.
        {"int [10]", false, 0, "[10i]"},
        {"int [ 010 ]", false, 0, "[10i]"},
        {"int []", false, 0, "^i"},
        {"char * [2]", false, 0, "[2*]"},
        {"int [1x]", false, 1, "error parsing array size"},
        {"int [-1]", false, 1, "illegal array"},
        {"int 10]", false, 1, "illegal array"},
        {"nothing [3]", false, 1, "illegal itype \"nothing\" (array)"},
        // Structures.
        {"struct point { int x; int y; }", false, 0, "{point=\"x\"i\"y\"i}"},
        {"struct point { int x; int y }", false, 0, "{point=\"x\"i\"y\"i}"},
        {"struct { int _; char c; }", false, 0, "{?=i\"c\"c}"},
        {"struct point", false, 0, "{point}"},
        {"struct { }", false, 0, "{?=}"},
        {"struct line { struct point { int x; int y; } from; double length; }", false, 0,
         "{line=\"from\"{point=\"x\"i\"y\"i}\"length\"d}"},
        {"struct { int values[4]; }", false, 1, "illegal itype \"int values [ 4\" while parsing struct \"?\""},
        {"struct { int [4] values; }", false, 0, "{?=\"values\"[4i]}"},
        {"struct point { int x; } *", false, 0, "^{point=\"x\"i}"},
        {"struct { int x; ; }", false, 1, "illegal itype \"int x\" while parsing struct \"?\""},
        {"struct { int x; junk; }", false, 1, "NULL itype while parsing struct \"?\""},
        {"struct { float x; nothing y; }", false, 1, "illegal itype \"nothing\" while parsing struct \"?\""},
        {"struct 3", false, 1, "illegal structure"},
        {"struct { int x; } trailing", false, 1, "error parsing structure"},
        {"struct { int x;", false, 1, "error parsing type \"struct { int x;\""},
        {"int } rest", false, 1, "illegal itype \"int }\""},
        // Protocols: known ones only.
        {"id <NSCoding>", true, 0, "@\"<NSCoding>\""},
        {"id <NSCoding>", false, 0, "@"},
        {"id <NoSuchProtocolHere>", true, 1, "illegal itype \"id < NoSuchProtocolHere >\""},
        {"", false, 1, "NULL itype"},
        {"what is this", false, 1, "illegal itype \"what is this\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.declaration);
        // Set for each case before encoding, so no case depends on the one before it. With the
        // check on, NSString * becomes @"NSString"; with it off, a plain @.
        QFOstrel_ControlBase[QFOstrel_Ctl_runtime_type_check] = c.typeCheck;
        const Answer a = encode(c.declaration);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.text, c.text);
    }
}

TEST_F(TypeNames, EncodingsToDeclarations) {
    // Printing is not one to one: q and l both give long. Brackets in the output keep a qualifier
    // on its own level, so ^ri is (const int) * while r^i is const int *. Members without a name
    // are printed with the name _, which the encoder reads back as no name. The encoding b4 has no
    // entry in the table and shows how each enclosing level adds its own note to the message.
    const EncodeCase cases[] = {
        {"C", false, 0, "uchar"},
        {"c", false, 0, "char"},
        {"q", false, 0, "long"},
        {"Q", false, 0, "ulong"},
        {"l", false, 0, "long"},
        {"L", false, 0, "ulong"},
        {"*", false, 0, "STR"},
        {"^v", false, 0, "voidPtr"},
        {"rI", false, 0, "const uint"},
        {"Nri", false, 0, "const inout int"},
        {"^i", false, 0, "int *"},
        {"r^i", false, 0, "const int *"},
        {"^ri", false, 0, "(const int) *"},
        {"^^d", false, 0, "double * *"},
        {"[10i]", false, 0, "int [10]"},
        {"[2ri]", false, 0, "(const int) [2]"},
        {"@", false, 0, "id"},
        {"@\"\"", false, 0, "id"},
        {"@\"NSString\"", false, 0, "NSString *"},
        {"@\"<NSCoding>\"", false, 0, "id <NSCoding>"},
        {"{tag}", false, 0, "struct tag"},
        {"{?=ii}", false, 0, "struct {\n  int _;\n  int _;\n}"},
        {"{point=\"x\"i\"y\"i}", false, 0, "struct point {\n  int x;\n  int y;\n}"},
        {"r{point=\"x\"i}", false, 0, "const struct point {\n  int x;\n}"},
        {"{line=\"from\"{point=\"x\"i}\"n\"i}", false, 0,
         "struct line {\n  struct point {\n    int x;\n  } from;\n  int n;\n}"},
        {"b4", false, 1, "illegal ctype \"b4\""},
        {"^b4", false, 1, "illegal ctype \"b4\" (pointer)"},
        {"[3b4]", false, 1, "illegal ctype \"b4\" (array)"},
        {"{?=ib4}", false, 1, "illegal ctype \"b4\" (while unparsing struct)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.declaration);
        const Answer a = print(c.declaration);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.text, c.text);
    }
}

// A failed member inside a nested structure leaves the indentation as it was.
TEST_F(TypeNames, DepthIsRestoredAfterAFailure) {
    // The failure happens three structures deep, so every level has to step back out on its error
    // path. The flat structure printed next must again have members indented by exactly two
    // spaces.
    EXPECT_EQ(print("{?={?={?=b4}}}").status, 1);
    EXPECT_EQ(print("{?=ii}").text, "struct {\n  int _;\n  int _;\n}");
}

std::string repeated(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += piece;
    return out;
}

// Nesting past the limit is refused with one message, whichever road reaches the parser or the
// printer: a declaration (checked before the parse), a normalised name given to the core
// straight (refused level by level), an encoding printed. Side by side is no nesting.
TEST_F(TypeNames, NestingPastTheLimitIsRefused) {
    const std::string tooDeep = "type nested too deeply";
    // Already in normalised form, with single spaces between the tokens, so the same text can be
    // given to the encoder and straight to the core.
    const std::string deepName = "int" + repeated(" *", 300);
    struct Case {
        const char *label;
        // The answers are computed while the table of cases is built; the loop below only compares
        // them.
        Answer answer;
        int status;
        std::string text;
    };
    Tcl_DString direct;
    Tcl_DStringInit(&direct);
    // Bypasses the bridge's encoder and with it the check made before parsing, so the core's own
    // refusal is what gets tested.
    const int directStatus = QFOstrel_N2T(QuilletPriv_CTypeTable, deepName.c_str(), &direct);
    const Answer straight{directStatus, Tcl_DStringValue(&direct)};
    Tcl_DStringFree(&direct);
    // A nesting of 300 must fail and one of 255 must pass, so the limit may move between these
    // without breaking the test. The structures case opens 300 levels, closes 299 of them as
    // members named a, and closes the outermost with the last brace. The side by side case also
    // has 300 pointers, but each is only one level inside the same structure, so it succeeds.
    const Case cases[] = {
        {"pointers", encode(deepName.c_str()), 1, tooDeep},
        {"groups", encode((repeated("(", 300) + "int" + repeated(")", 300)).c_str()), 1, tooDeep},
        {"arrays", encode(("int" + repeated(" [1]", 300)).c_str()), 1, tooDeep},
        {"structures", encode((repeated("struct { ", 300) + "int a;" + repeated(" } a;", 299) + " }").c_str()), 1,
         tooDeep},
        {"a name given to the core", straight, 1, tooDeep},
        {"an encoding printed", print((repeated("^", 300) + "i").c_str()), 1, tooDeep},
        {"within the limit", encode(("int" + repeated(" *", 255)).c_str()), 0, repeated("^", 255) + "i"},
        {"printed within the limit", print((repeated("^", 3) + "i").c_str()), 0, "int * * *"},
        {"members side by side", encode(("struct {" + repeated(" int * m;", 300) + " }").c_str()), 0,
         "{?=" + repeated("\"m\"^i", 300) + "}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.answer.status, c.status);
        EXPECT_EQ(c.answer.text, c.text);
    }
}

// Printed names normalise back to the encodings they came from.
TEST_F(TypeNames, PrintedNamesEncodeBack) {
    // Only encodings that survive the trip belong here. For example, l is left out because it
    // prints as long, which encodes as q.
    const char *encodings[] = {
        "i", "I", "C", "Q", "d", "*", "r*", ":", "#", "^i", "r^i", "^ri", "^^d", "[10i]", "[2ri]", "{?=ii}",
        "{point=\"x\"i\"y\"i}", "{line=\"from\"{point=\"x\"i\"y\"i}\"length\"d}", "{?=\"values\"[4i]}", "{tag}",
        "^{point=\"x\"i}", "@\"NSString\"", "@\"<NSCoding>\"", "@",
    };
    // Needed for the named class and the protocol: without the check, NSString * would come back
    // as a plain @.
    QFOstrel_ControlBase[QFOstrel_Ctl_runtime_type_check] = 1;
    for (const char *encoding : encodings) {
        SCOPED_TRACE(encoding);
        const Answer printed = print(encoding);
        // Stops here on failure, since the text would then be an error message and not a
        // declaration to encode.
        ASSERT_EQ(printed.status, 0) << printed.text;
        const Answer back = encode(printed.text.c_str());
        EXPECT_EQ(back.status, 0) << back.text;
        EXPECT_EQ(back.text, encoding) << "printed as " << printed.text;
    }
}

}  // namespace
