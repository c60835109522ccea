// A real file system of a given kind (btrfs, xfs) that a test can fill: made in a sparse image
// under a scratch folder and mounted from it through a loop device, then unmounted (the loop
// device goes with it) and removed when the object goes, whatever the test did in between.
// Mounting needs the right to (root, as CI runs), a loop device, the kernel's file system and its
// mkfs (btrfs-progs, xfsprogs); where one is missing Mounted() is false and Why() tells which,
// for the test's skip.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/foundation/ScratchFolder.h"

namespace qz::testing {

class LoopFileSystem {
  public:
    enum class TKind { btrfs, xfs };

    explicit LoopFileSystem(TKind AKind) : path_(scratch_ / "mnt"), image_(scratch_ / "image") {
        const char* const type = AKind == TKind::btrfs ? "btrfs" : "xfs";
        // The smallest sizes their mkfs makes without special options.
        const char* const size = AKind == TKind::btrfs ? "128M" : "320M";
        if (::geteuid() != 0) {
            why_ = "mounting a file system needs root";
            return;
        }
        if (!KernelHas(type)) {
            why_ = std::string("this kernel has no ") + type;
            return;
        }
        if (scratch_.Path().empty() || ::mkdir(path_.c_str(), 0700) != 0) {
            why_ = std::string("no folder to mount on: ") + std::strerror(errno);
            return;
        }
        const std::string make = std::string("command -v mkfs.") + type + " >/dev/null && " +
                                 "truncate -s " + size + " '" + image_ + "' && mkfs." + type +
                                 " -q -f '" + image_ + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why_ = std::string("mkfs.") + type + " cannot make a file system here";
            return;
        }
        const std::string mount = "mount -o loop '" + image_ + "' '" + path_ + "' 2>/dev/null";
        if (std::system(mount.c_str()) != 0) {
            why_ = "a loop device cannot be mounted here";
            return;
        }
        mounted_ = true;
    }
    ~LoopFileSystem() {
        if (!mounted_) return;
        // Unmounted at once where nothing holds it, so that its loop device is given back now
        // (mount -o loop clears it with the last use); else detached, given back once a
        // descriptor a failed test left open goes.
        if (::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
    }
    LoopFileSystem(const LoopFileSystem&) = delete;
    LoopFileSystem& operator=(const LoopFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    // The mount point, without a trailing '/'.
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // A folder beside the mount, on the file system of the system's temporary folder.
    const ScratchFolder& Outside() const { return scratch_; }

    // The bytes a file may still take, as the file system counts them.
    std::int64_t Free() const {
        Settle();
        struct statvfs st {};
        if (::statvfs(path_.c_str(), &st) != 0) return -1;
        return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
    }

    // Takes all the room but about `room` bytes with a file of the test's own, "filler": written
    // until the file system refuses, then cut by `room` (a copy-on-write file system's count of
    // free room is an estimate; what it refuses is not).
    void LeaveRoom(std::int64_t room) {
        Unfill();
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::string block(64 * 1024, 'f');
        std::int64_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
            size += n;
        }
        ::fsync(fd);
        Settle();
        [[maybe_unused]] const int cut = ::ftruncate(fd, size > room ? size - room : 0);
        ::fsync(fd);
        ::close(fd);
        Settle();
    }
    void Unfill() {
        ::unlink(Filler().c_str());
        Settle();
    }
    std::string Filler() const { return *this / "filler"; }

    // Commits what the file system holds back (btrfs gives freed blocks back at a commit).
    void Settle() const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::syncfs(fd);
        ::close(fd);
    }

  private:
    static bool KernelHas(const std::string& AType) {
        std::ifstream in("/proc/filesystems");
        std::string line;
        while (std::getline(in, line))
            if (line.size() > AType.size() &&
                line.compare(line.size() - AType.size(), AType.size(), AType) == 0 &&
                (line[line.size() - AType.size() - 1] == '\t' ||
                 line[line.size() - AType.size() - 1] == ' '))
                return true;
        // A module not loaded yet is loaded by the mount.
        return std::system(("modinfo " + AType + " >/dev/null 2>&1").c_str()) == 0;
    }

    ScratchFolder scratch_;
    std::string path_, image_, why_;
    bool mounted_ = false;
};

}  // namespace qz::testing
