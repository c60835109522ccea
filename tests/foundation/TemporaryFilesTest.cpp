#include "Common/Foundation/Runtime/TemporaryFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>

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
    EXPECT_TRUE(std::regex_match(name, std::regex("\\.index\\.mjs\\.[0-9a-f]{16}\\.part"))) << name;
    EXPECT_EQ(Lower(name.substr(11, 8)), Lower(PidDigits(::getpid()))) << name;
    EXPECT_TRUE(TemporaryFileMakerLives(name, [](pid_t) { return false; }));
    std::vector<pid_t> asked;
    const std::string other = ".index.mjs." + PidDigits(1234) + "0123abcd.part";
    EXPECT_FALSE(TemporaryFileMakerLives(other, [&](pid_t pid) {
        asked.push_back(pid);
        return false;
    }));
    EXPECT_EQ(asked, std::vector<pid_t>{1234});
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
    EXPECT_EQ(Lower(cut[0].substr(11, 8)), Lower(PidDigits(maker))) << cut[0];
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
            if (name.rfind(".mod.", 0) == 0) aside = name;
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

}  // namespace
}  // namespace qz
