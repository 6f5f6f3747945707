// The Perl names of a selector: the underscored and capitalised forms and the key of an
// implicit setter, for short names and for names longer than the buffer's inline part; the
// two forms as the library exports them under their C names.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>
#include <vector>

#include "vantle/controller.h"

namespace {

using vantle::PerlName;

// Turns selectors into Perl method names and compares them with one table, which is run twice:
// through the functions of PerlName and through C functions looked up by name at run time. The
// setter key is taken from the capitalised form and not from the selector, so set:title: and
// setTitle: both lead to title. A last test covers long names, moves, and the way from a key back
// to its setter.
struct NameCase {
    const char *selector;
    const char *underscored;
    const char *capitalized;
    const char *setterKey;  // of the capitalised form; "" when it is no setter's
};

// The underscored form replaces each colon. The capitalised form drops colons and raises the
// letter that follows, so a::b becomes aB. A setter key needs set followed by a capital, and only
// that first letter is lowered: setURL gives uRL, while settle and set give nothing.
const NameCase kNames[] = {
    {"add:to:", "add_to_", "addTo", ""},
    {"a::b", "a__b", "aB", ""},
    {"trailing:", "trailing_", "trailing", ""},
    {"setTitle:", "setTitle_", "setTitle", "title"},
    {"setURL:", "setURL_", "setURL", "uRL"},
    {"set:title:", "set_title_", "setTitle", "title"},
    {"settle:", "settle_", "settle", ""},
    {"set:", "set_", "set", ""},
    {"setX", "setX", "setX", "x"},
    {":lead", "_lead", "Lead", ""},
    {"x:::", "x___", "x", ""},
    {"title", "title", "title", ""},
    {"", "", "", ""},
};

TEST(PerlNames, FormsOfASelector) {
    for (const NameCase &c : kNames) {
        SCOPED_TRACE(c.selector);
        PerlName capitalized = PerlName::capitalized(c.selector);
        EXPECT_STREQ(PerlName::underscored(c.selector).c_str(), c.underscored);
        EXPECT_STREQ(capitalized.c_str(), c.capitalized);
        EXPECT_EQ(capitalized.size(), std::string(c.capitalized).size());
        EXPECT_STREQ(PerlName::setterKey(capitalized).c_str(), c.setterKey);
    }
}

TEST(PerlNames, ExportedUnderTheirCNames) {
    using Form = char *(*)(const char *, char *);
    // The lookup uses the plain C name, so it finds the function only if it is exported without
    // C++ name mangling. The assertions below stop the test before a null pointer could be called.
    auto underscored = reinterpret_cast<Form>(dlsym(RTLD_DEFAULT, "Vantle_PerlNameUnderscored"));
    auto capitalized = reinterpret_cast<Form>(dlsym(RTLD_DEFAULT, "Vantle_PerlNameCapitalized"));
    ASSERT_NE(underscored, nullptr);
    ASSERT_NE(capitalized, nullptr);
    for (const NameCase &c : kNames) {
        SCOPED_TRACE(c.selector);
        // Neither form is longer than its selector, so the selector's length plus one for the NUL
        // is enough. The fill of x makes a missing terminator show up in the comparison.
        std::vector<char> buffer(std::string(c.selector).size() + 1, 'x');
        EXPECT_EQ(underscored(c.selector, buffer.data()), buffer.data());
        EXPECT_STREQ(buffer.data(), c.underscored);
        EXPECT_EQ(capitalized(c.selector, buffer.data()), buffer.data());
        EXPECT_STREQ(buffer.data(), c.capitalized);
    }
    // A null selector is accepted and writes only the NUL, so one byte is sufficient.
    char empty[1] = {'x'};
    EXPECT_STREQ(underscored(nullptr, empty), "");
}

TEST(PerlNames, LongNamesAndMoves) {
    std::string selector, underscored, capitalized;
    // Forty parts, part0 to part39, give a selector of 270 characters. Every part but the first
    // follows a colon, so it starts with a capital P in the capitalised form.
    for (int i = 0; i < 40; ++i) {
        std::string part = "part" + std::to_string(i);
        selector += part + ":";
        underscored += part + "_";
        capitalized += i ? "P" + part.substr(1) : part;
    }
    PerlName u = PerlName::underscored(selector.c_str());
    PerlName c = PerlName::capitalized(selector.c_str());
    EXPECT_EQ(u.c_str(), underscored);
    EXPECT_EQ(c.c_str(), capitalized);
    PerlName moved = std::move(u);
    EXPECT_EQ(moved.c_str(), underscored);
    // A short name is moved as well as the long one above, because text kept in the inline part
    // cannot change hands by passing a pointer.
    PerlName shortMoved = PerlName::underscored("add:to:");
    PerlName target = std::move(shortMoved);
    EXPECT_STREQ(target.c_str(), "add_to_");
    EXPECT_STREQ(PerlName::setterOf("title").c_str(), "setTitle");
    // Only the first letter is raised and the colons stay: a selector that starts with part0:
    // gives a name that starts with setPart0:.
    EXPECT_STREQ(PerlName::setterOf(selector.c_str()).c_str(), ("setP" + selector.substr(1)).c_str());
    EXPECT_STREQ(PerlName::setterOf("").c_str(), "set");
}

}  // namespace
