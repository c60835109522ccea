// Byte values of scripts are at most 2^31 - 1 bytes, on every road of __file and Zip: reads of
// larger (sparse) files are refused before anything is allocated, writes of larger values before
// the file is touched, and inflate and deflate as soon as their output would pass the limit.
// Sizes beyond the real limit come from sparse files; the other roads run against a lowered
// limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Scripting/ExportTable.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/scripting/ScriptingTestSupport.h"
#include "tests/support/BoundedRun.h"

namespace qz {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// A file of `size` bytes that takes no room on disk.
void MakeSparse(const std::string& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0) << path;
    ::close(fd);
}

class ByteValueRoads : public test::LibraryEngineTest {
  protected:
    void TearDown() override {
        SetByteValueLimit(kMaxByteValueSize);
        LibraryEngineTest::TearDown();
    }
    // "ok:" and the script's value, or "error:" and the message of what it threw.
    std::string Run(const std::string& code) {
        const String wrapped = u"(() => { try { return 'ok:' + String((() => " +
                               Utf8ToString(code) +
                               u")()); } catch (e) { return 'error:' + e.message; } })()";
        return StringToUtf8(context->Eval(u"/x/bytes.js", wrapped).text);
    }
    // The code with every "%P" replaced by the quoted path.
    static std::string With(std::string code, const std::string& path) {
        for (std::size_t at; (at = code.find("%P")) != std::string::npos;)
            code.replace(at, 2, "'" + path + "'");
        return code;
    }

    ScratchFolder folder;
};

TEST_F(ByteValueRoads, ReadsOfFilesLargerThanAByteValueAreRefusedUnread) {
    const std::string big = folder / "big.bin";  // 4 GiB + 4 KiB
    const std::string two = folder / "two.bin";  // 2 GiB
    MakeSparse(big, (std::int64_t{1} << 32) + 4096);
    MakeSparse(two, std::int64_t{1} << 31);
    const std::string bigError =
        "error:A byte value of 4294971392 bytes exceeds the limit of 2147483647 bytes";
    const std::string twoError =
        "error:A byte value of 2147483648 bytes exceeds the limit of 2147483647 bytes";
    const struct {
        const char* code;
        const std::string* path;
        std::string result;
    } rows[] = {
        {"__file.read(%P).length", &big, bigError},
        {"__file.readText(%P).length", &big, bigError},
        {"new __file(undefined, %P).read().length", &big, bigError},
        {"new __file(undefined, %P).readText().length", &big, bigError},
        {"__file.read(%P).length", &two, twoError},
        // A part within the limit is read.
        {"new __file(undefined, %P).read(0, 16).length", &big, "ok:16"},
        {"new __file(undefined, %P).read(4294967296).length", &big, "ok:4096"},
    };
    for (const auto& row : rows) {
        const std::string code = With(row.code, *row.path);
        EXPECT_EQ(Run(code), row.result) << code;
    }
}

TEST_F(ByteValueRoads, WritesOfMoreThanAByteValueLeaveTheFileAsItWas) {
    const std::string keep = folder / "keep.bin";
    SetByteValueLimit(16);
    const std::string error = "error:A byte value of 17 bytes exceeds the limit of 16 bytes";
    const char* refused[] = {
        "__file.write(%P, new Uint8Array(17))",
        "__file.write(%P, new ArrayBuffer(17))",
        "__file.write(%P, new Uint8Array(40).subarray(1, 18))",
        "__file.write(%P, 'x'.repeat(17))",
        "__file.write(%P, Array(17).fill(1))",
        "__file.write(%P, new Uint8Array(17), { flags: 'w', overwrite: true })",
        "new __file(new Uint8Array(17), %P)",
        "new __file('y'.repeat(17), %P, { flags: 'a' })",
        "(() => { const f = new __file(undefined, %P, { flags: 'r+' });"
        "  try { f.write(new Uint8Array(17)); } finally { f.close(); } })()",
        "(() => { const f = new __file(undefined, %P, { flags: 'r+' });"
        "  try { f.write('z'.repeat(17)); } finally { f.close(); } })()",
    };
    for (const char* row : refused) {
        const std::string code = With(row, keep);
        WriteBytes(keep, "as it was");
        EXPECT_EQ(Run(code), error) << code;
        EXPECT_EQ(ReadBytes(keep), "as it was") << code;
    }
    // At the limit the bytes are written.
    EXPECT_EQ(Run(With("__file.write(%P, new Uint8Array(16).fill(65))", keep)), "ok:undefined");
    EXPECT_EQ(ReadBytes(keep), std::string(16, 'A'));
}

