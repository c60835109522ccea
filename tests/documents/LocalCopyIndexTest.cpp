// The record of the copies the program writes, alone: what a copy holds after each way a user's
// tool may change it, told by its content and never by its times.
#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Documents/LocalCopyMoves.h"
#include "Client/Documents/LocalCopyTree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

using TContent = TLocalCopyContent;

void PutTimeBack(const std::string& APath, const struct stat& AOld) {
    timespec times[2] = {AOld.st_atim, AOld.st_mtim};
    ::utimensat(AT_FDCWD, APath.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct TCase {
    const char* name;
    // What happens to the copy (holding "content!") after the program recorded it.
    std::function<void(const std::string& APath)> change;
    TContent expected;
};

const TCase kCases[] = {
    {"untouched", [](const std::string&) {}, TContent::lccWritten},
    {"written in place, same size",
     [](const std::string& p) { testing::WriteBytes(p, "CONTENT!"); }, TContent::lccEdited},
    {"written in place, another size",
     [](const std::string& p) { testing::WriteBytes(p, "longer content"); }, TContent::lccEdited},
    {"written in place, its exact time put back",
     [](const std::string& p) {
         struct stat old {};
         ::lstat(p.c_str(), &old);
         testing::WriteBytes(p, "CONTENT!");
         PutTimeBack(p, old);
     },
     TContent::lccEdited},
    {"renamed over by other content with an older time",
     [](const std::string& p) {
         struct stat old {};
         ::lstat(p.c_str(), &old);
         old.st_mtim.tv_sec -= 3600;
         testing::WriteBytes(p + ".new", "CONTENT!");
         PutTimeBack(p + ".new", old);
         std::rename((p + ".new").c_str(), p.c_str());
     },
     TContent::lccEdited},
    {"renamed over by the same content (a save of an unchanged file)",
     [](const std::string& p) {
         testing::WriteBytes(p + ".new", "content!");
         std::rename((p + ".new").c_str(), p.c_str());
     },
     TContent::lccWritten},
    {"its mode changed", [](const std::string& p) { ::chmod(p.c_str(), 0444); },
     TContent::lccWritten},
    {"its record forgotten", [](const std::string& p) { ForgetLocalCopy(p); },
     TContent::lccUnknown},
    {"removed", [](const std::string& p) { ::unlink(p.c_str()); }, TContent::lccNone},
    // Judged as one copy against the file's record: other content.
    {"a folder in its place",
     [](const std::string& p) {
         ::unlink(p.c_str());
         ::mkdir(p.c_str(), 0700);
     },
     TContent::lccEdited},
    {"a link in its place",
     [](const std::string& p) {
         ::unlink(p.c_str());
         ::symlink("/etc/hostname", p.c_str());
     },
     TContent::lccNone},
};

TEST(LocalCopyIndex, TheContentDecidesWhatACopyHolds) {
    testing::ScratchFolder scratch;
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "records"));
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / (std::string("copy-") + std::to_string(&c - kCases));
        testing::WriteBytes(path, "content!");
        const std::optional<TContentHash> content = LocalContentHash(path);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->size, 8);
        RecordLocalCopy(path, *content);
        EXPECT_EQ(LocalCopyContent(path), TContent::lccWritten) << "as the program left it";
        c.change(path);
        EXPECT_EQ(LocalCopyContent(path), c.expected);
        EXPECT_EQ(LocalCopyContent(path), c.expected) << "asked again";
        EXPECT_EQ(LocalCopyMayBeEdited(path),
                  c.expected == TContent::lccEdited || c.expected == TContent::lccUnknown);
    }
    SetLocalCopyIndexFolder(String());
}

// A directory recorded as one copy (a folder sent as one file) is judged by every entry below
// it; its own times, put back after each change, tell nothing.
struct TTreeCase {
    const char* name;
    std::function<void(const std::string& APath)> change;
    TContent expected;
};

void KeepFolderTimes(const std::string& APath, const std::function<void()>& AChange) {
    struct stat top {};
    struct stat inner {};
    ::lstat(APath.c_str(), &top);
    ::lstat((APath + "/sub").c_str(), &inner);
    AChange();
    PutTimeBack(APath + "/sub", inner);
    PutTimeBack(APath, top);
}

