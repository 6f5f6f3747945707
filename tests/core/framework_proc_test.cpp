// The framework directory: the defaults entry, then the environment, then the built-in path,
// stored on the first query. Each case runs in a fresh process (a death-test child that
// re-executes this program), since the answer is stored for the rest of the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ostrel/QFOstrel.h"

namespace {

const char *kBuiltIn = "/LocalDeveloper/Libraries/Vorpane";

// The defaults file of this process (each case's child is a process of its own), removed
// when the process exits.
std::string defaultsFile(const char *contents) {
    static const std::string path = [] {
        std::string p = testing::TempDir() + "framework_defaults_" + std::to_string(getpid());
        static std::string removed = p;
        std::atexit([] { std::remove(removed.c_str()); });
        return p;
    }();
    FILE *f = std::fopen(path.c_str(), "w");
    std::fputs(contents, f);
    std::fclose(f);
    return path;
}

// A clean start: no defaults file entry, no environment variable.
void clean() {
    setenv("VANTLE_DEFAULTS", defaultsFile("# nothing here\n").c_str(), 1);
    unsetenv("OSTREL_FRAMEWORK");
    NXResetDefaults();
}

// Exits 0 when the answer is the expected text, else 1 with the two texts.
void expectAnswer(const char *given, const char *expected) {
    const char *answer = QFOstrel_FrameworkDirectory(given);
    if (!answer || std::strcmp(answer, expected) != 0) {
        std::fprintf(stderr, "answer %s, expected %s\n", answer ? answer : "(null)", expected);
        std::exit(1);
    }
}

struct FrameworkCase {
    const char *what;
    std::function<void()> run;
};

TEST(FrameworkDirectory, OrderAndStoring) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FrameworkCase cases[] = {
        {"defaults entry first",
         [] {
             clean();
             setenv("OSTREL_FRAMEWORK", "/from/environment", 1);
             NXSetDefault("Ostrel", "FRAMEWORK", "/from/defaults");
             expectAnswer(nullptr, "/from/defaults");
         }},
        {"defaults file",
         [] {
             clean();
             setenv("VANTLE_DEFAULTS", defaultsFile("Ostrel FRAMEWORK /from/file\n").c_str(), 1);
             setenv("OSTREL_FRAMEWORK", "/from/environment", 1);
             NXResetDefaults();
             expectAnswer(nullptr, "/from/file");
         }},
        {"environment second",
         [] {
             clean();
             setenv("OSTREL_FRAMEWORK", "/from/environment", 1);
             expectAnswer(nullptr, "/from/environment");
         }},
        {"built-in path last",
         [] {
             clean();
             expectAnswer(nullptr, kBuiltIn);
         }},
        {"stored once, replaced by a given directory",
         [] {
             clean();
             expectAnswer(nullptr, kBuiltIn);
             setenv("OSTREL_FRAMEWORK", "/from/environment", 1);
             NXSetDefault("Ostrel", "FRAMEWORK", "/from/defaults");
             expectAnswer(nullptr, kBuiltIn);
             expectAnswer("/given", "/given");
             expectAnswer(nullptr, "/given");
             // Giving the stored text itself keeps it readable.
             expectAnswer(QFOstrel_FrameworkDirectory(nullptr), "/given");
         }},
        {"initialises the core first",
         [] {
             clean();
             if (QFOstrel_GetRuntimeZone()) std::exit(2);
             expectAnswer("/given", "/given");
             if (!QFOstrel_GetRuntimeZone() || !QFOstrel_GetControlBase()) std::exit(3);
         }},
    };
    for (const FrameworkCase &c : cases) {
        EXPECT_EXIT(
            {
                c.run();
                std::exit(0);
            },
            testing::ExitedWithCode(0), "")
            << c.what;
    }
}

}  // namespace
