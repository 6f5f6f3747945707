// HTTP Basic and login-page authentication in the Gate example, served by the launcher with
// PortcullApplication and asked by curl: Members asks with a 401 challenge, Club with a login
// page; both certify against Members.users, whose rules refuse mallory outright.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GateServer.h"

namespace {

using ptest::between;
using ptest::HttpReply;
using pagetext::pathParts;

HttpReply curl(const ptest::GateServer &server, const std::string &path, const std::vector<std::string> &args = {}) {
    return ptest::curl(server.port(), path, args);
}

// An action is answered with a redirect to the page it shows: that page, asked for with the
// same arguments.
HttpReply followed(const ptest::GateServer &server, const HttpReply &r, const std::vector<std::string> &args = {}) {
    return r.status == 303 ? curl(server, r.header("Location"), args) : r;
}

std::string title(const HttpReply &r) { return between(r.body, "<h1 id=\"title\">", "</h1>"); }
std::string errorText(const HttpReply &r) { return between(r.body, "<p class=\"error\" id=\"error\">", "</p>"); }

// The session id of a Gate URL that names one; "" otherwise.
std::string sessionOf(const std::string &url) {
    std::vector<std::string> p = pathParts(url);
    if (p.size() < 4 || p[0] != "Gate" || p[2].size() != 32) return "";
    for (char c : p[2])
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
    return p[2];
}

// The page a Gate URL names.
std::string pageOf(const std::string &url) {
    std::vector<std::string> p = pathParts(url);
    return p.size() > 1 ? p[1] : "";
}

// The login form as the page shows it: where it posts and the names of its inputs.
struct LoginForm {
    std::string action, user, password, button, userValue;
    explicit LoginForm(const HttpReply &r)
        : action(between(r.body, "<form method=\"post\" action=\"", "\"")),
          user(between(r.body, "<input type=\"text\" name=\"", "\"")),
          password(between(r.body, "<input type=\"password\" name=\"", "\"")),
          button(between(r.body, "<input type=\"submit\" name=\"", "\" value=\"Log in\"")),
          userValue(between(r.body, "<input type=\"text\" name=\"" + user + "\" value=\"", "\"")) {}
    bool complete() const {
        return !action.empty() && !user.empty() && !password.empty() && !button.empty() &&
               button.find('"') == std::string::npos;
    }
};

std::string formEncode(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string formBody(const LoginForm &form, const std::string &user, const std::string &password) {
    return form.user + "=" + formEncode(user) + "&" + form.password + "=" + formEncode(password) + "&" + form.button +
           "=Log+in";
}

HttpReply submit(const ptest::GateServer &server, const LoginForm &form, const std::string &user,
                 const std::string &password) {
    return curl(server, form.action, {"--data-raw", formBody(form, user, password)});
}

// A request with curl's arguments and the status it must get.
struct CurlCase {
    const char *name;
    std::vector<std::string> args;
    int status;
};

class Authentication : public ::testing::Test {
protected:
    static ptest::GateServer *server;
    static void SetUpTestSuite() { server = new ptest::GateServer("127.0.0.1 localhost\n", {"--no-host-lookup"}); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_GT(server->port(), 0) << server->rawLog(); }
};
ptest::GateServer *Authentication::server = nullptr;

TEST_F(Authentication, BasicChallengeCredentialsAndSession) {
    HttpReply none = curl(*server, "/Gate/Members");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.header("WWW-Authenticate"), "Basic realm=\"Gate members\"");
    EXPECT_EQ(none.header("Cache-Control"), "no-store");

    // The password holds a colon; curl sends everything after the first one.
    HttpReply in = curl(*server, "/Gate/Members", {"-u", "ann:pass:word"});
    ASSERT_EQ(in.status, 200) << in.body;
    EXPECT_EQ(title(in), "Members");
    EXPECT_EQ(in.header("Cache-Control"), "no-store");
    std::vector<std::string> links = ptest::links(in.body);
    ASSERT_FALSE(links.empty());

    // The same session without the header: the session's credentials are certified again.
    HttpReply again = followed(*server, curl(*server, links.front()));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(title(again), "Members");

    // Within that session, where the right password was proved once: a wrong one, another
    // user and no password are still refused; the right one still passes.
    const CurlCase inSession[] = {
        {"wrong password", {"-u", "ann:pass"}, 401},
        {"right password again", {"-u", "ann:pass:word"}, 200},
        {"the right password with a character more", {"-u", "ann:pass:word!"}, 401},
        {"a user no rule admits", {"-u", "bob:bob secret"}, 401},
        {"empty password", {"-u", "ann:"}, 401},
        {"right password after the refusals", {"-u", "ann:pass:word"}, 200},
    };
    for (const CurlCase &c : inSession)
        EXPECT_EQ(followed(*server, curl(*server, links.front(), c.args), c.args).status, c.status) << c.name;

    // The scheme word in any case.
    EXPECT_EQ(curl(*server, "/Gate/Members", {"-H", "Authorization: bASIC YW5uOnBhc3M6d29yZA=="}).status, 200);

    const CurlCase cases[] = {
        {"wrong password", {"-u", "ann:pass"}, 401},
        {"unknown user", {"-u", "zoe:pass:word"}, 401},
        {"empty password", {"-u", "ann:"}, 401},
        {"no colon", {"-H", "Authorization: Basic YW5u"}, 401},
        {"no blank", {"-H", "Authorization: BasicYW5uOnBhc3M6d29yZA=="}, 401},
        {"unknown scheme", {"-H", "Authorization: Bearer abc"}, 401},
        {"a rule denies the user", {"-u", "mallory:mallory"}, 403},
    };
    for (const CurlCase &c : cases) {
        HttpReply r = curl(*server, "/Gate/Members", c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.name;
        if (c.status == 401) {
            EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"Gate members\"") << c.name;
        }
    }
    std::string log = server->rawLog();
    EXPECT_EQ(log.find("pass:word"), std::string::npos);
    EXPECT_EQ(log.find("YW5uOnBhc3M6d29yZA"), std::string::npos);
}

TEST_F(Authentication, LoginPageLeadsToTheWantedPageUnderANewSessionId) {
    HttpReply page = curl(*server, "/Gate/Club");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_NE(page.body.find("Log in to Gate &amp; club"), std::string::npos) << page.body;
    EXPECT_EQ(errorText(page), "");
    LoginForm form(page);
    ASSERT_TRUE(form.complete()) << page.body;
    const std::string before = sessionOf(form.action);
    ASSERT_FALSE(before.empty()) << form.action;
    EXPECT_EQ(pageOf(form.action), "Club");  // the login page's URLs name the wanted page

    struct Attempt {
        const char *name, *user, *password, *message, *shownUser;
    } refused[] = {
        {"empty user name", "", "pass:word", "The Username has to be specified", ""},
        {"wrong password", "ann", "pass", "Wrong password", "ann"},
        {"unknown user holding HTML", "<b>ann</b>\"", "pass:word", "Unknown user", "&lt;b&gt;ann&lt;/b&gt;&quot;"},
        {"no rule names the user", "bob", "bob secret", "User not in access list", "bob"},
    };
    for (const Attempt &a : refused) {
        page = followed(*server, submit(*server, form, a.user, a.password));
        ASSERT_EQ(page.status, 200) << a.name;
        EXPECT_EQ(page.header("Cache-Control"), "no-store") << a.name;
        EXPECT_EQ(errorText(page), a.message) << a.name;
        EXPECT_EQ(page.body.find("<b>ann</b>"), std::string::npos) << a.name;
        form = LoginForm(page);
        ASSERT_TRUE(form.complete()) << a.name << page.body;
        EXPECT_EQ(form.userValue, a.shownUser) << a.name;
        EXPECT_EQ(sessionOf(form.action), before) << a.name;
    }

    // The right password: a redirect to the wanted page, kept through every refusal, at its
    // own URL in the renewed session.
    HttpReply redirect = submit(*server, form, "ann", "pass:word");
    ASSERT_EQ(redirect.status, 303) << redirect.body;
    EXPECT_EQ(redirect.header("Cache-Control"), "no-store");
    const std::string landing = redirect.header("Location");
    EXPECT_EQ(pageOf(landing), "Club");
    EXPECT_EQ(pathParts(landing).size(), 4u) << landing;
    const std::string after = sessionOf(landing);
    EXPECT_FALSE(after.empty()) << landing;
    EXPECT_NE(after, before);
    HttpReply club = curl(*server, landing);
    ASSERT_EQ(club.status, 200) << club.body;
    EXPECT_EQ(title(club), "Club");
    EXPECT_EQ(club.header("Cache-Control"), "no-store");
    std::vector<std::string> links = ptest::links(club.body);
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(sessionOf(links.front()), after);

    // The old id finds nothing; the new one carries the login.
    EXPECT_EQ(submit(*server, form, "ann", "pass:word").status, 410);
    HttpReply stay = followed(*server, curl(*server, links.front()));
    EXPECT_EQ(stay.status, 200);
    EXPECT_EQ(title(stay), "Club");
}

// The login as a browser goes through it, following redirects, with Reload and Back.
TEST_F(Authentication, LoginFlowInABrowser) {
    ptest::Browser browser(server->port());
    HttpReply page = browser.open("/Gate/Club");
    ASSERT_EQ(page.status, 200);
    LoginForm form(page);
    ASSERT_TRUE(form.complete()) << page.body;

    page = browser.post(form.action, formBody(form, "ann", "wrong"));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(errorText(page), "Wrong password");
    form = LoginForm(page);
    ASSERT_TRUE(form.complete()) << page.body;
    const std::string before = sessionOf(form.action);

    // The right password: the browser is sent on to the protected page's own address under
    // the session's new id, and lands there.
    page = browser.post(form.action, formBody(form, "ann", "pass:word"));
    EXPECT_EQ(browser.redirects(), std::vector<int>{303});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(title(page), "Club");
    const std::string landing = browser.address();
    EXPECT_EQ(pageOf(landing), "Club");
    EXPECT_NE(sessionOf(landing), before);
    EXPECT_FALSE(sessionOf(landing).empty()) << landing;

    // Reload, again and again, stays on the protected page.
    for (int i = 0; i < 3; ++i) {
        HttpReply again = browser.reload();
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(title(again), "Club");
        EXPECT_EQ(browser.address(), landing);
    }
    // On through the page's own link, then Back to the landing page: still the protected page.
    std::vector<std::string> links = ptest::links(page.body);
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(title(browser.open(links.front())), "Club");
    HttpReply back = browser.back();
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(title(back), "Club");
    EXPECT_EQ(browser.address(), landing);

    // One more Back sends the refused login again, under the id the login replaced: the
    // session has ended, and "Start again" leads to the page that was asked for.
    HttpReply ended = browser.back();
    EXPECT_EQ(ended.status, 410);
    EXPECT_NE(ended.body.find("This session has ended"), std::string::npos) << ended.body;
    EXPECT_EQ(ptest::links(ended.body), std::vector<std::string>{"/Gate/Club"});
    page = browser.open("/Gate/Club");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Log in to Gate &amp; club"), std::string::npos) << page.body;
    form = LoginForm(page);
    ASSERT_TRUE(form.complete()) << page.body;
    page = browser.post(form.action, formBody(form, "ann", "pass:word"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(title(page), "Club");
}

TEST_F(Authentication, LoginOfADeniedUserIsRefused) {
    LoginForm form(curl(*server, "/Gate/Club"));
    ASSERT_TRUE(form.complete());
    HttpReply r = submit(*server, form, "mallory", "mallory");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

}  // namespace
