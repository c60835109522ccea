// Whole-file writes of the file script class. A file that is there is written in place and stays
// the file it was: the system refuses it to a user who may not write it; its owner, group, mode,
// access control list, extended attributes and other names stay, and so do the handles others
// hold on it; a folder the user may not write, a sticky folder or procfs do not stop it. A new
// file is written beside its name and takes it only when whole; a write that fails (a full disk)
// leaves nothing under a new file's name and nothing beside it, and one over a file that is
// there (a full disk, the size limit) leaves it as it was. A FIFO is written to its reader; "x"
// keeps a file that is there. The constructor with data opens its target once, for reading and
// writing, a FIFO too, and its instance then writes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/Scripting/FileJS.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "tests/foundation/SmallFileSystem.h"
#include "tests/scripting/OtherUser.h"
#include "tests/scripting/ScriptingTestSupport.h"
#include "tests/support/FifoReader.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

using test::AsUser;
using test::InChild;
using test::IsRoot;
using test::kNobody;
using testing::Listing;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SmallFileSystem;
using testing::WriteBytes;

// Answers the message WriteWhole raised, empty when it succeeded.
std::string Write(const std::string& target, const std::string& data, const TFileOptions& options) {
    try {
        TFileJS::WriteWhole(Utf8ToString(target), options, data);
    } catch (const Exception& e) {
        return StringToUtf8(e.Message());
    }
    return std::string();
}

