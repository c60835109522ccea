/*
 * Turns captions, labels and identifiers into folder paths, and helps a record's folder on disk
 * follow its caption. Names are cleaned and cut to byte limits, but the identifier at the end is
 * kept whole, because the directory walks recognise a record's folder by that ending. Moving,
 * noting and proving folders go through hooks in two mutex-guarded globals, which are copied under
 * the lock and called outside it. Errors from the note hooks are swallowed, while those from the
 * mover reach the caller. The index does one walk up front and repeats it only when its stored
 * paths no longer serve.
 */
#include "Client/Records/RecordFolders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/FileNames.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

namespace {

// A segment cut to ALimit bytes of UTF-8 on a character's boundary (blanks left at its end by the
// cut go too); empty when nothing of it fits.
String FitSegment(const String& ASegment, std::size_t ALimit) {
    // Limits count UTF-8 bytes while String holds UTF-16, so the length is measured after
    // conversion: "ä" is one unit but two bytes. With a limit of 5, "abcd efg" is cut to "abcd "
    // and then loses its blank.
    const std::string bytes = StringToUtf8(ASegment);
    if (bytes.size() <= ALimit) return ASegment;
    std::string cut = CutUtf8(bytes, ALimit);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return Utf8ToString(cut);
}

}  // namespace

String FolderOfDisplayText(StringView AText, StringView AFallback, std::size_t ANameLimit) {
    const String adjusted = AdjustForFileSystem(AText);
    String out;
    // An adjusted text "A//../B" splits into "A", "", ".." and "B" and comes out as "A/_/B".
    for (String segment : SplitString(adjusted, u'/')) {
        if (segment.empty()) continue;
        if (segment == u"." || segment == u"..") segment = u"_";
        for (char16_t& c : segment)
            if (c == u'\0') c = u'_';
        // The cut comes before the safety test because it can create a bad name: ". x" cut to 2
        // bytes ends as ".".
        segment = FitSegment(segment, ANameLimit);
        if (segment.empty() || !IsSafePathSegment(segment)) continue;
        if (!out.empty()) out += u'/';
        out += segment;
    }
    if (out.empty()) return String(AFallback);
    return out;
}

std::size_t RecordFolderPathRoom(const std::string& AParent) {
    const std::size_t limit = LongestPath(AParent);
    // The NUL, the folder's final "/" and the room inside it.
    const std::size_t used = AParent.size() + 1 + 1 + kRoomInsideRecordFolder;
    // The values are unsigned, so a plain subtraction would wrap to a huge room. With a limit of
    // 4096 and a parent of 100 bytes, 1126 are used and 2970 remain.
    return limit > used ? limit - used : 0;
}

String RecordFolderName(StringView ACaption, StringView AID, std::size_t ANameLimit,
                        std::size_t APathRoom) {
    // The empty fallback serves as a signal that nothing of the caption was left. The path is
    // shortened before the last folder, so the name limit is applied to the folder that really
    // ends up last.
    String caption = FolderOfDisplayText(ACaption, StringView(), ANameLimit);
    if (caption.empty()) return String(AID);
    const std::size_t tail = StringToUtf8(AID).size() + 1;
    // Folders past the path's room: the caption's text gives way from its end, as a name's
    // does, and "_" and the identifier stay.
    if (std::string bytes = StringToUtf8(caption); bytes.size() + tail > APathRoom) {
        // At equality no byte would be left for the caption, and below it the subtraction would
        // wrap.
        if (APathRoom <= tail) return String(AID);
        // With a 32-digit identifier the tail is 33. A room of 39 leaves 6 bytes of "Plans/House",
        // which is "Plans/"; dropping the slash gives "Plans", so the identifier joins that folder
        // and does not start one of its own.
        bytes = CutUtf8(bytes, APathRoom - tail);
        while (!bytes.empty() && (bytes.back() == '/' || bytes.back() == ' ')) bytes.pop_back();
        if (bytes.empty()) return String(AID);
        caption = Utf8ToString(bytes);
    }
    // The caption's last folder takes "_" and the identifier: its own part gives way to them.
    const std::size_t slash = caption.rfind(u'/');
    const String above = slash == String::npos ? String() : caption.substr(0, slash + 1);
    // The first test keeps the subtraction from wrapping. At a limit of 255 and a tail of 33, the
    // caption keeps up to 222 bytes.
    const String last =
        tail >= ANameLimit ? String() : FitSegment(caption.substr(above.size()), ANameLimit - tail);
    if (last.empty() || !IsSafePathSegment(last)) return above + String(AID);
    return above + last + u"_" + String(AID);
}

