// How the program is linked, for a quick start: its own pure virtual handler, which ends the
// process as the C++ run-time's handler does and lets the linker bind every pure virtual slot of
// the program's tables (no relocation left for the dynamic loader to look up by name), and libnode
// as the first library the loader searches.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tests/support/ChildProcess.h"

namespace qz {
// Types with linkage: for a type of an unnamed namespace the compiler knows every override and
// calls TDerived's directly.
namespace pure_virtual_test {

struct TBase;
// Out of the compiler's sight: the call through it cannot be resolved while compiling.
TBase* volatile gUnderConstruction = nullptr;

void CallThroughUnderConstruction();

struct TBase {
    TBase() {
        gUnderConstruction = this;
        CallThroughUnderConstruction();
    }
    virtual ~TBase() = default;
    virtual int Value() const = 0;
};

struct TDerived : TBase {
    int Value() const override { return 1; }
};

[[gnu::noinline]] void CallThroughUnderConstruction() {
    // While TBase's constructor runs, the object's table is TBase's, whose slot is empty.
    std::printf("%d\n", gUnderConstruction->Value());
}

}  // namespace pure_virtual_test

namespace {

TEST(ProgramLinkTest, PureVirtualCallEndsTheProcessWithTheRunTimesMessage) {
    EXPECT_EXIT({ pure_virtual_test::TDerived derived; }, ::testing::KilledBySignal(SIGABRT),
                "^pure virtual method called\nterminate called without an active exception\n");
}

// What readelf prints with `switches` for the built program; empty where it cannot run.
std::string ReadElf(const std::string& switches) {
    try {
        test::TChildProcess readelf({"readelf", switches, QZ_QUORVANE_PATH});
        return readelf.Wait(std::chrono::seconds(60)) == 0 ? readelf.Output() : std::string();
    } catch (const std::runtime_error&) {
        return {};
    }
}

TEST(ProgramLinkTest, PureVirtualSlotsAreBoundAtLinkTime) {
    const std::string relocations = ReadElf("-rW");
    if (relocations.find("Relocation section") == std::string::npos)
        GTEST_SKIP() << "readelf cannot list the program's relocations here";
    // Still looked up at start: the run-time functions the program calls.
    EXPECT_NE(relocations.find("__cxa_throw"), std::string::npos);
    EXPECT_EQ(relocations.find("__cxa_pure_virtual"), std::string::npos);
}

TEST(ProgramLinkTest, LibnodeIsTheFirstLibrarySearched) {
    const std::string dynamic = ReadElf("-dW");
    const std::size_t first = dynamic.find("(NEEDED)");
    if (first == std::string::npos) GTEST_SKIP() << "readelf cannot list the program's libraries";
    const std::size_t end = dynamic.find('\n', first);
    EXPECT_NE(dynamic.substr(first, end - first).find("[libnode.so"), std::string::npos)
        << dynamic.substr(first, end - first);
}

}  // namespace
}  // namespace qz