TFileOptions Overwrite(const char16_t* flags = u"w", std::int64_t position = 0) {
    TFileOptions options;
    options.flags = flags;
    options.overwrite = true;
    options.position = position;
    return options;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives a file to the user the writing rows run as (nobody when this process is root; else it is
// this process's own already).
void GiveToWriter(const std::string& path) {
    if (IsRoot()) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
}

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "(none: " + std::string(std::strerror(errno)) + ")"
                 : std::string(value, static_cast<std::size_t>(n));
}

// A file that is there is written into, whoever writes it and wherever it lies, and stays the
// file it was: the same inode, owner, group and mode (each row checks them), and what the row
// adds. A file the writer may not write is refused by the system and keeps its content. Rows
// that need a user other than root run as nobody when the tests run as root; rows that need
// root (to make another user's file) are skipped otherwise, with the reason printed.
TEST(FileWholeWrite, AFileThatIsThereIsWrittenInPlaceAndStaysTheFileItWas) {
    using TPrepare = std::function<std::string(const std::string& folder, const std::string& t)>;
    using TCheck = std::function<void(const std::string& folder, const std::string& t)>;
    struct Row {
        const char* name;
        bool needsRoot;       // makes a file of another user
        bool asUser;          // the write runs as a user who is not root
        TPrepare prepare;     // after the target is made; answers a reason to skip, or ""
        const char* refused;  // a part of the message; null: written
        TCheck check;         // beside the common checks
    } rows[] = {
        {"a read-only file in the user's folder", false, true,
         [](const std::string& folder, const std::string& t) {
             GiveToWriter(folder);
             GiveToWriter(t);
             ::chmod(t.c_str(), 0444);
             return std::string();
         },
         "Permission denied", nullptr},
        {"another user's file in the user's folder", true, true,
         [](const std::string& folder, const std::string& t) {
             GiveToWriter(folder);
             ::chmod(t.c_str(), 0644);
             return std::string();
         },
         "Permission denied", nullptr},
        {"a file of the user's in a folder the user may not write", false, true,
         [](const std::string& folder, const std::string& t) {
             GiveToWriter(t);
             ::chmod(folder.c_str(), 0555);
             return std::string();
         },
         nullptr, nullptr},
        {"another user's writable file in a sticky folder", true, true,
         [](const std::string& folder, const std::string& t) {
             ::chmod(t.c_str(), 0666);
             ::chmod(folder.c_str(), 01777);
             return std::string();
         },
         nullptr, nullptr},
        {"a user's file written by root", true, false,
         [](const std::string&, const std::string& t) {
             GiveToWriter(t);
             ::chmod(t.c_str(), 0640);
             return std::string();
         },
         nullptr, nullptr},
        {"a file with a second name", false, false,
         [](const std::string& folder, const std::string& t) {
             return ::link(t.c_str(), (folder + "/second").c_str()) == 0
                        ? std::string()
                        : "no hard link here: " + std::string(std::strerror(errno));
         },
         nullptr,
         [](const std::string& folder, const std::string&) {
             EXPECT_EQ(ReadBytes(folder + "/second"), "new") << "the other name";
         }},
        {"a file with an extended attribute", false, false,
         [](const std::string&, const std::string& t) {
             return ::setxattr(t.c_str(), "user.quorvane.kept", "kept", 4, 0) == 0
                        ? std::string()
                        : "the file system keeps no user attributes: " +
                              std::string(std::strerror(errno));
         },
         nullptr,
         [](const std::string&, const std::string& t) {
             EXPECT_EQ(Attribute(t, "user.quorvane.kept"), "kept");
         }},
        {"a file with an access control list", false, false,
         [](const std::string&, const std::string& t) {
             if (std::system("command -v setfacl >/dev/null 2>&1") != 0)
                 return std::string("setfacl is not installed (Debian's acl)");
             const std::string command = "setfacl -m u:65534:rw,g::r,m::rw '" + t + "' 2>&1";
             return std::system(command.c_str()) == 0
                        ? std::string()
                        : std::string("the file system keeps no access control lists");
         },
         nullptr,
         [](const std::string&, const std::string& t) {
             // The entry stays, and the group's bits stay the mask's, not widened or narrowed.
             const std::string acl = Attribute(t, "system.posix_acl_access");
             EXPECT_EQ(acl.rfind("(none", 0), std::string::npos) << acl;
             FILE* listing = ::popen(("getfacl -cpn '" + t + "' 2>/dev/null").c_str(), "r");
             ASSERT_NE(listing, nullptr);
             std::string text;
             char line[256];
             while (std::fgets(line, sizeof line, listing)) text += line;
             ::pclose(listing);
             EXPECT_NE(text.find("user:65534:rw-"), std::string::npos) << text;
             EXPECT_NE(text.find("mask::rw-"), std::string::npos) << text;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !IsRoot()) {
            std::printf("row \"%s\" skipped: only root can make a file of another user\n",
                        row.name);
            continue;
        }
        ScratchFolder scratch;
        // The writing user must reach the folder.
        const std::string folder = scratch / "in";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
        const std::string target = folder + "/t.txt";
        WriteBytes(target, "the old content");
        const std::string skip = row.prepare(folder, target);
        if (!skip.empty()) {
            std::printf("row \"%s\" skipped: %s\n", row.name, skip.c_str());
            ::chmod(folder.c_str(), 0755);
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        const std::vector<std::string> names = Listing(folder);
        const auto write = [&] { return Write(target, "new", Overwrite()); };
        const std::string failed = row.asUser ? AsUser(write) : write();
        if (row.refused) {
            EXPECT_NE(failed.find("Cannot create file \"" + target + "\"."), std::string::npos)
                << failed;
            EXPECT_NE(failed.find(row.refused), std::string::npos) << failed;
            EXPECT_EQ(ReadBytes(target), "the old content");
        } else {
            EXPECT_EQ(failed, "");
            EXPECT_EQ(ReadBytes(target), "new");
        }
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(Listing(folder), names) << "nothing beside";
        if (row.check) row.check(folder, target);
        ::chmod(folder.c_str(), 0755);
    }
}

// Handles opened on the file before it is written whole keep writing into it: another program's
// handle for appending (a log), and the script's own instance.
TEST(FileWholeWrite, HandlesOpenedBeforeTheWriteKeepWritingIntoTheFile) {
    ScratchFolder folder;
    const std::string target = folder / "log.txt";
    WriteBytes(target, "old line\n");
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int log = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        char c = 0;
        const bool ok = log >= 0 && ::write(log, "early\n", 6) == 6 &&
                        ::write(ready[1], "r", 1) == 1 && ::read(go[0], &c, 1) == 1 &&
                        ::write(log, "later\n", 6) == 6;
        ::_exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other program opened the file";
    TFileOptions readWrite;
    readWrite.flags = u"rw";
    TFileJS own;
    own.Open(Utf8ToString(target), readWrite);

    EXPECT_EQ(Write(target, "new\n", Overwrite()), "");

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(go[1]);
    own.Write("own\n", 10, 0);
    own.Close();
    EXPECT_EQ(ReadBytes(target), "new\nlater\nown\n");
}

// A regular file of procfs takes no file beside it: it is written in place (the child's own
// name, in a child).
TEST(FileWholeWrite, ARegularFileOfProcfsIsWritten) {
    const std::string answer = InChild(
        [] {
            const std::string failed = Write("/proc/self/comm", "qzwritten", Overwrite());
            return failed.empty() ? ReadBytes("/proc/self/comm") : failed;
        },
        false);
    EXPECT_EQ(answer, "qzwritten\n");
}

// A file that is not there is written beside its name and takes it when whole: nothing is left
// beside it, and it has what creating it gives.
TEST(FileWholeWrite, ANewFileTakesItsNameWhole) {
    struct Row {
        const char* name;
        const char* before;  // null: no file there
        TFileOptions options;
        std::string data;
        std::string after;  // empty with `refused`: as before
        std::string refused;
    } rows[] = {
        {"a new file", nullptr, Overwrite(), "new", "new", ""},
        {"a new file in a new folder", nullptr, Overwrite(), "new", "new", ""},
        {"a new file from a position", nullptr, Overwrite(u"w", 3), "ab",
         std::string(3, '\0') + "ab", ""},
        {"x, a new file", nullptr, Overwrite(u"wx"), "new", "new", ""},
        {"x over a file that is there", "old", Overwrite(u"wx"), "new", "old", "already exists"},
        {"over an older, longer file", "the old content", Overwrite(), "new", "new", ""},
        {"from a position", "old", Overwrite(u"w", 3), "ab", std::string(3, '\0') + "ab", ""},
        {"no data: emptied", "old", Overwrite(), "", "", ""},
    };
    const mode_t umask = ::umask(022);
    ::umask(umask);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder scratch;
        const bool deeper = std::string(row.name).find("folder") != std::string::npos;
        const std::string folder = deeper ? scratch / "a/b" : scratch.Path();
        const std::string target = folder + "/t.txt";
        if (row.before) WriteBytes(target, row.before);
        const std::string failed = Write(target, row.data, row.options);
        if (!row.refused.empty()) {
            EXPECT_NE(failed.find(row.refused), std::string::npos) << failed;
        } else {
            EXPECT_EQ(failed, "");
        }
        EXPECT_EQ(ReadBytes(target), row.after);
        if (!row.before) {
            EXPECT_EQ(ModeOf(target), 0666 & ~umask);
        }
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"t.txt"}) << "nothing beside";
    }
}

