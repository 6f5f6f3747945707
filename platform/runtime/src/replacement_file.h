// A file written beside the one it replaces and put in its place only once it is whole.
//
// The new contents go to a file without a name in the target's directory (O_TMPFILE): a writer
// that dies before commit() leaves nothing behind and the target as it was, so no temporary
// file can pile up. commit() syncs the data, names the file TARGET.XXXXXX for the instant
// between two system calls (a link, then the rename over the target) and syncs the directory,
// so that after a power loss the target's name holds either the old file or the new one whole.
// Where the file system has no unnamed files (or /proc is missing), the temporary file is
// named from the start, as mkstemp makes it; a writer killed before commit() then leaves it.
//
// The target is the path with its symbolic links followed: a link stays a link and the file it
// leads to is replaced. The new file takes the permission bits of the file it replaces (set-id
// and sticky bits excepted); a new file gets 0666 less the umask. Its owner is the writer.
#pragma once

#include <string>

namespace ort {

class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;
    ~ReplacementFile() { discard(); }

    // Makes the file to write for path; false (errno set) when none can be made.
    bool open(const std::string &path);
    // The descriptor to write the contents to.
    int fd() const { return fd_; }
    // Puts the written file in the target's place; false with a message naming the target in
    // problem (the target is then as it was, and the written file is gone).
    bool commit(std::string &problem);
    // Drops the written file; the target stays as it was.
    void discard();

private:
    int fd_ = -1;
    std::string target_;     // the file replaced: the path with its links followed
    std::string directory_;  // the target's directory
    std::string tempPath_;   // the named temporary file, or empty for an unnamed one
};

}  // namespace ort
