#include "Common/Foundation/Runtime/TemporaryFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "tests/foundation/MadeFilesAt.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::Listing;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;
using namespace std::chrono_literals;

std::string PidDigits(long long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%08llX", pid);
    return text;
}

using Clock = std::chrono::system_clock;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Sets the file's modification time (and access time) to `when`; its status-change time becomes
// the system clock's now.
void Touch(const std::string& path, Clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds.count());
    times[0].tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A fixed "now" for the clean-up, a whole second so file times hold it exactly.
Clock::time_point FixedNow() {
    return Clock::time_point(std::chrono::seconds(1'800'000'000));
}

TEST(TemporaryFiles, NamesBeginWithTheMakersProcessId) {
    const std::string own = PidDigits(::getpid());
    const std::string id = StringToUtf8(NewTemporaryFileId());
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
    EXPECT_EQ(id.substr(0, 8), own);
    EXPECT_NE(NewTemporaryFileId(), NewTemporaryFileId());
    EXPECT_EQ(StringToUtf8(NewTemporaryFileName()).substr(0, 8), own);
    const std::string name = fs::path(StringToUtf8(Environment().TemporaryFile(u""))).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{32}\\.~tmp"))) << name;
    EXPECT_EQ(name.substr(0, 8), own);
}

TEST(TemporaryFiles, OnlyFilesOfProcessesGoneAreRemoved) {
    ScratchFolder folder;
    const std::string tail = "0123456789ABCDEF01234567.~tmp";  // 24 digits and the extension
    const std::string self = PidDigits(::getpid());
    struct Case {
        std::string name;
        bool directory;
        bool stays;
    };
    const Case cases[] = {
        {PidDigits(1234) + tail, false, false},  // its maker is gone
        {"000004d2" + std::string("0123456789abcdef01234567.~tmp"), false, false},  // lower case
        {PidDigits(5678) + tail, false, true},                             // its maker still runs
        {self + tail, false, true},                                        // ours
        {PidDigits(1234) + tail.substr(1), false, true},                   // 31 digits
        {PidDigits(1234) + "0123456789ABCDEF0123456G.~tmp", false, true},  // not hexadecimal
        {PidDigits(1234) + "0123456789ABCDEF01234567.tmp", false, true},   // another extension
        {PidDigits(1234) + "0123456789ABCDEF01234568.~tmp", true, true},   // a folder
        {"notes.txt", false, true},
        {PidDigits(0) + tail, false, true},  // no process at all
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (c.directory)
            fs::create_directory(folder / c.name);
        else
            WriteBytes(folder / c.name, "x");
        // Every one long untouched: only the name and the maker decide here.
        Touch(folder / c.name, FixedNow() - std::chrono::hours(2));
        if (c.stays) expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<pid_t> asked;
    const int removed = RemoveOrphanedTemporaryFiles(
        Utf8ToString(folder.Path()),
        [&](pid_t pid) {
            asked.push_back(pid);
            return pid != 1234 && pid != ::getpid();  // "ours" must stay even when told it is gone
        },
        FixedNow);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(Listing(folder.Path()), expected);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), ::getpid()), 0);
}

TEST(TemporaryFiles, AProcessThatEndedIsGone) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(ProcessAlive(child));
    EXPECT_TRUE(ProcessAlive(::getpid()));
    EXPECT_TRUE(ProcessAlive(1));  // not ours to signal, but there
    ScratchFolder folder;
    const std::string name = PidDigits(child) + "0123456789ABCDEF01234567.~tmp";
    WriteBytes(folder / name, "left by a killed run");
    Touch(folder / name, Clock::now() - std::chrono::hours(2));
    // The same maker's file written a moment ago: its id may be another run's that this
    // process cannot see.
    const std::string fresh = PidDigits(child) + "0123456789ABCDEF01234568.~tmp";
    WriteBytes(folder / fresh, "written just now");
    EXPECT_EQ(RemoveOrphanedTemporaryFiles(Utf8ToString(folder.Path())), 1);
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{fresh});
}