// Where another program's file comes to the name while a new file is being written (here in the
// sync that comes just before the new file would take the name): that file is never replaced.
// Without "x" it is written in place, as if it had been there from the start; with "x" the write
// is refused and the file keeps its content. Nothing is left beside it.
std::string gComer;     // the path the sync call puts another program's file at
ino_t gComerInode = 0;  // that file's

int SyncWhileAFileComes(int fd) {
    WriteBytes(gComer, "another program's");
    struct stat st {};
    gComerInode = ::stat(gComer.c_str(), &st) == 0 ? st.st_ino : 0;
    return ::fsync(fd);
}

TEST(FileWholeWrite, AFileThatComesMeanwhileIsNeverReplaced) {
    struct Row {
        const char* name;
        TFileOptions options;
        std::string after;
        std::string refused;
    } rows[] = {
        {"without x: written in place", Overwrite(), "new", ""},
        {"x: refused", Overwrite(u"wx"), "another program's", "already exists"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder folder;
        gComer = folder / "t.txt";
        const TSyncCall before = SetSyncCall(&SyncWhileAFileComes);
        const std::string failed = Write(gComer, "new", row.options);
        SetSyncCall(before);
        struct stat came {};
        ASSERT_EQ(::stat(gComer.c_str(), &came), 0);
        EXPECT_EQ(came.st_ino, gComerInode) << "the file that came";
        if (row.refused.empty()) {
            EXPECT_EQ(failed, "");
        } else {
            EXPECT_NE(failed.find(row.refused), std::string::npos) << failed;
        }
        EXPECT_EQ(ReadBytes(gComer), row.after);
        EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"t.txt"}) << "nothing beside";
    }
}

