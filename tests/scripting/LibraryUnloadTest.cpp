// Native libraries that scripts load are unloaded when the script context ends, also those
// whose script objects are still alive.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/scripting/ScriptSessionFixture.h"

namespace qz {
namespace {

bool IsLoaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

TEST(LibraryUnload, TheContextsEndUnloadsEveryLibrary) {
    ASSERT_FALSE(IsLoaded(QZ_SCRIPT_TEST_LIBRARY));
    test::TScriptSession host;
    host.Open();
    EXPECT_EQ(
        host.Await(
            u"globalThis.kept = new Library('" QZ_SCRIPT_TEST_LIBRARY u"'); return "
                                                                      u"kept.getMethod('qz_add_int'"
                                                                      u", '', 'int', 'int', "
                                                                      u"'int')(2, 3);"),
        u"5");
    EXPECT_TRUE(IsLoaded(QZ_SCRIPT_TEST_LIBRARY));
    host.Session().JSContextDestroy();
    EXPECT_FALSE(IsLoaded(QZ_SCRIPT_TEST_LIBRARY));
}

}  // namespace
}  // namespace qz