namespace {

std::mutex gMoverLock;
TRecordFolderMover gMover;  // guarded by gMoverLock

// Paths are compared and split without their final slash; a lone "/" is kept.
std::string WithoutSlash(const String& AFolder) {
    std::string path = StringToUtf8(AFolder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsHexDigit(char AChar) {
    return (AChar >= '0' && AChar <= '9') || (AChar >= 'A' && AChar <= 'F') ||
           (AChar >= 'a' && AChar <= 'f');
}

// A record's folder by its name: an identifier of 32 hexadecimal digits, alone or after "_".
void FindRecordFolders(const std::string& AFolder, const std::string& AID,
                       const std::string& AExcept, std::vector<String>& AFound, int ADepth) {
    // Bounds the recursion; anything deeper is passed over silently.
    if (ADepth > 64) return;
    for (const std::string& name : SortedDirectoryEntries(AFolder)) {
        const std::string path = AFolder + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a folder is skipped and the walk can
        // neither leave the tree nor loop.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        // The size test guards the subtraction. For "House_" plus 32 digits, 38 bytes, the
        // comparison starts at 5, the "_"; requiring it stops an identifier from matching the end
        // of a longer one.
        const bool ours = name == AID || (name.size() > AID.size() &&
                                          name.compare(name.size() - AID.size() - 1,
                                                       std::string::npos, "_" + AID) == 0);
        if (ours) {
            if (path != AExcept) AFound.push_back(Utf8ToString(path) + u"/");
            continue;
        }
        if (!LooksLikeRecordFolder(name)) FindRecordFolders(path, AID, AExcept, AFound, ADepth + 1);
    }
}

}  // namespace

bool LooksLikeRecordFolder(const std::string& AName) {
    // Without this test the start index below would wrap for short names.
    if (AName.size() < 32) return false;
    for (std::size_t i = AName.size() - 32; i < AName.size(); ++i)
        if (!IsHexDigit(AName[i])) return false;
    return AName.size() == 32 || AName[AName.size() - 33] == '_';
}

void SetRecordFolderMover(TRecordFolderMover AMover) {
    std::lock_guard<std::mutex> guard(gMoverLock);
    gMover = std::move(AMover);
}

TKeptAside MoveRecordFolder(const String& AFrom, const String& ATo) {
    TRecordFolderMover mover;
    {
        std::lock_guard<std::mutex> guard(gMoverLock);
        // Copied so that the move runs without the lock: a long move blocks nobody, and a mover
        // may itself call SetRecordFolderMover.
        mover = gMover;
    }
    if (mover) return mover(AFrom, ATo);
    const std::string from = WithoutSlash(AFrom), to = WithoutSlash(ATo);
    std::error_code error;
    // The error is not looked at here: if the folders above could not be made, the rename below
    // fails and raises.
    std::filesystem::create_directories(to.substr(0, to.rfind('/')), error);
    // RENAME_NOREPLACE makes the check and the rename one step, so nothing can appear at the
    // target in between. When something lies there, AFrom stays where it is and the empty list is
    // returned.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0 &&
        errno != EEXIST && errno != ENOTEMPTY)
        throw EFCreateError(Format(u"Cannot move folder %s to %s", {AFrom, ATo}));
    return TKeptAside();
}

namespace {

std::mutex gNotesLock;
TRecordFolderNotes gNotes;  // guarded by gNotesLock

TRecordFolderNotes Notes() {
    std::lock_guard<std::mutex> guard(gNotesLock);
    return gNotes;
}

}  // namespace

void SetRecordFolderNotes(TRecordFolderNotes ANotes) {
    std::lock_guard<std::mutex> guard(gNotesLock);
    gNotes = std::move(ANotes);
}

std::optional<String> NotedRecordFolder(const String& AParent, const String& AID) {
    const TRecordFolderNotes notes = Notes();
    // Calling an empty std::function would throw, so each hook is tested before use.
    if (!notes.read) return std::nullopt;
    try {
        return notes.read(AParent, AID);
    } catch (...) {
        return std::nullopt;
    }
}

bool RecordFolderProven(const String& AFolder, const String& ARecordFolder) {
    const TRecordFolderNotes notes = Notes();
    if (!notes.proven) return false;
    try {
        return notes.proven(AFolder, ARecordFolder);
    } catch (...) {
        return false;
    }
}

void NoteRecordFolder(const String& AParent, const String& AID, const String& AFolder) {
    const TRecordFolderNotes notes = Notes();
    if (!notes.write) return;
    try {
        notes.write(AParent, AID, AFolder);
    } catch (...) {
        // Without the note the next reader only asks the folders themselves.
    }
}

void RemoveEmptyCaptionFolders(const String& AParent, const String& AFrom) {
    const std::string parent = WithoutSlash(AParent);
    // For parent "/c/L" and AFrom "/c/L/A/B/", the loop tries "/c/L/A" and stops at "/c/L"; AFrom
    // itself is not removed. Testing for "/" after the prefix keeps "/c/Lx" from counting as
    // inside "/c/L".
    std::string folder = WithoutSlash(AFrom);
    for (;;) {
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos) return;
        folder = folder.substr(0, slash);
        // Only folders inside the list's folder, which itself stays.
        if (folder.size() <= parent.size() || folder.compare(0, parent.size(), parent) != 0 ||
            folder[parent.size()] != '/')
            return;
        // Only a folder the program made: a user's folder, empty or not, stays, and so do the
        // ones above it. rmdir takes only an empty folder: whatever lies in one keeps it too.
        const TRecordFolderNotes notes = Notes();
        try {
            if (!notes.made || !notes.made(folder)) return;
        } catch (...) {
            return;
        }
        if (::rmdir(folder.c_str()) != 0) return;
        // The folder is already gone, so a failure to forget it does not stop the climb.
        try {
            if (notes.removed) notes.removed(folder);
        } catch (...) {
        }
    }
}