// A FIFO cannot be put in place by a rename: it is written through, to its reader.
TEST(FileWholeWrite, AFifoIsWrittenInPlace) {
    ScratchFolder folder;
    const std::string fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is open first (without waiting for a writer), so the bytes wait in the
    // pipe for it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Write(fifo, "through the pipe", Overwrite()), "");
    char bytes[64] = {};
    const ssize_t got = ::read(reader, bytes, sizeof bytes);
    ::close(reader);
    EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), "through the pipe");
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A full disk fails the write of a new file with its name and the reason, and leaves nothing
// under its name or beside it. A file that is there is rewritten in place: it needs room for the
// new content only, not for two copies; when even that is missing, the write is refused before
// the old content is touched, naming the file and the cause, and the file is as it was.
TEST(FileWholeWrite, AFullDiskLeavesNoNewFileAndARewriteNeedsRoomForOneCopy) {
    SmallFileSystem small;
    if (!small.Mounted()) GTEST_SKIP() << small.Why();
    const std::string fresh = small / "new.bin";
    const std::string target = small / "t.bin";
    const std::string data(16000, 'n');
    WriteBytes(target, std::string(16000, 'o'));
    small.LeaveRoom(8 * 1024);
    const std::string noRoom = std::strerror(ENOSPC);
    EXPECT_EQ(Write(fresh, data, Overwrite()), "Cannot write file \"" + fresh + "\". " + noRoom);
    EXPECT_EQ(Listing(small.Path()), (std::vector<std::string>{"filler", "t.bin"}));
    // The old content's room is the new content's.
    EXPECT_EQ(Write(target, data, Overwrite()), "");
    EXPECT_EQ(ReadBytes(target), data);
    const std::string more(30000, 'm');
    EXPECT_EQ(Write(target, more, Overwrite()), "Cannot write file \"" + target + "\". " + noRoom);
    EXPECT_EQ(ReadBytes(target), data) << "the old content, whole";
    // At a position: the zeros before it need room too.
    EXPECT_EQ(Write(target, "m", Overwrite(u"w", 30000)),
              "Cannot write file \"" + target + "\". " + noRoom);
    EXPECT_EQ(ReadBytes(target), data) << "the old content, whole";
    small.Unfill();
    EXPECT_EQ(Write(fresh, data, Overwrite()), "");
    EXPECT_EQ(ReadBytes(fresh), data);
    EXPECT_EQ(Write(target, more, Overwrite()), "");
    EXPECT_EQ(ReadBytes(target), more);
    EXPECT_EQ(Listing(small.Path()), (std::vector<std::string>{"new.bin", "t.bin"}));
}

// Over the process's file-size limit (RLIMIT_FSIZE, in a child, with SIGXFSZ ignored as the
// program has it) a rewrite is refused before the old content is touched, naming the file; a
// shorter one and one that reaches the limit exactly are written, the rest cut.
TEST(FileWholeWrite, ARewriteOverTheFileSizeLimitLeavesTheFileAsItWas) {
    ScratchFolder folder;
    const std::string target = folder / "t.bin";
    const std::string old(20000, 'o');
    struct Row {
        const char* name;
        std::string data;
        std::int64_t position;
        std::string failed;  // empty: written
    } rows[] = {
        {"over the limit", std::string(40000, 'n'), 0, std::strerror(EFBIG)},
        {"over the limit by its position", "n", 32768, std::strerror(EFBIG)},
        {"up to the limit", std::string(32768, 'n'), 0, ""},
        {"shorter", "short", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteBytes(target, old);
        const std::string answer = InChild(
            [&] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{32768, 32768};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
                return Write(target, row.data, Overwrite(u"w", row.position));
            },
            false);
        if (row.failed.empty()) {
            EXPECT_EQ(answer, "");
            EXPECT_EQ(ReadBytes(target), row.data);
        } else {
            EXPECT_EQ(answer, "Cannot write file \"" + target + "\". " + row.failed);
            EXPECT_EQ(ReadBytes(target), old) << "the old content, whole";
        }
    }
}

// A whole-file write to a FIFO nobody reads yet waits in its open for a reader, as the engine
// hosts' writes do (it does not end meanwhile: a write that ended would have put the bytes in a
// pipe nobody reads, which drops them), and the reader then gets every byte and the end.
TEST(FileWholeWrite, AFifoWriteWaitsForItsReaderAndDeliversAll) {
    ScratchFolder folder;
    const std::string fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string data = "from the writer, all of it";
    std::atomic<bool> finished{false};
    std::string failed = "not written";
    std::thread writer([&] {
        failed = Write(fifo, data, Overwrite());
        finished = true;
    });
    // Only a faulty write ends without a reader; a sound one is still waiting after the time.
    EXPECT_FALSE(test::Eventually([&] { return finished.load(); }, std::chrono::seconds(2)))
        << "the write ended without a reader";
    // Opened without waiting for a writer: a write that already ended leaves the reader at its
    // end of file rather than waiting for ever.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::string received;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    writer.join();
    EXPECT_EQ(failed, "");
    EXPECT_EQ(received, data);
}

