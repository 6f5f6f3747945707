// Reading a whole file into memory.
#pragma once

#include <string>
#include <vector>

namespace portcull {

// The file's bytes, exactly as many as it holds; false when it is not a readable regular file,
// with *why (when given) saying what it is instead ("No such file or directory", "not a
// regular file", ...). Never blocks on a FIFO or device, and follows no symbolic-link loop.
bool readFileBytes(const char *path, std::vector<char> &out, std::string *why = nullptr);

}  // namespace portcull