// A process id is no proof on its own: a run in another process namespace, or on another
// machine that shares the temporary folder, has an id this process cannot see, and its files
// look orphaned. Only a file also left untouched for an hour goes.
TEST(TemporaryFiles, OnlyFilesUntouchedForAnHourAreRemoved) {
    ScratchFolder folder;
    using std::chrono::minutes;
    const struct {
        const char* what;
        pid_t maker;
        Clock::duration age;  // how long before "now" the file was last written
        bool stays;
    } rows[] = {
        {"two hours", 1234, std::chrono::hours(2), false},
        {"an hour and a minute", 1234, minutes(61), false},
        {"exactly an hour", 1234, minutes(60), false},
        {"a second short of an hour", 1234, minutes(60) - std::chrono::seconds(1), true},
        {"a minute", 1234, minutes(1), true},
        {"ten minutes ahead of this clock", 1234, -minutes(10), true},
        {"two hours, its maker alive", 5678, std::chrono::hours(2), true},
    };
    std::vector<std::string> expected;
    int index = 0;
    for (const auto& row : rows) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "0123456789ABCDEF0123%04X.~tmp", index++);
        const std::string name = PidDigits(row.maker) + tail;
        WriteBytes(folder / name, row.what);
        Touch(folder / name, FixedNow() - row.age);
        if (row.stays) expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    const int removed = RemoveOrphanedTemporaryFiles(
        Utf8ToString(folder.Path()), [](pid_t pid) { return pid == 5678; }, FixedNow);
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(Listing(folder.Path()), expected);
}

// A replacement under way carries its maker in its tag, as a temporary file does, so that what a
// run killed in the middle of writing leaves beside its target can be told from what a live run
// is writing.
TEST(TemporaryFiles, AReplacementUnderWayNamesItsMaker) {
    ScratchFolder folder;
    TFileReplacement replacement(Utf8ToString(folder / "index.mjs"));
    const std::string name = fs::path(StringToUtf8(replacement.TemporaryName())).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex("\\.[0-9a-f]{16}\\.part"))) << name;
    EXPECT_EQ(Lower(name.substr(1, 8)), Lower(PidDigits(::getpid()))) << name;
    EXPECT_TRUE(TemporaryFileMakerLives(name, [](pid_t) { return false; }));
    // The tag names the maker, in this version's names and in an earlier one's, which held the
    // target's name before the tag.
    for (const std::string& other : {"." + PidDigits(1234) + "0123abcd.part",
                                     ".index.mjs." + PidDigits(1234) + "0123abcd.part"}) {
        std::vector<pid_t> asked;
        EXPECT_FALSE(TemporaryFileMakerLives(other, [&](pid_t pid) {
            asked.push_back(pid);
            return false;
        })) << other;
        EXPECT_EQ(asked, std::vector<pid_t>{1234}) << other;
    }
    for (const std::string& none :
         {".." + PidDigits(1234) + "0123abcd.part", "x." + PidDigits(1234) + "0123abcd.part",
          ".x" + PidDigits(1234) + "0123abcd.part"})
        EXPECT_FALSE(TemporaryFileMakerLives(none, [](pid_t) { return true; })) << none;
}