// A new file's name is never taken through a symbolic link: one that comes under the name while
// the new file is written is refused (its target gets nothing), and a link that leads nowhere
// when the write begins gets the new file at its end, made beside it and put there whole.
TEST(FileWholeWrite, ANewFileNeverGoesThroughALinkThatCameMeanwhile) {
    ScratchFolder folder;
    gComer = folder / "t.txt";
    const std::string victim = folder / "victim";
    WriteBytes(victim, "the victim's");
    const TSyncCall before = SetSyncCall([](int fd) {
        const std::string victimOf = gComer.substr(0, gComer.rfind('/')) + "/victim";
        [[maybe_unused]] const int linked = ::symlink(victimOf.c_str(), gComer.c_str());
        return ::fsync(fd);
    });
    const std::string failed = Write(gComer, "new", Overwrite());
    SetSyncCall(before);
    EXPECT_NE(failed.find(std::strerror(ELOOP)), std::string::npos) << failed;
    EXPECT_EQ(ReadBytes(victim), "the victim's");
    EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"t.txt", "victim"}));
}

// A link that leads nowhere: the new file appears at its end only whole (the sync before the
// rename sees the end's name still free), and the link stays a link.
std::string gEnd;
bool gEndFreeInSync = false;

TEST(FileWholeWrite, AFileMadeThroughALinkThatLeadsNowhereAppearsWhole) {
    ScratchFolder folder;
    const std::string link = folder / "link";
    gEnd = folder / "end.txt";
    ASSERT_EQ(::symlink("end.txt", link.c_str()), 0);
    const TSyncCall before = SetSyncCall([](int fd) {
        struct stat st {};
        gEndFreeInSync = ::lstat(gEnd.c_str(), &st) != 0;
        return ::fsync(fd);
    });
    const std::string failed = Write(link, "whole content", Overwrite());
    SetSyncCall(before);
    EXPECT_EQ(failed, "");
    EXPECT_TRUE(gEndFreeInSync) << "the end's name was taken before the content was whole";
    EXPECT_EQ(ReadBytes(gEnd), "whole content");
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"end.txt", "link"}));
}

// The constructor with data, as scripts call it.
class FileConstructorWithData : public test::LibraryEngineTest {
  protected:
    // The script's value as text, or "error:" and the message of what it threw.
    std::string Run(const std::string& code) {
        const String wrapped = u"(() => { try { return String((() => {" + Utf8ToString(code) +
                               u"})()); } catch (e) { return 'error:' + e.message; } })()";
        return StringToUtf8(context->Eval(u"/x/file.js", wrapped).text);
    }

    ScratchFolder folder;
};

// The instance a constructor with data makes writes, after the data, over a file that was there
// and into a new one.
TEST_F(FileConstructorWithData, TheInstanceWritesAfterTheData) {
    for (const bool there : {true, false}) {
        SCOPED_TRACE(there ? "a file that is there" : "a new file");
        const std::string path = folder / (there ? "there.txt" : "new.txt");
        if (there) WriteBytes(path, "the old content, longer");
        EXPECT_EQ(Run("const f = new __file('data', '" + path +
                      "');\n"
                      "f.write(' more'); f.writeLine(' and a line'); const size = f.size;\n"
                      "f.close(); return size;"),
                  "21");
        EXPECT_EQ(ReadBytes(path), "data more and a line\n");
        EXPECT_EQ(Listing(folder.Path()),
                  std::vector<std::string>{there ? "there.txt" : "new.txt"});
        ::unlink(path.c_str());
    }
}

