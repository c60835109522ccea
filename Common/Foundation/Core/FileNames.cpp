#include "Common/Foundation/Core/FileNames.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qz {

namespace {

// pathconf's ANAME of the nearest folder at or above `folder` that exists; AFallback where the
// system cannot tell.
std::size_t AskNearestFolder(const std::string& folder, int AName, std::size_t AFallback) {
    std::string at = folder.empty() ? std::string(".") : folder;
    for (;;) {
        errno = 0;
        const long longest = ::pathconf(at.c_str(), AName);
        if (longest > 0) return static_cast<std::size_t>(longest);
        // A folder not made yet: its file system is the nearest existing folder's above it.
        if (errno != ENOENT && errno != ENOTDIR) break;
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        const std::size_t slash = at.rfind('/');
        if (slash == std::string::npos || at == "/") break;
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    return AFallback;
}

}  // namespace

std::size_t LongestFileName(const std::string& folder) {
    return AskNearestFolder(folder, _PC_NAME_MAX, static_cast<std::size_t>(NAME_MAX));
}

std::size_t LongestPath(const std::string& folder) {
    return AskNearestFolder(folder, _PC_PATH_MAX, static_cast<std::size_t>(PATH_MAX));
}

std::string CutUtf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return text.substr(0, at);
}

}  // namespace qz
