// Vantle_LibraryDirectory: NULL until Vantle.pm is loaded, then its directory, kept.
#include <gtest/gtest.h>

#include <string>

#include "vantle/boot.h"
#include "web_support.h"

namespace {

TEST(LibraryDirectory, NullBeforeTheModuleThenItsDirectoryKept) {
    vantle::test::WebInterpreter perl;
    perl.eval("delete $INC{'Vantle.pm'}; 1");
    EXPECT_EQ(Vantle_LibraryDirectory(), nullptr);
    ASSERT_EQ(perl.eval("$INC{'Vantle.pm'} = '/some/where/lib/Vantle.pm'; 1"), "1");
    const char *found = Vantle_LibraryDirectory();
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "/some/where/lib");
    perl.eval("$INC{'Vantle.pm'} = '/elsewhere/Vantle.pm'; 1");
    EXPECT_EQ(Vantle_LibraryDirectory(), found);  // the same pointer, for the life of the process
    EXPECT_STREQ(Vantle_BuildDate(), "Sep 17 1996");
}

}  // namespace