// The constructor with data over a FIFO opens it once, for reading and writing: it never waits
// for a reader, and its data and the instance's writes reach the reader, which sees the end when
// the instance closes. A constructor that waited in an open is let go after a generous ceiling
// (by a writer of the watchdog's) and the row fails.
TEST_F(FileConstructorWithData, AFifoGetsTheDataWithoutWaiting) {
    const std::string fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there before the script runs (its open does not wait for a writer), so the
    // bytes wait in the pipe for it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string answer;
    const bool waited = test::RunBesideFifoWatch(
        fifo,
        [&] {
            answer = Run("const f = new __file('through the pipe', '" + fifo +
                         "');\nf.write(' and more'); f.close(); return 'closed';");
        },
        test::TFifoEnd::Writer, test::Patience(std::chrono::seconds(30)));
    EXPECT_FALSE(waited) << "the constructor waited for the FIFO";
    EXPECT_EQ(answer, "closed");
    std::string received;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0) << "the end, once the instance closed: " << std::strerror(errno);
    ::close(reader);
    EXPECT_EQ(received, "through the pipe and more");
}

// Reading a FIFO, as scripts call it: every road reads to the end of file (the writer's close),
// however the writer spreads its bytes, rather than the size a FIFO reports. Each row has a FIFO
// of its own and closes the instance it makes: a reader left open on a FIFO lets the next row's
// writer write and leave before that row's script opens it, and the script's open would then
// wait for a writer for ever. Every wait is bounded besides: a script still waiting after a
// generous ceiling is given writers until it ends (it then reads too little and the row fails),
// and the writer is given a reader.
class FileFifoRead : public test::LibraryEngineTest {
  protected:
    ScratchFolder folder;
};

TEST_F(FileFifoRead, EveryReadRoadGetsTheWholeText) {
    const std::string bytesAsText =
        ".then(b => Array.from(b, c => String.fromCharCode(c)).join(''))";
    // Each row's script text, given the FIFO's path as a script string.
    const std::vector<std::function<std::string(const std::string&)>> rows = {
        [](const std::string& p) { return "Promise.resolve(__file.readText(" + p + "))"; },
        [](const std::string& p) { return "__file.readTextAsync(" + p + ")"; },
        [&](const std::string& p) {
            return "Promise.resolve(__file.read(" + p + "))" + bytesAsText;
        },
        [&](const std::string& p) { return "__file.readAsync(" + p + ")" + bytesAsText; },
        [](const std::string& p) {
            return "(f => { try { return Promise.resolve(f.readText()); } finally { f.close(); } })"
                   "(new __file(null, " +
                   p + ", {flags: 'r'}))";
        },
        [](const std::string& p) {
            return "(f => f.readTextAsync().finally(() => f.close()))(new __file(null, " + p +
                   ", {flags: 'r'}))";
        },
        [&](const std::string& p) {
            return "(f => { try { return Promise.resolve(f.read()); } finally { f.close(); } })"
                   "(new __file(null, " +
                   p + ", {flags: 'r'}))" + bytesAsText;
        },
        [&](const std::string& p) {
            return "(f => f.readAsync().finally(() => f.close()))(new __file(null, " + p +
                   ", {flags: 'r'}))" + bytesAsText;
        },
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string fifo = folder / ("pipe-" + std::to_string(i));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string row = rows[i]("'" + fifo + "'");
        SCOPED_TRACE(row);
        // The writer's open waits for the script's reader; its bytes come in two pieces.
        std::thread writer([&] {
            // A reader that went early makes the second piece fail (EPIPE), not end the test.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            [[maybe_unused]] ssize_t n = ::write(fd, "from the ", 9);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            n = ::write(fd, "writer", 6);
            ::close(fd);
        });
        String text;
        std::string failure;
        const bool waited = test::RunBesideFifoWatch(
            fifo,
            [&] {
                TWaitLimits limits;
                limits.timeout = test::Patience(std::chrono::seconds(120));
                try {
                    text = EvaluateAndWait<String>(
                        context.get(), u"/x/fifo.js",
                        Utf8ToString(row) + u".then(String, e => 'error:' + e.message)", limits);
                } catch (const Exception& e) {
                    failure = StringToUtf8(e.Message());
                }
            },
            test::TFifoEnd::Writer, test::Patience(std::chrono::seconds(30)));
        // A row that never opened the FIFO must not leave the writer waiting for a reader.
        const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (unblock >= 0) ::close(unblock);
        EXPECT_FALSE(waited) << "the script waited for a writer";
        EXPECT_EQ(failure, "");
        EXPECT_EQ(StringToUtf8(text), "from the writer");
    }
}

}  // namespace
}  // namespace qz