const TTreeCase kTreeCases[] = {
    {"untouched", [](const std::string&) {}, TContent::lccWritten},
    {"a file at the top written in place, its time put back",
     [](const std::string& p) {
         KeepFolderTimes(p, [&] {
             struct stat old {};
             ::lstat((p + "/a.txt").c_str(), &old);
             testing::WriteBytes(p + "/a.txt", "ALPHA");
             PutTimeBack(p + "/a.txt", old);
         });
     },
     TContent::lccEdited},
    {"a file in a sub-folder written in place",
     [](const std::string& p) {
         KeepFolderTimes(p, [&] { testing::WriteBytes(p + "/sub/b.txt", "BETA!"); });
     },
     TContent::lccEdited},
    {"a file in a sub-folder renamed over by other content",
     [](const std::string& p) {
         KeepFolderTimes(p, [&] {
             testing::WriteBytes(p + "/sub/b.new", "BETA!");
             std::rename((p + "/sub/b.new").c_str(), (p + "/sub/b.txt").c_str());
         });
     },
     TContent::lccEdited},
    {"a file in a sub-folder renamed over by the same content",
     [](const std::string& p) {
         KeepFolderTimes(p, [&] {
             testing::WriteBytes(p + "/sub/b.new", "beta!");
             std::rename((p + "/sub/b.new").c_str(), (p + "/sub/b.txt").c_str());
         });
     },
     TContent::lccWritten},
    {"an empty file added in a sub-folder",
     [](const std::string& p) {
         KeepFolderTimes(p, [&] { testing::WriteBytes(p + "/sub/c", ""); });
     },
     TContent::lccEdited},
    {"a file removed from a sub-folder",
     [](const std::string& p) {
         KeepFolderTimes(p, [&] { ::unlink((p + "/sub/b.txt").c_str()); });
     },
     TContent::lccEdited},
    {"a file renamed within its folder",
     [](const std::string& p) {
         KeepFolderTimes(
             p, [&] { std::rename((p + "/sub/b.txt").c_str(), (p + "/sub/c.txt").c_str()); });
     },
     TContent::lccEdited},
    {"modes changed", [](const std::string& p) { ::chmod((p + "/sub/b.txt").c_str(), 0444); },
     TContent::lccWritten},
    {"a file in its place",
     [](const std::string& p) {
         std::filesystem::remove_all(p);
         testing::WriteBytes(p, "alpha");
     },
     TContent::lccEdited},
    {"its record forgotten", [](const std::string& p) { ForgetLocalCopy(p); }, TContent::lccNone},
};

TEST(LocalCopyIndex, EveryEntryDecidesWhatAFolderCopyHolds) {
    testing::ScratchFolder scratch;
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "records"));
    for (const TTreeCase& c : kTreeCases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / (std::string("tree-") + std::to_string(&c - kTreeCases));
        std::filesystem::create_directories(path + "/sub");
        testing::WriteBytes(path + "/a.txt", "alpha");
        testing::WriteBytes(path + "/sub/b.txt", "beta!");
        const std::optional<TContentHash> content = LocalContentHash(path);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->size, 10) << "the bytes of its files";
        EXPECT_EQ(content->hash.size(), 64u);
        RecordLocalCopy(path, *content);
        EXPECT_EQ(LocalCopyContent(path), TContent::lccWritten) << "as the program left it";
        c.change(path);
        EXPECT_EQ(LocalCopyContent(path), c.expected);
        EXPECT_EQ(LocalCopyContent(path), c.expected) << "asked again";
    }
    SetLocalCopyIndexFolder(String());
}

