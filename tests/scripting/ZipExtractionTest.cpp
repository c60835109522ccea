// What the script class Zip writes when an extraction fails: the file an entry was to replace
// stays as it was, for every kind of failure and both ways of extracting; a file that is there
// is written into and stays the file it was, and a new file is renamed into place; and the limit
// on the bytes one extraction writes. Hidden copies are private, a target that is no regular
// file is refused, and a failing temporary folder is named.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "Client/Scripting/ZipJS.h"
#include "Common/Foundation/Archive/ZipFile.h"
#include "Common/Model/EncryptedZipFile.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/SmallFileSystem.h"
#include "tests/scripting/OtherUser.h"
#include "tests/support/FifoReader.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::Listing;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SmallFileSystem;
using testing::WriteBytes;

// Bytes that deflate does not shrink, so that the archive is as large as its content.
std::string Noise(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

enum class Failure { none, badCrc, damagedData, wrongPassword, diskFull };
enum class Way { allEntries, oneEntryToFile, extractAll };

const std::string kContent = Noise(256 * 1024);

// An archive of "a.txt" (kContent), damaged as the failure asks.
void MakeArchive(const std::string& path, Failure failure) {
    {
        TEncryptedZipFile zip(failure == Failure::wrongPassword ? u"right" : u"");
        zip.Open(Utf8ToString(path), TZipMode::zmWrite);
        zip.Add(std::string_view(kContent), u"a.txt");
        zip.Close();
    }
    std::string bytes = ReadBytes(path);
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    const std::size_t local = Le32(bytes, central + 42);
    const std::size_t data = local + 30 + 5;  // the name "a.txt", no extra field
    if (failure == Failure::badCrc) {
        bytes[central + 16] ^= 0x01;
        bytes[local + 14] ^= 0x01;
    }
    if (failure == Failure::damagedData)
        std::fill(bytes.begin() + data + 1000, bytes.begin() + data + 1100, '\x5a');
    WriteBytes(path, bytes);
}

// Disk full: no file may grow beyond 64 KiB while it lasts.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(bool on) : on_(on) {
        if (!on_) return;
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        if (on_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    }

  private:
    bool on_;
    rlimit saved_{};
};

