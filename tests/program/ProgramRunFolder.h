// A folder of its own for one process test of the built `quorvane`: the program is put in its
// "bin" folder (a hard link, so its log and log settings stay apart from other tests') with the
// definition files that ship beside it, which the login reads.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qz::test {

// A new folder under the test runs' folder, named `prefix` and six random characters, holding
// "bin/quorvane" and its definition files. Empty when the folder cannot be made.
inline std::filesystem::path MakeProgramRunFolder(const std::string& prefix) {
    namespace fs = std::filesystem;
    fs::create_directories(QZ_PROGRAM_RUNS_DIR);
    std::string pattern = std::string(QZ_PROGRAM_RUNS_DIR) + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path dir = pattern;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(QZ_QUORVANE_PATH, bin / "quorvane", ec);
    if (ec) fs::copy_file(QZ_QUORVANE_PATH, bin / "quorvane");
    for (const auto& entry : fs::directory_iterator(fs::path(QZ_QUORVANE_PATH).parent_path())) {
        const std::string name = entry.path().filename().string();
        const bool definition = (name.rfind("$", 0) == 0 && entry.path().extension() == ".def") ||
                                entry.path().extension() == ".fields";
        if (definition) fs::copy_file(entry.path(), bin / name);
    }
    return dir;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qz::test
