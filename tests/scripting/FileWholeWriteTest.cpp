// Whole-file writes of the file script class: the data goes into a hidden file beside the target
// and takes the target's name only when whole, keeping an existing target's permission bits; a
// write that fails (a full disk) leaves the target as it was and nothing beside it; a FIFO is
// written in place; "x" keeps a file that is there; the constructor with data opens the file it
// wrote at the end of the data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Client/Scripting/FileJS.h"
#include "Common/Foundation/Core/Exception.h"
#include "tests/foundation/SmallFileSystem.h"

namespace qz {
namespace {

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

TEST(FileWholeWrite, TheTargetTakesTheWholeDataByNameAndKeepsItsMode) {
    struct Row {
        const char* name;
        const char* before;  // null: no file there
        mode_t mode;         // of the file there
        TFileOptions options;
        std::string data;
        std::string after;  // empty with `refused`: as before
        std::string refused;
    } rows[] = {
        {"a new file", nullptr, 0, Overwrite(), "new", "new", ""},
        {"over an older, longer file", "the old content", 0640, Overwrite(), "new", "new", ""},
        {"over a read-only file", "old", 0444, Overwrite(), "new", "new", ""},
        {"from a position", "old", 0600, Overwrite(u"w", 3), "ab", std::string(3, '\0') + "ab", ""},
        {"no data: emptied", "old", 0600, Overwrite(), "", "", ""},
        {"x over a file that is there", "old", 0600, Overwrite(u"wx"), "new", "old",
         "already exists"},
        {"x, a new file", nullptr, 0, Overwrite(u"wx"), "new", "new", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder folder;
        const std::string target = folder / "t.txt";
        if (row.before) {
            WriteBytes(target, row.before);
            ASSERT_EQ(::chmod(target.c_str(), row.mode), 0);
        }
        const std::string failed = Write(target, row.data, row.options);
        if (!row.refused.empty()) {
            EXPECT_NE(failed.find(row.refused), std::string::npos) << failed;
        } else {
            EXPECT_EQ(failed, "");
        }
        EXPECT_EQ(ReadBytes(target), row.after);
        if (row.before) {
            EXPECT_EQ(ModeOf(target), row.mode);
        }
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

// A full disk fails the write with the target's name and the reason, and leaves the older file
// whole and nothing beside it; with room, the same write succeeds.
TEST(FileWholeWrite, AWriteThatFailsLeavesTheOlderFileWhole) {
    SmallFileSystem small;
    if (!small.Mounted()) GTEST_SKIP() << small.Why();
    const std::string target = small / "t.bin";
    WriteBytes(target, "the old content");
    small.LeaveRoom(8 * 1024);
    const std::string data(48000, 'n');
    EXPECT_EQ(Write(target, data, Overwrite()),
              "Cannot write file \"" + target + "\". " + std::strerror(ENOSPC));
    EXPECT_EQ(ReadBytes(target), "the old content");
    EXPECT_EQ(Listing(small.Path()), (std::vector<std::string>{"filler", "t.bin"}));
    small.Unfill();
    EXPECT_EQ(Write(target, data, Overwrite()), "");
    EXPECT_EQ(ReadBytes(target), data);
}

}  // namespace
}  // namespace qz
