// What the tests of edited local copies share: the ways a user's tools change a copy, every road
// that judges a copy (the list, the question without a list, a fetch, a save), and file systems
// of the kinds users keep files on, mounted for a test where the machine allows it.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/Documents/LocalCopyMoves.h"
#include "tests/documents/LifeCycleFixtures.h"

namespace qz::test {

inline std::int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs AWork in a child process that ends (exit code 0) once AWork returns, as a run of the
// program of its own: nothing AWork does reaches this process but through the disk, so a kill
// inside it cuts a run, not the test. Answers the child's wait status; empty, with the test's
// failure recorded, where the child could not be forked or waited for.
inline std::optional<int> RunInAChild(const std::function<void()>& AWork) {
    std::fflush(nullptr);  // what this process has buffered is not written twice
    const pid_t child = ::fork();
    if (child == 0) {
        AWork();
        ::_exit(0);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return std::nullopt;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        return std::nullopt;
    }
    return status;
}

// From now on this process is killed (SIGKILL) before its Nth step on the file system (the
// local step hook), counted from this call; 0 never. For the child of RunInAChild.
inline void KillThisRunBeforeStep(int AStep) {
    // Shared: each step calls a copy of the hook.
    const auto steps = std::make_shared<int>(0);
    SetLocalStepHook([AStep, steps](const char*) {
        if (++*steps == AStep) ::kill(::getpid(), SIGKILL);
    });
}

// A run that does AWork and is killed right after it, before anything else it would do (its
// save, its end): RunInAChild's answer.
inline std::optional<int> RunKilledRightAfter(const std::function<void()>& AWork) {
    return RunInAChild([&] {
        AWork();
        ::kill(::getpid(), SIGKILL);
    });
}

// A run that does AWork and is killed before its Nth step on the file system (0: never), or ends
// whole where AWork takes fewer: RunInAChild's answer.
inline std::optional<int> RunKilledBeforeStep(int AStep, const std::function<void()>& AWork) {
    return RunInAChild([&] {
        KillThisRunBeforeStep(AStep);
        AWork();
    });
}

// The classes of the life-cycle tests and a document class "Memo" on the host.
// The file list of a document.
inline TDocumentFiles* FilesOf(TDataRecord* ADoc) {
    return static_cast<TDocumentFiles*>(ADoc->Files());
}

// Points the process at one machine's cache and its record of copies (ARecords: a folder of
// its own for those).
inline void On(TDocumentHost& AHost, const std::string& AMachine,
               const std::string& ARecords = std::string()) {
    AHost.UseCache("cache-" + AMachine);
    SetLocalCopyIndexFolder(
        Utf8ToString(ARecords.empty() ? AHost.scratch / ("copies-" + AMachine) : ARecords) + u"/");
}

inline Ref<TDataClass> MemoClass(TDocumentHost& AHost) {
    AddLifeCycleClasses(AHost);
    return AHost.AddDocumentClass(u"Memo", 0);
}

// How a user's tool changes a copy.
enum class TEditKind {
    InPlace,       // an editor writes into the file
    ByRename,      // an editor writes a new file and renames it over the copy
    MovedInOlder,  // a file prepared beside it with an older time is moved over it (mv, rsync -t)
    KeepsItsTime,  // written in place, then its exact old time put back (touch -r)
};

inline const char* Name(TEditKind AKind) {
    static const char* names[] = {"in place", "by rename", "moved in with an older time",
                                  "keeping its exact time"};
    return names[static_cast<int>(AKind)];
}

inline void SetMtime(const std::string& APath, const timespec& ATime) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = ATime;
    ASSERT_EQ(::utimensat(AT_FDCWD, APath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Puts ABytes into the copy at APath the way AKind says.
inline void EditCopy(const std::string& APath, TEditKind AKind, const std::string& ABytes) {
    struct stat before {};
    ASSERT_EQ(::lstat(APath.c_str(), &before), 0);
    switch (AKind) {
        case TEditKind::InPlace:
            testing::WriteBytes(APath, ABytes);
            break;
        case TEditKind::ByRename:
            testing::WriteBytes(APath + ".new", ABytes);
            ASSERT_EQ(std::rename((APath + ".new").c_str(), APath.c_str()), 0);
            break;
        case TEditKind::MovedInOlder: {
            const std::string prepared = APath + ".prepared";
            testing::WriteBytes(prepared, ABytes);
            timespec older = before.st_mtim;
            older.tv_sec -= 3600;
            SetMtime(prepared, older);
            ASSERT_EQ(std::rename(prepared.c_str(), APath.c_str()), 0);
            break;
        }
        case TEditKind::KeepsItsTime:
            testing::WriteBytes(APath, ABytes);
            SetMtime(APath, before.st_mtim);
            break;
    }
}

inline void RemoveNote(const std::string& APath) {
    ::lremovexattr(APath.c_str(), "user.quorvane.stamp");
}

// Whether a message on the session's error channel names AText.
inline bool Told(const TDocumentHost& AHost, const std::string& AText) {
    for (const std::string& error : AHost.errors)
        if (error.find(AText) != std::string::npos) return true;
    return false;
}

// The content of a one-file document as the server keeps it, read by a fresh cache on a machine
// of its own (its own record of copies), so that nothing of the reading lands among the records
// of the machine under test.
inline std::string StoredFileContent(TDocumentHost& AHost, TDataClass* AClass, const String& AID) {
    static int caches = 0;
    const String saved = AHost.cacheRoot;
    const String records = LocalCopyIndexFolder();
    AHost.UseCache("stored-" + std::to_string(++caches));
    SetLocalCopyIndexFolder(
        Utf8ToString(AHost.scratch / ("stored-copies-" + std::to_string(caches))) + u"/");
    Ref<TDataRecord> stored = AHost.ReadDocument(AClass, AID);
    auto* read = static_cast<TDocumentFiles*>(stored->Files());
    std::string bytes;
    if (read->Count() == 1) {
        read->Get(0)->Retrieve();
        bytes = testing::ReadBytes(StringToUtf8(read->Get(0)->Path()));
    }
    AHost.cacheRoot = saved;
    Environment().SetCacheRootDir(saved);
    SetLocalCopyIndexFolder(records);
    return bytes;
}

// What every road made of a copy: the questions of a record read anew without and with its list,
// what a fetch through the list left in the copy, and whether the list's save sent content.
struct TRoads {
    bool withoutList = false;
    bool list = false;
    std::string fetched;
    bool sent = false;
};

inline TRoads AskEveryRoad(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                           const std::string& APath) {
    TRoads roads;
    Ref<TDataRecord> bare = AHost.ReadDocument(AClass, AID);
    roads.withoutList = bare->IsModified();
    EXPECT_FALSE(bare->FilesCreated()) << "no list is made for a question";
    Ref<TDataRecord> listed = AHost.ReadDocument(AClass, AID);
    auto* files = static_cast<TDocumentFiles*>(listed->Files());
    roads.list = files->IsChanged();
    files->Get(0)->Retrieve();
    roads.fetched = testing::ReadBytes(APath);
    const std::size_t edits = AHost.SentCount(u"/document/edit");
    listed->Save();
    for (const TTestRequest& sent : AHost.Sent(u"/document/edit", edits))
        if (!sent.attachments.empty()) roads.sent = true;
    return roads;
}

// A file system mounted on a fresh folder for one test (root only): ramfs keeps no user extended
// attributes; ext4 made with 128-byte inodes keeps times to the second and no birth times (the
// inode's generation tells an entry from one made anew at its inode); an ext4 image served by
// fuse2fs (FUSE) tells neither a birth time nor a generation; an ext3-typed mount keeps birth
// times to the kernel's coarse tick (a file made anew at a reused inode within it carries the old
// birth time) and generations. Skipped, with its reason, where the machine refuses.
class TMountedFolder {
  public:
    enum class TKind { Ramfs, Ext4OneSecond, Fuse, Ext3 };

    TMountedFolder(const std::string& APath, const std::string& AImage, TKind AKind)
        : fPath(APath), fImage(AImage) {
        ::mkdir(APath.c_str(), 0700);
        if (::geteuid() != 0) {
            fReason = "mounting needs root";
            return;
        }
        if (AKind == TKind::Ramfs) {
            if (::mount("ramfs", APath.c_str(), "ramfs", 0, "mode=0700") != 0) {
                fReason = std::string("ramfs cannot be mounted: ") + std::strerror(errno);
                return;
            }
        } else if (AKind == TKind::Fuse) {
            if (std::system("command -v fuse2fs >/dev/null 2>&1") != 0) {
                fReason = "no fuse2fs (the package fuse2fs)";
                return;
            }
            if (::access("/dev/fuse", R_OK | W_OK) != 0) {
                fReason = "no /dev/fuse here";
                return;
            }
            const std::string make = "truncate -s 32M '" + AImage + "' && mkfs.ext4 -q -F '" +
                                     AImage + "' >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) {
                fReason = "mkfs.ext4 cannot make an image here";
                return;
            }
            fFuse = true;
            // fuse2fs serves the image from a process of its own until the folder is unmounted.
            const std::string mount = "fuse2fs '" + AImage + "' '" + APath + "' >/dev/null 2>&1";
            if (std::system(mount.c_str()) != 0) {
                fReason = "fuse2fs cannot mount here";
                return;
            }
        } else {
            const bool ext3 = AKind == TKind::Ext3;
            // 256-byte inodes hold birth times; a small ext3 would get 128-byte ones.
            const std::string make =
                "truncate -s 16M '" + AImage + "' && " +
                (ext3 ? "mkfs.ext3 -q -F -I 256 '" : "mkfs.ext4 -q -F -I 128 '") + AImage +
                "' >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) {
                fReason = ext3 ? "mkfs.ext3 cannot make a file system here"
                               : "mkfs.ext4 cannot make a file system of 128-byte inodes here";
                return;
            }
            fType = ext3 ? "-t ext3 " : "";
            const std::string mount =
                "mount " + fType + "-o loop '" + AImage + "' '" + APath + "' 2>/dev/null";
            if (std::system(mount.c_str()) != 0) {
                fReason = "a loop device cannot be mounted here";
                return;
            }
        }
        fMounted = true;
    }
    ~TMountedFolder() {
        if (fMounted) ::umount2(fPath.c_str(), MNT_DETACH);
        if (!fImage.empty()) ::unlink(fImage.c_str());
    }
    TMountedFolder(const TMountedFolder&) = delete;
    TMountedFolder& operator=(const TMountedFolder&) = delete;

    bool Mounted() const { return fMounted; }
    const std::string& Reason() const { return fReason; }

    // For an ext kind: unmounts, runs each debugfs request on the image (as `sif <12> crtime @5`)
    // and mounts it again on the same loop device, so entries keep their device number. Answers
    // "" when done, else what failed.
    std::string EditImage(const std::vector<std::string>& ARequests) {
        struct stat root {};
        if (!fMounted || fFuse || ::stat(fPath.c_str(), &root) != 0 || major(root.st_dev) != 7)
            return "not a loop-mounted ext image";
        if (::umount2(fPath.c_str(), 0) != 0) return std::string("umount: ") + std::strerror(errno);
        fMounted = false;
        for (const std::string& request : ARequests) {
            const std::string edit =
                "debugfs -w -R '" + request + "' '" + fImage + "' >/dev/null 2>&1";
            if (std::system(edit.c_str()) != 0) return "debugfs refused: " + request;
        }
        const std::string mount = std::string("mount ") + fType + "-o loop=/dev/loop" +
                                  std::to_string(minor(root.st_dev)) + " '" + fImage + "' '" +
                                  fPath + "' 2>/dev/null";
        if (std::system(mount.c_str()) != 0) return "the image cannot be mounted again";
        fMounted = true;
        struct stat again {};
        if (::stat(fPath.c_str(), &again) != 0 || again.st_dev != root.st_dev)
            return "mounted again on another device";
        return "";
    }

  private:
    std::string fPath, fImage, fReason, fType;
    bool fMounted = false, fFuse = false;
};

// Makes the folder refuse every rename in it, even to the super-user (the immutable flag), or,
// where that flag cannot be set, takes its write bits; undone when it goes.
class TRefusingFolder {
  public:
    explicit TRefusingFolder(const std::string& AFolder) : fFolder(AFolder) {
        const int fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            fImmutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) ::close(fd);
        if (!fImmutable && ::geteuid() != 0) fReadOnly = ::chmod(AFolder.c_str(), 0555) == 0;
    }
    ~TRefusingFolder() {
        if (fImmutable) {
            const int fd = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        if (fReadOnly) ::chmod(fFolder.c_str(), 0755);
    }
    TRefusingFolder(const TRefusingFolder&) = delete;
    TRefusingFolder& operator=(const TRefusingFolder&) = delete;
    bool Refuses() const { return fImmutable || fReadOnly; }
    // The system's reason for a refused rename.
    std::string Reason() const { return std::strerror(fImmutable ? EPERM : EACCES); }

  private:
    std::string fFolder;
    bool fImmutable = false, fReadOnly = false;
};

}  // namespace qz::test
