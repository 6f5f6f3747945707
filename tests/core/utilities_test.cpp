// The small utilities: appending texts, splitting lists, the scratch ring, the terminal alert
// and zone names.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_support.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFUtilities.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

using namespace coretest;

namespace {

// Checks the small C utilities against tables and literal values: appending to a dynamic string,
// splitting a list, the ring of scratch buffers, zone names and the terminal alert. The first four
// are called directly. The alert reads standard input and writes standard output, so runAlert
// forks a child with both on pipes, feeds it the keys, collects the text it shows and gets the
// answer back through the exit status.
TEST(DStringApp, AppendsEachTextInOrder) {
    EXPECT_EQ(QFTcl_DStringApp(nullptr, "a", "b", nullptr), nullptr);
    DString s("start:");
    EXPECT_EQ(QFTcl_DStringApp(s.get(), "a", "b", nullptr), s.get());
    EXPECT_EQ(s.str(), "start:ab");
    QFTcl_DStringApp(s.get(), nullptr);
    // Only the null pointer ends the arguments; an empty text adds nothing and does not stop the
    // texts after it.
    QFTcl_DStringApp(s.get(), "", " c", "", nullptr);
    EXPECT_EQ(s.str(), "start:ab c");
    std::string longText(5000, 'z');  // past the dynamic string's static area
    QFTcl_DStringApp(s.get(), longText.c_str(), "!", nullptr);
    EXPECT_EQ(s.str(), "start:ab c" + longText + "!");
}

struct SplitCase {
    const char *list;
    std::vector<std::string> words;
};

TEST(SplitList, WordsAreRunsOfNonBlanks) {
    // The last row holds the braces, quotes and backslash that group words in a Tcl list. Here
    // they are plain characters, so it splits into four words.
    const SplitCase cases[] = {
        {"  a bb\tc  ", {"a", "bb", "c"}},
        {"", {}},
        {" \t\n ", {}},
        {"word", {"word"}},
        {"\n\v\f\rx", {"x"}},
        {"{a b} \"c\\ d\"", {"{a", "b}", "\"c\\", "d\""}},
    };
    for (const SplitCase &c : cases) {
        int count = -1;
        char **vector = nullptr;
        ASSERT_EQ(QFTcl_SplitList(c.list, &count, &vector), 0) << c.list;
        ASSERT_NE(vector, nullptr);
        EXPECT_EQ(count, static_cast<int>(c.words.size())) << c.list;
        std::vector<std::string> got(vector, vector + count);
        EXPECT_EQ(got, c.words) << c.list;
        // The vector ends in a null pointer even with no words, so an empty list still gives a
        // block to free.
        EXPECT_EQ(vector[count], nullptr);
        std::free(vector);  // one block
    }
}

TEST(ScratchRing, BuffersAreZeroedAndLiveFor64Calls) {
    char *first = static_cast<char *>(QFgc_malloc(32));
    // A buffer is 128 bytes longer than asked for, and that tail is zeroed and usable too; 32
    // asked for gives 160.
    for (int i = 0; i < 32 + 128; i++) ASSERT_EQ(first[i], 0);
    std::memset(first, 'q', 32 + 128);
    std::vector<char *> others;
    for (int i = 0; i < 63; i++) others.push_back(static_cast<char *>(QFgc_malloc(32)));
    for (char *p : others) EXPECT_NE(p, first);
    EXPECT_EQ(std::string(first, 160), std::string(160, 'q'));  // still intact after 63 more

    char *reused = static_cast<char *>(QFgc_malloc(32));  // the 64th call after: first's slot
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's realloc always moves: the old block is released.
    EXPECT_TRUE(reused == first || __asan_address_is_poisoned(first));
#else
    EXPECT_EQ(reused, first);
#endif
    for (int i = 0; i < 160; i++) ASSERT_EQ(reused[i], 0);
    char *grown = static_cast<char *>(QFgc_malloc(5000));
    std::memset(grown, 1, 5000 + 128);
    // The size works out to 0, and the extra 128 bytes are still there, with 127 as the last
    // index.
    char *none = static_cast<char *>(QFgc_malloc(-1 + 1));
    EXPECT_EQ(none[127], 0);
}

TEST(ZoneName, AnswersTheZonesName) {
    EXPECT_STREQ(QFNXZoneName(QFOstrel_GetRuntimeZone()), "QFOstrel-Runtime");
    EXPECT_STREQ(QFNXZoneName(QFOstrel_GetTmpZone()), "QFOstrel-Temp-Stuff");
}

// --- terminal alert, run in a child whose standard input and output are pipes

struct AlertRun {
    int answer;
    std::string shown;
};

enum AlertStyle { kFull, kBare };

AlertRun runAlert(AlertStyle style, const std::string &input) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    // Text still buffered here would be copied into the child by fork and flushed into the pipe
    // along with the alert's own output.
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // If the child kept this write end open, it would never see end of input on its own
        // standard input.
        close(in[1]);
        close(out[0]);
        int answer = style == kFull
                         ? QFTTYAlert("Title", "Proceed with %d?", '\n', "OK", 'c', "Cancel", 'x', "Other", 3)
                         : QFTTYAlert(nullptr, "Question", 'y', "Yes", 'n', nullptr, '*', nullptr);
        std::fflush(stdout);
        // An exit status cannot be negative, so the answers -1, 0 and 1 travel as 0, 1 and 2.
        // _exit skips stdio's cleanup, hence the flush before it.
        _exit(answer + 1);
    }
    close(in[0]);
    // The read loop below ends only when no write end is left open, the parent's own included.
    close(out[1]);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    std::string shown;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return {WEXITSTATUS(status) - 1, shown};
}

struct AlertCase {
    const char *what;
    AlertStyle style;
    const char *input;
    int answer;
    // The question is shown once, the prompt once for each key read: with "zX", z matches nothing
    // and prompts again, then X matches x.
    int prompts;
};

TEST(TTYAlert, AnswersByKeyThroughAPipe) {
    const std::string fullQuestion = "\n##Title: Proceed with 3?";
    const std::string fullPrompt = "  [x:Other, c:Cancel, <Enter>:OK]: \n";
    const AlertCase cases[] = {
        {"newline for <Enter>", kFull, "\n", 1, 1},
        {"carriage return for <Enter>", kFull, "\r", 1, 1},
        {"alternate, either case", kFull, "C", 0, 1},
        {"other", kFull, "x", -1, 1},
        {"no match asks again", kFull, "zX", -1, 2},
        {"one character per read", kFull, "q\n", 1, 2},
        {"end of input takes the default", kFull, "", 1, 1},
    };
    for (const AlertCase &c : cases) {
        AlertRun run = runAlert(c.style, c.input);
        EXPECT_EQ(run.answer, c.answer) << c.what;
        std::string expected = fullQuestion;
        for (int i = 0; i < c.prompts; i++) expected += fullPrompt;
        EXPECT_EQ(run.shown, expected) << c.what;
    }
}

TEST(TTYAlert, WithoutTitleOrLabelsAndAWildcardOtherKey) {
    // The other key "*" matches any character although its label is not shown.
    AlertRun run = runAlert(kBare, "y");
    // The key y also belongs to the first button, which would answer 1; -1 shows that the wildcard
    // wins.
    EXPECT_EQ(run.answer, -1);
    EXPECT_EQ(run.shown, "\nQuestion  [y:Yes]: \n");
}

}  // namespace
