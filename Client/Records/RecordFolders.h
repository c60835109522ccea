// Folder names made from what records and classes display or are called. Every caption, label or
// server name that becomes a folder goes through here, and through the Foundation path guard
// (PathGuard.h); nothing here tests a name by other means. DataRecordFormat.md gives the mapping.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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
// lies in); a caption too long for a folder name thus still names one. The same holds for the
// whole: a caption whose folders (a caption holding "/") would take more than APathRoom bytes is
// cut the same way, on a character's boundary at the end of its text, "_" and the identifier
// kept (RecordFolderPathRoom gives the room a folder has).
String RecordFolderName(StringView ACaption, StringView AID,
                        std::size_t ANameLimit = kDefaultNameLimit,
                        std::size_t APathRoom = static_cast<std::size_t>(-1));
// Room kept inside a record's folder for what lies there: the document's own folders and names
// (a name at the 255-byte limit in a few folders) and a download's work folder beside a copy
// ("~", 32 hexadecimal digits, "/content.dir/", ...).
inline constexpr std::size_t kRoomInsideRecordFolder = 1024;
// The bytes a record's folder name (RecordFolderName, without its final "/") may take below
// AParent (ending with "/") so that the whole path, its final "/" and kRoomInsideRecordFolder
// stay within the system's path limit (LongestPath, FileNames.h, which counts the NUL):
// 4096 - 1 - 1024 = 3071 bytes for the parent, the name and its "/" on Linux. 0 when the parent
// leaves no room.
std::size_t RecordFolderPathRoom(const std::string& AParent);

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

// Where the program last gave a record its folder, noted outside the cache: a record read anew
// finds an earlier caption's folder by the note, without a walk of its list's folder. The
// documents layer installs the notes (beside the records of copies); without them nothing is
// noted and every question answers none. AParent is the list's folder, AID the identifier's
// folder, AFolder the record's folder, each as CacheDir answers them (ending with "/").
// A folder found by its name alone (EarlierRecordFolders) may be a copy the user made by hand;
// `proven` says whether it is the record's own folder moved (AFolder the one found, ARecordFolder
// where the record's folder is now): only then does it follow. Without it nothing found by a
// name is followed.
struct TRecordFolderNotes {
    std::function<std::optional<String>(const String& AParent, const String& AID)> read;
    std::function<void(const String& AParent, const String& AID, const String& AFolder)> write;
    std::function<bool(const String& AFolder, const String& ARecordFolder)> proven;
    // Whether the program made the folder at the path (without its final "/"), and forgetting
    // that once it removed it: only such a folder goes once empty. Without `made` none goes.
    std::function<bool(const std::string& AFolder)> made;
    std::function<void(const std::string& AFolder)> removed;
};
void SetRecordFolderNotes(TRecordFolderNotes ANotes);
// Whether the folder AFolder, found by its name, is the record's own folder moved (`proven` of
// the notes installed); false without them. Never raises.
bool RecordFolderProven(const String& AFolder, const String& ARecordFolder);
// The folder last noted for the record; none without a note. Never raises.
std::optional<String> NotedRecordFolder(const String& AParent, const String& AID);
// Notes AFolder as the record's folder (written only when the note names another). Never raises.
void NoteRecordFolder(const String& AParent, const String& AID, const String& AFolder);

// Whether a folder's name is a record's folder's: an identifier of 32 hexadecimal digits, alone
// or after "_" (RecordFolderName).
bool LooksLikeRecordFolder(const std::string& AName);
// A record's folder moved away from AFrom, or removed (a caption holding "/" names folders above
// it, inside AParent, the list's folder): each folder above AFrom up to AParent that the program
// made (`made` of the notes installed) and that is empty now goes, the deepest first. One that
// holds anything, or that the program did not make (a user's folder the caption named), stays,
// and so does every folder above it. Never raises.
void RemoveEmptyCaptionFolders(const String& AParent, const String& AFrom);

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