// The engine's longest string is 2^29 - 24 UTF-16 units: a text one unit longer cannot reach a
// script, and each road says so instead of answering an empty text (which a script that reads,
// edits and writes back would write over the file). One bounded case: a sparse file of one
// unit more than the longest text, read as text and as a line.
TEST_F(ByteValueRoads, ATextLongerThanTheLongestStringIsRefusedNotEmptied) {
    const std::int64_t longest = (std::int64_t{1} << 29) - 24;
    const std::string file = folder / "long.txt";
    MakeSparse(file, longest + 1);
    const std::string error =
        "error:A text of 536870889 characters is longer than the longest "
        "text a script can hold (536870888 characters)";
    const char* rows[] = {
        "__file.readText(%P).length",
        "new __file(undefined, %P).readLine().length",
    };
    for (const char* row : rows) {
        const std::string code = With(row, file);
        const std::string result = Run(code);
        // The member's error may name the kind before the text.
        EXPECT_NE(result.find(error.substr(6)), std::string::npos) << code << ": " << result;
        EXPECT_EQ(result.rfind("error:", 0), 0u) << code << ": " << result;
    }
    // The asynchronous road rejects its promise with the same refusal.
    const String wait = u"__file.readTextAsync('" + Utf8ToString(file) +
                        u"').then(t => 'ok:' + t.length, e => 'error:' + e.message)";
    const std::string settled =
        StringToUtf8(EvaluateAndWait<String>(context.get(), u"/x/bytes.js", wait));
    EXPECT_NE(settled.find(error.substr(6)), std::string::npos) << settled;
}

// The peak resident memory (bytes) of a run of the script runner over `script`, read from the
// child's own accounting when it has ended; -1 when it could not be run or failed, with its
// output in `output`.
std::int64_t RunnerPeakBytes(const std::string& script, std::string& output) {
    const std::string log = script + ".out";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string runner = QZ_SCRIPT_RUNNER;
    char* argv[] = {runner.data(), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    output = ReadBytes(log);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// A byte value crosses between script and native code with one copy beyond the script's own
// buffer: a script that writes and then reads back 512 MiB peaks under 2 GiB, all of its run
// included (written through a string, a cell, a variant array and one Variant per byte, the
// value took six times its size; read, three times). The run is a process of its own, so that
// its peak is its own.
TEST_F(ByteValueRoads, WritingAndReadingBackALargeValueCostsOneCopy) {
    if (test::kAddressSanitizer || test::kThreadSanitizer)
        GTEST_SKIP() << "the sanitizers' allocators keep freed memory in quarantine";
    const std::string data = folder / "large.bin";
    const std::string script = folder / "large.test.js";
    WriteBytes(script, With("const v = new Uint8Array(512 * 1024 * 1024).fill(1);\n"
                            "v[0] = 7; v[v.length - 1] = 9;\n"
                            "__file.write(%P, v);\n"
                            "const back = __file.read(%P);\n"
                            "eq(back.length, 536870912, 'length');\n"
                            "eq(back[0], 7, 'first');\n"
                            "eq(back[1], 1, 'second');\n"
                            "eq(back[back.length - 1], 9, 'last');\n",
                            data));
    std::string output;
    const std::int64_t peak = RunnerPeakBytes(script, output);
    ASSERT_GT(peak, 0) << output;
    EXPECT_LT(peak, std::int64_t{2} << 30) << "peak " << peak;
}

TEST_F(ByteValueRoads, ALoweredLimitHoldsForReadsAtItsByte) {
    const std::string sixteen = folder / "16.bin";
    const std::string seventeen = folder / "17.bin";
    WriteBytes(sixteen, std::string(16, 'a'));
    WriteBytes(seventeen, std::string(17, 'a'));
    SetByteValueLimit(16);
    const std::string error = "error:A byte value of 17 bytes exceeds the limit of 16 bytes";
    const struct {
        const char* code;
        const std::string* path;
        std::string result;
    } rows[] = {
        {"__file.read(%P).length", &sixteen, "ok:16"},
        {"__file.read(%P).length", &seventeen, error},
        {"__file.readText(%P).length", &seventeen, error},
        {"new __file(undefined, %P).read(0, 16).length", &seventeen, "ok:16"},
        {"new __file(undefined, %P).read(1).length", &seventeen, "ok:16"},
    };
    for (const auto& row : rows) {
        const std::string code = With(row.code, *row.path);
        EXPECT_EQ(Run(code), row.result) << code;
    }
}

TEST_F(ByteValueRoads, InflateAndDeflateStopAtTheLimit) {
    // Made under the full limit: 500 zeros deflated, and 16 bytes that deflate cannot shrink.
    ASSERT_EQ(
        Run("(globalThis.zip = new Zip('/nowhere.zip'),"
            " globalThis.packed = zip.deflate(new Uint8Array(500)),"
            " globalThis.noise = Uint8Array.from({ length: 16 }, (_, i) => (i * 97 + 13) & 255),"
            " packed.length < 16)"),
        "ok:true");
    SetByteValueLimit(16);
    EXPECT_EQ(Run("zip.inflate(packed).length"),
              "error:A byte value of at least 500 bytes exceeds the limit of 16 bytes");
    EXPECT_EQ(Run("zip.inflate(zip.deflate(new Uint8Array(16))).length"), "ok:16");
    const std::string deflated = Run("zip.deflate(noise).length");
    EXPECT_EQ(deflated.substr(0, 31), "error:A byte value of at least ") << deflated;
    EXPECT_NE(deflated.find(" bytes exceeds the limit of 16 bytes"), std::string::npos) << deflated;
}

}  // namespace
}  // namespace qz
