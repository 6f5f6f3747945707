// Certification: credentials against user and group files and the user and group rules of the
// active configuration, inside a request of an application in this process.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "ManagerHarness.h"

namespace {

using ptest::AppHarness;
using ptest::LogCapture;
using Lines = std::vector<std::string>;

// The output line of a command (hash tools), without its newline.
std::string run(const std::string &command) {
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p) pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Hashes made by the system's own tools, so that our crypt() call is checked against theirs.
struct Hashes {
    std::string sha512 = run("openssl passwd -6 -salt Fix3dSalt right-six");
    std::string sha256 = run("openssl passwd -5 -salt Fix3dSalt right-five");
    std::string md5 = run("openssl passwd -1 -salt Fix3dSa right-one");
    std::string yescrypt = run("mkpasswd -m yescrypt right-y");
};

const Hashes &hashes() {
    static Hashes h;
    return h;
}

// What the certifier said: "nil", the error record's reason, or "refused <status>".
struct Answer {
    std::string text;
    std::string description;  // of the error record
    bool infoHoldsPassword = false;
};

id makeCredentials(const char *user, const char *password) {
    id d = ns::mutableDict();
    if (user) ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::str(user), ns::str("User"));
    if (password) ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::str(password), ns::str("Password"));
    return d;
}

// Writes the files first, then makes the application (the certifier reads them once).
struct Fixture {
    ptest::TempDir files;
    std::unique_ptr<AppHarness> app;
    std::string usersPath, groupsPath;

    Fixture(const std::string &users, const std::string &groups, const std::string &certifierKeys,
            const std::string &rules) {
        usersPath = files.write("users.plist", users);
        std::string groupFile;
        if (!groups.empty()) {
            groupsPath = files.write("groups.plist", groups);
            groupFile = "GroupFile = \"" + groupsPath + "\"; ";
        }
        std::string conf =
            "{ Access = { DefaultAccess = Allow; Order = (Deny); Deny = (None); };\n"
            "  Authentication = {\n"
            "    Certifier = { Class = PortcullFileCertifier; UserFile = \"" + usersPath + "\"; " + groupFile +
            certifierKeys + " };\n" + rules + "\n  }; }\n";
        app = std::make_unique<AppHarness>(conf, std::map<std::string, std::string>{{"Main", ""}});
    }

    // Certifies the credentials ({User = user; Password = password;}, nullptr leaving a key out)
    // as an authenticator would, within a request for Main.
    Answer certify(const char *user, const char *password) {
        ns::Pool pool;
        id credentials = makeCredentials(user, password);
        id m = app->manager();
        Answer a;
        try {
            ort::send<void>(m, ORT_SEL("handleRequest:"), ptest::fakeRequest("Main", {"10.1.1.1", "a.example.com"}));
            id context = ort::send<id>(m, ORT_SEL("accessContext"));
            ort::send<void>(context, ORT_SEL("_setCode:"), 3);
            id certifier = ort::send<id>(ort::send<id>(context, ORT_SEL("accessConfig")), ORT_SEL("certifier"));
            id error = ort::send<id>(certifier, ORT_SEL("certifyAccessForCredentials:inContext:"), credentials, context);
            if (!error) {
                a.text = "nil";
            } else {
                a.text = ns::string(ort::send<id>(error, ORT_SEL("reason")));
                a.description = ns::string(ort::send<id>(error, ORT_SEL("description")));
                a.infoHoldsPassword = ns::get(ort::send<id>(error, ORT_SEL("info")), "Password") != nil;
            }
        } catch (const ort::Raised &r) {
            id e = ns::exceptionOf(r.frame);
            id response = ns::get(ort::send<id>(e, ORT_SEL("userInfo")), "response");
            a.text = "refused " + std::to_string(ort::send<int>(response, ORT_SEL("status")));
        }
        ort::send<void>(m, ORT_SEL("sleep"));
        return a;
    }
};


struct CredentialCase {
    const char *user;      // nullptr: no "User"
    const char *password;  // nullptr: no "Password"
    const char *answer;
};

const char *kEveryoneAllowed =
    "    Users = { Order = (Allow); Allow = (six, five, one, y, empty, unknown, corrupt, cut, plain, hashed, blank); };";

