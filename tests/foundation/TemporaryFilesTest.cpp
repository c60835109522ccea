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
#include "Common/Foundation/Runtime/Environment.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::Listing;
using testing::ScratchFolder;
using testing::WriteBytes;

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

// The files of replacements that were never renamed into place (a download of a module cut short
// by a signal: ".index.mjs~<id>.<tag>.part", often empty) go at start-up by the temporary
// folder's rule, in sub-folders too: a maker that is gone, and an hour untouched.
TEST(TemporaryFiles, ReplacementsLeftByRunsThatAreGoneAreRemovedInEverySubFolder) {
    ScratchFolder folder;
    fs::create_directories(folder / "Apps/Demo.Greeting/lib");
    fs::create_directories(folder / "elsewhere");
    // The clean-up's "now" is three hours ahead of the system clock, so the status-change times the
    // files get as they are written lie three hours back; their modification times decide.
    const Clock::time_point now = Clock::now() + std::chrono::hours(3);
    const std::string id = "~{0A1B2C3D-0000-4000-8000-000000000000}";
    const struct {
        std::string path;
        pid_t maker;  // 0: none in the name
        Clock::duration age;
        bool stays;
    } rows[] = {
        {"Apps/Demo.Greeting/.index.mjs" + id + "." + PidDigits(1234) + "0123abcd.part", 1234,
         std::chrono::hours(2), false},
        {"Apps/Demo.Greeting/lib/.util.mjs." + PidDigits(1234) + "0123ABCD.part", 1234,
         std::chrono::minutes(61), false},
        {"Apps/.report.txt." + PidDigits(1234) + "00000000.part", 1234, std::chrono::hours(2),
         false},
        {"Apps/Demo.Greeting/.main.mjs." + PidDigits(1234) + "00000001.part", 1234,
         std::chrono::minutes(59), true},
        {"Apps/Demo.Greeting/.index.mjs." + PidDigits(5678) + "00000002.part", 5678,
         std::chrono::hours(2), true},  // its maker still runs
        {"Apps/.index.mjs." + PidDigits(::getpid()) + "00000003.part", ::getpid(),
         std::chrono::hours(2), true},  // this run's
        {"Apps/Demo.Greeting/index.mjs." + PidDigits(1234) + "00000004.part", 0,
         std::chrono::hours(2), true},  // no leading dot
        {"Apps/Demo.Greeting/.index.mjs." + PidDigits(1234) + "0000005.part", 0,
         std::chrono::hours(2), true},  // 15 digits
        {"Apps/Demo.Greeting/." + PidDigits(1234) + "00000006.part", 0, std::chrono::hours(2),
         true},  // no target's name
        {"Apps/Demo.Greeting/.index.mjs." + PidDigits(1234) + "0000000g.part", 0,
         std::chrono::hours(2), true},  // not hexadecimal
        {"Apps/Demo.Greeting/index.mjs", 0, std::chrono::hours(2), true},
        // An earlier version's tag, which did not carry its maker: no process has that id.
        {"Apps/.old.mjs.9e3779b97f4a7c15.part", 0, std::chrono::hours(2), false},
        {"Apps/.young.mjs.9e3779b97f4a7c16.part", 0, std::chrono::minutes(10), true},
        {"Apps/Demo.Greeting/lib/" + PidDigits(1234) + "0123456789ABCDEF01234567.~tmp", 1234,
         std::chrono::hours(2), false},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        WriteBytes(folder / row.path, "");
        Touch(folder / row.path, now - row.age);
        if (row.stays) expected.push_back(row.path);
    }
    // A link to a folder beside the one cleaned is not followed.
    const std::string beyond = ".far.txt." + PidDigits(1234) + "00000007.part";
    WriteBytes(folder / ("elsewhere/" + beyond), "");
    Touch(folder / ("elsewhere/" + beyond), now - std::chrono::hours(2));
    fs::create_directory_symlink(folder / "elsewhere", folder / "Apps/link");
    const int removed = RemoveOrphanedTemporaryFiles(
        Utf8ToString(folder / "Apps"), [](pid_t pid) { return pid == 5678; },
        [now] { return now; });
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(folder.Path()))
        if (!e.is_symlink() && e.is_regular_file())
            left.push_back(fs::relative(e.path(), folder.Path()).string());
    std::sort(left.begin(), left.end());
    expected.push_back("elsewhere/" + beyond);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(removed, 5);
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
