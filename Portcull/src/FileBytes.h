// Reading a whole file into memory.
#pragma once

#include <string>
#include <vector>

namespace portcull {

// The file's bytes, exactly as many as it holds; false when it is not a readable regular file.
bool readFileBytes(const char *path, std::vector<char> &out);

}  // namespace portcull
