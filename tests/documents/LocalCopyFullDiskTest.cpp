// A document copy made into a small file system with no room or part of the room: a file copied
// over an old one leaves the old one whole, a folder copied where nothing was leaves nothing, and
// each copy succeeds once there is room.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Client/Documents/LocalFiles.h"
#include "Common/Foundation/Core/Exception.h"
#include "tests/foundation/SmallFileSystem.h"

namespace qz {
namespace {

using testing::Listing;
using testing::ReadBytes;
using testing::SmallFileSystem;
using testing::WriteBytes;

std::string Bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    return bytes;
}

// The source: one file of 48,000 bytes, or a folder holding a small file, a large one and a
// sub-folder with another; each fits into the small file system (64 KiB), none into a third.
void MakeSource(const std::string& path, bool folder) {
    if (!folder) {
        WriteBytes(path, Bytes(48000, 1));
        return;
    }
    std::filesystem::create_directories(path + "/sub");
    WriteBytes(path + "/a.bin", Bytes(4000, 2));
    WriteBytes(path + "/b.bin", Bytes(40000, 3));
    WriteBytes(path + "/sub/c.bin", Bytes(4000, 4));
}

// Whether the target holds what the source does, file by file.
void ExpectSame(const std::string& source, const std::string& target, bool folder) {
    if (!folder) {
        EXPECT_TRUE(ReadBytes(target) == ReadBytes(source)) << "the copy, whole";
        return;
    }
    EXPECT_EQ(Listing(target), (std::vector<std::string>{"a.bin", "b.bin", "sub"}));
    for (const char* name : {"a.bin", "b.bin", "sub/c.bin"})
        EXPECT_TRUE(ReadBytes(target + "/" + name) == ReadBytes(source + "/" + name)) << name;
}

TEST(LocalCopyOnAFullDisk, LeavesWhatWasThereAndSucceedsOnceThereIsRoom) {
    struct Row {
        const char* name;
        bool folder;
        std::int64_t room;
    };
    const Row rows[] = {
        {"a file over an old one, no room", false, 0},
        {"a file over an old one, partial room", false, 16 * 1024},
        {"a folder where nothing was, no room", true, 0},
        {"a folder where nothing was, partial room", true, 16 * 1024},
    };
    const std::string noRoom = std::strerror(ENOSPC);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmallFileSystem small;
        if (!small.Mounted()) GTEST_SKIP() << small.Why();
        const std::string source = small.Outside() / "source";
        const std::string target = small / "copy";
        MakeSource(source, row.folder);
        const std::string old = "the old copy";
        if (!row.folder) WriteBytes(target, old);
        small.LeaveRoom(row.room);

        std::string failed;
        try {
            CopyLocal(Utf8ToString(source), Utf8ToString(target));
        } catch (const Exception& e) {
            failed = StringToUtf8(e.Message());
        }
        EXPECT_NE(failed.find(noRoom), std::string::npos) << failed;
        if (row.folder) {
            EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"filler"});
        } else {
            EXPECT_EQ(Listing(small.Path()), (std::vector<std::string>{"copy", "filler"}));
            const std::string left = ReadBytes(target);
            EXPECT_TRUE(left == old) << "the old copy, whole; found " << left.size() << " bytes";
        }

        small.Unfill();
        CopyLocal(Utf8ToString(source), Utf8ToString(target));
        ExpectSame(source, target, row.folder);
        EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"copy"});
    }
}

}  // namespace
}  // namespace qz
