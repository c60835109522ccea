// Shared pieces of the script library's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Scripting/ExportTable.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz::test {

// Every context of an engine that carries the product object runs the module-resolver bootstrap,
// which makes the applications folder its working folder: tests that make engines themselves
// (not through the session's JSEngineCreate) make the folder first.
inline void MakeAppsFolder() {
    std::error_code ignored;
    std::filesystem::create_directories(StringToUtf8(Environment().GetAppsRootDir()), ignored);
}

// A fixture with an engine of its own that exports the library's classes, and one context over
// no session, for tests that evaluate small scripts.
class LibraryEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        ExportClasses(*engine);
        MakeAppsFolder();
        context = engine->NewContext(false, {});
    }
    void TearDown() override {
        context.reset();
        engine.reset();
    }

    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
};

}  // namespace qz::test