TEST(Certification, CryptHashesOfEveryForm) {
    const Hashes &h = hashes();
    ASSERT_EQ(h.sha512.rfind("$6$Fix3dSalt$", 0), 0u) << h.sha512;
    ASSERT_EQ(h.yescrypt.rfind("$y$", 0), 0u) << "mkpasswd (package whois) is needed: " << h.yescrypt;
    std::string users = "{\n  six = \"" + h.sha512 + "\";\n  five = \"" + h.sha256 + "\";\n  one = \"" + h.md5 +
                        "\";\n  y = \"" + h.yescrypt +
                        "\";\n  empty = \"\";\n  unknown = \"right-six\";\n  corrupt = \"$y$j9T$\";\n"
                        "  cut = \"" + h.sha512.substr(0, h.sha512.size() - 10) + "\";\n}\n";
    LogCapture log;
    Fixture f(users, "", "CryptedPasswords = yEs;", kEveryoneAllowed);
    ASSERT_TRUE(f.app->app()) << f.app->initFailure();
    const CredentialCase cases[] = {
        {nullptr, nullptr, "No user name/password"},
        {"six", nullptr, "No user name/password"},
        {nullptr, "right-six", "No user name/password"},
        {"nobody", "right-six", "Unknown user"},
        {"Six", "right-six", "Unknown user"},  // names are exact
        {"six", "right-six", "nil"},
        {"five", "right-five", "nil"},
        {"one", "right-one", "nil"},
        {"y", "right-y", "nil"},
        {"six", "Right-six", "Wrong password"},
        {"six", "", "Wrong password"},                  // an empty password is checked like any other
        {"six", "right-five", "Wrong password"},
        {"empty", "", "Wrong password"},                // an empty stored hash never matches
        {"unknown", "right-six", "Wrong password"},     // a stored text that is no hash form never matches
        {"corrupt", "anything", "Wrong password"},      // crypt() fails on it
        {"cut", "right-six", "Wrong password"},         // a hash cut short
    };
    for (const CredentialCase &c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(none)") + " / " + (c.password ? c.password : "(none)"));
        Answer a = f.certify(c.user, c.password);
        EXPECT_EQ(a.text, c.answer);
        EXPECT_FALSE(a.infoHoldsPassword);
        if (c.password && *c.password) {
            EXPECT_EQ(a.description.find(c.password), std::string::npos) << a.description;
        }
    }
    EXPECT_EQ(log.lines(), Lines{});  // nothing logged, passwords least of all
}

TEST(Certification, PlainPasswordsAndTheWarningAtStartUp) {
    std::string users = "{ plain = \"open sesame\"; hashed = \"" + hashes().sha512 +
                        "\"; blank = \"\"; star = \"*\"; bang = \"!\"; }\n";
    LogCapture log;
    Fixture f(users, "", "CryptedPasswords = No;", kEveryoneAllowed);
    ASSERT_TRUE(f.app->app()) << f.app->initFailure();
    EXPECT_EQ(log.lines(), Lines{"PortcullFileCertifier: UserFile " + f.usersPath + " holds plain-text passwords"});
    const CredentialCase cases[] = {
        {"plain", "open sesame", "nil"},
        {"plain", "Open sesame", "Wrong password"},
        {"plain", "open sesame ", "Wrong password"},
        {"hashed", "right-six", "Wrong password"},  // a hash in a plain file is compared as text
        {"hashed", hashes().sha512.c_str(), "nil"},
        // An empty stored password, "*" and "!" lock the user, as in a hashed file.
        {"blank", "", "Wrong password"},
        {"blank", "x", "Wrong password"},
        {"star", "*", "Wrong password"},
        {"bang", "!", "Wrong password"},
        {"bang", "", "Wrong password"},
    };
    for (const CredentialCase &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        EXPECT_EQ(f.certify(c.user, c.password).text, c.answer);
    }
}

// Users first or groups first: the pass that runs first decides.
TEST(Certification, UserAndGroupRulesInBothOrders) {
    const char *users = "{ alice = a; bob = b; carol = c; dave = d; erin = e; }";
    const char *groups = "{ staff = (bob, carol); interns = \"(alice, dave)\"; }";
    const char *rules =
        "    Users = { Order = (Allow, Deny); Allow = (alice); Deny = (bob); };\n"
        "    Groups = { Order = (Allow, Deny); Allow = (staff); Deny = (interns); };\n"
        "    Order = (%s);";
    struct Case {
        const char *user, *password, *usersFirst, *groupsFirst;
    };
    const Case cases[] = {
        {"alice", "a", "nil", "refused 403"},   // allowed by name, denied by group
        {"bob", "b", "refused 403", "nil"},     // denied by name, allowed by group
        {"carol", "c", "nil", "nil"},           // by group only
        {"dave", "d", "refused 403", "refused 403"},
        {"erin", "e", "User not in access list", "User not in access list"},
        {"erin", "x", "Wrong password", "Wrong password"},  // rules come after the password
    };
    for (const char *order : {"Users, Groups", "Groups, Users"}) {
        char text[512];
        std::snprintf(text, sizeof text, rules, order);
        LogCapture log;
        Fixture f(users, groups, "", text);
        ASSERT_TRUE(f.app->app()) << f.app->initFailure();
        bool usersFirst = order[0] == 'U';
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(order) + ": " + c.user);
            EXPECT_EQ(f.certify(c.user, c.password).text, usersFirst ? c.usersFirst : c.groupsFirst);
        }
    }
}

