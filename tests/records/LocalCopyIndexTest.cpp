// The record of the copies the program writes, alone: what a copy holds after each way a user's
// tool may change it, told by its content and never by its times.
#include "Client/Records/LocalCopyIndex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

using TContent = TLocalCopyContent;

// Puts back the access and modification times that lstat saved earlier; utimensat expects them in
// that order, access first. AT_SYMLINK_NOFOLLOW stamps the entry itself, as lstat read it, and
// never a link's target. The inode's change time cannot be set this way, so it still moves.
void PutTimeBack(const std::string& APath, const struct stat& AOld) {
    timespec times[2] = {AOld.st_atim, AOld.st_mtim};
    ::utimensat(AT_FDCWD, APath.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct TCase {
    // Shown through SCOPED_TRACE, so a failed check in the shared loop tells which way of changing
    // the copy it belongs to.
    const char* name;
    // What happens to the copy (holding "content!") after the program recorded it.
    std::function<void(const std::string& APath)> change;
    // What LocalCopyContent must answer after the change, both on the first call and on the
    // second.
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
         // Eight bytes, like the recorded "content!", so the size gives nothing away; with the old
         // modification time restored afterwards, size and time both match the record and only the
         // bytes differ.
         testing::WriteBytes(p, "CONTENT!");
         PutTimeBack(p, old);
     },
     TContent::lccEdited},
    {"renamed over by other content with an older time",
     [](const std::string& p) {
         struct stat old {};
         ::lstat(p.c_str(), &old);
         // One hour (3600 seconds) before the recorded time: a check that looked only for files
         // newer than the record would miss this replacement.
         old.st_mtim.tv_sec -= 3600;
         testing::WriteBytes(p + ".new", "CONTENT!");
         PutTimeBack(p + ".new", old);
         std::rename((p + ".new").c_str(), p.c_str());
     },
     TContent::lccEdited},
    {"renamed over by the same content (a save of an unchanged file)",
     [](const std::string& p) {
         // The rename brings in another inode with a new time, yet the bytes equal the recorded
         // ones, so the copy still counts as written by the program.
         testing::WriteBytes(p + ".new", "content!");
         std::rename((p + ".new").c_str(), p.c_str());
     },
     TContent::lccWritten},
    {"its mode changed", [](const std::string& p) { ::chmod(p.c_str(), 0444); },
     TContent::lccWritten},
    {"its record forgotten", [](const std::string& p) { ForgetLocalCopy(p); },
     TContent::lccUnknown},
    {"removed", [](const std::string& p) { ::unlink(p.c_str()); }, TContent::lccNone},
    {"a folder in its place",
     [](const std::string& p) {
         ::unlink(p.c_str());
         ::mkdir(p.c_str(), 0700);
     },
     TContent::lccNone},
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
        // The case's position in the table names its file ("copy-0", "copy-1" and so on), so no
        // case meets the file or record of another. The subtraction needs c to be a reference into
        // kCases; a copied element would break it.
        const std::string path = scratch / (std::string("copy-") + std::to_string(&c - kCases));
        testing::WriteBytes(path, "content!");
        const std::optional<TContentHash> content = LocalContentHash(path);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->size, 8);
        RecordLocalCopy(path, *content);
        EXPECT_EQ(LocalCopyContent(path), TContent::lccWritten) << "as the program left it";
        c.change(path);
        EXPECT_EQ(LocalCopyContent(path), c.expected);
        // The first question must not alter the answer, for example by taking the edited content
        // over as the recorded one.
        EXPECT_EQ(LocalCopyContent(path), c.expected) << "asked again";
        // A copy without a record counts as possibly edited, since nothing proves otherwise; a
        // missing copy, or a folder or link in its place, does not.
        EXPECT_EQ(LocalCopyMayBeEdited(path),
                  c.expected == TContent::lccEdited || c.expected == TContent::lccUnknown);
    }
    SetLocalCopyIndexFolder(String());
}

// A file the program never recorded, and a record of another path, tell nothing; a record is
// found by the path it names, whatever the file's name looks like.
TEST(LocalCopyIndex, AFileWithoutARecordCannotBeTold) {
    testing::ScratchFolder scratch;
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "records"));
    // The line break in the name would split an entry in any record that stored paths line by
    // line.
    const std::string path = scratch / "never recorded\nname";
    testing::WriteBytes(path, "x");
    EXPECT_EQ(LocalCopyContent(path), TContent::lccUnknown);
    EXPECT_FALSE(RecordedLocalCopy(path));
    const std::string other = scratch / "other";
    // Same bytes as the first file, so a look-up by content instead of by path would wrongly find
    // a record for this one.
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
    // Grows from 0 to 13 bytes, which shows that the record of an empty file is a real one and not
    // taken for a missing one.
    testing::WriteBytes(empty, "now something");
    EXPECT_EQ(LocalCopyContent(empty), TContent::lccEdited);
    SetLocalCopyIndexFolder(String());
}

}  // namespace
}  // namespace qz
