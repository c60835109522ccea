// How the program is linked, for a quick start: its own pure virtual handler, which ends the
// process as the C++ run-time's handler does and lets the linker bind every pure virtual slot of
// the program's tables (no relocation left for the dynamic loader to look up by name), and libnode
// as the first library the loader searches (after a sanitizer's run time, in those builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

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

// The libraries `readelf -dW` lists as needed, in the order the loader searches them.
std::vector<std::string> NeededLibraries(const std::string& dynamic) {
    std::vector<std::string> names;
    for (std::size_t at = dynamic.find("(NEEDED)"); at != std::string::npos;
         at = dynamic.find("(NEEDED)", at + 1)) {
        const std::size_t end = std::min(dynamic.find('\n', at), dynamic.size());
        const std::size_t open = dynamic.find('[', at);
        const std::size_t close = dynamic.find(']', at);
        if (open < end && close < end && open < close)
            names.push_back(dynamic.substr(open + 1, close - open - 1));
    }
    return names;
}

// The first needed library that is not a sanitizer's run time: a sanitizer build puts its run
// time first by design, so that it is loaded before anything it intercepts.
std::string FirstLibraryAfterSanitizers(const std::vector<std::string>& needed) {
    static const char* const kRunTimes[] = {"libasan.", "libubsan.", "libtsan.", "liblsan.",
                                            "libclang_rt."};
    for (const std::string& name : needed) {
        bool runTime = false;
        for (const char* prefix : kRunTimes) runTime = runTime || name.rfind(prefix, 0) == 0;
        if (!runTime) return name;
    }
    return {};
}

TEST(ProgramLinkTest, TheFirstLibraryIsReadAfterTheSanitizersRunTimes) {
    struct TCase {
        const char* dynamic;
        const char* first;
    };
    const TCase cases[] = {
        {" 0x0000000000000001 (NEEDED)             Shared library: [libnode.so.108]\n"
         " 0x0000000000000001 (NEEDED)             Shared library: [libssl.so.3]\n",
         "libnode.so.108"},
        {" 0x0000000000000001 (NEEDED)             Shared library: [libasan.so.8]\n"
         " 0x0000000000000001 (NEEDED)             Shared library: [libubsan.so.1]\n"
         " 0x0000000000000001 (NEEDED)             Shared library: [libnode.so.108]\n",
         "libnode.so.108"},
        {" 0x0000000000000001 (NEEDED)             Shared library: [libtsan.so.2]\n"
         " 0x0000000000000001 (NEEDED)             Shared library: [libnode.so.108]\n",
         "libnode.so.108"},
        {" 0x0000000000000001 (NEEDED)             Shared library: [libasan.so.8]\n"
         " 0x0000000000000001 (NEEDED)             Shared library: [libssl.so.3]\n"
         " 0x0000000000000001 (NEEDED)             Shared library: [libnode.so.108]\n",
         "libssl.so.3"},
        {" 0x000000000000000e (SONAME)             Library soname: [libx.so]\n", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FirstLibraryAfterSanitizers(NeededLibraries(c.dynamic)), c.first) << c.dynamic;
}

TEST(ProgramLinkTest, LibnodeIsTheFirstLibrarySearched) {
    const std::vector<std::string> needed = NeededLibraries(ReadElf("-dW"));
    if (needed.empty()) GTEST_SKIP() << "readelf cannot list the program's libraries";
    EXPECT_EQ(FirstLibraryAfterSanitizers(needed).rfind("libnode.so", 0), 0u)
        << FirstLibraryAfterSanitizers(needed);
}

}  // namespace
}  // namespace qz
