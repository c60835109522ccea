// Folder names made from what records and classes display or are called. Every caption, label or
// server name that becomes a folder goes through here, and through the Foundation path guard
// (PathGuard.h); nothing here tests a name by other means. DataRecordFormat.md gives the mapping.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// The name limit of most Linux file systems (NAME_MAX), where the folder is not known.
inline constexpr std::size_t kDefaultNameLimit = 255;

// A display text (caption, label) as a relative folder path: made safe for the file system
// (AdjustForFileSystem), then cut at "/": empty segments are dropped and "." and ".." become "_"
// (as does a NUL inside a segment). Every segment left is one safe path segment. When nothing is
// left, AFallback (which must itself be one safe segment) stands for the text.
// A segment longer than ANameLimit bytes of UTF-8 (the file system's name limit) is cut on a
// character's boundary.
String FolderOfDisplayText(StringView AText, StringView AFallback,
                           std::size_t ANameLimit = kDefaultNameLimit);

// A record's folder: the caption's folder, "_" and the identifier, so that equal captions give
// different folders; the identifier alone when the caption maps to nothing. The caption's part of
// its last folder is cut on a character's boundary so that the whole name, "_" and the identifier
// kept, takes at most ANameLimit bytes of UTF-8 (LongestFileName, FileUtils.h, of the folder it
// lies in); a caption too long for a folder name thus still names one.
String RecordFolderName(StringView ACaption, StringView AID,
                        std::size_t ANameLimit = kDefaultNameLimit);

// A record's folder follows its caption, as a class's folder follows its label: what lay in the
// folder an earlier caption named moves to the folder of the caption now (DataRecordFormat.md,
// "The record's folder"). The mover does it; the documents layer installs one that moves the
// records of the copies with them and never puts anything over what lies at the new place; without
// one, the folder is renamed only where nothing lies at ATo. Both folders end with "/". Answers
// what the move set aside at the new folder rather than put anything over it or take it for a
// copy: each entry's path there and the path it was kept under (none without a mover). Raises
// EFCreateError when the folder cannot be moved.
using TKeptAside = std::vector<std::pair<String, String>>;
using TRecordFolderMover = std::function<TKeptAside(const String& AFrom, const String& ATo)>;
void SetRecordFolderMover(TRecordFolderMover AMover);
TKeptAside MoveRecordFolder(const String& AFrom, const String& ATo);
// The folders below AParent (at any depth, as captions with "/" make them; record folders are not
// entered) that belong to the record whose identifier's folder is AID: named AID, or ending with
// "_" and AID. AFolder, the record's folder now, is left out. Each ends with "/". Never raises.
std::vector<String> EarlierRecordFolders(const String& AParent, const String& AID,
                                         const String& AFolder);

// The record folders below one parent folder, found in one walk and looked up by identifier, so
// that a list's records whose folders are not there do not each walk the whole parent
// (EarlierRecordFolders walks it every time). Made once per list and parent; a folder made below
// the parent after the walk is not in it, and a lookup whose folders are all gone walks again.
class TRecordFolderIndex {
  public:
    // Walks AParent (ending with "/" or not) as EarlierRecordFolders does.
    explicit TRecordFolderIndex(const String& AParent);
    const String& Parent() const { return fParent; }
    // EarlierRecordFolders(Parent(), AID, AFolder), answered from the walk.
    std::vector<String> EarlierFolders(const String& AID, const String& AFolder);

  private:
    String fParent;
    // The record folders by the identifier that ends their names (32 hexadecimal digits).
    std::unordered_map<std::string, std::vector<std::string>> fByID;
};

// A server name that is a folder by itself is taken only as it is: it must be one safe segment.
// Raises EClientError (AClassName, AMethod) "Name '%s' cannot be used as a folder name"
// otherwise; it is never mapped, so two names never share a folder.
String FolderOfName(StringView AName, StringView AClassName, StringView AMethod);

// APath (absolute, or relative to ARoot) after the root test: it must lie under ARoot, reached
// without a symbolic link. Raises EClientError (AClassName, AMethod) "Folder '%s' lies outside of
// the cache folder %s" otherwise, before anything is created or deleted.
String FolderUnderRoot(StringView ARoot, StringView APath, StringView AClassName,
                       StringView AMethod);

// The cache root of the environment, ending with "/".
String CacheRootFolder();
// The folder of a class's records below the cache root: its label made safe (its identifier when
// the label maps to nothing), ending with "/"; checked against the root.
String ClassCacheFolder(StringView ALabel, StringView AID, StringView AClassName,
                        StringView AMethod);

}  // namespace qz
