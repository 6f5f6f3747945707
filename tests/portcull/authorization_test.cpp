// The texts of HTTP authentication: header parts, Basic credentials, the quoted realm and
// client text in log lines.
#include <gtest/gtest.h>

#include "Authorization.h"
#include "PortcullTestSupport.h"
#include "portcull/HTTPAuthentication.h"

namespace {

// An "authorization" header as the Basic scheme reads it: credentials rendered, or "nil".
std::string basicCredentials(const std::string &header) {
    std::optional<portcull::AuthorizationParts> parts = portcull::splitAuthorization(header);
    if (!parts) return "no blank";
    // detach() takes the new scheme out of its Ref and autorelease hands it to the current pool,
    // so a caller needs an open ns::Pool.
    id scheme = ns::make(PortcullHTTPBasicScheme_class()).detach();
    ns::autorelease(scheme);
    // The scheme sees only the text after the word, and nothing here compares the word itself, so
    // "bAsIc" reaches the Basic scheme too and comes back as written.
    id creds = ort::send<id>(scheme, ORT_SEL("credentialsForHeader:"), ns::str(parts->rest));
    return std::string(parts->word) + " " + ptest::render(creds);
}

// The decoded text splits at its first colon: "dXNlcjpwOnc6" is "user:p:w:", which gives the
// password "p:w:". An empty password leaves its key out, while an empty user stays as "". In the
// NUL case "user" is all that remains, and without a colon that makes no credentials.
TEST(Authorization, HeaderToSchemeWordAndCredentials) {
    ns::Pool pool;
    struct Case {
        const char *name, *header, *expected;
    } cases[] = {
        {"user and password", "Basic dXNlcjpwdw==", "Basic {Password=\"pw\";User=\"user\";}"},
        {"password with colons", "Basic dXNlcjpwOnc6", "Basic {Password=\"p:w:\";User=\"user\";}"},
        {"empty password", "Basic dXNlcjo=", "Basic {User=\"user\";}"},
        {"empty user", "Basic OnB3", "Basic {Password=\"pw\";User=\"\";}"},
        {"no colon", "Basic dXNlcg==", "Basic nil"},
        {"nothing after the blank", "Basic ", "Basic nil"},
        {"several blanks before the text", "Basic   dXNlcjpwdw==", "Basic {Password=\"pw\";User=\"user\";}"},
        {"scheme word kept as written", "bAsIc dXNlcjpwdw==", "bAsIc {Password=\"pw\";User=\"user\";}"},
        {"no blank", "BasicdXNlcjpwdw==", "no blank"},
        {"empty header", "", "no blank"},
        {"tab is no blank", "Basic\tdXNlcjpwdw==", "no blank"},
        {"decoding stops at the NUL", "Basic dXNlcgBhOmI=", "Basic nil"},
    };
    for (const Case &c : cases) EXPECT_EQ(basicCredentials(c.header), c.expected) << c.name;
}

TEST(Authorization, SchemesNameThemselves) {
    ns::Pool pool;
    ns::Ref basic = ns::make(PortcullHTTPBasicScheme_class());
    ns::Ref abstract = ns::make(PortcullHTTPAuthenticationScheme_class());
    EXPECT_EQ(ns::string(ort::send<id>(basic.get(), ORT_SEL("name"))), "Basic");
    EXPECT_EQ(ns::string(ort::send<id>(abstract.get(), ORT_SEL("name"))), "");
    // The base class answers nil even for text that the Basic scheme would turn into user and pw.
    EXPECT_EQ(ort::send<id>(abstract.get(), ORT_SEL("credentialsForHeader:"), ns::str(" dXNlcjpwdw==")), nil);
}

// Quotes and backslashes gain a backslash. CR and LF each become one blank, hence two blanks in
// the fourth-to-last words of that case, so a realm cannot start a new header line. Bytes of 128
// and above pass unchanged.
TEST(Authorization, RealmIsAQuotedString) {
    struct Case {
        const char *realm, *quoted;
    } cases[] = {
        {"access this page", "\"access this page\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\r\nX-Injected: 1", "\"line  X-Injected: 1\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const Case &c : cases) EXPECT_EQ(portcull::quotedString(c.realm), c.quoted) << c.realm;
}

TEST(Authorization, ClientTextInLogLines) {
    EXPECT_EQ(portcull::logSafe("Digest"), "Digest");
    // The backslash is escaped as well, so a client that sends the four characters \x0a cannot
    // make them look like an escaped newline.
    EXPECT_EQ(portcull::logSafe("a\nb\\c\x7f\xc3"), "a\\x0ab\\x5cc\\x7f\\xc3");
    // Text of 70 characters keeps its first 64, and the dots come on top of that limit.
    EXPECT_EQ(portcull::logSafe(std::string(70, 'x')), std::string(64, 'x') + "...");
}

}  // namespace
