// The login-page authenticator's configuration and the login component's own behaviour; the
// road through a running application is in the Gate end-to-end tests.
#include <gtest/gtest.h>

#include "PortcullTestSupport.h"
#include "portcull/Login.h"

namespace {

// Sends messages to a login authenticator and to a login page object and compares their answers,
// without an application or a request around them. makeAuthenticator passes a configuration
// section to the initializer and autoreleases whatever that returns, nil included, so a caller
// needs a pool in scope. The fixture gives each of its tests a new page, and the tests play the
// request themselves: awake comes before the credentials are used and sleep after.
id makeAuthenticator(id section) {
    return ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(PortcullVLAuthenticator_class()), ORT_SEL("alloc")),
                                         ORT_SEL("initWithConfiguration:"), section));
}

TEST(VLAuthenticator, NeedsAComponentNameString) {
    ns::Pool pool;
    ptest::LogCapture log;
    EXPECT_EQ(makeAuthenticator(nil), nil);
    EXPECT_EQ(makeAuthenticator(ptest::dictFrom("{ Class = PortcullVLAuthenticator; }")), nil);
    EXPECT_EQ(makeAuthenticator(ptest::dictFrom("{ ComponentName = (Login); }")), nil);
    // No section and a section without the key give the same line. (Login) is an array, so the key
    // is there and its type is what gets reported.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "PortcullVLAuthenticator:Required key 'ComponentName' is missing",
                               "PortcullVLAuthenticator:Required key 'ComponentName' is missing",
                               "PortcullVLAuthenticator: 'ComponentName' is not a string",
                           }));
    id a = makeAuthenticator(ptest::dictFrom("{ Class = PortcullVLAuthenticator; ComponentName = Login; Extra = 1; }"));
    ASSERT_TRUE(a);
    // Only ComponentName is kept; Class and Extra do not show up in the rendered configuration.
    EXPECT_EQ(ptest::render(ort::send<id>(a, ORT_SEL("configuration"))), "{ComponentName=\"Login\";}");
    EXPECT_EQ(ns::string(ort::send<id>(a, ORT_SEL("componentName"))), "Login");
}

class LoginComponent : public ::testing::Test {
protected:
    // Declared before login because members are destroyed in reverse order: the page is released
    // while the pool still exists.
    ns::Pool pool;
    ns::Ref login = ns::make(PortcullLogin_class());
    id page() { return login.get(); }
};

TEST_F(LoginComponent, LoginFailedFollowsTheMessage) {
    EXPECT_EQ(ort::send<id>(page(), ORT_SEL("loginFailed")), nil);
    ort::send<void>(page(), ORT_SEL("setErrorMessage:"), ns::str("Wrong password"));
    id failed = ort::send<id>(page(), ORT_SEL("loginFailed"));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(ort::send<BOOL>(failed, ORT_SEL("boolValue")));
    ort::send<void>(page(), ORT_SEL("setLoginFailed:"), nil);  // does nothing
    EXPECT_TRUE(ort::send<id>(page(), ORT_SEL("loginFailed")));
}

TEST_F(LoginComponent, NextPageNameFromTheNameOrThePage) {
    EXPECT_EQ(ort::send<id>(page(), ORT_SEL("nextPageName")), nil);
    ns::Ref wanted = ns::make(VLComponent_class());
    // The field is written directly with no setter in between, so the test has to take the
    // reference itself.
    reinterpret_cast<VLComponent *>(wanted.get())->name = ns::retain(ns::str("Club"));
    ort::send<void>(page(), ORT_SEL("setNextPage:"), wanted.get());
    EXPECT_EQ(ns::string(ort::send<id>(page(), ORT_SEL("nextPageName"))), "Club");
    EXPECT_EQ(ort::send<id>(page(), ORT_SEL("nextPage")), wanted.get());
    // The page named Club is still set here, so the answer Members shows that an explicit name
    // goes before the page's own.
    ort::send<void>(page(), ORT_SEL("setNextPageName:"), ns::str("Members"));
    EXPECT_EQ(ns::string(ort::send<id>(page(), ORT_SEL("nextPageName"))), "Members");
}

TEST_F(LoginComponent, FormValuesLiveForOneRequest) {
    EXPECT_EQ(ort::send<id>(page(), ORT_SEL("credentials")), nil);
    ort::send<void>(page(), ORT_SEL("awake"));
    id form = ort::send<id>(page(), ORT_SEL("credentials"));
    ASSERT_TRUE(form);
    // An awake page has an empty dictionary, which differs from the nil it answers before awake
    // and after sleep.
    EXPECT_EQ(ns::count(form), 0u);
    ort::send<void>(page(), ORT_SEL("sleep"));
    EXPECT_EQ(ort::send<id>(page(), ORT_SEL("credentials")), nil);
}

TEST_F(LoginComponent, AnEmptyUserNameKeepsTheUserOnThePage) {
    // The empty text stores a User of length zero, the null pointer leaves the key out. The casts
    // give both elements one type, without which the braced list could not be deduced.
    for (const char *user : {static_cast<const char *>(""), static_cast<const char *>(nullptr)}) {
        // awake supplies the dictionary that the user name goes into, and the sleep at the end of
        // the round drops it, so the second round does not find the first one's User.
        ort::send<void>(page(), ORT_SEL("awake"));
        if (user) ort::send<void>(ort::send<id>(page(), ORT_SEL("credentials")), ORT_SEL("setObject:forKey:"),
                                  ns::str(user), ns::str("User"));
        EXPECT_EQ(ort::send<id>(page(), ORT_SEL("login")), page());
        EXPECT_EQ(ns::string(ort::send<id>(page(), ORT_SEL("errorMessage"))), "The Username has to be specified");
        ort::send<void>(page(), ORT_SEL("sleep"));
    }
}

}  // namespace
