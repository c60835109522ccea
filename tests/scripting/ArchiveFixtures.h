// What the tests of rewrites and archives share: bytes that deflate does not shrink, a plain
// archive made and read back, and the message a piece of work raised.
#pragma once

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Foundation/Archive/ZipFile.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz::testing {

// An archive's entries: names and their content.
using TEntries = std::vector<std::pair<std::string, std::string>>;

// Bytes that deflate does not shrink (and btrfs would not either).
inline std::string Noise(std::size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A plain archive of the named entries.
inline void MakeArchive(const std::string& path, const TEntries& entries) {
    TZipFile zip;
    zip.Open(Utf8ToString(path), TZipMode::zmWrite);
    for (const auto& entry : entries)
        zip.Add(std::string_view(entry.second), Utf8ToString(entry.first));
    zip.Close();
}

// The archive's entries and their content, read back; empty when it is no archive.
inline TEntries Entries(const std::string& path) {
    TEntries out;
    try {
        TZipFile zip;
        zip.Open(Utf8ToString(path), TZipMode::zmRead);
        for (int i = 0; i < zip.FileCount(); ++i)
            out.emplace_back(StringToUtf8(zip.FileName(i)), zip.ReadBytes(i));
    } catch (const Exception&) {
        out.clear();
    }
    return out;
}

// What the work raised; empty when it returned.
inline std::string Message(const std::function<void()>& work) {
    try {
        work();
    } catch (const Exception& e) {
        return StringToUtf8(e.Message());
    }
    return std::string();
}

}  // namespace qz::testing
