// The script reload check: what +fileNeedsLoading: answers as files are made, edited, changed
// in mode, reached through links and replaced, with the load-once switch off and on; and the
// application name setter's ownership.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/Foundation.h"
#include "vantle/reload_check.h"
#include "veltrane/VLApplication.h"

namespace {

id appClass() { return ns::asId(VLApplication_class()); }

BOOL needsLoading(const std::string &path) {
    return ort::send<BOOL>(appClass(), ORT_SEL("fileNeedsLoading:"), ns::str(path));
}
void setLoadOnce(BOOL on) { ort::send<void>(appClass(), ORT_SEL("setLoadOnceOnly:"), on); }

struct timespec changeTime(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return st.st_ctim;
}
bool sameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The kernel stamps times from a coarse clock: after a change, wait until the stamp moved, so
// that each change is one the check can see.
void waitForNewStamp(const std::string &path, const struct timespec &before) {
    for (int i = 0; i < 2000 && sameTime(changeTime(path), before); i++) {
        usleep(1000);
        // touch again: the first write may have landed within the old clock tick
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0) close(fd);
        chmod(path.c_str(), 0644);
    }
}

// Starts a fresh second with most of it left, so that a few edits fall within one second.
void waitForEarlyInSecond() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec > 200000000L) usleep(useconds_t((1000000000L - now.tv_nsec) / 1000 + 1000));
}

enum class Act {
    Ask,        // ask for the path; expect the answer
    Create,     // write the target file
    Edit,       // rewrite the file through the asked path (through the link, when there is one)
    Chmod,      // change only the mode
    Remove,     // remove the target file
    Retarget,   // point the link at another file that already existed
    Replace,    // rename a new file over the target (another inode)
    LoadOnce,   // switch load-once on
    LoadEvery,  // switch load-once off
    EarlySecond,
};

struct Step {
    Act act;
    BOOL expect = NO;
};

struct Case {
    const char *name;
    bool link;          // ask through a symbolic link to the file
    bool sameSecond;    // the case's edits must fall within one second (checked)
    std::vector<Step> steps;
};

constexpr BOOL Y = YES, N = NO;

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {"first ask answers YES, then NO while unchanged", false, false,
         {{Act::Create}, {Act::Ask, Y}, {Act::Ask, N}, {Act::Ask, N}}},
        {"first ask answers YES even with load-once on", false, false,
         {{Act::Create}, {Act::LoadOnce}, {Act::Ask, Y}, {Act::Ask, N}}},
        {"missing file answers YES every time and leaves no entry", false, false,
         {{Act::Ask, Y}, {Act::Ask, Y}, {Act::Create}, {Act::Ask, Y}, {Act::Ask, N}}},
        {"an edit answers YES once", false, false,
         {{Act::Create}, {Act::Ask, Y}, {Act::Edit}, {Act::Ask, Y}, {Act::Ask, N}}},
        {"load-once keeps the old entry until switched off", false, false,
         {{Act::Create}, {Act::Ask, Y}, {Act::LoadOnce}, {Act::Edit}, {Act::Ask, N}, {Act::Ask, N},
          {Act::LoadEvery}, {Act::Ask, Y}, {Act::Ask, N}}},
        {"a chmod alone answers YES", false, false,
         {{Act::Create}, {Act::Ask, Y}, {Act::Chmod}, {Act::Ask, Y}, {Act::Ask, N}}},
        {"a removed file answers YES and keeps its entry", false, false,
         {{Act::Create}, {Act::Ask, Y}, {Act::Remove}, {Act::Ask, Y}, {Act::Create}, {Act::Ask, Y}}},
        {"a file replaced by rename answers YES", false, false,
         {{Act::Create}, {Act::Ask, Y}, {Act::Replace}, {Act::Ask, Y}, {Act::Ask, N}}},
        {"an edit through a symbolic link answers YES", true, false,
         {{Act::Create}, {Act::Ask, Y}, {Act::Ask, N}, {Act::Edit}, {Act::Ask, Y}, {Act::Ask, N}}},
        {"a link pointed at another file answers YES", true, false,
         {{Act::Create}, {Act::Ask, Y}, {Act::Retarget}, {Act::Ask, Y}, {Act::Ask, N}}},
        {"two edits within one second are both seen", false, true,
         {{Act::EarlySecond}, {Act::Create}, {Act::Ask, Y}, {Act::Edit}, {Act::Ask, Y}, {Act::Edit},
          {Act::Ask, Y}, {Act::Ask, N}}},
    };
    return table;
}

class ReloadCheck : public ::testing::Test {
protected:
    void SetUp() override {
        Vantle_ReloadCheckInit();
        setLoadOnce(NO);
        char pattern[] = "/tmp/reload-check-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        setLoadOnce(NO);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    static void write(const std::string &path, const std::string &text) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
    }

    std::string dir_;
    ns::Pool pool_;
};