std::vector<String> EarlierRecordFolders(const String& AParent, const String& AID,
                                         const String& AFolder) {
    std::vector<String> found;
    const std::string id = StringToUtf8(AID);
    // An empty identifier would match any name ending with "_", and one holding "/" can never
    // equal a single directory entry.
    if (id.empty() || id.find('/') != std::string::npos) return found;
    FindRecordFolders(WithoutSlash(AParent), id, WithoutSlash(AFolder), found, 0);
    return found;
}

namespace {

// Every record folder below AFolder by the identifier ending its name; record folders are not
// entered (captions with "/" make deeper ones, found on the way).
void IndexRecordFolders(const std::string& AFolder,
                        std::unordered_map<std::string, std::vector<std::string>>& AByID,
                        int ADepth) {
    // The same depth bound as in FindRecordFolders, so that the index and the direct walk cover
    // the same folders.
    if (ADepth > 64) return;
    for (const std::string& name : SortedDirectoryEntries(AFolder)) {
        const std::string path = AFolder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (LooksLikeRecordFolder(name))
            AByID[name.substr(name.size() - 32)].push_back(path);
        else
            IndexRecordFolders(path, AByID, ADepth + 1);
    }
}

bool IsRecordID(const std::string& AID) {
    if (AID.size() != 32) return false;
    for (char c : AID)
        if (!IsHexDigit(c)) return false;
    return true;
}

}  // namespace

TRecordFolderIndex::TRecordFolderIndex(const String& AParent) : fParent(AParent) {
    IndexRecordFolders(WithoutSlash(AParent), fByID, 0);
}

std::vector<String> TRecordFolderIndex::EarlierFolders(const String& AID, const String& AFolder) {
    const std::string id = StringToUtf8(AID);
    // An identifier of another form is matched by the walk's own rule.
    if (!IsRecordID(id)) return EarlierRecordFolders(fParent, AID, AFolder);
    const auto found = fByID.find(id);
    // This is what the index saves: an identifier the walk did not meet is answered without
    // touching the disk.
    if (found == fByID.end()) return {};
    const std::string except = WithoutSlash(AFolder);
    std::vector<String> answer;
    // Set before AFolder is left out, so a record whose only folder is the present one does not
    // cause another walk.
    bool anyThere = false;
    for (const std::string& path : found->second) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        anyThere = true;
        if (path != except) answer.push_back(Utf8ToString(path) + u"/");
    }
    // The folders moved since the walk (a caption followed): where they went is walked for.
    if (!anyThere) {
        answer = EarlierRecordFolders(fParent, AID, AFolder);
        if (answer.empty()) {
            // Later lookups of this identifier then end at once, without walking again.
            fByID.erase(found);
        } else {
            found->second.clear();
            for (const String& folder : answer) found->second.push_back(WithoutSlash(folder));
        }
    }
    return answer;
}

String FolderOfName(StringView AName, StringView AClassName, StringView AMethod) {
    if (!IsSafePathSegment(AName))
        throw EClientError(String(AClassName), String(AMethod), -1, esError,
                           u"Name '%s' cannot be used as a folder name", {String(AName)});
    return String(AName);
}

String FolderUnderRoot(StringView ARoot, StringView APath, StringView AClassName,
                       StringView AMethod) {
    String root(ARoot);
    if (!root.empty() && root.back() != u'/') root += u'/';
    const String path =
        !APath.empty() && APath.front() == u'/' ? String(APath) : root + String(APath);
    // An empty root is refused first; otherwise a relative path would be resolved against the
    // working directory.
    if (root.empty() || !IsPathUnderRoot(root, path, false))
        throw EClientError(String(AClassName), String(AMethod), -1, esError,
                           u"Folder '%s' lies outside of the cache folder %s", {path, root});
    return path;
}

String CacheRootFolder() {
    String root = Environment().CacheRootDir();
    // An empty root stays empty so that FolderUnderRoot refuses it; adding the slash would turn it
    // into the root of the file system.
    if (!root.empty() && root.back() != u'/') root += u'/';
    return root;
}

String ClassCacheFolder(StringView ALabel, StringView AID, StringView AClassName,
                        StringView AMethod) {
    // The identifier is cleaned first because it serves as the fallback for the label, with "_"
    // standing in when nothing of it is left.
    const String id = FolderOfDisplayText(AID, u"_");
    return FolderUnderRoot(CacheRootFolder(), FolderOfDisplayText(ALabel, id) + u"/", AClassName,
                           AMethod);
}

}  // namespace qz
