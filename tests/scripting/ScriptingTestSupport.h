// Shared pieces of the script library's tests.
#pragma once

#include <filesystem>

#include "Common/Foundation/Runtime/Environment.h"

namespace qz::test {

// Every context of an engine that carries the product object runs the module-resolver bootstrap,
// which makes the applications folder its working folder: tests that make engines themselves
// (not through the session's JSEngineCreate) make the folder first.
inline void MakeAppsFolder() {
    std::error_code ignored;
    std::filesystem::create_directories(StringToUtf8(Environment().GetAppsRootDir()), ignored);
}

}  // namespace qz::test