TEST_F(ReloadCheck, AnswersOfTheTable) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // A case whose edits must share a second is run again (in a directory of its own) when a
        // busy machine delayed the second edit into the next second; the answers of every run
        // are checked all the same.
        std::vector<time_t> editSeconds;
        for (int attempt = 0; attempt < 5; attempt++) {
            std::string base = dir_ + "/" + std::to_string(&c - cases().data()) + "-" + std::to_string(attempt);
            ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
            std::string target = base + "/script.pl", other = base + "/other.pl", asked = target;
            if (c.link) {
                asked = base + "/link.pl";
                ASSERT_EQ(symlink(target.c_str(), asked.c_str()), 0);
            }
            setLoadOnce(NO);
            editSeconds.clear();
            int edits = 0;
            for (const Step &s : c.steps) {
                struct timespec before = changeTime(target);
                switch (s.act) {
                case Act::Ask: EXPECT_EQ(needsLoading(asked), s.expect) << "after step " << int(&s - c.steps.data()); break;
                case Act::Create: write(target, "1;\n"); break;
                case Act::Edit:
                    write(asked, "# edit " + std::to_string(++edits) + "\n1;\n");
                    waitForNewStamp(target, before);
                    editSeconds.push_back(changeTime(target).tv_sec);
                    break;
                case Act::Chmod:
                    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
                    waitForNewStamp(target, before);
                    break;
                case Act::Remove: ASSERT_EQ(unlink(target.c_str()), 0); break;
                case Act::Retarget:
                    write(other, "2;\n");
                    ASSERT_EQ(unlink(asked.c_str()), 0);
                    ASSERT_EQ(symlink(other.c_str(), asked.c_str()), 0);
                    break;
                case Act::Replace: {
                    std::string fresh = base + "/fresh.pl";
                    write(fresh, "3;\n");
                    ASSERT_EQ(rename(fresh.c_str(), target.c_str()), 0);
                    break;
                }
                case Act::LoadOnce: setLoadOnce(YES); break;
                case Act::LoadEvery: setLoadOnce(NO); break;
                case Act::EarlySecond: waitForEarlyInSecond(); break;
                }
            }
            if (!c.sameSecond || (editSeconds.size() == 2 && editSeconds[0] == editSeconds[1])) break;
        }
        if (c.sameSecond) {
            ASSERT_EQ(editSeconds.size(), 2u);
            EXPECT_EQ(editSeconds[0], editSeconds[1]) << "the edits did not fall within one second";
        }
    }
}

TEST_F(ReloadCheck, NilPathAndSpellings) {
    EXPECT_EQ(ort::send<BOOL>(appClass(), ORT_SEL("fileNeedsLoading:"), nil), YES);
    EXPECT_EQ(ort::send<BOOL>(appClass(), ORT_SEL("fileNeedsLoading:"), nil), YES);
    std::string path = dir_ + "/a.pl";
    write(path, "1;\n");
    EXPECT_EQ(needsLoading(path), YES);
    EXPECT_EQ(needsLoading(dir_ + "/./a.pl"), YES) << "another spelling is another entry";
    EXPECT_EQ(needsLoading(path), NO);
    EXPECT_EQ(needsLoading(dir_ + "/./a.pl"), NO);
}

TEST_F(ReloadCheck, LoadOnceSwitch) {
    EXPECT_EQ(ort::send<BOOL>(appClass(), ORT_SEL("loadOnceOnly")), NO);
    setLoadOnce(YES);
    EXPECT_EQ(ort::send<BOOL>(appClass(), ORT_SEL("loadOnceOnly")), YES);
    setLoadOnce(NO);
    EXPECT_EQ(ort::send<BOOL>(appClass(), ORT_SEL("loadOnceOnly")), NO);
}

TEST_F(ReloadCheck, SetApplicationNameKeepsTheNewNameAndAutoreleasesTheOld) {
    id app = ort::send<id>(appClass(), ORT_SEL("alloc"));  // no init: no options, no shared app
    id first = ort::send<id>(ns::str("/srv/First.app"), ORT_SEL("mutableCopy"));
    id second = ort::send<id>(ns::str("/srv/Second.app"), ORT_SEL("mutableCopy"));
    {
        ns::Pool inner;
        ort::send<void>(app, ORT_SEL("setApplicationName:"), first);
        EXPECT_EQ(reinterpret_cast<VLApplication *>(app)->name, first);
        EXPECT_EQ(ns::retainCount(first), 2u);
        ort::send<void>(app, ORT_SEL("setApplicationName:"), second);
        EXPECT_EQ(reinterpret_cast<VLApplication *>(app)->name, second);
        EXPECT_EQ(ns::retainCount(second), 2u);
        EXPECT_EQ(ns::retainCount(first), 2u) << "the old name is autoreleased, not released";
        ort::send<void>(app, ORT_SEL("setApplicationName:"), second);  // the same name again
        EXPECT_EQ(reinterpret_cast<VLApplication *>(app)->name, second);
    }
    EXPECT_EQ(ns::retainCount(first), 1u);
    EXPECT_EQ(ns::retainCount(second), 2u);
    ns::release(first);
    ns::release(second);
    ns::release(app);
}

}  // namespace
