// A directory as one copy (a folder sent as one archive, a module's files): its content is every
// entry below it, and its stat data are summed up over them, so that the record of copies
// (LocalCopyIndex.h) judges it as it judges a file. The content hash covers every name, kind and
// file content at any depth; the summary changes with every write, addition, removal or rename
// below the directory, since each moves the change time of what it touched (a file's own, or
// its folder's) to the kernel's now. DocumentFilesFormat.md gives the rule.
//
// Functions of any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qz {

// The stat data of a tree: the directory's device and inode, the number of entries below it,
// the bytes of its regular files, and the latest modification and change times of the
// directory and every entry below it (links not followed, their own times counted).
struct TTreeStat {
    long long device = 0, inode = 0;
    long long entries = 0;
    long long bytes = 0;
    long long mtimeSec = 0, mtimeNsec = 0;
    long long ctimeSec = 0, ctimeNsec = 0;
};
// None when APath is no directory or a part of the tree cannot be read.
std::optional<TTreeStat> LocalTreeStat(const std::string& APath);

// The SHA-256 (64 upper-case hexadecimal digits) of the tree's description: "quorvane tree 1"
// LF, then for every entry below the directory, in the order of their "/"-separated paths
// (bytes compared), "D <path>" LF for a directory, "F <path> <SHA-256 of its bytes> <size>" LF
// for a regular file, "L <path>" LF for anything else (a link is not followed). The bytes of the
// regular files are counted into ABytes. None when APath is no directory or anything below it
// cannot be read.
std::optional<std::string> LocalTreeHash(const std::string& APath, std::int64_t& ABytes);

}  // namespace qz
