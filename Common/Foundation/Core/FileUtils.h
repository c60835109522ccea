// Path and file routines: recursive removal of folders, file sizes, combining paths, file URLs,
// and appending or writing text files with a bounded retry while another writer holds them.
// Paths are Linux paths: "/" is the delimiter; a "\" in a path that is joined on is read as
// one, since scripts and stored settings may spell relative paths the Windows way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// One entry found in a folder.
struct TSearchRec {
    String Name;
    bool Directory = false;
    bool SymLink = false;   // the link itself: links are removed, never followed
    bool ReadOnly = false;  // the owner may not write it
    std::int64_t Size = 0;
};

// Asked for every file before it is deleted, with the folder (ending in "/") and the entry;
// answers true when the file may go.
using TForceRemDirectoriesCallback =
    std::function<bool(const String& folder, const TSearchRec& entry)>;

// Removes the folder with everything below it; true when all of it went. A file the callback
// refuses, or one that cannot be deleted, stops further deletions (files already visited stay
// gone) and gives false. Symbolic links are removed, not followed. An empty path fails the
// assertion "Dir path is empty in ForceRemDirectories".
bool ForceRemDirectories(const String& dir, const TForceRemDirectoriesCallback& callback = {});
// The same for the folder's content; the folder itself stays. An empty path fails the
// assertion "Dir path is empty in ForceClearDirectories".
bool ForceClearDirectories(const String& dir, const TForceRemDirectoriesCallback& callback = {});

// The size of the file in bytes (64-bit, so files beyond 4 GiB are right), -1 when the file
// cannot be examined.
std::int64_t GetFileSize(const String& path);

class TPathHelper {
  public:
    TPathHelper() = delete;

    // Joins two paths: an empty side gives the other; a rooted second path ("/..." or "\...")
    // is taken alone; otherwise the second path, every "\" in it turned into "/", is put after
    // the first with one "/" between them (none when the first already ends in "/" or ":").
    // Raises EArgumentException "Invalid characters in path" when either holds a NUL.
    static String SmartCombine(const String& path1, const String& path2);
};

// A "file:" URL as a local path: the URL's path with each "%" and two hexadecimal digits
// decoded (as UTF-8); authority, query and fragment dropped. "file:///home/a%20b" gives
// "/home/a b". Texts that do not begin with "file:", "http:", "https:", "ftp:" or "ftps:"
// (ignoring case), URLs of the other schemes and URLs that do not parse come back unchanged.
String SmartUrlToFilePath(const String& text);

// How long the text-file routines keep trying to open a file another writer holds.
struct TFileRetry {
    std::chrono::milliseconds interval{10};
    std::chrono::milliseconds limit{5000};
};

class TFileHelper {
  public:
    TFileHelper() = delete;

    // Appends the text's UTF-8 bytes (no byte-order mark), creating the file when missing.
    // The file is held with an exclusive lock while it is written, so cooperating writers do not
    // interleave. When it cannot be opened or locked and retry is set, tries again every
    // interval until the limit has passed, then raises the last failure (EFOpenError or
    // EFCreateError); without retry the first failure is raised. EWriteError when the bytes
    // cannot all be written.
    static void AppendAllTextEx(const String& fileName, StringView text, bool retry,
                                const TFileRetry& policy = TFileRetry());
    // Creates the file or truncates it, then writes the text's UTF-8 bytes (no byte-order
    // mark); retries as AppendAllTextEx.
    static void WriteAllTextEx(const String& fileName, StringView text, bool retry,
                               const TFileRetry& policy = TFileRetry());
};

}  // namespace qz