TEST(Certification, GroupFilesWithStrayValues) {
    const char *users = "{ ann = a; ben = b; cat = c; }";
    const char *groups =
        "{ texts = \"(ann)\"; words = \"just some words\"; nested = ((ben)); mixed = (cat, (x), {k = v;}); }";
    Fixture f(users, groups, "CryptedPasswords = No;",
              "    Groups = { Order = (Allow); Allow = (texts, words, nested, mixed); };");
    ASSERT_TRUE(f.app->app()) << f.app->initFailure();
    EXPECT_EQ(f.certify("ann", "a").text, "nil");  // a text holding an array
    EXPECT_EQ(f.certify("ben", "b").text, "User not in access list");  // only inside a nested array
    EXPECT_EQ(f.certify("cat", "c").text, "nil");  // beside values that are no names

    ns::Pool pool;
    id certifier = ort::send<id>(ort::send<id>(f.app->manager(), ORT_SEL("globalAccess")), ORT_SEL("certifier"));
    auto member = [&](const char *user, const char *group) {
        return ort::send<BOOL>(certifier, ORT_SEL("isUser:memberOf:"), user ? ns::str(user) : nil, ns::str(group));
    };
    EXPECT_TRUE(member("ann", "texts"));
    EXPECT_FALSE(member("just", "words"));  // skipped: the text is no array
    EXPECT_FALSE(member(nullptr, "texts"));
    EXPECT_FALSE(member("ann", "nobody"));
}

