// A file system of its own that a test can fill: a tmpfs of 64 KiB mounted on a fresh folder
// under a scratch folder, and unmounted again (the folder removed with the scratch folder) when
// the object goes, whatever the test did in between. Mounting needs the right to (root, as CI
// runs); without it Mounted() is false and Why() tells the reason, for the test's skip.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/foundation/ScratchFolder.h"

namespace qz::testing {

class SmallFileSystem {
  public:
    static constexpr std::int64_t kSize = 64 * 1024;

    SmallFileSystem() : path_(scratch_ / "small") {
        if (scratch_.Path().empty() || ::mkdir(path_.c_str(), 0700) != 0) {
            why_ = std::string("no folder to mount on: ") + std::strerror(errno);
            return;
        }
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
            0) {
            why_ = std::string("cannot mount a small file system here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        // Detached, so that a descriptor a failed test left open cannot keep it mounted.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    // The mount point, without a trailing '/'.
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // A folder beside the mount, on the file system of the system's temporary folder.
    const ScratchFolder& Outside() const { return scratch_; }

    // The bytes a file may still take.
    std::int64_t Free() const {
        struct statvfs st {};
        if (::statvfs(path_.c_str(), &st) != 0) return -1;
        return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
    }

    // Takes all free room but `room` bytes (rounded down to whole blocks) with a file of the test's
    // own, "filler", which LeaveRoom(...) again or Unfill() gives back.
    void LeaveRoom(std::int64_t room) {
        Unfill();
        const std::int64_t take = std::max<std::int64_t>(Free() - room, 0);
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::string block(4096, 'f');
        for (std::int64_t done = 0; done < take;) {
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::int64_t>(take - done, 4096));
            const ssize_t n = ::write(fd, block.data(), count);
            if (n <= 0) break;
            done += n;
        }
        ::close(fd);
    }
    void Unfill() { ::unlink(Filler().c_str()); }
    std::string Filler() const { return *this / "filler"; }

  private:
    ScratchFolder scratch_;
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace qz::testing
