#include "Common/Foundation/Runtime/TemporaryFiles.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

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
        if (c.stays) expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<pid_t> asked;
    const int removed = RemoveOrphanedTemporaryFiles(Utf8ToString(folder.Path()), [&](pid_t pid) {
        asked.push_back(pid);
        return pid != 1234 && pid != ::getpid();  // "ours" must stay even when told it is gone
    });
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
    EXPECT_EQ(RemoveOrphanedTemporaryFiles(Utf8ToString(folder.Path())), 1);
    EXPECT_TRUE(Listing(folder.Path()).empty());
}

}  // namespace
}  // namespace qz