// The description the tree's hash covers, written out by hand: names, kinds, each file's SHA-256
// and size, in the order of the paths' bytes ("a.txt" before "a/...").
TEST(LocalCopyIndex, AFolderCopysHashCoversItsDescription) {
    testing::ScratchFolder scratch;
    const std::string path = scratch / "tree";
    std::filesystem::create_directories(path + "/a");
    testing::WriteBytes(path + "/a.txt", "x");
    testing::WriteBytes(path + "/a/b", "");
    ::symlink("/etc/hostname", (path + "/l").c_str());
    const std::string x = "2D711642B726B04401627CA9FBAC32F5C8530FB1903CC4DB02258717921A4881";
    const std::string empty = "";
    const std::string description =
        "quorvane tree 1\nD a\nF a.txt " + x + " 1\nF a/b " + empty + " 0\nL l\n";
    std::int64_t bytes = -1;
    const std::optional<std::string> hash = LocalTreeHash(path, bytes);
    ASSERT_TRUE(hash);
    EXPECT_EQ(bytes, 1);
    EXPECT_EQ(*hash, StringToUtf8(GetHashString(description)));
}

// A file the program never recorded, and a record of another path, tell nothing; a record is
// found by the path it names, whatever the file's name looks like.
TEST(LocalCopyIndex, AFileWithoutARecordCannotBeTold) {
    testing::ScratchFolder scratch;
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "records"));
    const std::string path = scratch / "never recorded\nname";
    testing::WriteBytes(path, "x");
    EXPECT_EQ(LocalCopyContent(path), TContent::lccUnknown);
    EXPECT_FALSE(RecordedLocalCopy(path));
    const std::string other = scratch / "other";
    testing::WriteBytes(other, "x");
    RecordLocalCopy(path, *LocalContentHash(path));
    EXPECT_EQ(LocalCopyContent(path), TContent::lccWritten);
    EXPECT_EQ(LocalCopyContent(other), TContent::lccUnknown);
    EXPECT_EQ(RecordedLocalCopy(path)->hash, LocalContentHash(other)->hash);
    // No bytes have a content too.
    const std::string empty = scratch / "empty";
    testing::WriteBytes(empty, "");
    RecordLocalCopy(empty, *LocalContentHash(empty));
    EXPECT_EQ(LocalCopyContent(empty), TContent::lccWritten);
    testing::WriteBytes(empty, "now something");
    EXPECT_EQ(LocalCopyContent(empty), TContent::lccEdited);
    SetLocalCopyIndexFolder(String());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

std::int64_t RealNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The record's bytes, as the format note writes them: the header, the content's hash, the
// numbers (proven, content size, device, inode, size, both times, the kind (1: a regular file),
// the birth time, or -2 and the inode's generation where the file system keeps no birth time,
// or -1 -1, then the generation or -1), the stored version, where an edit was set aside, then
// the path.
std::string ExpectedRecord(const std::string& APath, const std::string& AHash, bool AProven,
                           const std::string& AVersion = std::string()) {
    struct stat info {};
    ::lstat(APath.c_str(), &info);
    // The birth time, or where the file system keeps none, the generation after -2 (as twelve
    // numbers always named it); then the generation, -1 where none is kept.
    struct statx birth {};
    std::string generation = "-1";
    if (const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        int told = 0;
        if (::ioctl(fd, FS_IOC_GETVERSION, &told) == 0)
            generation = std::to_string(static_cast<unsigned int>(told));
        ::close(fd);
    }
    std::string born = generation == "-1" ? "-1 -1" : "-2 " + generation;
    if (::statx(AT_FDCWD, APath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME))
        born =
            std::to_string(birth.stx_btime.tv_sec) + " " + std::to_string(birth.stx_btime.tv_nsec);
    born += " " + generation;
    return "quorvane local copy 2\n" + AHash + "\n" + (AProven ? "1 " : "0 ") + "8 " +
           std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " 8 " +
           std::to_string(info.st_mtim.tv_sec) + " " + std::to_string(info.st_mtim.tv_nsec) + " " +
           std::to_string(info.st_ctim.tv_sec) + " " + std::to_string(info.st_ctim.tv_nsec) +
           " 1 " + born + "\n" + AVersion + "\n\n" + APath;
}