// A name proves nothing: the server and other users name document copies as they please, and
// the cache and the temporary folder's sub-folders hold such copies. Files named like each thing
// the program makes, of makers that are gone and long untouched, stay through both clean-ups
// when no record of this program names them; only the temporary folder's own
// "<32 hex>.~tmp" entries go by their names.
TEST(TemporaryFiles, CopiesNamedLikeWhatTheProgramMakesStayThroughTheCleanUps) {
    ScratchFolder folder;
    ScratchFolder ledger;
    fs::create_directories(folder / "Apps/Demo.Greeting/lib");
    fs::create_directories(folder / "Docs/Memo_0001/drafts");
    fs::create_directories(folder / "temp/0A1B2C3D0000400080000000000000AA/VER1.0");
    fs::create_directories(folder / "elsewhere");
    // The clean-ups' "now" is three hours ahead of the system clock, so every time these files
    // have lies three hours back.
    const Clock::time_point now = Clock::now() + std::chrono::hours(3);
    const std::string dead = PidDigits(1234);
    const std::string hex32 = "0123456789ABCDEF0123456789ABCDEF";
    const struct {
        std::string path;
        bool directory;
    } rows[] = {
        // A checked-out copy holding an unsaved edit, as the server named it.
        {"Docs/Memo_0001/.draft.FFFFFFFF00000000.part", false},
        {"Docs/Memo_0001/drafts/.memo.txt." + dead + "0123abcd.part", false},
        {"Docs/Memo_0001/memo.txt~" + hex32, false},
        {"Docs/Memo_0001/report~" + hex32 + ".txt", false},
        {"Docs/Memo_0001/memo.txt~" + dead + hex32.substr(8), true},
        {"Docs/Memo_0001/" + dead + hex32.substr(8) + ".~tmp", false},
        {"Apps/Demo.Greeting/.index.mjs~{0A1B2C3D-0000-4000-8000-000000000000}." + dead +
             "0123abcd.part",
         false},
        {"Apps/Demo.Greeting/lib/.util.mjs." + dead + "0123ABCD.part", false},
        {"Apps/.old.mjs.9e3779b97f4a7c15.part", false},  // an earlier version's tag
        {"Apps/.lib." + dead + "00000001.part", true},
        // A stored version's copies in the temporary folder's sub-folders.
        {"temp/0A1B2C3D0000400080000000000000AA/VER1.0/" + dead + hex32.substr(8) + ".~tmp", false},
        {"temp/0A1B2C3D0000400080000000000000AA/VER1.0/.memo.txt." + dead + "00000002.part", false},
        {"temp/.memo.txt." + dead + "00000003.part", false},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        if (row.directory) {
            fs::create_directory(folder / row.path);
            WriteBytes(folder / (row.path + "/content"), "an edit");
            Touch(folder / (row.path + "/content"), now - std::chrono::hours(2));
            expected.push_back(row.path + "/content");
        } else {
            WriteBytes(folder / row.path, "an edit");
            expected.push_back(row.path);
        }
        Touch(folder / row.path, now - std::chrono::hours(2));
    }
    // What the temporary folder's own entries hold: this one is the program's by where it lies.
    const std::string leftover = "temp/" + dead + hex32.substr(8) + ".~tmp";
    WriteBytes(folder / leftover, "left by a killed run");
    Touch(folder / leftover, now - std::chrono::hours(2));
    // A link to a folder beside the one cleaned is not followed.
    const std::string beyond = "elsewhere/.far.txt." + dead + "00000007.part";
    WriteBytes(folder / beyond, "");
    Touch(folder / beyond, now - std::chrono::hours(2));
    expected.push_back(beyond);
    fs::create_directory_symlink(folder / "elsewhere", folder / "Apps/link");
    const TProcessAlive gone = [](pid_t) { return false; };
    const TWallClock clock = [now] { return now; };
    // At start-up and at login, in this order.
    EXPECT_EQ(RemoveOrphanedTemporaryFiles(Utf8ToString(folder / "temp"), gone, clock), 1);
    EXPECT_EQ(RemoveOrphanedMadeFiles(Utf8ToString(ledger.Path()), gone, clock), 0);
    EXPECT_EQ(RemoveOrphanedTemporaryFiles(Utf8ToString(folder.Path()), gone, clock), 0);
    EXPECT_EQ(RemoveOrphanedTemporaryFiles(Utf8ToString(folder / "Docs"), gone, clock), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(folder.Path()))
        if (!e.is_symlink() && e.is_regular_file())
            left.push_back(fs::relative(e.path(), folder.Path()).string());
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

using testing::MadeFilesAt;

// Runs `work` in a child process that ends there without any clean-up of its own, as a run
// killed at that point; answers its id, which no process has any more.
template <class Work>
pid_t RunKilledAfter(Work work) {
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return child;
}

// The replacement a killed run was writing is recorded as its own: it goes once its maker is
// gone and an hour has passed, with its record; a run that ends normally leaves no record.
TEST(TemporaryFiles, AReplacementAKilledRunLeftGoesByItsRecord) {
    ScratchFolder folder;
    ScratchFolder ledger;
    MadeFilesAt records(ledger.Path());
    fs::create_directories(folder / "Apps/Demo.Greeting");
    const String target = Utf8ToString(folder / "Apps/Demo.Greeting/index.mjs");
    {
        TFileReplacement done(target);
        done.Stream().WriteBuffer("whole", 5);
        EXPECT_EQ(Listing(ledger.Path()).size(), 1u) << "recorded while it is written";
        done.Commit();
        EXPECT_TRUE(Listing(ledger.Path()).empty()) << "in place: no longer ours";
    }
    { TFileReplacement dropped(target); }
    EXPECT_TRUE(Listing(ledger.Path()).empty());
    const pid_t maker = RunKilledAfter([&] {
        auto* replacement = new TFileReplacement(target);
        replacement->Stream().WriteBuffer("cut sh", 6);
        replacement->Stream().Flush();
    });
    ASSERT_GT(maker, 0);
    ASSERT_FALSE(ProcessAlive(maker));
    const std::vector<std::string> cut = Listing(folder / "Apps/Demo.Greeting");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1], "index.mjs");
    EXPECT_EQ(Lower(cut[0].substr(1, 8)), Lower(PidDigits(maker))) << cut[0];
    ASSERT_EQ(Listing(ledger.Path()).size(), 1u);
    const String records_ = Utf8ToString(ledger.Path());
    // Left a moment ago: its maker's id may be a live run's that this process cannot see.
    EXPECT_EQ(RemoveOrphanedMadeFiles(records_), 0);
    EXPECT_EQ(Listing(folder / "Apps/Demo.Greeting").size(), 2u);
    EXPECT_EQ(RemoveOrphanedMadeFiles(records_, ProcessAlive, [] { return Clock::now() + 2h; }), 1);
    EXPECT_EQ(Listing(folder / "Apps/Demo.Greeting"), std::vector<std::string>{"index.mjs"});
    EXPECT_EQ(ReadBytes(folder / "Apps/Demo.Greeting/index.mjs"), "whole");
    EXPECT_TRUE(Listing(ledger.Path()).empty());
}