TEST(ZipExtraction, AFailedEntryLeavesTheFileItWasToReplace) {
    const Failure failures[] = {Failure::none, Failure::badCrc, Failure::damagedData,
                                Failure::wrongPassword, Failure::diskFull};
    const char* names[] = {"none", "bad CRC", "damaged data", "wrong password", "disk full"};
    for (Failure failure : failures)
        for (Way way : {Way::allEntries, Way::oneEntryToFile}) {
            SCOPED_TRACE(std::string(names[static_cast<int>(failure)]) +
                         (way == Way::allEntries ? ", all entries" : ", one entry to a file"));
            ScratchFolder folder;
            const std::string archive = folder / "in.zip";
            MakeArchive(archive, failure);
            const std::string out = folder / "out";
            fs::create_directory(out);
            const std::string target = way == Way::allEntries ? out + "/a.txt" : out + "/copy.txt";
            WriteBytes(target, "the earlier file");
            TZipJS zip;
            zip.SetArchive(Utf8ToString(archive),
                           failure == Failure::wrongPassword ? u"wrong" : u"");
            bool failed = false;
            try {
                FileSizeLimit limit(failure == Failure::diskFull);
                if (way == Way::allEntries)
                    zip.Extract(u"*", Utf8ToString(out));
                else
                    zip.Extract(u"a.txt", Utf8ToString(target));
            } catch (const Exception&) {
                failed = true;
            }
            zip.Close();
            EXPECT_EQ(failed, failure != Failure::none);
            EXPECT_EQ(ReadBytes(target) == kContent, failure == Failure::none);
            if (failure != Failure::none) {
                EXPECT_EQ(ReadBytes(target), "the earlier file");
            }
            // No temporary file is left beside it.
            EXPECT_EQ(Listing(out), std::vector<std::string>{fs::path(target).filename().string()});
        }
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Answers the message the extraction raised, empty when it succeeded.
std::string ExtractBy(Way way, const std::string& archive, const std::string& out,
                      const std::string& target) {
    try {
        if (way == Way::extractAll) {
            TZipJS::ExtractAll(Utf8ToString(archive), Utf8ToString(out));
            return std::string();
        }
        TZipJS zip;
        zip.SetArchive(Utf8ToString(archive), u"");
        if (way == Way::allEntries)
            zip.Extract(u"*", Utf8ToString(out));
        else
            zip.Extract(u"a.txt", Utf8ToString(target));
    } catch (const Exception& e) {
        return StringToUtf8(e.Message());
    }
    return std::string();
}

// A file that is there gets the entry's bytes written into it, once the entry is whole and
// checked, and stays the file it was: its other names see the entry, a file the user may not
// write is refused by the system, one in a folder the user may not write is written, a damaged
// entry leaves it as it was. A file that is not there
// is renamed into place. Nothing is left beside the target either way. The row that needs a user
// other than root runs as nobody when the tests run as root.
TEST(ZipExtraction, AFileThatIsThereIsWrittenInPlace) {
    struct Row {
        const char* name;
        Failure failure;
        bool there;         // the target exists before the extraction
        bool secondName;    // ... with a second hard link, "second"
        bool readOnly;      // ... with mode 0444, extracted by a user other than root
        bool lockedFolder;  // ... in a folder that user may not write (mode 0555)
        bool refused;
    };
    const Row rows[] = {
        {"a file with a second name", Failure::none, true, true, false, false, false},
        {"a read-only file", Failure::none, true, false, true, false, true},
        {"a file in a folder the user may not write", Failure::none, true, false, false, true,
         false},
        {"a damaged entry over a file", Failure::damagedData, true, false, false, false, true},
        {"a new file", Failure::none, false, false, false, false, false},
    };
    const char* ways[] = {"all entries", "one entry to a file", "extractAll"};
    for (const Row& row : rows)
        for (Way way : {Way::allEntries, Way::oneEntryToFile, Way::extractAll}) {
            SCOPED_TRACE(std::string(row.name) + ", " + ways[static_cast<int>(way)]);
            ScratchFolder scratch;
            ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
            const std::string archive = scratch / "in.zip";
            MakeArchive(archive, row.failure);
            const std::string out = scratch / "out";
            fs::create_directory(out);
            const std::string name = way == Way::oneEntryToFile ? "copy.txt" : "a.txt";
            const std::string target = out + "/" + name;
            std::vector<std::string> expected{name};
            if (row.there) WriteBytes(target, "the earlier file");
            if (row.secondName) {
                ASSERT_EQ(::link(target.c_str(), (out + "/second").c_str()), 0);
                expected = {name, "second"};
                std::sort(expected.begin(), expected.end());
            }
            if (row.readOnly) {
                ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
                if (test::IsRoot()) {
                    // nobody may write the folder, so only the file's own mode refuses it.
                    ASSERT_EQ(::chown(out.c_str(), test::kNobody, test::kNobody), 0);
                    ASSERT_EQ(::chown(target.c_str(), test::kNobody, test::kNobody), 0);
                }
            }
            if (row.lockedFolder) {
                if (test::IsRoot()) {
                    ASSERT_EQ(::chown(target.c_str(), test::kNobody, test::kNobody), 0);
                }
                ASSERT_EQ(::chmod(out.c_str(), 0555), 0);
            }
            const ino_t before = InodeOf(target);
            const bool otherUser = row.readOnly || row.lockedFolder;
            const std::string message =
                otherUser ? test::AsUser([&] { return ExtractBy(way, archive, out, target); })
                          : ExtractBy(way, archive, out, target);
            EXPECT_EQ(!message.empty(), row.refused) << message;
            if (row.refused) {
                EXPECT_EQ(ReadBytes(target), "the earlier file");
            } else {
                EXPECT_TRUE(ReadBytes(target) == kContent);
            }
            if (row.there) {
                EXPECT_EQ(InodeOf(target), before) << "the same file";
            }
            if (row.secondName) {
                EXPECT_TRUE(ReadBytes(out + "/second") == kContent) << "the other name";
            }
            if (row.readOnly) {
                EXPECT_NE(message.find("Cannot create file \"" + target + "\"."), std::string::npos)
                    << message;
                EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
                struct stat st {};
                ASSERT_EQ(::stat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0444u);
            }
            EXPECT_EQ(Listing(out), expected) << "nothing beside the target";
            ::chmod(out.c_str(), 0755);  // for the scratch folder's removal
        }
}

// The hidden copy an entry is checked in beside its target has no rights for group and others
// from its first byte on (a reader that opened it then would keep reading it), whatever becomes
// of it: copied into a file only its owner may read, renamed over it, or given a new file's name
// (which then gets a new file's mode).
TEST(ZipExtraction, AHiddenCopyIsPrivateWhileTheEntryIsWritten) {
    struct Row {
        const char* name;
        TZipExisting existing;
        bool there;  // a 0600 target is there
    } rows[] = {
        {"written into a 0600 file", TZipExisting::zxWriteInto, true},
        {"renamed over a 0600 file", TZipExisting::zxReplace, true},
        {"a new file", TZipExisting::zxWriteInto, false},
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder folder;
        const std::string archive = folder / "in.zip";
        MakeArchive(archive, Failure::none);
        const std::string out = folder / "out";
        fs::create_directory(out);
        const std::string target = out + "/a.txt";
        if (row.there) {
            WriteBytes(target, "only the owner's");
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        }
        TZipFile zip;
        zip.Open(Utf8ToString(archive), TZipMode::zmRead);
        zip.SetExistingFiles(row.existing);
        std::vector<std::string> seen;  // "name mode" of each hidden copy, once per entry block
        zip.SetOnProgress([&](TZipFile&, const String&, const TZipHeader&, std::int64_t) {
            for (const auto& entry : fs::directory_iterator(out)) {
                if (entry.path() == target) continue;
                struct stat st {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
                char mode[8];
                std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
                seen.push_back(entry.path().filename().string() + " " + mode);
            }
        });
        zip.ExtractToFile(0, Utf8ToString(target));
        zip.Close();
        ASSERT_FALSE(seen.empty()) << "no hidden copy seen";
        for (const std::string& copy : seen)
            EXPECT_EQ(copy.substr(copy.size() - 4), "0600") << copy;
        EXPECT_TRUE(ReadBytes(target) == kContent);
        const mode_t expected =
            row.there && row.existing == TZipExisting::zxWriteInto ? 0600 : (0666 & ~mask);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expected);
        EXPECT_EQ(Listing(out), std::vector<std::string>{"a.txt"});
    }
}

// A FIFO, a socket or a device under an entry's name is no file an entry can be put in: every
// way of extracting refuses it with an error that says so, at once (no open that waits for a
// reader, no write into a pipe nobody reads), and leaves it as it was. A way that hangs is let go
// after a generous ceiling by a reader of the watchdog's, and the row fails.
TEST(ZipExtraction, AFifoUnderTheEntrysNameIsRefusedWithoutWaiting) {
    const char* ways[] = {"all entries", "one entry to a file", "extractAll"};
    for (Way way : {Way::allEntries, Way::oneEntryToFile, Way::extractAll}) {
        SCOPED_TRACE(ways[static_cast<int>(way)]);
        ScratchFolder folder;
        const std::string archive = folder / "in.zip";
        MakeArchive(archive, Failure::none);
        const std::string out = folder / "out";
        fs::create_directory(out);
        const std::string target = out + (way == Way::oneEntryToFile ? "/copy.txt" : "/a.txt");
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        std::string message;
        const bool waited = test::RunBesideFifoWatch(
            target, [&] { message = ExtractBy(way, archive, out, target); }, test::TFifoEnd::Reader,
            test::Patience(std::chrono::seconds(30)));
        EXPECT_FALSE(waited) << "the extraction waited at the FIFO";
        EXPECT_EQ(message,
                  "Cannot create file \"" + target + "\". It is a FIFO, not a regular file");
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(Listing(out), std::vector<std::string>{fs::path(target).filename().string()});
    }
}

// A file that is there in a folder that takes no new file has its entry checked in the system's
// temporary folder first: when that folder takes nothing (not writable, or full), the error says
// so, naming it, rather than blaming the target; the target stays as it was.
TEST(ZipExtraction, AFailureOfTheTemporaryFolderIsNamed) {
    SmallFileSystem small;
    if (!small.Mounted()) GTEST_SKIP() << small.Why();
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to make a folder the extracting user may not write";
    // The extracting user reaches the small file system and may write it.
    ASSERT_EQ(::chmod(small.Outside().Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(small.Path().c_str(), 0777), 0);
    small.LeaveRoom(0);
    ScratchFolder scratch;
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
    const std::string locked = scratch / "locked";
    fs::create_directory(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    struct Row {
        const char* name;
        std::string temporary;
        std::string reason;
    } rows[] = {
        {"a temporary folder that is not writable", locked, std::strerror(EACCES)},
        {"a full temporary folder", small.Path(), std::strerror(ENOSPC)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string archive = scratch / "in.zip";
        MakeArchive(archive, Failure::none);
        const std::string out = scratch / "out";
        fs::create_directory(out);
        const std::string target = out + "/a.txt";
        WriteBytes(target, "the earlier file");
        ASSERT_EQ(::chown(target.c_str(), test::kNobody, test::kNobody), 0);
        ASSERT_EQ(::chmod(out.c_str(), 0555), 0);
        const std::string message = test::InChild(
            [&] {
                ::setenv("TMPDIR", row.temporary.c_str(), 1);
                return ExtractBy(Way::allEntries, archive, out, target);
            },
            true);
        EXPECT_NE(message.find("\"" + target + "\" in \"" + row.temporary + "\""),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        EXPECT_EQ(ReadBytes(target), "the earlier file");
        ::chmod(out.c_str(), 0755);
        fs::remove_all(out);
    }
}

// A link that comes under a new file's name between the check that found the name free and the
// rename into place (here in the sync just before the rename) is refused by every way of
// extracting: the file it leads to gets nothing and the link stays as it came.
std::string gLinkAt;   // where the sync call puts the link
std::string gLinkTo;   // what it leads to
bool gLinked = false;  // the link came

int SyncWhileALinkComes(int fd) {
    struct stat st {};
    if (!gLinked && ::lstat(gLinkAt.c_str(), &st) != 0)
        gLinked = ::symlink(gLinkTo.c_str(), gLinkAt.c_str()) == 0;
    return ::fsync(fd);
}

TEST(ZipExtraction, ALinkThatComesMeanwhileIsNeverFollowed) {
    const char* ways[] = {"all entries", "one entry to a file", "extractAll"};
    for (Way way : {Way::allEntries, Way::oneEntryToFile, Way::extractAll}) {
        SCOPED_TRACE(ways[static_cast<int>(way)]);
        ScratchFolder folder;
        const std::string archive = folder / "in.zip";
        MakeArchive(archive, Failure::none);
        const std::string out = folder / "out";
        fs::create_directory(out);
        const std::string victim = folder / "victim";
        WriteBytes(victim, "another user's");
        gLinkAt = out + (way == Way::oneEntryToFile ? "/copy.txt" : "/a.txt");
        gLinkTo = victim;
        gLinked = false;
        const TSyncCall before = SetSyncCall(&SyncWhileALinkComes);
        const std::string message = ExtractBy(way, archive, out, gLinkAt);
        SetSyncCall(before);
        ASSERT_TRUE(gLinked) << "the link never came";
        EXPECT_EQ(message, "Cannot create file \"" + gLinkAt + "\". " + std::strerror(ELOOP))
            << "the extraction went through the link";
        EXPECT_TRUE(ReadBytes(victim) == "another user's") << "the file the link leads to changed";
        struct stat st {};
        ASSERT_EQ(::lstat(gLinkAt.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(Listing(out), std::vector<std::string>{fs::path(gLinkAt).filename().string()});
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The access control list a file has (its "system.posix_acl_access" bytes), or "(none)".
std::string AccessAcl(const std::string& path) {
    char bytes[1024];
    const ssize_t n = ::lgetxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    return n < 0 ? std::string("(none)") : std::string(bytes, static_cast<std::size_t>(n));
}

// One entry of an access control list as the system stores it: tag, rights, id, little-endian.
std::string AclEntry(std::uint16_t tag, std::uint16_t rights, std::uint32_t id) {
    std::string bytes;
    for (int i = 0; i < 2; ++i) bytes += static_cast<char>(tag >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes += static_cast<char>(rights >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(id >> (8 * i));
    return bytes;
}

// A new file in a folder with a default access control list gets what a plain create with 0666
// gives there (the list's entries, its mask cut by 0666, no umask), whatever way extracts it: a
// user the list lets write the folder's new files may write it. The hidden copy it was checked in
// was private (0600), which must not leave its mask at "r--" or less.
TEST(ZipExtraction, ANewFileGetsWhatACreateGivesInAFolderWithADefaultAcl) {
    const std::string version("\x02\0\0\0", 4);
    constexpr std::uint32_t kAny = 0xFFFFFFFF;
    struct Row {
        const char* name;
        std::string defaultAcl;
        bool list;  // a plain create gives the file a list of its own (more than its mode)
    } rows[] = {
        {"a named user with rw-, a mask",
         version + AclEntry(0x01, 7, kAny) + AclEntry(0x02, 6, test::kNobody) +
             AclEntry(0x04, 5, kAny) + AclEntry(0x10, 7, kAny) + AclEntry(0x20, 5, kAny),
         true},
        {"owner, group and others only (no mask): a mode",
         version + AclEntry(0x01, 7, kAny) + AclEntry(0x04, 7, kAny) + AclEntry(0x20, 7, kAny),
         false},
    };
    const char* ways[] = {"all entries", "one entry to a file", "extractAll"};
    for (const Row& row : rows)
        for (Way way : {Way::allEntries, Way::oneEntryToFile, Way::extractAll}) {
            SCOPED_TRACE(std::string(row.name) + ", " + ways[static_cast<int>(way)]);
            ScratchFolder folder;
            const std::string archive = folder / "in.zip";
            MakeArchive(archive, Failure::none);
            const std::string out = folder / "out";
            fs::create_directory(out);
            if (::setxattr(out.c_str(), "system.posix_acl_default", row.defaultAcl.data(),
                           row.defaultAcl.size(), 0) != 0)
                GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
            const std::string plain = out + "/plain";
            const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(fd, 0);
            ::close(fd);
            const std::string target = out + (way == Way::oneEntryToFile ? "/copy.txt" : "/a.txt");
            EXPECT_EQ(ExtractBy(way, archive, out, target), "");
            EXPECT_TRUE(ReadBytes(target) == kContent);
            EXPECT_EQ(ModeOf(target), ModeOf(plain));
            const std::string made = AccessAcl(target);
            const std::string created = AccessAcl(plain);
            EXPECT_EQ(created != "(none)", row.list);
            EXPECT_TRUE(made == created) << "the list differs from a plain create's";
        }
}

TEST(ZipExtraction, OneExtractionWritesAtMostTheLimit) {
    const std::int64_t saved = TZipJS::ExtractionLimit();
    EXPECT_EQ(saved, 1024ll * 1024 * 1024);
    TZipJS::SetExtractionLimit(1000);
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;  // entries "e0", "e1", ...
        const char16_t* select;          // "*" or one entry's name
        bool refused;
    };
    const Case cases[] = {
        {"one entry under the limit", {600}, u"e0", false},
        {"one entry over the limit", {1001}, u"e0", true},
        {"all entries, together over", {600, 600}, u"*", true},
        {"all entries, together at the limit", {500, 500}, u"*", false},
        {"one of them, under", {600, 600}, u"e1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string archive = folder / "in.zip";
        {
            TZipFile zip;
            zip.Open(Utf8ToString(archive), TZipMode::zmWrite);
            for (std::size_t i = 0; i < c.sizes.size(); ++i)
                zip.Add(std::string(c.sizes[i], 'z'), Utf8ToString("e" + std::to_string(i)));
            zip.Close();
        }
        const std::string out = folder / "out";
        fs::create_directory(out);
        TZipJS zip;
        zip.SetArchive(Utf8ToString(archive), u"");
        const String target =
            String(c.select) == u"*" ? Utf8ToString(out) : Utf8ToString(out + "/file");
        String message;
        try {
            zip.Extract(c.select, target);
        } catch (const Exception& e) {
            message = e.Message();
        }
        zip.Close();
        if (c.refused) {
            EXPECT_NE(StringToUtf8(message).find("more than the limit of 1000 bytes"),
                      std::string::npos)
                << StringToUtf8(message);
            EXPECT_TRUE(Listing(out).empty());
        } else {
            EXPECT_EQ(message, u"");
            EXPECT_FALSE(Listing(out).empty());
        }
        // The static form counts the same way.
        if (String(c.select) == u"*") {
            ScratchFolder other;
            bool refused = false;
            try {
                TZipJS::ExtractAll(Utf8ToString(archive), Utf8ToString(other.Path()));
            } catch (const Exception&) {
                refused = true;
            }
            EXPECT_EQ(refused, c.refused);
            EXPECT_EQ(Listing(other.Path()).empty(), c.refused);
        }
    }
    TZipJS::SetExtractionLimit(saved);
}

}  // namespace
}  // namespace qz