// A record taken right after the program's write is not proven; a question within the time
// granularity of the copy's change time compares the content and proves nothing; one asked
// later proves the stat data, which then answer alone until the copy changes.
TEST(LocalCopyIndex, ARecordIsProvenOnlyOnceItsChangeTimeIsNoLongerRacy) {
    testing::ScratchFolder scratch;
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "records/"));
    const std::string path = scratch / "copy";
    testing::WriteBytes(path, "content!");
    const std::optional<TContentHash> content = LocalContentHash(path);
    ASSERT_TRUE(content);
    // SHA-256 of "content!", by Python's hashlib.
    EXPECT_EQ(content->hash, "15CE3085395767B1DAEDB74EF34B34A14C0B61DCCD0C126812D0A44007310C86");
    RecordLocalCopy(path, *content);
    const std::string record = scratch / ("records/" + StringToUtf8(GetHashString(path)));
    EXPECT_EQ(testing::ReadBytes(record), ExpectedRecord(path, content->hash, false));

    struct stat info {};
    ::lstat(path.c_str(), &info);
    const std::int64_t changed =
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    // Within the granularity: the content decides, and nothing is proven.
    SetLocalCopyClock([changed] { return changed + kCopyTimeGranularityNs - 1; });
    EXPECT_EQ(LocalCopyContent(path), TContent::lccWritten);
    EXPECT_EQ(testing::ReadBytes(record), ExpectedRecord(path, content->hash, false));
    // Beyond it: proven with the stat data as they are.
    SetLocalCopyClock([changed] { return changed + kCopyTimeGranularityNs; });
    EXPECT_EQ(LocalCopyContent(path), TContent::lccWritten);
    EXPECT_EQ(testing::ReadBytes(record), ExpectedRecord(path, content->hash, true));
    // A write moves the stat data: the content decides again, and the record stays.
    testing::WriteBytes(path, "CONTENT!!");
    SetLocalCopyClock([] { return RealNs() + 3600 * std::int64_t(1000000000); });
    EXPECT_EQ(LocalCopyContent(path), TContent::lccEdited);
    SetLocalCopyClock(nullptr);
    SetLocalCopyIndexFolder(String());
}

// The stored version a copy's content is decides whether it is current: only the program's
// unedited content of the listed version is; a record naming no version (of the first form)
// makes no copy current; an edit names its base.
TEST(LocalCopyIndex, TheRecordedVersionDecidesWhetherACopyIsCurrent) {
    testing::ScratchFolder scratch;
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "records/"));
    const std::string path = scratch / "copy";
    testing::WriteBytes(path, "content!");
    TContentHash content = *LocalContentHash(path);
    content.version = "ARCH-1";
    RecordLocalCopy(path, content);
    const std::string record = scratch / ("records/" + StringToUtf8(GetHashString(path)));
    EXPECT_EQ(testing::ReadBytes(record), ExpectedRecord(path, content.hash, false, "ARCH-1"));
    struct TRow {
        const char* name;
        std::string listed;
        bool edit;
        TLocalCopyState expected;
    };
    const TRow rows[] = {
        {"the listed version", "ARCH-1", false, TLocalCopyState::lcsCurrent},
        {"another version listed", "ARCH-2", false, TLocalCopyState::lcsStale},
        {"nothing stored", "", false, TLocalCopyState::lcsStale},
        {"edited, the listed version", "ARCH-1", true, TLocalCopyState::lcsEditedCurrent},
        {"edited, another version listed", "ARCH-2", true, TLocalCopyState::lcsEditedOlder},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        testing::WriteBytes(path, row.edit ? "CONTENT!" : "content!");
        RecordLocalCopy(path, content);
        if (row.edit) testing::WriteBytes(path, "CONTENT!");
        EXPECT_EQ(LocalCopyState(path, row.listed), row.expected);
    }
    // A record of the first form names no version: its content is stale, an edit of it unknown.
    testing::WriteBytes(path, "content!");
    struct stat info {};
    ::lstat(path.c_str(), &info);
    testing::WriteBytes(record, "quorvane local copy 1\n" + content.hash + "\n0 8 " +
                                    std::to_string(info.st_dev) + " " +
                                    std::to_string(info.st_ino) + " 8 0 0 0 0\n" + path);
    EXPECT_EQ(LocalCopyState(path, "ARCH-1"), TLocalCopyState::lcsStale);
    testing::WriteBytes(path, "CONTENT!");
    EXPECT_EQ(LocalCopyState(path, "ARCH-1"), TLocalCopyState::lcsUnknown);
    // A version holding a line break is not kept: it names nothing.
    testing::WriteBytes(path, "content!");
    content.version = "ARCH\n1";
    RecordLocalCopy(path, content);
    EXPECT_EQ(LocalCopyState(path, "ARCH\n1"), TLocalCopyState::lcsStale);
    SetLocalCopyIndexFolder(String());
}