// A folder (a module's files) takes the place of the old entry. Where the file system cannot
// exchange the two, the old entry steps aside first; a run killed between the two renames leaves
// it only there, the target's name empty. The clean-up gives it back to its name, however long
// ago that was, and never deletes it; where the new entry is already in place the old one goes
// after the hour.
TEST(TemporaryFiles, AReplacementCutShortGivesTheOldEntryBack) {
    const struct {
        const char* what;
        bool oldIsFolder;
        bool cutAfterSecond;  // killed once the new entry is in place, before the old one went
    } rows[] = {
        {"an old file, cut between the renames", false, false},
        {"an old folder, cut between the renames", true, false},
        {"an old folder, cut after the second rename", true, true},
        {"an old file, cut after the second rename", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        ScratchFolder ledger;
        MadeFilesAt records(ledger.Path());
        const std::string target = folder / "mod";
        const std::string oldContent = row.oldIsFolder ? target + "/index.mjs" : target;
        if (row.oldIsFolder) fs::create_directory(target);
        WriteBytes(oldContent, "the old entry");
        fs::create_directories(folder / "new.dir");
        WriteBytes(folder / "new.dir/index.mjs", "the new entry");
        const pid_t maker = RunKilledAfter([&] {
            TReplaceCalls calls;
            calls.exchange = [](const char*, const char*) {
                errno = EINVAL;  // a file system without the exchange
                return -1;
            };
            int renames = 0;
            calls.rename = [&](const char* from, const char* to) {
                if (++renames == 2 && !row.cutAfterSecond) ::_exit(0);
                const int done = ::rename(from, to);
                if (renames == 2) ::_exit(0);
                return done;
            };
            ReplaceIfChanged(Utf8ToString(folder / "new.dir"), Utf8ToString(target), calls);
        });
        ASSERT_GT(maker, 0);
        std::string aside;
        for (const std::string& name : Listing(folder.Path()))
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) aside = name;
        ASSERT_FALSE(aside.empty()) << "the old entry stepped aside";
        ASSERT_EQ(fs::exists(target), row.cutAfterSecond);
        const String records_ = Utf8ToString(ledger.Path());
        const auto later = [] { return Clock::now() + 2h; };
        if (!row.cutAfterSecond) {
            // Long after: the only copy is never deleted, by the pass over the folder's names
            // (the temporary folder holds stored versions' copies) nor by the records' pass,
            // which gives it back to its name.
            EXPECT_EQ(
                RemoveOrphanedTemporaryFiles(Utf8ToString(folder.Path()), ProcessAlive, later), 0);
            EXPECT_TRUE(fs::exists(folder / aside));
            EXPECT_EQ(RemoveOrphanedMadeFiles(records_, ProcessAlive, later), 1);
            EXPECT_EQ(ReadBytes(oldContent), "the old entry");
            EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"mod", "new.dir"}));
        } else {
            EXPECT_EQ(RemoveOrphanedMadeFiles(records_), 0) << "a moment ago: it stays";
            EXPECT_TRUE(fs::exists(folder / aside));
            EXPECT_EQ(RemoveOrphanedMadeFiles(records_, ProcessAlive, later), 1);
            EXPECT_EQ(ReadBytes(target + "/index.mjs"), "the new entry");
            EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"mod"});
        }
        EXPECT_TRUE(Listing(ledger.Path()).empty());
    }
}

