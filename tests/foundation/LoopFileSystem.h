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
#include <vector>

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

    // Takes all the room but about `room` bytes with files of the test's own, in the folder
    // "filler": 256 KiB pieces written until the file system refuses, then as many of the last
    // ones removed as give `room` back (a copy-on-write file system's count of free room is an
    // estimate, what it refuses is not; and it gives a block back only when no file holds any of
    // its extent, so a piece goes whole, never cut).
    void LeaveRoom(std::int64_t room) {
        Unfill();
        LeaveRoomAgain(room);
    }
    // The same, keeping the pieces that are there: the room the test's own files gave back since
    // is taken again first.
    void LeaveRoomAgain(std::int64_t room) {
        ::mkdir(Filler().c_str(), 0700);
        const std::string piece(kPiece, 'f');
        for (;;) {
            const std::string name = Filler() + "/" + std::to_string(pieces_.size());
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) break;
            std::int64_t size = 0;
            for (ssize_t n = 0; size < kPiece; size += n) {
                n = ::write(fd, piece.data(), static_cast<std::size_t>(kPiece - size));
                if (n <= 0) break;
            }
            // btrfs and xfs refuse a write they have no room for at once, not at its write-back.
            const bool whole = size == kPiece;
            ::close(fd);
            pieces_.push_back(size);
            if (!whole) break;
        }
        Settle();
        for (std::int64_t given = 0; given < room && !pieces_.empty();) {
            given += pieces_.back();
            ::unlink((Filler() + "/" + std::to_string(pieces_.size() - 1)).c_str());
            pieces_.pop_back();
        }
        Settle();
    }
    void Unfill() {
        for (std::size_t i = 0; i < pieces_.size(); ++i)
            ::unlink((Filler() + "/" + std::to_string(i)).c_str());
        pieces_.clear();
        ::rmdir(Filler().c_str());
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

    static constexpr std::int64_t kPiece = 256 * 1024;

    ScratchFolder scratch_;
    std::string path_, image_, why_;
    std::vector<std::int64_t> pieces_;  // the sizes of the filler's pieces "0", "1", ...
    bool mounted_ = false;
};

}  // namespace qz::testing
