// What identifies one state of a file or a directory: which one it is and when its status last
// changed (its contents written, or for a directory an entry added, removed or renamed).
#pragma once

#include <sys/stat.h>

namespace vantle {

struct FileStamp {
    bool exists = false;  // false when the path cannot be read
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed = {0, 0};

    static FileStamp of(const char *path) {
        FileStamp f;
        struct stat st;
        if (::stat(path, &st) != 0) return f;
        f.exists = true;
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.changed = st.st_ctim;
        return f;
    }

    bool operator==(const FileStamp &o) const {
        return exists == o.exists && device == o.device && inode == o.inode && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

}  // namespace vantle