// A replacement is given its content's time before it is renamed into place: a run killed there
// leaves a file whose modification time lies long back, though it was written a moment ago.
// Its status-change time tells, so a live run elsewhere (another process namespace) keeps it.
TEST(TemporaryFiles, AReplacementGivenItsContentsTimeCountsAsWrittenWhenItsStatusChanged) {
    ScratchFolder folder;
    const std::string name = ".memo.txt." + PidDigits(1234) + "0123abcd.part";
    WriteBytes(folder / name, "a copy about to be renamed into place");
    Touch(folder / name, Clock::now() - std::chrono::hours(24 * 400));
    EXPECT_EQ(
        RemoveOrphanedTemporaryFiles(Utf8ToString(folder.Path()), [](pid_t) { return false; }), 0);
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{name});
}

// Points the runs folder (TemporaryFiles.h) at a folder of the test's own for as long as it lives.
class RunsFolderAt {
  public:
    explicit RunsFolderAt(const std::string& folder) : before_(RunsFolder()) {
        SetRunsFolder(Utf8ToString(folder));
    }
    ~RunsFolderAt() { SetRunsFolder(before_); }
    RunsFolderAt(const RunsFolderAt&) = delete;
    RunsFolderAt& operator=(const RunsFolderAt&) = delete;

  private:
    String before_;
};

// A child that makes what `work` makes, tells the test through a pipe, and waits until the test
// lets it end (or kills it): a live run, whose process id the test can call dead or alive.
class LiveMaker {
  public:
    template <class Work>
    explicit LiveMaker(Work work) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            work();
            const char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
            char got = 0;
            while (::read(release[0], &got, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);  // ended without a clean-up of its own, as a killed run
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LiveMaker() { End(); }
    bool Ready() const { return ready_; }
    // Lets the child end and waits for it.
    void End() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

// Makes a work folder with a file in it and records it as this process's, as a download does;
// neither is ever removed by this process.
void MakeRecordedWorkFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0700);
    WriteBytes(path + "/content", "half the bytes");
    (new TMadeRecord)->Record(path);
}

