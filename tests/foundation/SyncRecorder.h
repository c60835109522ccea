// Counts the syncs of durable files for the life of a scope: installs a sync call (SetSyncCall)
// that notes the inode of every file it syncs, then syncs it as fsync(2) does. A file renamed
// into place keeps its inode, so a test compares the notes with the files it finds at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Common/Foundation/Core/FileUtils.h"

namespace qz::testing {

class SyncRecorder {
  public:
    SyncRecorder() {
        Lock lock(Mutex());
        Notes().clear();
        previous_ = SetSyncCall(&Record);
    }
    ~SyncRecorder() { SetSyncCall(previous_); }
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    // The inodes of the files synced so far, in the order of their syncs.
    std::vector<ino_t> Synced() const {
        Lock lock(Mutex());
        return Notes();
    }

  private:
    using Lock = std::lock_guard<std::mutex>;
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<ino_t>& Notes() {
        static std::vector<ino_t> notes;
        return notes;
    }
    static int Record(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            Lock lock(Mutex());
            Notes().push_back(st.st_ino);
        }
        return ::fsync(fd);
    }

    TSyncCall previous_ = nullptr;
};

// The inode of the entry at the path (nothing followed); 0 when there is none.
inline ino_t InodeAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace qz::testing
