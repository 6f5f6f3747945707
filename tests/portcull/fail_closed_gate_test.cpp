// A configuration mistake never opens a page it was meant to refuse: a copy of the Gate
// example with one file broken either refuses to start (status 1, naming the file, the line
// and what is wrong) or refuses, over real sockets, every request its unbroken rules refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GateCopy.h"

namespace {

using ptest::GateCopy;
using ptest::GateRun;

const char kVault[] = "Vault.vl/Portcull.conf";
const char kConf[] = "Portcull.conf";
const char kUsers[] = "Members.users";

struct BrokenCase {
    const char *name;
    std::function<void(const GateCopy &)> breakIt;
    bool refusesStart;
    std::vector<std::string> mentions;  // in the log, in any order; "<app>" is the copy's directory
    bool rulesStand = true;             // false: the change is the operator's own choice
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

auto writeTo(const char *file, std::string bytes) {
    return [file, bytes](const GateCopy &g) { g.write(file, bytes); };
}
auto replaceIn(const char *file, std::string from, std::string to) {
    return [file, from, to](const GateCopy &g) { g.replace(file, from, to); };
}
auto appendTo(const char *file, std::string bytes) {
    return [file, bytes](const GateCopy &g) { g.write(file, g.read(file) + bytes); };
}
// A node of another kind in place of the file.
auto makeNode(const char *file, const char *kind) {
    return [file, kind](const GateCopy &g) {
        g.write(file, "");
        std::filesystem::remove(g.path(file));
        std::string k = kind, p = g.path(file);
        if (k == "directory") std::filesystem::create_directory(p);
        if (k == "dangling link") std::filesystem::create_symlink(g.path("nowhere"), p);
        if (k == "link loop") std::filesystem::create_symlink(p, p);
        if (k == "fifo") {
            ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        }
    };
}

const std::string kVaultText = GateCopy().read(kVault);
const char kDenyLine[] = "Deny = (127.0.0.3, example.net);";

std::vector<BrokenCase> pageFileCases() {
    const std::string v = "<app>/Vault.vl/Portcull.conf";
    return {
        {"vault_comment_line_is_read", writeTo(kVault, "# the vault's own rules\n" + kVaultText), false, {}},
        {"vault_byte_order_mark", writeTo(kVault, "\xEF\xBB\xBF" + kVaultText), true, {v, "Byte-order mark", "Line 1"}},
        {"vault_empty", writeTo(kVault, ""), true, {v, "Missing '{' at Line 1, Pos 1"}},
        {"vault_truncated", writeTo(kVault, kVaultText.substr(0, 40)), true, {v, "Missing"}},
        {"vault_nul_byte", writeTo(kVault, kVaultText + std::string(1, '\0')), true, {v, "NUL byte in the file"}},
        {"vault_text_after_brace", appendTo(kVault, "Access = { DefaultAccess = Allow; };\n"), true,
         {v, "Text after the closing '}' at Line 8"}},
        {"vault_nesting_too_deep", writeTo(kVault, "{ a = " + std::string(300, '(') + std::string(300, ')') + "; }"),
         true, {v, "Nesting deeper than 256 levels"}},
        {"vault_default_access_lower_case", replaceIn(kVault, "DefaultAccess = Deny", "DefaultAccess = deny"), true,
         {"Unknown access mode deny for default (file " + v + ", line 3, key 'DefaultAccess')"}},
        {"vault_key_misspelt", replaceIn(kVault, "Access = {", "Acess = {"), true,
         {"Unknown key 'Acess' in the configuration of page Vault (file " + v + ", line 2, key 'Acess')"}},
        {"vault_directory", makeNode(kVault, "directory"), true, {v, "a directory, not a regular file"}},
        {"vault_dangling_link", makeNode(kVault, "dangling link"), true, {v, "No such file or directory"}},
        {"vault_link_loop", makeNode(kVault, "link loop"), true, {v, "Too many levels of symbolic links"}},
        {"vault_fifo", makeNode(kVault, "fifo"), true, {v, "a FIFO, not a regular file"}},
        {"vault_ignored_without_override", replaceIn(kConf, "AllowsOverride = Yes;", "AllowsOverride = No;"), false,
         {"The access configuration of page Vault in " + v + " is ignored"}, false},
    };
}

std::vector<BrokenCase> pageSectionCases() {
    const std::string c = "(file <app>/Portcull.conf, line ";
    return {
        {"staff_default_lower_case", replaceIn(kConf, "DefaultAccess = Deny", "DefaultAccess = deny"), true,
         {"Unknown access mode deny for default " + c + "16, key 'DefaultAccess')"}},
        {"staff_default_misspelt", replaceIn(kConf, "DefaultAccess = Deny", "DefaultAccess = Denny"), true,
         {"Unknown access mode Denny for default " + c + "16, key 'DefaultAccess')"}},
        {"staff_order_lower_case", replaceIn(kConf, "Order = (Allow);", "Order = (allow);"), true,
         {"Unknown access mode allow in order array " + c + "17, entry 'allow')"}},
        {"staff_order_not_an_array", replaceIn(kConf, "Order = (Allow);", "Order = Allow;"), true,
         {"Key 'Order' is not an array " + c + "17, key 'Order')"}},
        {"staff_allow_without_parentheses", replaceIn(kConf, "Allow = (127.0.0.2);", "Allow = 127.0.0.2;"), true,
         {"Key 'Allow' is not an array " + c + "18, key 'Allow')"}},
        {"staff_authenticate_without_list", replaceIn(kConf, "Order = (Allow);", "Order = (Allow, Authenticate);"), true,
         {"Missing configuration for mode Authenticate " + c + "17, entry 'Authenticate')"}},
        {"staff_not_a_dictionary", replaceIn(kConf, "Staff = {", "Staff = closed; Staff2 = {"), true,
         {"Configuration for page Staff is not a dictionary", "Can't configure Access for page Staff " + c + "14, key 'Staff')"}},
        {"staff_access_misspelt", replaceIn(kConf, "Access = {\n                DefaultAccess = Deny", "Acess = {\n                DefaultAccess = Deny"), true,
         {"Unknown key 'Acess' in the configuration of page Staff " + c + "15, key 'Acess')"}},
        {"members_default_misspelt", replaceIn(kConf, "DefaultAccess = Authenticate", "DefaultAccess = Authenticat"), true,
         {"Unknown access mode Authenticat for default " + c + "25, key 'DefaultAccess')"}},
        {"top_level_text_after_brace", appendTo(kConf, "Pages = {};\n"), true, {"<app>/Portcull.conf", "Text after the closing '}' at Line 45"}},
        {"second_deny_refused", replaceIn(kConf, kDenyLine, std::string(kDenyLine) + " Deny = (127.0.0.9);"), true,
         {"A second 'Deny' would replace the one at line 7; refused " + c + "7, key 'Deny')"}},
        {"second_staff_warned", replaceIn(kConf, "Pages = {\n", "Pages = {\n        Staff = { Access = { DefaultAccess = Deny; Order = (Allow); Allow = (127.0.0.2); }; };\n"), false,
         {"Warning: key 'Staff' given again replaces the entry at line 13 " + c + "15, key 'Staff')"}},
        {"deny_names_with_the_root_dot", replaceIn(kConf, kDenyLine, "Deny = (127.0.0.3, example.net.);"), false, {}},
        {"long_line_logged_once_and_cut",
         writeTo(kConf, "{ Access = { Deny = (" + std::string(1 << 20, 'x') + " x); }; }"), true,
         {"Missing ')' at Line 1, Pos ", "...xxxx"}},
        {"portcull_conf_fifo", makeNode(kConf, "fifo"), true, {"<app>/Portcull.conf", "a FIFO, not a regular file"}},
    };
}

// Entries that are neither an address nor a host name, each put before the ones it was meant
// to join.
std::vector<BrokenCase> entryCases() {
    static const char *const kEntries[] = {
        "127.0.0.0/255.255.255.0", "127.0.0.3/255.255.255.255", "127.3", "127.0.3", "0x7f.0.0.3", "0177.0.0.3",
        "2130706435", "127.000.000.003", "127.0.0.3/0", "127.0.0.3/33", "127.0.0.3/-1", "127.0.0.3.", "127.0.0.*",
        "127.0.0.3-127.0.0.9", "any", "ALL", ".example.net", "*.example.net", "example.net/24", "\"example.net \"",
        "127.0.0.03", "127.0.0.3x",
    };
    std::vector<BrokenCase> cases;
    static std::vector<std::string> names;
    names.reserve(std::size(kEntries));
    for (const char *e : kEntries) {
        std::string text = e;
        std::string shown = text.front() == '"' ? text.substr(1, text.size() - 2) : text;
        names.push_back("deny_entry_" + std::to_string(names.size()));
        cases.push_back({names.back().c_str(), replaceIn(kConf, kDenyLine, "Deny = (" + text + ", 127.0.0.3, example.net);"),
                         true, {"Entry of 'Deny' is ", "(file <app>/Portcull.conf, line 7, entry '" + shown + "')"}});
    }
    return cases;
}

std::vector<BrokenCase> usersFileCases() {
    const std::string u = "Can't locate UserFile at <app>/Members.users (";
    const std::string users = GateCopy().read(kUsers);
    std::string noComments = users.substr(users.find('{'));
    return {
        {"users_byte_order_mark", writeTo(kUsers, "\xEF\xBB\xBF" + noComments), true, {u + "property list parse error at line 1"}},
        {"users_syntax_error", writeTo(kUsers, "{\n    ann = \"x\"\n}"), true, {u + "property list parse error at line 3"}},
        {"users_truncated", writeTo(kUsers, users.substr(0, users.size() / 2)), true, {u + "property list parse error at line"}},
        {"users_directory", makeNode(kUsers, "directory"), true, {u + "a directory, not a regular file)"}},
        {"users_missing", makeNode(kUsers, "dangling link"), true, {u + "No such file or directory)"}},
        {"users_fifo", makeNode(kUsers, "fifo"), true, {u + "a FIFO, not a regular file)"}},
        {"users_repeated_user", replaceIn(kUsers, "    bob = ", "    ann = \"x\";\n    bob = "), false,
         {"PortcullFileCertifier: Warning: user ann is given again in <app>/Members.users at line 5, replacing the "
          "entry at line 4"}},
        // Weak hashes still verify (stored files rely on them); each is named at start-up.
        {"users_weak_hashes",
         writeTo(kUsers, "{ ann = \"abJnggxhB/yWI\"; bob = \"$3$$8846f7eaee8fb117ad06bdd830b7586c\";"
                         " mallory = \"_J9..CCCCXBrJUJV154M\"; }"),
         false,
         {"the password of user ann in <app>/Members.users is stored as a traditional DES hash (only the first 8 "
          "characters of a password count)",
          "user bob in <app>/Members.users is stored as an unsalted NT hash", "user mallory in <app>/Members.users is "
          "stored as a BSDi extended DES hash"}},
    };
}

class BrokenGate : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenGate, RefusesToStartOrRefusesWhatItsRulesRefuse) {
    const BrokenCase &c = GetParam();
    GateCopy gate;
    c.breakIt(gate);
    GateRun run(gate);
    std::string log = run.log();
    if (c.refusesStart) {
        ASSERT_FALSE(run.started()) << log;
        EXPECT_TRUE(run.exited()) << "ended by signal " << run.status() << "\n" << log;
        EXPECT_EQ(run.status(), 1) << log;
        EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        // A syntax error is logged once, the line cut short.
        EXPECT_LT(log.size(), 16u * 1024) << log.substr(0, 4096);
    } else {
        ASSERT_TRUE(run.started()) << log;
        if (c.rulesStand) {
            EXPECT_EQ(ptest::servedWhatTheRulesRefuse(run), "");
        }
        // The copy's own pages are still served where the rules let them.
        EXPECT_EQ(run.get("/Gate/Main").status, 200);
        log = run.log();
    }
    for (std::string m : c.mentions) {
        for (std::size_t at; (at = m.find("<app>")) != std::string::npos;) m.replace(at, 5, gate.appDir());
        EXPECT_NE(log.find(m), std::string::npos) << "missing: " << m << "\n" << log.substr(0, 8192);
    }
}

auto caseName = [](const ::testing::TestParamInfo<BrokenCase> &i) { return std::string(i.param.name); };

INSTANTIATE_TEST_SUITE_P(PageFile, BrokenGate, ::testing::ValuesIn(pageFileCases()), caseName);
INSTANTIATE_TEST_SUITE_P(PageSection, BrokenGate, ::testing::ValuesIn(pageSectionCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Entries, BrokenGate, ::testing::ValuesIn(entryCases()), caseName);
INSTANTIATE_TEST_SUITE_P(UsersFile, BrokenGate, ::testing::ValuesIn(usersFileCases()), caseName);

// A page's own file that breaks while the server runs (the framework not caching files)
// refuses the page until it can be used again; a FIFO in its place blocks nothing.
TEST(BrokenGateAtRequestTime, PageFileRefusesThePageUntilItCanBeUsed) {
    GateCopy gate;
    const std::string staffOnly = "{ Access = { DefaultAccess = Deny; Order = (Allow); Allow = (127.0.0.2); }; }\n";
    gate.write(kVault, staffOnly);
    GateRun run(gate, {"--caching", "off"});
    ASSERT_TRUE(run.started()) << run.log();
    EXPECT_EQ(run.get("/Gate/Vault", "127.0.0.2").status, 200);

    struct {
        const char *name;
        std::function<void(const GateCopy &)> breakIt;
    } broken[] = {
        {"rewritten, half way", writeTo(kVault, staffOnly.substr(0, 30))},
        {"lower-case mode", replaceIn(kVault, "DefaultAccess = Deny", "DefaultAccess = deny")},
        {"fifo", makeNode(kVault, "fifo")},
        {"dangling link", makeNode(kVault, "dangling link")},
    };
    for (auto &b : broken) {
        SCOPED_TRACE(b.name);
        b.breakIt(gate);
        EXPECT_EQ(run.get("/Gate/Vault", "127.0.0.2").status, 403);
        EXPECT_EQ(run.get("/Gate/Vault", "127.0.0.1").status, 403);
        EXPECT_EQ(run.get("/Gate/Main", "127.0.0.1").status, 200);  // nothing waits on the file
        gate.write(kVault, staffOnly);
        EXPECT_EQ(run.get("/Gate/Vault", "127.0.0.2").status, 200);
    }
    // The first refusal names the file and the reason (repeats are logged once a minute).
    const std::string logged = "PortcullManager: Failed to read local acces configuraion for Vault in " +
                               gate.path(kVault) + " (Missing ";
    EXPECT_NE(run.log().find(logged), std::string::npos) << run.log();
}

// The Authorization header's content never reaches the log, and Basic credentials that would
// mean something other than what was sent are refused.
TEST(BrokenGateAtRequestTime, AuthorizationHeaders) {
    GateCopy gate;
    GateRun run(gate);
    ASSERT_TRUE(run.started()) << run.log();
    struct {
        const char *header;
        int status;
    } cases[] = {
        {"Authorization: Basic YW5uOnBhc3M6d29yZA==", 200},            // ann:pass:word
        {"Authorization: YW5uOnBhc3M6d29yZA== Basic", 401},            // the words swapped
        {"Authorization: pass:word ann", 401},                         // the password first
        {"Authorization: Basic YW5uOnBhc3M6d29yZABqdW5r", 401},        // ann:pass:word NUL junk
        {"Authorization: Basic YW5uOnBhc3M6d29yZA==!!junk", 401},      // junk after the base64
        {"Authorization: Basic YW5uOnBhc3M6d29yZA==YW5uOnBhc3M", 401}, // text after the padding
    };
    for (auto &c : cases) {
        EXPECT_EQ(run.get("/Gate/Members", "127.0.0.1", {"-H", c.header}).status, c.status) << c.header;
    }
    std::string log = run.log();
    for (const char *secret : {"YW5uOnBhc3M6d29yZA", "pass:word"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_NE(log.find("Unsupported/Unknown authentication scheme: <20 bytes withheld>"), std::string::npos) << log;
}

}  // namespace