// A run that ends normally removes its run file, and the runs folder when that is then empty;
// a file of the run still in the temporary folder keeps the run file for a later clean-up, and
// another run's file keeps the folder. Each row runs in a child of its own: a process makes its
// run file once.
TEST(TemporaryFiles, ARunThatEndsNormallyRemovesItsRunFile) {
    struct Row {
        const char* name;
        bool leaveOwnFile;
        bool otherRun;
        std::vector<std::string> folder;  // what stays in the temporary folder ("R": own file)
        std::size_t runFiles;             // run files left in "runs/"
    } rows[] = {
        {"nothing left", false, false, {}, 0},
        {"a file of the run left", true, false, {"R", "runs"}, 1},
        {"another run's file", false, true, {"runs"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder folder;
        if (row.otherRun) {
            ::mkdir((folder / "runs").c_str(), 0700);
            WriteBytes(folder / "runs/0000000100000000000000AA.run", "");
        }
        const pid_t child = ::fork();
        if (child == 0) {
            SetRunsFolder(Utf8ToString(folder / "runs"));
            const std::string name = StringToUtf8(NewTemporaryFileName());
            WriteBytes(folder / name, "scratch");
            if (!row.leaveOwnFile) ::unlink((folder / name).c_str());
            EndRun();
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<std::string> left;
        for (const std::string& entry : Listing(folder.Path()))
            left.push_back(entry.size() == 37 && entry.rfind(".~tmp") == 32 ? "R" : entry);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, row.folder);
        const std::size_t runFiles =
            std::filesystem::exists(folder / "runs") ? Listing(folder / "runs").size() : 0;
        EXPECT_EQ(runFiles, row.runFiles);
    }
}

// A temporary file's id carries its run's tag, the name of the run file that the run holds
// under its lock for its life: while the run lives its files stay, whatever its process id is
// said to be; once it is dead they go after the hour, and its run file with the last of them.
// Without a run file (an earlier version's names) the process id tells, as it did.
TEST(TemporaryFiles, ATemporaryFilesMakerIsAliveWhileItHoldsItsRunFile) {
    ScratchFolder folder;
    RunsFolderAt runs(folder / "runs");
    const auto later = [] { return Clock::now() + 2h; };
    const TProcessAlive gone = [](pid_t) { return false; };
    std::string name;
    LiveMaker maker([&] {
        name = StringToUtf8(NewTemporaryFileName());
        WriteBytes(folder / name, "an upload's archive");
        const int fd = ::open((folder / "name").c_str(), O_WRONLY | O_CREAT, 0600);
        (void)!::write(fd, name.data(), name.size());
        ::close(fd);
    });
    ASSERT_TRUE(maker.Ready());
    name = ReadBytes(folder / "name");
    ::unlink((folder / "name").c_str());
    ASSERT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{32}\\.~tmp"))) << name;
    const std::vector<std::string> held = Listing(folder / "runs");
    ASSERT_EQ(held, std::vector<std::string>{name.substr(0, 24) + ".run"});
    EXPECT_TRUE(TemporaryFileMakerLives(name, gone));
    EXPECT_EQ(RemoveOrphanedTemporaryFiles(Utf8ToString(folder.Path()), gone, later), 0);
    EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{name, "runs"}));
    maker.End();
    EXPECT_FALSE(TemporaryFileMakerLives(name, [](pid_t) { return true; }));
    EXPECT_EQ(RemoveOrphanedTemporaryFiles(Utf8ToString(folder.Path()), gone), 0)
        << "a moment ago: it stays, and its run file with it";
    EXPECT_EQ(Listing(folder / "runs"), held);
    EXPECT_EQ(RemoveOrphanedTemporaryFiles(
                  Utf8ToString(folder.Path()), [](pid_t) { return true; }, later),
              1);
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"runs"});
    EXPECT_TRUE(Listing(folder / "runs").empty());
}