// A proof is written only over the record it was made from: another run that records new
// content meanwhile (between this run's hash and its proof) keeps its record.
TEST(LocalCopyIndex, AProofNeverStandsOverARecordWrittenMeanwhile) {
    testing::ScratchFolder scratch;
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "records/"));
    const std::string path = scratch / "copy";
    testing::WriteBytes(path, "first!!!");
    TContentHash first = *LocalContentHash(path);
    first.version = "ARCH-1";
    RecordLocalCopy(path, first);
    SetLocalCopyClock([] { return RealNs() + 3600 * std::int64_t(1000000000); });
    SetLocalCopyProofHook([&](const std::string&) {
        SetLocalCopyProofHook(nullptr);
        testing::WriteBytes(path + ".new", "second!!");
        std::rename((path + ".new").c_str(), path.c_str());
        TContentHash second = *LocalContentHash(path);
        second.version = "ARCH-2";
        RecordLocalCopy(path, second);
    });
    EXPECT_EQ(LocalCopyContent(path), TContent::lccWritten) << "the first run's answer";
    SetLocalCopyProofHook(nullptr);
    EXPECT_EQ(RecordedLocalCopy(path)->version, "ARCH-2");
    EXPECT_EQ(LocalCopyState(path, "ARCH-2"), TLocalCopyState::lcsCurrent);
    SetLocalCopyClock(nullptr);
    SetLocalCopyIndexFolder(String());
}

// A record that cannot be removed is said so; one that is gone, or never was, is no record.
TEST(LocalCopyIndex, ForgettingSaysWhetherARecordIsLeft) {
    testing::ScratchFolder scratch;
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "records/"));
    const std::string path = scratch / "copy";
    testing::WriteBytes(path, "content!");
    EXPECT_TRUE(ForgetLocalCopy(path)) << "no record";
    RecordLocalCopy(path, *LocalContentHash(path));
    EXPECT_TRUE(ForgetLocalCopy(path));
    EXPECT_FALSE(RecordedLocalCopy(path));
    // The record's folder replaced by a file: nothing can be removed under it, and nothing read.
    SetLocalCopyIndexFolder(Utf8ToString(path + "/"));
    EXPECT_TRUE(ForgetLocalCopy(path));
    SetLocalCopyIndexFolder(String());
}

// The notes of undone check-outs' give-ups in the record folder.
std::vector<std::string> GiveUpNotesIn(const std::string& AFolder) {
    std::vector<std::string> notes;
    for (const std::string& name : SortedDirectoryEntries(AFolder))
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".giveup") == 0)
            notes.push_back(AFolder + "/" + name);
    return notes;
}

