// Shared fixtures of the library's object tests: a capture of the platform log, a canonical
// text of Foundation values, configuration dictionaries from text, and a stand-in request.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/Foundation.h"
#include "portcull/Portcull.h"

namespace ptest {

// Collects what the platform log writes while it lives; lines() answers the messages without
// the time, program and process prefix.
class LogCapture {
public:
    LogCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~LogCapture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::fclose(file_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() {
        std::fflush(stderr);
        std::string all;
        char buf[4096];
        std::rewind(file_);
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) all.append(buf, n);
        std::fseek(file_, 0, SEEK_END);
        std::vector<std::string> out;
        std::size_t from = 0;
        while (from < all.size()) {
            std::size_t nl = all.find('\n', from);
            if (nl == std::string::npos) nl = all.size();
            std::string line = all.substr(from, nl - from);
            std::size_t mark = line.find("] ");
            out.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
            from = nl + 1;
        }
        return out;
    }

private:
    std::FILE *file_;
    int saved_;
};

inline Class cls(const char *name) { return reinterpret_cast<Class>(objc_lookUpClass(name)); }
inline id clsId(const char *name) { return objc_lookUpClass(name); }

// {k=v;...} with keys sorted, (a,b), "text", <hex>, and the description of anything else.
std::string render(id value);

// A dictionary read from configuration text by the library's reader (asserts it parses).
id dictFrom(const char *text);

// A request whose headers are the given dictionary, and an access context holding it
// (autoreleased); the context answers only request.
id contextWithHeaders(id headers);

}  // namespace ptest
