// The reader never reads past the end of its text: each text is placed so that it ends exactly
// at the end of a readable page, with an unreadable page after it and no NUL.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "PlainBuilder.h"
#include "ReaderCore.h"

namespace {

class GuardedText {
public:
    GuardedText() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mem_ = static_cast<char *>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (mem_ == MAP_FAILED) mem_ = nullptr;
        if (mem_) mprotect(mem_ + page_, page_, PROT_NONE);
    }
    ~GuardedText() {
        if (mem_) munmap(mem_, 2 * page_);
    }
    std::size_t page() const { return page_; }
    bool ready() const { return mem_ != nullptr; }
    // Places the text so that its last byte is the last readable byte.
    ParseCursor place(const std::string &text) {
        std::memset(mem_, 'z', page_);
        char *start = mem_ + page_ - text.size();
        std::memcpy(start, text.data(), text.size());
        return ParseCursor{start, start, mem_ + page_};
    }

private:
    std::size_t page_ = 0;
    char *mem_ = nullptr;
};

TEST(ReaderBounds, StopsAtTheLastByteOfAGuardedPage) {
    GuardedText guard;
    ASSERT_TRUE(guard.ready());
    const char *endings[] = {
        "{a=b; # comment",       "{a=b; // comment",      "{a=b; /* comment",
        "{a=b; /* comment *",    "{s = \"quoted",         "{s = \"ends with \\",
        "{d = <0f",              "{d = <0",               "{u = unquoted",
        "{l = (a, b",            "{l = (a /* c",          "{k",
        "{\r",                   "/",                     "{a=b;}",
    };
    for (const char *ending : endings) {
        ParseCursor c = guard.place(ending);
        plain::Builder b;
        portcull::reader::Parser<plain::Builder> parser(b);
        plain::Value v = parser.dictionary(&c);
        EXPECT_LE(c.pos, c.end) << ending;
        if (std::string(ending) != "{a=b;}") {
            EXPECT_FALSE(v) << ending;
            EXPECT_FALSE(b.messages.empty()) << ending;
        }
    }
}

TEST(ReaderBounds, ReadsAFileOfExactlyOnePage) {
    GuardedText guard;
    ASSERT_TRUE(guard.ready());
    std::string text = "{key = \"";
    text += std::string(guard.page() - text.size() - 3, 'x');
    text += "\";}";
    ASSERT_EQ(text.size(), guard.page());
    ParseCursor c = guard.place(text);
    plain::Builder b;
    portcull::reader::Parser<plain::Builder> parser(b);
    plain::Value v = parser.dictionary(&c);
    ASSERT_TRUE(v);
    EXPECT_EQ(c.pos, c.end);
    auto &entries = std::get<std::map<std::string, plain::Value>>(v->v);
    EXPECT_EQ(std::get<std::string>(entries.at("key")->v).size(), guard.page() - 11);

    // The position report of the last byte reads the whole line and no further.
    c.pos = c.end;
    EXPECT_EQ(portcull::reader::positionReport(&c).rfind("Line 1, Pos ", 0), 0u);
}

}  // namespace