// A killed run's note of an undone check-out's give-up, at the next start: finished (its folder
// and places handed to the give-up, every place whole, a line break inside a name too) where the
// record's folder is there; left alone while its run lives; kept while the folder and the one
// above it are away, and finished once they are back; dropped with nothing given up where the
// folder went while the one above it is there, or where the note was cut short; kept when the
// give-up fails.
TEST(LocalCopyIndex, AKilledUndosNoteIsFinishedWhereItsFolderIs) {
    enum class TAt { Left, LiveRun, FoldersAway, FolderGone, CutShort, GiveUpFails };
    const struct {
        const char* what;
        TAt at;
        bool givenUp;  // the give-up was asked for at this start
        bool noteStays;
    } rows[] = {
        {"the run killed, its folder there", TAt::Left, true, false},
        {"the run alive", TAt::LiveRun, false, true},
        {"the folder and the one above it away", TAt::FoldersAway, false, true},
        {"the folder deleted, the one above it there", TAt::FolderGone, false, false},
        {"the note cut short by the kill", TAt::CutShort, false, false},
        {"the give-up failing", TAt::GiveUpFails, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testing::ScratchFolder scratch;
        const std::string index = scratch / "records";
        SetLocalCopyIndexFolder(Utf8ToString(index + "/"));
        const std::string folder = scratch / "cache/Documents/Memo_1";
        std::filesystem::create_directories(folder);
        const std::vector<std::string> places = {folder + "/a.txt", folder + "/line\nbreak.txt",
                                                 folder + "/docs/\xC3\xA9t\xC3\xA9.txt"};
        auto note = std::make_unique<TLocalGiveUp>(folder, places);
        ASSERT_TRUE(note->Noted());
        ASSERT_EQ(GiveUpNotesIn(index).size(), 1u);
        const std::string written = GiveUpNotesIn(index).front();
        if (row.at != TAt::LiveRun) note->Leave();
        switch (row.at) {
            case TAt::FoldersAway:
                std::filesystem::rename(scratch / "cache/Documents", scratch / "away");
                break;
            case TAt::FolderGone:
                std::filesystem::remove_all(folder);
                break;
            case TAt::CutShort:
                ASSERT_EQ(::truncate(written.c_str(), 30), 0);
                break;
            default:
                break;
        }
        int asked = 0;
        std::string gotFolder;
        std::vector<std::string> gotPlaces;
        const auto giveUp = [&](const std::string& AFolder,
                                const std::vector<std::string>& APlaces) {
            ++asked;
            gotFolder = AFolder;
            gotPlaces = APlaces;
            if (row.at == TAt::GiveUpFails) throw std::runtime_error("refused");
        };
        EXPECT_EQ(FinishLocalGiveUps(giveUp), row.givenUp && row.at != TAt::GiveUpFails ? 1 : 0);
        EXPECT_EQ(asked, row.givenUp ? 1 : 0);
        if (row.givenUp) {
            EXPECT_EQ(gotFolder, folder);
            EXPECT_EQ(gotPlaces, places);
        }
        EXPECT_EQ(GiveUpNotesIn(index).size(), row.noteStays ? 1u : 0u);
        if (row.at == TAt::FoldersAway) {
            // A later start, the folders back.
            std::filesystem::rename(scratch / "away", scratch / "cache/Documents");
            EXPECT_EQ(FinishLocalGiveUps(giveUp), 1);
            EXPECT_EQ(gotPlaces, places);
            EXPECT_EQ(GiveUpNotesIn(index).size(), 0u);
        }
        if (row.at == TAt::LiveRun) {
            note.reset();
            EXPECT_EQ(GiveUpNotesIn(index).size(), 0u) << "the run's end takes its note";
        }
        note.reset();
        SetLocalCopyIndexFolder(String());
    }
}

// A copy set aside takes a free name that says what it is, never a file that is there.
TEST(LocalCopyIndex, ACopySetAsideNeverReplacesAFile) {
    testing::ScratchFolder scratch;
    const std::string path = scratch / "report.txt";
    testing::WriteBytes(path, "edit one");
    ::chmod(path.c_str(), 0444);
    testing::WriteBytes(scratch / "report (conflicted copy).txt", "the user's own");
    const std::string aside = SetLocalCopyAside(path);
    EXPECT_EQ(aside, scratch / "report (conflicted copy 2).txt");
    EXPECT_EQ(testing::ReadBytes(aside), "edit one");
    EXPECT_EQ(testing::ReadBytes(scratch / "report (conflicted copy).txt"), "the user's own");
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    struct stat info {};
    ::lstat(aside.c_str(), &info);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u) << "writable: no clean-up by mode takes it";
    EXPECT_EQ(SetLocalCopyAside(scratch / "gone.txt"), "") << "nothing there";
    testing::WriteBytes(scratch / "notes", "x");
    EXPECT_EQ(SetLocalCopyAside(scratch / "notes"), scratch / "notes (conflicted copy)");
}

}  // namespace
}  // namespace qz
