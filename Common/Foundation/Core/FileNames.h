// How long a file name may be: the file system's limit, and text cut to it on a character's
// boundary. Names the program makes from captions, labels and file names that the user or the
// server chose go through here before they meet the file system.
#pragma once

#include <cstddef>
#include <string>

namespace qz {

// The longest file name the file system takes in `folder` (pathconf's _PC_NAME_MAX), asked of the
// nearest folder above it that exists; NAME_MAX where the system cannot tell.
std::size_t LongestFileName(const std::string& folder);

// The longest path the system takes in `folder` (pathconf's _PC_PATH_MAX, which counts the
// terminating NUL), asked as LongestFileName asks; PATH_MAX where the system cannot tell.
std::size_t LongestPath(const std::string& folder);

// The first `limit` bytes of the UTF-8 text or fewer, never cutting a character's sequence apart.
std::string CutUtf8(const std::string& text, std::size_t limit);

}  // namespace qz
