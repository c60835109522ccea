// The file script class on a full disk: a move across file systems, a copy and a write into a
// small file system with no room or with part of the room, then again once there is room. A move
// or a copy that fails leaves nothing under the target's name, keeps its source and names the
// cause; a write of a new file leaves nothing under its name and names its file and the cause;
// each succeeds when tried again with room.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Client/Scripting/FileJS.h"
#include "Common/Foundation/Core/Exception.h"
#include "tests/foundation/SmallFileSystem.h"

namespace qz {
namespace {

using testing::Listing;
using testing::ReadBytes;
using testing::SmallFileSystem;
using testing::WriteBytes;

// More than the room left in the partial rows, less than the whole file system (64 KiB).
constexpr std::size_t kContentSize = 48000;
// The partial rows leave this much: about a third of the content fits.
constexpr std::int64_t kPartialRoom = 16 * 1024;

std::string Content() {
    std::string bytes(kContentSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    return bytes;
}

enum class Op { moveAcross, copy, write };

// Runs the operation from `source` (outside the small file system) to `target` (inside it);
// answers the message it raised, empty when it succeeded.
std::string Attempt(Op op, const std::string& source, const std::string& target) {
    try {
        switch (op) {
            case Op::moveAcross:
                TFileJS::Move(Utf8ToString(source), Utf8ToString(target));
                break;
            case Op::copy:
                TFileJS::Copy(Utf8ToString(source), Utf8ToString(target));
                break;
            case Op::write: {
                // The static write without options.
                TFileOptions options;
                options.flags = u"w";
                options.overwrite = true;
                TFileJS::WriteWhole(Utf8ToString(target), options, Content());
                break;
            }
        }
    } catch (const Exception& e) {
        return StringToUtf8(e.Message());
    }
    return std::string();
}

struct Row {
    const char* name;
    Op op;
    std::int64_t room;
};

const Row kRows[] = {
    {"move across file systems, no room", Op::moveAcross, 0},
    {"move across file systems, partial room", Op::moveAcross, kPartialRoom},
    {"copy, no room", Op::copy, 0},
    {"copy, partial room", Op::copy, kPartialRoom},
    {"write, no room", Op::write, 0},
    {"write, partial room", Op::write, kPartialRoom},
};

TEST(FileOnAFullDisk, FailsWholeNamesTheCauseAndSucceedsOnceThereIsRoom) {
    const std::string noRoom = std::strerror(ENOSPC);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // A fresh file system for every row, unmounted at the end of the row whatever happened.
        SmallFileSystem small;
        if (!small.Mounted()) GTEST_SKIP() << small.Why();
        const std::string source = small.Outside() / "source.bin";
        const std::string target = small / "target.bin";
        WriteBytes(source, Content());
        struct stat before {};
        ASSERT_EQ(::stat(source.c_str(), &before), 0);
        small.LeaveRoom(row.room);
        ASSERT_LT(small.Free(), static_cast<std::int64_t>(kContentSize));
        ASSERT_GE(small.Free(), row.room - 4096);

        const std::string failed = Attempt(row.op, source, target);
        if (row.op == Op::write) {
            // A new file: nothing under its name, nothing beside it; the failure says which file
            // and why.
            EXPECT_EQ(failed, "Cannot write file \"" + target + "\". " + noRoom);
            EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"filler"});
        } else {
            EXPECT_NE(failed.find(noRoom), std::string::npos) << failed;
            EXPECT_NE(failed.find(source), std::string::npos) << failed;
            // Nothing under the target's name, no temporary left beside it, the source whole.
            EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"filler"});
            EXPECT_TRUE(ReadBytes(source) == Content()) << "the source, whole";
        }

        small.Unfill();
        EXPECT_EQ(Attempt(row.op, source, target), "") << "tried again with room";
        EXPECT_TRUE(ReadBytes(target) == Content()) << "the target, whole";
        EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"target.bin"});
        EXPECT_EQ(std::filesystem::exists(source), row.op != Op::moveAcross);
        if (row.op == Op::moveAcross) {
            // A move keeps the file's time, across file systems as by a rename.
            struct stat moved {};
            ASSERT_EQ(::stat(target.c_str(), &moved), 0);
            EXPECT_EQ(moved.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(moved.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            EXPECT_EQ(moved.st_mode & 07777, before.st_mode & 07777);
        }
    }
}

// A target in the way is kept, on one file system and across two, and the message says why.
TEST(FileOnAFullDisk, AMoveOrCopyNeverReplacesATarget) {
    SmallFileSystem small;
    if (!small.Mounted()) GTEST_SKIP() << small.Why();
    const std::string exists = std::strerror(EEXIST);
    const std::string source = small.Outside() / "source.bin";
    const std::string beside = small.Outside() / "beside.bin";
    const std::string target = small / "target.bin";
    WriteBytes(source, "source");
    WriteBytes(beside, "beside");
    WriteBytes(target, "target");
    for (const auto& [op, to] : {std::pair<Op, std::string>{Op::moveAcross, target},
                                 {Op::copy, target},
                                 {Op::moveAcross, beside},
                                 {Op::copy, beside}}) {
        const std::string failed = Attempt(op, source, to);
        EXPECT_NE(failed.find(exists), std::string::npos) << failed;
    }
    EXPECT_EQ(ReadBytes(source), "source");
    EXPECT_EQ(ReadBytes(beside), "beside");
    EXPECT_EQ(ReadBytes(target), "target");
    EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"target.bin"});
}

}  // namespace
}  // namespace qz
