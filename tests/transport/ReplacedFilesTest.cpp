// Operations that write a downloaded attachment over a local file (storage backups and
// FileRetrieve) against the loopback protocol test server: whatever fails (the server refuses,
// or the local write stops part-way), the previous file stays byte for byte and no partial or
// temporary file is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/transport/LoggedInSession.h"
#include "tests/transport/SessionFakes.h"

namespace qz {
namespace {

using test::TLoggedInSession;
using test::TTestAnswer;

// Kept in memory by the frame reader (below its 256 KiB switch), so only the local write meets
// the file-size limit of the failing rows.
constexpr std::size_t kDownloadSize = 200 * 1024;
constexpr rlim_t kFileSizeLimit = 64 * 1024;
const char kPrevious[] = "the previous backup, which must survive";

struct Operation {
    const char* name;
    const char16_t* path;  // the request the server answers
    std::function<void(TClientSession&, const String& target)> run;
};

std::vector<Operation> Operations() {
    return {
        {"StorageBackupDataStorage", u"/storage/backup/db",
         [](TClientSession& s, const String& t) { s.StorageBackupDataStorage(u"S-1", t); }},
        {"StorageBackupFileStorage", u"/storage/backup/file",
         [](TClientSession& s, const String& t) { s.StorageBackupFileStorage(u"S-1", t); }},
        {"FileRetrieve", u"/document/file",
         [](TClientSession& s, const String& t) {
             String ext;
             TDocumentFileFlags flags;
             s.FileRetrieve(nullptr, Ref<IDataClass>(Make<test::TFakeDataClass>(u"Contract", u"")),
                            nullptr, u"AR-1", t, true, ext, true, flags,
                            TFileDurability::fdDurable);
         }},
        {"FileRetrieve of scratch bytes", u"/document/file",
         [](TClientSession& s, const String& t) {
             String ext;
             TDocumentFileFlags flags;
             s.FileRetrieve(nullptr, Ref<IDataClass>(Make<test::TFakeDataClass>(u"Contract", u"")),
                            nullptr, u"AR-1", t, true, ext, true, flags,
                            TFileDurability::fdScratch);
         }},
    };
}

TTestAnswer Download() {
    TTestAnswer a = TTestAnswer::Success();
    a.attachments = {std::string(kDownloadSize, 'n')};
    return a;
}

std::string Sha256(const std::string& bytes) {
    return GetHashBytes(bytes);
}

// The names in the folder, sorted.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The folder of the previous file. A death-test child runs the test again from its start with
// the parent's environment, so the parent names its folder there and the child takes it over.
const char kFolderVariable[] = "QZ_TEST_REPLACED_FILES_DIR";

class ReplacedFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* inherited = std::getenv(kFolderVariable)) {
            folder_ = inherited;  // the child: the parent made it and removes it
            return;
        }
        owned_ = std::make_unique<testing::ScratchFolder>();
        folder_ = owned_->Path();
        ::setenv(kFolderVariable, folder_.c_str(), 1);
    }
    void TearDown() override {
        if (owned_) ::unsetenv(kFolderVariable);
    }

    std::string Target() const { return folder_ + "/previous.bak"; }
    void WritePrevious() const { testing::WriteBytes(Target(), kPrevious); }
    // The previous file is as it was and stands alone in its folder.
    void ExpectPreviousKept() const {
        EXPECT_EQ(Sha256(testing::ReadBytes(Target())), Sha256(kPrevious));
        EXPECT_EQ(Entries(folder_), std::vector<std::string>{"previous.bak"});
    }

    std::string folder_;
    std::unique_ptr<testing::ScratchFolder> owned_;
};

TEST_F(ReplacedFiles, AnErrorAnswerKeepsThePreviousFile) {
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        WritePrevious();
        TLoggedInSession s;
        s.Answer(op.path, TTestAnswer::Error(u"EServerError", 3, u"No space"));
        EXPECT_EQ(test::RaisedMessage([&] { op.run(*s.session, Utf8ToString(Target())); }),
                  u"No space");
        ExpectPreviousKept();
    }
}

// Runs the operation under a file-size limit below the download's size, the limit signal
// ignored so that the write fails with an error instead of ending the process; exits 0 when the
// write failed as a stream error. Runs in the death-test child only.
[[noreturn]] void RunWithFileSizeLimit(const Operation& op, const std::string& target) {
    ::signal(SIGXFSZ, SIG_IGN);
    TLoggedInSession s;
    s.Answer(op.path, Download());
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        op.run(*s.session, Utf8ToString(target));
        std::fputs("the write did not fail\n", stderr);
        std::_Exit(2);
    } catch (const EStreamError& e) {
        std::fprintf(stderr, "write failed: %s\n", StringToUtf8(e.Message()).c_str());
    }
    std::_Exit(0);
}

// In a child process whose file-size limit lies below the download's size (the limit signal
// ignored, so the write fails with an error instead of ending the process).
TEST_F(ReplacedFiles, ALocalWriteFailingPartWayKeepsThePreviousFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        WritePrevious();
        EXPECT_EXIT(RunWithFileSizeLimit(op, Target()), ::testing::ExitedWithCode(0),
                    "write failed");
        ExpectPreviousKept();
    }
}

// The same operations succeed in full: the new content replaces the previous file whole.
TEST_F(ReplacedFiles, ACompleteDownloadReplacesThePreviousFile) {
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        WritePrevious();
        TLoggedInSession s;
        s.Answer(op.path, Download());
        op.run(*s.session, Utf8ToString(Target()));
        EXPECT_EQ(Sha256(testing::ReadBytes(Target())), Sha256(std::string(kDownloadSize, 'n')));
        EXPECT_EQ(Entries(folder_), std::vector<std::string>{"previous.bak"});
    }
}

}  // namespace
}  // namespace qz
