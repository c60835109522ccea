// What a script's Zip instance still holds when its run ends (entries added, close never called)
// is closed before the run reports, by the built `quorvane` against the built test server: a close
// that a full disk refuses fails the run (exit code 3, the error file naming the archive, the old
// archive whole); one that fits writes the entries in and the run succeeds.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/program/GreetingRuns.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using test::kBom;

class HeldArchivesProcessTest : public test::TGreetingRunTest {
  protected:
    HeldArchivesProcessTest() : TGreetingRunTest("held-archives") {}

    void SetUp() override {
        TGreetingRunTest::SetUp();
        if (HasFatalFailure()) return;
        small_ = dir_ / "small";
        fs::create_directories(small_);
        // A file system of 256 KiB the run fills itself.
        if (::mount("tmpfs", small_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a small file system here: ") + std::strerror(errno);
    }
    void TearDown() override {
        server_.reset();
        if (mounted_) ::umount2(small_.c_str(), MNT_DETACH);
        TGreetingRunTest::TearDown();
    }

    fs::path small_;
    bool mounted_ = false;
    std::string why_;
};

TEST_F(HeldArchivesProcessTest, WhatAnInstanceStillHoldsIsClosedBeforeTheRunReports) {
    if (!mounted_) GTEST_SKIP() << why_;
    // The run makes an archive, adds an entry of 64 KiB (that deflate does not shrink) without
    // closing, then (with -fill) fills the disk with files of 4 KiB until it refuses one.
    const std::string source =
        "export class Greeting extends App {\n"
        "  constructor(args) { super(); this.args = args; }\n"
        "  run() {\n"
        "    const dir = this.args.dir;\n"
        "    __file.write(dir + '/src/old.txt', 'old');\n"
        "    Zip.zipDir(dir + '/src', dir + '/a.zip');\n"
        "    const z = new Zip(dir + '/a.zip');\n"
        "    const bytes = new Uint8Array(65536);\n"
        "    let x = 1;\n"
        "    for (let i = 0; i < bytes.length; ++i)\n"
        "      bytes[i] = (x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 24;\n"
        "    z.add('added.bin', bytes);\n"
        "    if (this.args.fill === 'yes') {\n"
        "      try { for (let i = 0; ; ++i) __file.write(dir + '/fill' + i, new "
        "Uint8Array(4096).fill(1)); } catch (e) {}\n"
        "    }\n"
        "    return 'ran';\n"
        "  }\n"
        "}\n";
    const std::string host = Serve(source);
    ASSERT_FALSE(host.empty()) << server_->Output();
    const fs::path result = dir_ / "out" / "r.txt", error = dir_ / "out" / "r.error";
    const std::string archive = (small_ / "a.zip").string();
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "a full disk" : "room");
        for (const auto& entry : fs::directory_iterator(small_)) fs::remove_all(entry.path());
        fs::remove(result);
        fs::remove(error);
        std::string output;
        const std::optional<int> code =
            RunGreeting(host, {"-dir", small_.string(), "-fill", full ? "yes" : "no"}, output);
        ASSERT_TRUE(code.has_value()) << output;
        const std::string listing =
            "unzip -Z1 '" + archive + "' > '" + (dir_ / "names").string() + "' 2>/dev/null";
        const int unzip = std::system(listing.c_str());
        if (full) {
            EXPECT_EQ(*code, 3) << output;
            EXPECT_FALSE(fs::exists(result));
            EXPECT_EQ(test::ReadFile(error),
                      kBom + std::string("Zip: the archive \"") + archive +
                          "\" that was still open was closed and failed: Cannot write file \"" +
                          archive + "\". " + std::strerror(ENOSPC));
            EXPECT_EQ(unzip, 0) << "the old archive, whole";
            EXPECT_EQ(test::ReadFile(dir_ / "names"), "old.txt\n");
        } else {
            EXPECT_EQ(*code, 0) << output;
            EXPECT_EQ(test::ReadFile(result), kBom + std::string("ran"));
            EXPECT_EQ(unzip, 0);
            EXPECT_EQ(test::ReadFile(dir_ / "names"), "old.txt\nadded.bin\n");
        }
    }
}

}  // namespace
}  // namespace qz