TEST(Certification, MissingOrUnreadableFiles) {
    ptest::TempDir files;
    std::string users = files.write("users.plist", "{ u = p; }");
    std::string broken = files.write("broken.plist", "{ u = ");
    struct Case {
        std::string section;
        bool made;
        Lines log;
    };
    const Case cases[] = {
        {"{ Class = PortcullFileCertifier; }", false, {"PortcullFileCertifier: No 'UserFile' directive"}},
        // The reason comes with the file: the parse error with its line, or what the file is.
        {"{ Class = PortcullFileCertifier; UserFile = \"" + broken + "\"; }", false,
         {"PortcullFileCertifier: Can't locate UserFile at " + broken +
          " (property list parse error at line 1, column 7: unexpected end of text, expected a value)"}},
        {"{ Class = PortcullFileCertifier; UserFile = \"" + files.path() + "\"; }", false,
         {"PortcullFileCertifier: Can't locate UserFile at " + files.path() + " (a directory, not a regular file)"}},
        // Without its groups every group rule would decide on nothing: refused as well.
        {"{ Class = PortcullFileCertifier; CryptedPasswords = YES; UserFile = \"" + users + "\"; GroupFile = \"" +
             files.path() + "/none\"; }",
         false, {"PortcullFileCertifier: Can't locate GroupFile at " + files.path() + "/none (No such file or directory)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        ns::Pool pool;
        LogCapture log;
        id section = ptest::dictFrom(c.section.c_str());
        id certifier = ort::send<id>(ort::send<id>(ptest::clsId("PortcullFileCertifier"), ORT_SEL("alloc")),
                                     ORT_SEL("initWithConfiguration:"), section);
        EXPECT_EQ(bool(certifier), c.made);
        Lines lines = log.lines();
        // The platform's reader may say first what is wrong with a file; ours is the last line.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.log.back());
        ns::release(certifier);
    }
}

// Relative file names are taken in the running application's directory, wherever the
// process was started; absolute ones as they are.
TEST(Certification, RelativeFileNamesAreTakenInTheApplicationDirectory) {
    AppHarness app("{ Access = { DefaultAccess = Allow; Order = (Deny); Deny = (None); }; }", {{"Main", ""}});
    ASSERT_TRUE(app.app()) << app.initFailure();
    const std::string appDir = app.dir().path() + "/Shop.app";
    app.dir().write("Shop.app/users.plist", "{ ann = secret; }");
    app.dir().write("Shop.app/groups/staff.plist", "{ staff = (ann); }");
    ptest::TempDir elsewhere;
    const std::string outside = elsewhere.write("users.plist", "{ ann = secret; }");
    struct Case {
        std::string keys;
        bool made;
        Lines log;
        bool annInStaff;
    };
    const Case cases[] = {
        {"UserFile = users.plist; GroupFile = groups/staff.plist;", true, {}, true},
        {"UserFile = missing.plist;", false,
         {"PortcullFileCertifier: Can't locate UserFile at " + appDir + "/missing.plist (No such file or directory)"},
         false},
        {"UserFile = users.plist; GroupFile = none.plist;", false,
         {"PortcullFileCertifier: Can't locate GroupFile at " + appDir + "/none.plist (No such file or directory)"},
         false},
        {"UserFile = \"" + outside + "\";", true, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        ns::Pool pool;
        LogCapture log;
        id section = ptest::dictFrom(("{ Class = PortcullFileCertifier; CryptedPasswords = Yes; " + c.keys + " }").c_str());
        id certifier = ort::send<id>(ort::send<id>(ptest::clsId("PortcullFileCertifier"), ORT_SEL("alloc")),
                                     ORT_SEL("initWithConfiguration:"), section);
        EXPECT_EQ(bool(certifier), c.made);
        Lines lines = log.lines();
        if (c.log.empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.log.back());
        }
        if (certifier) {
            EXPECT_EQ(bool(ort::send<BOOL>(certifier, ORT_SEL("isUser:memberOf:"), ns::str("ann"), ns::str("staff"))),
                      c.annInStaff);
            EXPECT_EQ(ns::string(ns::get(ort::send<id>(certifier, ORT_SEL("configuration")), "UserFile")),
                      ns::string(ns::get(section, "UserFile")));  // the configuration as it was given
        }
        ns::release(certifier);
    }
}

TEST(ErrorRecord, DescriptionsShowNoPassword) {
    ns::Pool pool;
    id info = ns::dict({{ns::str("User"), ns::str("ann")}, {ns::str("Password"), ns::str("hunter2")}});
    auto describe = [&](id reason, id i) {
        id e = ort::send<id>(ptest::clsId("PortcullError"), ORT_SEL("accessError:reason:info:"), ns::str("Not Authorized"),
                             reason, i);
        return ns::string(ort::send<id>(e, ORT_SEL("description")));
    };
    EXPECT_EQ(describe(nil, nil), "PortcullError: Not Authorized\n");
    EXPECT_EQ(describe(ns::str("Wrong password"), nil), "PortcullError: Not Authorized\nReason: Wrong password\n");
    std::string both = describe(ns::str("Wrong password"), info);
    EXPECT_EQ(both.rfind("PortcullError: Not Authorized\nReason: Wrong password\nInfo: ", 0), 0u) << both;
    EXPECT_NE(both.find("ann"), std::string::npos);
    EXPECT_EQ(both.find("hunter2"), std::string::npos);
    std::string infoOnly = describe(nil, info);
    EXPECT_EQ(infoOnly.rfind("PortcullError: Not Authorized\nInfo: ", 0), 0u) << infoOnly;
    EXPECT_EQ(infoOnly.find("hunter2"), std::string::npos);
    // The record keeps what it was given; a nil name makes none.
    id e = ort::send<id>(ptest::clsId("PortcullError"), ORT_SEL("accessError:reason:info:"), nil, nil, nil);
    EXPECT_FALSE(e);
}

TEST(CryptPassword, FailuresAnswerNil) {
    ns::Pool pool;
    const std::string &sha = hashes().sha512;
    EXPECT_EQ(ns::string(PortcullCryptPassword(ns::str("right-six"), ns::str(sha))), sha);
    EXPECT_FALSE(PortcullCryptPassword(ns::str("right-six"), ns::str("$y$")));    // crypt() refuses the setting
    EXPECT_FALSE(PortcullCryptPassword(ns::str("right-six"), ns::str("")));
    EXPECT_FALSE(PortcullCryptPassword(ns::str(std::string_view("right-six\0tail", 14)), ns::str(sha)));
    EXPECT_FALSE(PortcullCryptPassword(nil, ns::str(sha)));
}

}  // namespace