// Whether a run is alive is told by the lock it holds on each of its records for their life,
// which the kernel lets go when it dies: not by its process id, which may be another
// namespace's (a container's) and name a live process here, or none.
TEST(TemporaryFiles, ARecordsMakerIsAliveWhileItHoldsTheRecordsLock) {
    const struct {
        const char* what;
        bool makerLives;
        bool idSaysAlive;  // what the look-up by process id says
        bool stays;
    } rows[] = {
        {"a live maker whose id names no process here", true, false, true},
        {"a live maker whose id names a live process", true, true, true},
        {"a dead maker whose id names a live process here", false, true, false},
        {"a dead maker whose id names no process", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        ScratchFolder ledger;
        MadeFilesAt records(ledger.Path());
        const std::string work = folder / "~work";
        LiveMaker maker([&] { MakeRecordedWorkFolder(work); });
        ASSERT_TRUE(maker.Ready());
        if (!row.makerLives) maker.End();
        const bool said = row.idSaysAlive;
        const int removed = RemoveOrphanedMadeFiles(
            Utf8ToString(ledger.Path()), [said](pid_t) { return said; },
            [] { return Clock::now() + 2h; });
        EXPECT_EQ(removed, row.stays ? 0 : 1);
        EXPECT_EQ(fs::exists(work), row.stays);
        EXPECT_EQ(Listing(ledger.Path()).size(), row.stays ? 1u : 0u);
    }
    // This process's own records stay, whatever its id is said to be.
    ScratchFolder folder;
    ScratchFolder ledger;
    MadeFilesAt records(ledger.Path());
    ::mkdir((folder / "~mine").c_str(), 0700);
    TMadeRecord mine;
    ASSERT_TRUE(mine.Record(folder / "~mine"));
    EXPECT_EQ(RemoveOrphanedMadeFiles(
                  Utf8ToString(ledger.Path()), [](pid_t) { return false; },
                  [] { return Clock::now() + 2h; }),
              0);
    EXPECT_TRUE(fs::exists(folder / "~mine"));
    mine.Forget();
    EXPECT_TRUE(Listing(ledger.Path()).empty());
}

// A record of an earlier version was held under no lock: its maker's process id alone tells, as
// it did then.
TEST(TemporaryFiles, AnEarlierVersionsRecordGoesByItsMakersId) {
    for (const bool alive : {true, false}) {
        SCOPED_TRACE(alive ? "its maker's id names a live process" : "its maker's id names none");
        ScratchFolder folder;
        ScratchFolder ledger;
        const std::string work = folder / "~work";
        ::mkdir(work.c_str(), 0700);
        struct stat st {};
        ASSERT_EQ(::lstat(work.c_str(), &st), 0);
        const std::string line = "1234 " + std::to_string(st.st_dev) + " " +
                                 std::to_string(st.st_ino) + " " + std::to_string(work.size()) +
                                 " 0\n";
        WriteBytes(ledger / (PidDigits(1234) + "0123456789ABCDEF.made"),
                   "quorvane made 1\n" + line + work);
        EXPECT_EQ(
            RemoveOrphanedMadeFiles(
                Utf8ToString(ledger.Path()), [alive](pid_t pid) { return pid == 1234 && alive; },
                [] { return Clock::now() + 2h; }),
            alive ? 0 : 1);
        EXPECT_EQ(fs::exists(work), alive);
    }
}

// Runs `work` as process 1 of a process namespace of its own (as `unshare -pf` does: a
// container's entry point), in a child of a child, and answers what `work` gives as its exit
// code, or -1 with the reason in `why` when no namespace can be made here.
template <class Work>
int RunAsNamespaceInit(Work work, std::string& why) {
    int report[2];
    if (::pipe(report) != 0) return -1;
    const pid_t outer = ::fork();
    if (outer == 0) {
        ::close(report[0]);
        int error = 0;
        if (::unshare(CLONE_NEWPID) != 0) error = errno;
        const pid_t inner = error == 0 ? ::fork() : -1;
        if (inner == 0) ::_exit(work());
        if (inner < 0 && error == 0) error = errno;
        if (::write(report[1], &error, sizeof error) != sizeof error) ::_exit(255);
        int status = 0;
        if (inner > 0) ::waitpid(inner, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 254);
    }
    ::close(report[1]);
    int error = 0;
    const bool told = outer > 0 && ::read(report[0], &error, sizeof error) == sizeof error;
    ::close(report[0]);
    int status = 0;
    if (outer > 0) ::waitpid(outer, &status, 0);
    if (!told || error != 0) {
        why = std::string("no process namespace can be made here: ") +
              std::strerror(told ? error : EIO);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run that is process 1 of its own process namespace (a container's entry point), killed in
// the middle of a download and of a replacement, leaves what it made with records that name
// process 1, which is alive on the host and is every later container run itself. What it left
// goes all the same, an hour later, whether the clean-up runs on the host or in a later run
// that is process 1 of a namespace of its own; while it lives nothing of it goes.
TEST(TemporaryFiles, ARunKilledAsProcessOneOfItsNamespaceLeavesNothingForGood) {
    for (const bool cleanedInNamespace : {false, true}) {
        SCOPED_TRACE(cleanedInNamespace ? "cleaned by a later run as process 1 of its namespace"
                                        : "cleaned by a run on the host");
        ScratchFolder folder;  // the temporary folder
        ScratchFolder ledger;
        MadeFilesAt records(ledger.Path());
        RunsFolderAt runs(folder / "runs");
        const std::string work = folder / "~work";
        const std::string target = folder / "memo.txt";
        WriteBytes(target, "the stored content");
        int report[2], ready[2];
        ASSERT_EQ(::pipe(report), 0);
        ASSERT_EQ(::pipe(ready), 0);
        // The run: it makes its entries, says so, and waits to be killed. The child between
        // tells whether the namespace was made, and the run's id as the host sees it.
        const pid_t outer = ::fork();
        if (outer == 0) {
            ::close(report[0]);
            ::close(ready[0]);
            int told[2] = {0, 0};
            if (::unshare(CLONE_NEWPID) != 0) told[0] = errno;
            const pid_t inner = told[0] == 0 ? ::fork() : -1;
            if (inner == 0) {
                MakeRecordedWorkFolder(work);
                auto* replacement = new TFileReplacement(Utf8ToString(target));
                replacement->Stream().WriteBuffer("cut sh", 6);
                replacement->Stream().Flush();
                WriteBytes(folder / StringToUtf8(NewTemporaryFileName()), "an upload's archive");
                const char byte = 'r';
                (void)!::write(ready[1], &byte, 1);
                for (;;) ::pause();  // until killed
            }
            if (inner < 0 && told[0] == 0) told[0] = errno;
            told[1] = inner;
            (void)!::write(report[1], told, sizeof told);
            if (inner > 0) ::waitpid(inner, nullptr, 0);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(ready[1]);
        int told[2] = {EIO, 0};
        const bool heard =
            ::read(report[0], told, sizeof told) == static_cast<ssize_t>(sizeof told);
        ::close(report[0]);
        if (!heard || told[0] != 0) {
            ::close(ready[0]);
            ::waitpid(outer, nullptr, 0);
            GTEST_SKIP() << "no process namespace can be made here: " << std::strerror(told[0]);
        }
        const pid_t inner = told[1];
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        const std::vector<TMadeEntry> made = MadeEntries(Utf8ToString(ledger.Path()));
        ASSERT_EQ(made.size(), 2u);
        for (const TMadeEntry& entry : made) EXPECT_EQ(entry.maker, 1) << "process 1 made it";

        const String ledgerText = Utf8ToString(ledger.Path());
        ASSERT_EQ(Listing(folder / "runs").size(), 1u) << "the run holds its run file";
        const String temporaryText = Utf8ToString(folder.Path());
        // At start-up and at login, in this order.
        const auto cleanUp = [temporaryText, ledgerText] {
            const auto later = [] { return Clock::now() + 2h; };
            return RemoveOrphanedTemporaryFiles(temporaryText, ProcessAlive, later) +
                   RemoveOrphanedMadeFiles(ledgerText, ProcessAlive, later);
        };
        const auto clean = [&]() -> int {
            if (!cleanedInNamespace) return cleanUp();
            std::string why;
            const int removed = RunAsNamespaceInit(cleanUp, why);
            if (removed < 0) ADD_FAILURE() << why;
            return removed;
        };
        const std::vector<std::string> before = Listing(folder.Path());
        ASSERT_EQ(before.size(),
                  5u);  // the copy, its replacement, the work folder, runs, an upload
        EXPECT_EQ(clean(), 0) << "its maker lives";
        EXPECT_EQ(Listing(folder.Path()), before);
        ASSERT_EQ(::kill(inner, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(outer, &status, 0), outer);
        EXPECT_EQ(clean(), 3);
        EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"memo.txt", "runs"}));
        EXPECT_EQ(ReadBytes(target), "the stored content");
        EXPECT_TRUE(Listing(ledger.Path()).empty());
        EXPECT_TRUE(Listing(folder / "runs").empty()) << "its run file went with its files";
    }
}

// Where neither rename flags nor hard links are there, a new file takes its name by renaming
// over an empty placeholder made exclusively at it (FileUtils.md). A run killed between the two
// leaves the placeholder, recorded: it goes with its record while it is still empty, and stays,
// as someone's file, once something was written into it.
TEST(TemporaryFiles, APlaceholderAKilledRunLeftGoesOnlyWhileEmpty) {
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "written into since" : "still empty");
        ScratchFolder folder;
        ScratchFolder ledger;
        MadeFilesAt records(ledger.Path());
        const std::string target = folder / "report.txt";
        const pid_t maker = RunKilledAfter([&] {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            struct stat st {};
            ::fstat(fd, &st);
            ::close(fd);
            (new TMadeRecord)->Record(target, st, std::string(), TMadeRecordKind::rkPlaceholder);
        });
        ASSERT_GT(maker, 0);
        ASSERT_EQ(Listing(ledger.Path()).size(), 1u);
        if (written) WriteBytes(target, "an edit");
        const auto later = [] { return Clock::now() + 2h; };
        EXPECT_EQ(RemoveOrphanedMadeFiles(Utf8ToString(ledger.Path())), 0) << "a moment ago";
        EXPECT_EQ(RemoveOrphanedMadeFiles(Utf8ToString(ledger.Path()), ProcessAlive, later),
                  written ? 0 : 1);
        EXPECT_EQ(fs::exists(target), written);
        if (written) {
            EXPECT_EQ(ReadBytes(target), "an edit");
        }
        EXPECT_TRUE(Listing(ledger.Path()).empty());
    }
}

}  // namespace
}  // namespace qz
