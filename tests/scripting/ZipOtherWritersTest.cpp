// What the script class Zip writes never costs what another writer, the system's temporary folder
// or the file system's naming put there: an archive another writer changed since an instance
// opened it is never written over (the later close raises, the archive stays what the other
// writer made); an add asks room only for what it writes; the new content of an archive is made
// beside it, never in TMPDIR; what an instance still holds is closed, and a close that fails is
// told, at the end of a run; two entries that land on one file are refused; and packing onto a
// symbolic link that leads nowhere makes the link's target, as a plain write does.
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Client/Scripting/OSJS.h"
#include "Client/Scripting/ZipJS.h"
#include "Common/Foundation/Archive/ZipFile.h"
#include "Common/Foundation/Core/InPlaceWrite.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/SmallFileSystem.h"
#include "tests/scripting/ArchiveFixtures.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::Entries;
using testing::Listing;
using testing::MakeArchive;
using testing::Message;
using testing::Noise;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SmallFileSystem;
using testing::TEntries;
using testing::WriteBytes;

std::unique_ptr<TZipJS> ZipOf(const std::string& archive) {
    auto zip = std::make_unique<TZipJS>();
    zip->SetArchive(Utf8ToString(archive), u"");
    return zip;
}

// A tmpfs of its own with the given options on a fresh folder, unmounted when the object goes.
// Mounting needs the right to (root, as CI runs); without it Mounted() is false and Why() says
// why, for the test's skip.
class OwnMount {
  public:
    explicit OwnMount(const std::string& options, unsigned long flags = 0)
        : path_(scratch_ / "mount") {
        if (::mkdir(path_.c_str(), 0755) != 0) {
            why_ = std::string("no folder to mount on: ") + std::strerror(errno);
            return;
        }
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags,
                    options.c_str()) != 0) {
            why_ = std::string("cannot mount a file system here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~OwnMount() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return path_; }

  private:
    ScratchFolder scratch_;
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

// TMPDIR names another folder while it lasts.
class TemporaryFolderIs {
  public:
    explicit TemporaryFolderIs(const std::string& folder) {
        if (const char* before = std::getenv("TMPDIR")) before_ = before;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderIs() {
        if (before_)
            ::setenv("TMPDIR", before_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

  private:
    std::optional<std::string> before_;
};

std::string ChangedByAnother(const std::string& archive) {
    return "Zip: the archive \"" + archive +
           "\" was changed by another writer since it was opened; what was added to it is not "
           "written, and it stays as that writer left it";
}

// ---- Another writer

TEST(ZipOtherWriters, AnArchiveAnotherWriterChangedIsNeverWrittenOver) {
    const TEntries old = {{"old.txt", "old content"}};
    const struct {
        const char* what;
        // Changes the archive as another writer would; answers the entries it then holds.
        std::function<TEntries(const std::string& archive, ScratchFolder& scratch)> change;
    } cases[] = {
        {"another instance added to it and closed",
         [&](const std::string& archive, ScratchFolder&) {
             auto other = ZipOf(archive);
             other->AddBytes(u"theirs.txt", "theirs");
             other->Close();
             TEntries now = old;
             now.emplace_back("theirs.txt", "theirs");
             return now;
         }},
        {"zipDir packed a folder over it",
         [&](const std::string& archive, ScratchFolder& scratch) {
             fs::create_directories(scratch / "src");
             WriteBytes(scratch / "src/packed.txt", "packed");
             TZipJS::ZipDir(Utf8ToString(scratch / "src"), Utf8ToString(archive));
             return TEntries{{"packed.txt", "packed"}};
         }},
        {"another program wrote an archive of the same size into it",
         [&](const std::string& archive, ScratchFolder& scratch) {
             const TEntries same = {{"old.txt", "OLD CONTENT"}};
             MakeArchive(scratch / "same.zip", same);
             const std::string bytes = ReadBytes(scratch / "same.zip");
             EXPECT_EQ(bytes.size(), ReadBytes(archive).size());
             WriteBytes(archive, bytes);
             return same;
         }},
        {"another program put a new archive under its name",
         [&](const std::string& archive, ScratchFolder& scratch) {
             const TEntries renamed = {{"new.txt", "new"}};
             MakeArchive(scratch / "new.zip", renamed);
             fs::rename(scratch / "new.zip", archive);
             return renamed;
         }},
    };
    for (const auto& c : cases)
        for (bool addFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (addFirst ? ", added before" : ", added after"));
            ScratchFolder scratch;
            const std::string archive = scratch / "a.zip";
            MakeArchive(archive, old);
            auto zip = ZipOf(archive);
            zip->Open(true);
            if (addFirst) zip->AddBytes(u"mine.txt", "mine");
            const TEntries theirs = c.change(archive, scratch);
            if (!addFirst) zip->AddBytes(u"mine.txt", "mine");
            const std::string before = ReadBytes(archive);
            EXPECT_EQ(Message([&] { zip->Close(); }), ChangedByAnother(archive));
            EXPECT_EQ(ReadBytes(archive), before) << "what the other writer made, untouched";
            EXPECT_EQ(Entries(archive), theirs);
            EXPECT_EQ(Message([&] { zip->Close(); }), "") << "closed once";
        }
}

// An instance that added nothing writes nothing, so whatever another writer did stands without
// an error; one whose archive nobody touched writes in as before.
TEST(ZipOtherWriters, OnlyAnAddOverAChangedArchiveIsRefused) {
    ScratchFolder scratch;
    const std::string archive = scratch / "a.zip";
    MakeArchive(archive, {{"old.txt", "old"}});
    auto idle = ZipOf(archive);
    idle->Open(true);
    auto adding = ZipOf(archive);
    adding->AddBytes(u"mine.txt", "mine");
    EXPECT_EQ(Message([&] { adding->Close(); }), "");
    EXPECT_EQ(Message([&] { idle->Close(); }), "");
    EXPECT_EQ(Entries(archive), (TEntries{{"old.txt", "old"}, {"mine.txt", "mine"}}));
}

// ---- The room an add asks for

// The free bytes of the file's file system, as the most privileged writer sees them.
std::int64_t FreeOf(int file) {
    struct statfs st {};
    if (::fstatfs(file, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.f_bfree) * static_cast<std::int64_t>(st.f_bsize);
}

// A file system that keeps no reservation and tells no holes (as ext2 over FUSE, NFS v3).
int NoAllocate(int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
}
off_t NoHoles(int file, off_t offset, int whence) {
    if (whence != SEEK_HOLE) return ::lseek(file, offset, whence);
    struct stat st {};
    ::fstat(file, &st);
    return st.st_size;  // one piece of data, holes or not
}
int NoMap(int, struct fiemap*) {
    errno = EOPNOTSUPP;
    return -1;
}

// A reservation counted over the whole range asked, the blocks the file has included (as xfs
// answers for the blocks of its own file).
int CountsItsOwnBlocks(int file, int mode, off_t offset, off_t length) {
    if (length > FreeOf(file)) {
        errno = ENOSPC;
        return -1;
    }
    return ::fallocate(file, mode, offset, length);
}

TEST(ZipOtherWriters, AnAddAsksRoomOnlyForWhatItWrites) {
    const struct {
        const char* what;
        TRoomCalls calls;
    } cases[] = {
        {"the file system's own calls", {}},
        {"a file system that keeps no reservation and tells no holes",
         {nullptr, &NoAllocate, &NoHoles, &NoMap}},
        {"a reservation that counts the file's own blocks", {nullptr, &CountsItsOwnBlocks}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallFileSystem small;
        if (!small.Mounted()) GTEST_SKIP() << small.Why();
        const std::string archive = small / "large.zip";
        const TEntries old = {{"large.bin", Noise(40 * 1024, 3)}};
        MakeArchive(archive, old);
        small.LeaveRoom(12 * 1024);
        ASSERT_LT(small.Free(), 40 * 1024) << "less room than the archive";
        const TRoomCalls before = SetRoomCalls(c.calls);
        const std::string failed = Message([&] {
            auto zip = ZipOf(archive);
            zip->AddBytes(u"small.txt", "a small entry");
            zip->Close();
        });
        SetRoomCalls(before);
        EXPECT_EQ(failed, "");
        EXPECT_EQ(Entries(archive), (TEntries{old[0], {"small.txt", "a small entry"}}));
        small.Unfill();
        EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"large.zip"});
    }
}

// ---- Where the new content is made

TEST(ZipOtherWriters, AnArchivesNewContentIsMadeBesideItNeverInTheTemporaryFolder) {
    enum class Op { zipDir, add, openToAdd };
    const char* const ops[] = {"zipDir over an archive", "add and close", "open(true)"};
    const struct {
        const char* what;
        std::string options;
        unsigned long flags;
    } folders[] = {
        {"a temporary folder of 1 MiB", "size=1m,mode=0777", 0},
        {"a read-only temporary folder", "size=1m,mode=0777", MS_RDONLY},
    };
    for (const auto& folder : folders)
        for (Op op : {Op::zipDir, Op::add, Op::openToAdd}) {
            SCOPED_TRACE(std::string(folder.what) + ", " + ops[static_cast<int>(op)]);
            ScratchFolder scratch;
            OwnMount temporary(folder.options, folder.flags);
            if (!temporary.Mounted()) GTEST_SKIP() << temporary.Why();
            const std::string archive = scratch / "a.zip";
            const TEntries old = {{"old.bin", Noise(2 * 1024 * 1024, 5)}};
            MakeArchive(archive, old);
            fs::create_directories(scratch / "src");
            const std::string big = Noise(2 * 1024 * 1024, 9);
            WriteBytes(scratch / "src/big.bin", big);
            const TemporaryFolderIs tmpdir(temporary.Path());
            std::string failed;
            TEntries expected;
            switch (op) {
                case Op::zipDir:
                    failed = Message([&] {
                        TZipJS::ZipDir(Utf8ToString(scratch / "src"), Utf8ToString(archive));
                    });
                    expected = {{"big.bin", big}};
                    break;
                case Op::add:
                    failed = Message([&] {
                        auto zip = ZipOf(archive);
                        zip->AddFile(u"big.bin", Utf8ToString(scratch / "src/big.bin"));
                        zip->Close();
                    });
                    expected = {old[0], {"big.bin", big}};
                    break;
                case Op::openToAdd:
                    failed = Message([&] {
                        auto zip = ZipOf(archive);
                        zip->Open(true);
                        zip->Close();
                    });
                    expected = old;
                    break;
            }
            EXPECT_EQ(failed, "");
            EXPECT_EQ(Entries(archive), expected);
            EXPECT_EQ(Listing(scratch.Path()), (std::vector<std::string>{"a.zip", "src"}));
        }
}

// An archive named through a symbolic link gets its new content beside the file the link leads
// to, on that file's file system, not beside the link (here in a read-only folder).
TEST(ZipOtherWriters, AnArchiveBehindALinkGetsItsNewContentBesideTheFile) {
    for (bool add : {false, true}) {
        SCOPED_TRACE(add ? "add and close" : "zipDir");
        ScratchFolder scratch;
        OwnMount links("size=64k,mode=0755");
        if (!links.Mounted()) GTEST_SKIP() << links.Why();
        const std::string archive = scratch / "a.zip";
        MakeArchive(archive, {{"old.txt", "old"}});
        fs::create_directories(scratch / "src");
        WriteBytes(scratch / "src/x.txt", "x");
        const std::string link = links.Path() + "/a.zip";
        fs::create_symlink(archive, link);
        ASSERT_EQ(::mount(nullptr, links.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                  0);
        const std::string failed = Message([&] {
            if (!add) return TZipJS::ZipDir(Utf8ToString(scratch / "src"), Utf8ToString(link));
            auto zip = ZipOf(link);
            zip->AddBytes(u"x.txt", "x");
            zip->Close();
        });
        EXPECT_EQ(failed, "");
        const TEntries expected =
            add ? TEntries{{"old.txt", "old"}, {"x.txt", "x"}} : TEntries{{"x.txt", "x"}};
        EXPECT_EQ(Entries(archive), expected);
    }
}

// Where the archive's own folder takes no new file, the refusal names the archive, that folder
// and the true reason; the archive stays as it was.
TEST(ZipOtherWriters, AFolderThatTakesNoNewContentIsNamedWithItsReason) {
    ScratchFolder scratch;
    // Room for the folder and the archive only: no other file, not even an unnamed one.
    OwnMount place("size=1m,nr_inodes=2,mode=0755");
    if (!place.Mounted()) GTEST_SKIP() << place.Why();
    const std::string archive = place.Path() + "/a.zip";
    MakeArchive(archive, {{"old.txt", "old"}});
    fs::create_directories(scratch / "src");
    WriteBytes(scratch / "src/x.txt", "x");
    const std::string before = ReadBytes(archive);
    const std::string refused = "Cannot write file \"" + archive +
                                "\". Its new content cannot be made beside it, in \"" +
                                place.Path() + "\": " + std::strerror(ENOSPC);
    EXPECT_EQ(
        Message([&] { TZipJS::ZipDir(Utf8ToString(scratch / "src"), Utf8ToString(archive)); }),
        refused);
    auto zip = ZipOf(archive);
    EXPECT_EQ(Message([&] { zip->Open(true); }), "") << "opening asks nothing of the folder";
    EXPECT_EQ(Message([&] { zip->AddBytes(u"x.txt", "x"); }), refused);
    EXPECT_EQ(Message([&] { zip->Close(); }), "");
    EXPECT_EQ(ReadBytes(archive), before);
}

// ---- The end of a run

TEST(ZipOtherWriters, WhatAnInstanceStillHoldsIsClosedAndAFailedCloseIsTold) {
    TZipJS::CloseAllHeld();  // nothing of an earlier test
    enum class End { heldAtTheEnd, destroyedBefore };
    for (End end : {End::heldAtTheEnd, End::destroyedBefore})
        for (bool fullDisk : {true, false}) {
            SCOPED_TRACE(std::string(end == End::heldAtTheEnd ? "held at the end"
                                                              : "destroyed before the end") +
                         (fullDisk ? ", full disk" : ", room"));
            SmallFileSystem small;
            if (!small.Mounted()) GTEST_SKIP() << small.Why();
            const std::string archive = small / "a.zip";
            const TEntries old = {{"old.txt", "old"}};
            MakeArchive(archive, old);
            const std::string before = ReadBytes(archive);
            const std::string added = Noise(30 * 1024, 4);
            auto zip = ZipOf(archive);
            zip->AddBytes(u"added.bin", added);  // waits beside the archive; no close
            if (fullDisk) small.LeaveRoom(4 * 1024);
            if (end == End::destroyedBefore) zip.reset();
            const std::vector<String> failures = TZipJS::CloseAllHeld();
            if (fullDisk) {
                ASSERT_EQ(failures.size(), 1u);
                EXPECT_EQ(StringToUtf8(failures[0]),
                          "Zip: the archive \"" + archive +
                              "\" that was still open was closed and failed: Cannot write file \"" +
                              archive + "\". " + std::strerror(ENOSPC));
                EXPECT_EQ(ReadBytes(archive), before) << "the old archive, whole";
            } else {
                EXPECT_TRUE(failures.empty());
                EXPECT_EQ(Entries(archive), (TEntries{old[0], {"added.bin", added}}));
            }
            EXPECT_TRUE(TZipJS::CloseAllHeld().empty()) << "told once";
            zip.reset();
            EXPECT_TRUE(TZipJS::CloseAllHeld().empty()) << "closed once";
        }
}

// ---- Two entries onto one file

// The test's file system that folds case (casefold_fs.py, over FUSE) on a fresh folder, its files
// kept in another; unmounted when the object goes. Without FUSE, the right to mount or Python's
// FUSE binding (python3-fusepy) Mounted() is false and Why() says why, for the test's skip.
class CaseFoldingMount {
  public:
    CaseFoldingMount() : backing_(scratch_ / "backing"), path_(scratch_ / "mount") {
        fs::create_directories(backing_);
        fs::create_directories(path_);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = std::string("no FUSE here: /dev/fuse: ") + std::strerror(errno);
            return;
        }
        if (std::system("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") != 0) {
            why_ = "Python's FUSE binding (python3-fusepy) is not installed";
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::execl("/usr/bin/python3", "python3", QZ_SOURCE_DIR "/tests/scripting/casefold_fs.py",
                    backing_.c_str(), path_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits for the mount itself (the folder's device changes), with a generous ceiling.
        struct stat outside {};
        ::stat(scratch_.Path().c_str(), &outside);
        for (int i = 0; i < 600 && !mounted_; ++i) {
            struct stat now {};
            if (::stat(path_.c_str(), &now) == 0 && now.st_dev != outside.st_dev) {
                mounted_ = true;
                break;
            }
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                break;
            }
            ::usleep(100 * 1000);
        }
        if (!mounted_) why_ = "the file system that folds case did not mount (FUSE refused it)";
    }
    ~CaseFoldingMount() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        if (child_ > 0) {
            if (!mounted_) ::kill(child_, SIGTERM);
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return path_; }

  private:
    ScratchFolder scratch_;
    std::string backing_, path_;
    pid_t child_ = -1;
    bool mounted_ = false;
    std::string why_;
};

TEST(ZipOtherWriters, TwoEntriesThatLandOnOneFileAreNeverSilentlyReplaced) {
    // "Readme.txt" and "readme.txt" land on one file where the file system folds case, and where
    // the two names are two of one file (a hard link): the second entry would silently replace
    // the first.
    enum class Place { foldsCase, hardLink };
    enum class Way { extractAll, extractStar };
    for (Place place : {Place::foldsCase, Place::hardLink})
        for (Way way : {Way::extractAll, Way::extractStar}) {
            SCOPED_TRACE(std::string(place == Place::foldsCase ? "a file system that folds case"
                                                               : "two names of one file") +
                         (way == Way::extractAll ? ", extractAll" : ", extract('*')"));
            ScratchFolder scratch;
            std::unique_ptr<CaseFoldingMount> folding;
            std::string target = scratch / "out";
            if (place == Place::foldsCase) {
                folding = std::make_unique<CaseFoldingMount>();
                if (!folding->Mounted()) GTEST_SKIP() << folding->Why();
                target = folding->Path() + "/out";
            }
            const std::string archive = scratch / "a.zip";
            MakeArchive(archive, {{"Readme.txt", "first"}, {"readme.txt", "second"}});
            fs::create_directories(target);
            if (place == Place::hardLink) {
                WriteBytes(target + "/Readme.txt", "the user's");
                ASSERT_EQ(
                    ::link((target + "/Readme.txt").c_str(), (target + "/readme.txt").c_str()), 0);
            }
            const std::string failed = Message([&] {
                if (way == Way::extractAll)
                    TZipJS::ExtractAll(Utf8ToString(archive), Utf8ToString(target));
                else
                    ZipOf(archive)->Extract(u"*", Utf8ToString(target));
            });
            EXPECT_EQ(failed,
                      "Zip: the entries \"Readme.txt\" and \"readme.txt\" would be written to "
                      "one file");
            EXPECT_EQ(ReadBytes(target + "/readme.txt"), "first") << "the first entry stays";
            if (place == Place::foldsCase) {
                EXPECT_EQ(Listing(target), std::vector<std::string>{"Readme.txt"});
            }
        }
}

// ---- A symbolic link that leads nowhere

TEST(ZipOtherWriters, WritingOntoALinkThatLeadsNowhereMakesItsTarget) {
    enum class Op { zipDir, zipFiles, shortcut };
    const char* const ops[] = {"zipDir", "zipDir of document files", "createShortcut"};
    const struct {
        const char* what;
        // The link's content, relative to the scratch folder or rooted ("$" stands for it), and
        // the file it leads to.
        std::string link, end;
    } links[] = {
        {"a rooted link", "$/made", "made"},
        {"a relative link", "made", "made"},
        {"a link into a subfolder", "sub/made", "sub/made"},
        {"a link to a link", "second", "made"},
    };
    for (Op op : {Op::zipDir, Op::zipFiles, Op::shortcut})
        for (const auto& l : links) {
            SCOPED_TRACE(std::string(ops[static_cast<int>(op)]) + ", " + l.what);
            ScratchFolder scratch;
            fs::create_directories(scratch / "sub");
            fs::create_directories(scratch / "src");
            WriteBytes(scratch / "src/x.txt", "x");
            const std::string name = op == Op::shortcut ? "tool.desktop" : "a.zip";
            std::string to = l.link;
            if (to[0] == '$') to = scratch.Path() + to.substr(1);
            fs::create_symlink(to, scratch / name);
            if (l.link == "second") fs::create_symlink("made", scratch / "second");
            const std::string link = scratch / name;
            std::string failed;
            switch (op) {
                case Op::zipDir:
                    failed = Message(
                        [&] { TZipJS::ZipDir(Utf8ToString(scratch / "src"), Utf8ToString(link)); });
                    break;
                case Op::zipFiles:
                    failed = Message([&] {
                        TZipJS::ZipFiles(Utf8ToString(scratch / "src/"),
                                         {Utf8ToString(scratch / "src/x.txt")}, Utf8ToString(link));
                    });
                    break;
                case Op::shortcut:
                    EXPECT_TRUE(TOSJS::CreateShortcut(Utf8ToString(scratch.Path()), u"tool",
                                                      u"/bin/true", u""));
                    break;
            }
            EXPECT_EQ(failed, "");
            EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
            const std::string made = scratch / l.end;
            ASSERT_TRUE(fs::is_regular_file(made));
            if (op == Op::shortcut) {
                EXPECT_EQ(ReadBytes(made).rfind("[Desktop Entry]\n", 0), 0u);
            } else {
                EXPECT_EQ(Entries(link), (TEntries{{"x.txt", "x"}}));
            }
        }
}

}  // namespace
}  // namespace qz
