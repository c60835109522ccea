// Copies and moves on a file system that has neither renameat2's flags nor hard links (sshfs and
// other FUSE mounts), acted out by a library preloaded into a process of its own
// (tests/support/NoLinksShim.cpp): they work, and they never replace a file already there.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Stream.h"
#include "tests/foundation/MadeFilesAt.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/SmallFileSystem.h"

namespace qz {
namespace {

using testing::Listing;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// Set in the process that runs under the shim, to the error its renames with flags give.
constexpr const char kShimVariable[] = "QZ_NO_LINKS_CHILD";

const char* ShimError() {
    return std::getenv(kShimVariable);
}

// Runs this test program again, only the tests `filter` names, with the shim preloaded and its
// renames with flags failing with `flagError`; answers the exit status, the output in `output`.
int RunUnderShim(const std::string& filter, const char* flagError, std::string& output) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const std::string filterArgument = "--gtest_filter=" + filter;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::setenv("LD_PRELOAD", QZ_NO_LINKS_SHIM, 1);
        ::setenv(kShimVariable, flagError, 1);
        // The sanitizer's runtime need not come first: the shim is preloaded before it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::execl("/proc/self/exe", "test_foundation", filterArgument.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(block, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(NoLinks, CopiesAndMovesWorkWhereRenameFlagsAndLinksAreRefused) {
    if (ShimError()) GTEST_SKIP() << "already under the shim";
    for (const char* error : {"EINVAL", "EPERM"}) {
        SCOPED_TRACE(std::string("renames with flags fail with ") + error);
        std::string output;
        const int status = RunUnderShim("NoLinksUnderTheShim.*", error, output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        // The table ran, whole, under the shim: not skipped, not filtered away.
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
    }
}

// Run by the test above, in a process of its own with the shim preloaded.
TEST(NoLinksUnderTheShim, CopiesAndMovesNeverReplaceAFileThere) {
    const char* shim = ShimError();
    if (!shim) GTEST_SKIP() << "runs with the shim preloaded (NoLinks.*)";
    const int flagError = std::strcmp(shim, "EPERM") == 0 ? EPERM : EINVAL;
    {
        // The shim acts: neither call is there.
        ScratchFolder folder;
        WriteBytes(folder / "a", "a");
        ASSERT_EQ(::renameat2(AT_FDCWD, (folder / "a").c_str(), AT_FDCWD, (folder / "b").c_str(),
                              RENAME_NOREPLACE),
                  -1);
        ASSERT_EQ(errno, flagError);
        ASSERT_EQ(::link((folder / "a").c_str(), (folder / "b").c_str()), -1);
        ASSERT_EQ(errno, EPERM);
    }
    enum class Op { copy, copyReplacing, commitNew, moveWithin, moveAcross };
    const struct {
        const char* what;
        Op op;
    } ops[] = {
        {"a copy", Op::copy},
        {"a copy that replaces", Op::copyReplacing},
        {"a new file of a replacement", Op::commitNew},
        {"a move within the file system", Op::moveWithin},
        {"a move into it from another file system", Op::moveAcross},
    };
    for (const auto& op : ops) {
        for (const bool taken : {false, true}) {
            SCOPED_TRACE(std::string(op.what) + (taken ? ", the name taken" : ", the name free"));
            ScratchFolder ledger;
            testing::MadeFilesAt records(ledger.Path());
            testing::SmallFileSystem small;
            ScratchFolder local;
            if (op.op == Op::moveAcross && !small.Mounted()) {
                // Without a second file system the row cannot be acted out; the others still
                // show the rule.
                std::printf("row left out: %s\n", small.Why().c_str());
                continue;
            }
            const bool across = op.op == Op::moveAcross;
            const std::string folder = across ? small.Path() : local.Path();
            const std::string source =
                across ? small.Outside() / "source.bin" : local / "source.bin";
            const std::string target = folder + "/target.bin";
            WriteBytes(source, "mine");
            if (taken) WriteBytes(target, "theirs");
            std::string failed;
            try {
                switch (op.op) {
                    case Op::copy:
                    case Op::copyReplacing: {
                        TFileCopyOptions options;
                        options.replace = op.op == Op::copyReplacing;
                        CopyWholeFile(Utf8ToString(source), Utf8ToString(target), options);
                        break;
                    }
                    case Op::commitNew: {
                        TFileReplacement replacement(Utf8ToString(target));
                        replacement.Stream().WriteBuffer("mine", 4);
                        replacement.CommitNew();
                        break;
                    }
                    case Op::moveWithin:
                    case Op::moveAcross:
                        MoveWholeFile(Utf8ToString(source), Utf8ToString(target));
                        break;
                }
            } catch (const Exception& e) {
                failed = StringToUtf8(e.Message());
            }
            const bool replaces = op.op == Op::copyReplacing;
            const bool done = !taken || replaces;
            if (done) {
                EXPECT_EQ(failed, "");
                EXPECT_EQ(ReadBytes(target), "mine");
            } else {
                EXPECT_NE(failed.find(std::strerror(EEXIST)), std::string::npos) << failed;
                EXPECT_EQ(ReadBytes(target), "theirs") << "a file there is never replaced";
            }
            const bool moved = (op.op == Op::moveWithin || across) && done;
            EXPECT_EQ(::access(source.c_str(), F_OK) == 0, !moved);
            if (!moved) {
                EXPECT_EQ(ReadBytes(source), "mine");
            }
            // Nothing else is left in the target's folder (no temporary, no placeholder), and
            // nothing recorded.
            std::vector<std::string> left{"target.bin"};
            if (!across && !moved) left.insert(left.begin(), "source.bin");
            EXPECT_EQ(Listing(folder), left);
            EXPECT_TRUE(Listing(ledger.Path()).empty());
        }
    }
}

}  // namespace
}  // namespace qz
