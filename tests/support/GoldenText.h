// Generated texts compared byte for byte with files kept beside the tests. A golden file holds
// the UTF-8 bytes of one text exactly (no added line end). Setting QZ_WRITE_GOLDEN=1 in the
// environment writes the files from the current output instead of comparing, for a deliberate
// change of the generated text; the run then fails so that it is never taken for a passing one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Common/Foundation/Core/Text.h"

namespace qz::test {

inline bool WritingGoldenTexts() {
    const char* value = std::getenv("QZ_WRITE_GOLDEN");
    return value && std::string(value) == "1";
}

// Compares AText with the file AFolder/AName; on a difference, names the first differing byte
// and shows both sides around it.
inline void ExpectGoldenText(const std::string& AFolder, const std::string& AName,
                             const String& AText) {
    const std::string path = AFolder + "/" + AName;
    const std::string actual = StringToUtf8(AText);
    if (WritingGoldenTexts()) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
        ADD_FAILURE() << "wrote " << path << " (QZ_WRITE_GOLDEN=1)";
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden file " << path;
    const std::string expected((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (actual == expected) return;
    const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const std::size_t at = static_cast<std::size_t>(diff.first - expected.begin());
    const std::size_t from = at > 60 ? at - 60 : 0;
    ADD_FAILURE() << AName << ": differs at byte " << at << " (expected " << expected.size()
                  << " bytes, got " << actual.size() << ")\n--- expected:\n"
                  << expected.substr(from, 160) << "\n--- got:\n"
                  << actual.substr(from, 160);
}

}  // namespace qz::test
