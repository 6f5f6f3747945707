// URL shapes, form decoding and session identifiers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "veltrane/session_id.h"
#include "veltrane/url.h"

using namespace veltrane;

TEST(RequestPath, AcceptsTheFourShapesOnly) {
    struct Case {
        const char *path;
        bool ok;
        const char *app, *page, *session, *context, *element;
    } cases[] = {
        {"/Shop", true, "Shop", "", "", "", ""},
        {"/Shop/", true, "Shop", "", "", "", ""},
        {"/Shop/Cart", true, "Shop", "Cart", "", "", ""},
        {"/Shop/Cart/abc/4/2.1", true, "Shop", "Cart", "abc", "4", "2.1"},
        {"/", false, "", "", "", "", ""},
        {"", false, "", "", "", "", ""},
        {"Shop/Cart", false, "", "", "", "", ""},
        {"/Shop/Cart/abc", false, "", "", "", "", ""},
        {"/Shop/Cart/abc/4", true, "Shop", "Cart", "abc", "4", ""},
        {"/Shop//abc/4/2", false, "", "", "", "", ""},
        {"/a/b/c/d/e/f", false, "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        RequestPath p;
        // Fatal, because the checks below read the parsed fields. Accepted paths have one, two,
        // four or five segments; a session without a context is refused, and so is an empty page
        // before a session.
        ASSERT_EQ(parseRequestPath(c.path, p), c.ok) << c.path;
        if (!c.ok) continue;
        EXPECT_EQ(p.app, c.app);
        EXPECT_EQ(p.page, c.page);
        EXPECT_EQ(p.session, c.session);
        EXPECT_EQ(p.context, c.context);
        EXPECT_EQ(p.element, c.element);
        // Dereferencing tests for a non-empty literal. The row /Shop/Cart/abc/4 is the one that
        // expects true: it has a context but no element.
        EXPECT_EQ(p.showsKeptPage(), *c.context && !*c.element) << c.path;
    }
}

TEST(FormDecoding, DecodesPlusAndEscapesKeepsBrokenOnes) {
    std::vector<std::pair<std::string, std::string>> v;
    decodeForm("a=1+2&b=%41%2b&&c&d=%zz%4&e=", v);
    // Fatal, because the lines below index five entries. The empty piece between the two
    // ampersands adds none, while "c" without an equals sign counts with an empty value.
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0], (std::pair<std::string, std::string>{"a", "1 2"}));
    // An escaped plus stays a plus; the bare one in "1+2" became a space.
    EXPECT_EQ(v[1], (std::pair<std::string, std::string>{"b", "A+"}));
    EXPECT_EQ(v[2], (std::pair<std::string, std::string>{"c", ""}));
    EXPECT_EQ(v[3], (std::pair<std::string, std::string>{"d", "%zz%4"}));
    EXPECT_EQ(v[4], (std::pair<std::string, std::string>{"e", ""}));
    // The slash inside the page name is escaped so that it stays one path segment. This prefix
    // ends in a slash, ready for an element id, while the kept page URL stops at the context.
    EXPECT_EQ(actionUrlPrefix("My App", "P/q", "s", "7"), "/My%20App/P%2Fq/s/7/");
    EXPECT_EQ(keptPageUrl("My App", "P/q", "s", "7"), "/My%20App/P%2Fq/s/7");
}

TEST(SessionIds, AreLongRandomAndCheckable) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = newSessionId();
        EXPECT_TRUE(isSessionIdShape(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // An id is exactly 32 lowercase hex digits. The last two samples fail for one uppercase letter
    // and for a 33rd character.
    for (const char *bad : {"", "0123", "0123456789abcdef0123456789abcdeF", "0123456789abcdef0123456789abcdef0"})
        EXPECT_FALSE(isSessionIdShape(bad)) << bad;
}

// Ids come from per-thread blocks of kernel bytes: threads, and a child forked while its parent
// holds a block, must never hand out the same ones.
TEST(SessionIds, NeverRepeatAcrossThreadsOrAFork) {
    // Sized before the threads start, so each thread fills its own vector and no lock is needed.
    std::vector<std::vector<std::string>> made(4);
    {
        std::vector<std::thread> threads;
        for (auto &ids : made)
            threads.emplace_back([&ids] {
                for (int i = 0; i < 300; ++i) ids.push_back(newSessionId());
            });
        for (auto &t : threads) t.join();
    }
    std::set<std::string> seen;
    for (const auto &ids : made) seen.insert(ids.begin(), ids.end());
    EXPECT_EQ(seen.size(), 4u * 300);

    seen.insert(newSessionId());  // the parent now holds a block it has only begun
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not return into the test runner or flush output
    // buffers copied from the parent.
    if (child == 0) {
        close(out[0]);
        for (int i = 0; i < 8; ++i) {
            std::string id = newSessionId();
            if (write(out[1], id.data(), id.size()) != ssize_t(id.size())) _exit(1);
        }
        _exit(0);
    }
    // While the parent kept its write end open, the read loop would never see end of file.
    close(out[1]);
    std::string fromChild;
    char buf[256];
    // A read may return part of the data, so the pieces are joined until it returns 0 or fails;
    // the size check below catches a shortfall.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) fromChild.append(buf, std::size_t(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(fromChild.size(), 8u * 32);
    // The parent goes on drawing from the block it held at the fork. If the child used its copy of
    // that block, its ids would match these, so they have to be in the set before the child's are
    // compared.
    for (int i = 0; i < 8; ++i) seen.insert(newSessionId());
    for (std::size_t at = 0; at < fromChild.size(); at += 32) {
        std::string id = fromChild.substr(at, 32);
        EXPECT_TRUE(isSessionIdShape(id)) << id;
        // The insert fails for an id already made by the parent or a thread, and also for one the
        // child made twice.
        EXPECT_TRUE(seen.insert(id).second) << "the child repeated " << id;
    }
}
