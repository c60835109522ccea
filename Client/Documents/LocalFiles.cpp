#include "Client/Documents/LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "Client/Documents/LocalCopyMoves.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"

namespace qz {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::string Native(const String& APath) {
    return StringToUtf8(APath);
}

String Reason() {
    return Utf8ToString(std::strerror(errno));
}

bool Lstat(const String& APath, struct stat& AInfo) {
    return ::lstat(Native(APath).c_str(), &AInfo) == 0;
}

void Chmod(const std::string& APath, mode_t AMode) {
    ::chmod(APath.c_str(), AMode & 07777);
}

void SetTreeReadOnly(const std::string& APath, bool AReadOnly) {
    struct stat info {};
    if (::lstat(APath.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode)) {
        Chmod(APath, AReadOnly ? info.st_mode & ~kWriteBits : info.st_mode | S_IWUSR);
        return;
    }
    if (!S_ISDIR(info.st_mode)) return;
    // Writable: the directory first, so that what it holds can change; read-only: what it
    // holds first, the directory last.
    if (!AReadOnly) Chmod(APath, info.st_mode | S_IWUSR | S_IXUSR);
    for (const std::string& name : SortedDirectoryEntries(APath))
        SetTreeReadOnly(APath + "/" + name, AReadOnly);
    if (AReadOnly) Chmod(APath, info.st_mode & ~kWriteBits);
}

// The copy is written beside the target and renamed over it only when complete, so a copy cut
// short (a full disk) leaves the target as it was, never a part of the new content under its
// name. A target that is read-only or a link is replaced, never written through; the source is
// never read through a link.
void CopyFileBytes(const String& ASource, const String& ATarget) {
    TFileCopyOptions options;
    options.replace = true;
    options.followLinks = false;
    options.keepMode = false;
    CopyWholeFile(ASource, ATarget, options);
}

// Copies the tree, noting in AMade every file and folder it made where nothing was before, in
// the order made.
void CopyTree(const String& ASource, const String& ATarget, std::vector<String>& AMade) {
    if (LocalKind(ATarget) == TLocalKind::lkNone) {
        CreateLocalFolders(ATarget);
        AMade.push_back(ATarget);
    } else {
        CreateLocalFolders(ATarget);
    }
    for (const std::string& name : SortedDirectoryEntries(Native(ASource))) {
        const String from = ASource + u"/" + Utf8ToString(name);
        const String to = ATarget + u"/" + Utf8ToString(name);
        switch (LocalKind(from)) {
            case TLocalKind::lkFile: {
                const bool fresh = LocalKind(to) == TLocalKind::lkNone;
                CopyFileBytes(from, to);
                if (fresh) AMade.push_back(to);
                break;
            }
            case TLocalKind::lkDirectory:
                CopyTree(from, to, AMade);
                break;
            default:
                break;  // links and devices are not copied
        }
    }
}

}  // namespace

// ---- times -------------------------------------------------------------------------------------

TDateTime FileTimeToLastWriteTime(std::int64_t AUnixMs) {
    return UTCToLocal(UnixMsToDateTime(AUnixMs));
}

std::int64_t LastWriteTimeToFileTime(TDateTime ALastWriteTime) {
    return DateTimeToUnixMs(LocalToUTC(ALastWriteTime));
}

std::int64_t LastWriteTimeMs(TDateTime ALastWriteTime) {
    if (IsNoDate(ALastWriteTime)) return INT64_MIN;
    return DateTimeToUnixMs(ALastWriteTime);
}

// ---- what is at a path -------------------------------------------------------------------------

TLocalKind LocalKind(const String& APath) {
    struct stat info {};
    if (APath.empty() || !Lstat(APath, info)) return TLocalKind::lkNone;
    if (S_ISREG(info.st_mode)) return TLocalKind::lkFile;
    if (S_ISDIR(info.st_mode)) return TLocalKind::lkDirectory;
    return TLocalKind::lkOther;
}

bool LocalExists(const String& APath) {
    const TLocalKind kind = LocalKind(APath);
    return kind == TLocalKind::lkFile || kind == TLocalKind::lkDirectory;
}

bool LocalIsDirectory(const String& APath) {
    return LocalKind(APath) == TLocalKind::lkDirectory;
}

TDateTime LocalLastWriteTime(const String& APath) {
    struct stat info {};
    if (APath.empty() || !Lstat(APath, info) || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return NullDate;
    const std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                            static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1000000;
    return FileTimeToLastWriteTime(ms);
}

void SetLocalLastWriteTime(const String& APath, TDateTime ALastWriteTime) {
    if (!LocalExists(APath) || IsNoDate(ALastWriteTime)) return;
    const std::int64_t ms = LastWriteTimeToFileTime(ALastWriteTime);
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest * 1000000);
    if (::utimensat(AT_FDCWD, Native(APath).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw Exception(Format(u"Cannot set the time of \"%s\". %s", {APath, Reason()}));
}

void StampLocalCopy(const String& APath, TDateTime ALastWriteTime, const TContentHash& AContent) {
    if (!LocalExists(APath)) return;
    if (!IsNoDate(ALastWriteTime)) SetLocalLastWriteTime(APath, ALastWriteTime);
    if (LocalKind(APath) == TLocalKind::lkFile) NoteLocalCopyStamp(APath);
    // Taken after every change of the program's own, so its stat data are the copy's as left.
    RecordLocalCopy(Native(APath), AContent);
}

bool StampLocalCopy(const String& APath, TDateTime ALastWriteTime, const String& AVersion) {
    switch (LocalKind(APath)) {
        case TLocalKind::lkDirectory:
            // A folder of copies only takes the time; a directory as one copy is judged below.
            if (!RecordedLocalCopy(Native(APath))) {
                if (!IsNoDate(ALastWriteTime)) SetLocalLastWriteTime(APath, ALastWriteTime);
                return true;
            }
            break;
        case TLocalKind::lkFile:
            break;
        default:
            return false;
    }
    const std::string path = Native(APath);
    // Only the content the program put there of that very version takes the stored time again:
    // an edit keeps its own, and a copy of another version must not look like this one's.
    if (LocalCopyState(path, StringToUtf8(AVersion)) != TLocalCopyState::lcsCurrent) return false;
    const std::optional<TContentHash> content = RecordedLocalCopy(path);
    if (!content) return false;
    // An edit between the question and the stamp is still found: the record is taken anew, not
    // proven, and the next question compares the content.
    StampLocalCopy(APath, ALastWriteTime, *content);
    return true;
}

bool LocalCopyEdited(const String& APath) {
    const std::string path = Native(APath);
    // A directory as the copy of a file that was never recorded: the program cannot tell.
    if (LocalKind(APath) == TLocalKind::lkDirectory)
        return LocalCopyContent(path) != TLocalCopyContent::lccWritten;
    return LocalCopyMayBeEdited(path);
}

bool LocalPlaceTaken(const String& APath, bool AFolder) {
    switch (LocalKind(APath)) {
        case TLocalKind::lkNone:
            return false;
        case TLocalKind::lkDirectory:
            return !AFolder;
        case TLocalKind::lkFile:
            // Only the program's own unedited content may give way; what it cannot tell is the
            // user's.
            return LocalCopyContent(Native(APath)) != TLocalCopyContent::lccWritten;
        case TLocalKind::lkOther:
            return true;
    }
    return true;
}

namespace {

// A folder without a record is a folder of copies (lccNone) and is entered; one recorded as one
// copy is judged whole. The program's own content goes; an edit only where AEditsGo (the user
// gave it up); what the program cannot tell stays.
TCacheVerdict CopyVerdict(const std::string& APath, bool AEditsGo) {
    switch (LocalCopyContent(APath)) {
        case TLocalCopyContent::lccNone:
            return TCacheVerdict::cvNotKnown;
        case TLocalCopyContent::lccWritten:
            return TCacheVerdict::cvDisposable;
        case TLocalCopyContent::lccEdited:
            return AEditsGo ? TCacheVerdict::cvDisposable : TCacheVerdict::cvKeep;
        case TLocalCopyContent::lccUnknown:
            break;
    }
    return TCacheVerdict::cvKeep;
}

}  // namespace

TCacheVerdict CachedCopyVerdict(const std::string& APath, bool) {
    return CopyVerdict(APath, false);
}

TCacheVerdict RecordedCopyVerdict(const std::string& APath, bool) {
    const TCacheVerdict verdict = CopyVerdict(APath, true);
    // A record proves only the very entry it was taken of (or its content): what the user put at
    // the place of a copy deleted by hand is no content the user gave up.
    if (verdict == TCacheVerdict::cvDisposable && !RecordedCopyLiesAt(APath))
        return TCacheVerdict::cvKeep;
    return verdict;
}

void MoveBackUnsavedRenamesLeft() {
    MoveBackLeftUnsavedRenames([](const std::string& AStored, const std::string& ANow) {
        MoveRecordFolderWithCopies(Utf8ToString(ANow), Utf8ToString(AStored));
    });
}

void InstallCachedCopyJudge() {
    TCacheFileJudge judge;
    judge.judge = CachedCopyVerdict;
    judge.recorded = RecordedCopyVerdict;
    judge.removed = [](const std::string& APath) {
        ForgetLocalCopy(APath);
        ForgetMadeFolder(APath);
    };
    judge.made = ProgramMadeFolder;
    judge.prune = [] {
        // A killed run's moves are finished first, so that the folders below move back with the
        // records of their copies; a document folder whose rename a run left unsaved goes back
        // where its stored name puts it.
        FinishLocalCopyMoves();
        // An undone check-out whose run was killed gives its copies up now, at the places its
        // note names: before any unsaved rename goes back, since those places lie where the
        // renames had put the directories then.
        FinishLocalGiveUps(GiveUpWorkingCopies);
        // Its note stays until the directory is back: a folder away at this login (the record's,
        // its class's, the cache root) keeps it for a later one.
        MoveBackUnsavedRenamesLeft();
        PruneLocalCopyRecords();
    };
    SetCacheFileJudge(std::move(judge));
}

bool LocalIsReadOnly(const String& APath) {
    struct stat info {};
    if (!Lstat(APath, info)) return false;
    return (info.st_mode & kWriteBits) == 0;
}

void SetLocalReadOnly(const String& APath, bool AReadOnly) {
    if (APath.empty()) return;
    SetTreeReadOnly(Native(APath), AReadOnly);
}

// ---- changing what is there --------------------------------------------------------------------

bool DeleteLocal(const String& APath) {
    switch (LocalKind(APath)) {
        case TLocalKind::lkNone:
            return true;
        case TLocalKind::lkDirectory:
            SetLocalReadOnly(APath, false);
            LocalStep("rmdir");
            ForceRemDirectories(APath);
            break;
        case TLocalKind::lkFile:
            // The file's own mode plays no part in its removal: the folder decides, and keeps
            // its rights.
            LocalStep("unlink");
            ::unlink(Native(APath).c_str());
            break;
        case TLocalKind::lkOther:
            LocalStep("unlink");
            ::unlink(Native(APath).c_str());
            break;
    }
    const bool gone = LocalKind(APath) == TLocalKind::lkNone;
    // The record of a copy goes with it (records of what lay inside a folder go with the next
    // prune of the records).
    if (gone) ForgetLocalCopy(Native(APath));
    return gone;
}

namespace {

// What lies at APlace when a killed undo is finished, where it is no longer what the undo's note
// recorded there (AMark; none in an older note) and not the program's own unedited content either:
// work the user did after the run was killed (an edit in place, a file put there). It is set aside
// under the fetch's naming rule, never deleted, and the log says where; what the system will not
// move stays where it is, and the log says why. Answers whether the place was dealt with here
// (false: what lies there is what the note gave up, or nothing, for the give-up's own rule).
bool SetAsideLaterWork(const std::string& APlace, const std::optional<std::string>& AMark,
                       const TAsidePlaceTaken& ATaken) {
    struct stat info {};
    if (::lstat(APlace.c_str(), &info) != 0) return false;
    if (AMark && StillGivenUp(APlace, *AMark)) return false;
    if (LocalCopyContent(APlace) == TLocalCopyContent::lccWritten) return false;
    int reason = 0;
    const std::string aside = SetLocalCopyAside(APlace, ATaken, &reason);
    if (!aside.empty()) {
        // The record of the place describes nothing there now.
        ForgetLocalCopy(APlace);
        ReportBackgroundError(
            u"TCache", std::make_exception_ptr(Exception(Format(
                           u"\"%s\" was changed after an undone check-out noted it to be given "
                           u"up; it was kept as \"%s\".",
                           {Utf8ToString(APlace), Utf8ToString(aside)}))));
        return true;
    }
    ReportBackgroundError(
        u"TCache",
        std::make_exception_ptr(ELocalPlaceKept(
            Format(u"\"%s\" was changed after an undone check-out noted it to be given up, and it "
                   u"cannot be set aside; nothing was deleted. %s",
                   {Utf8ToString(APlace), Utf8ToString(std::strerror(reason ? reason : EIO))}))));
    return true;
}

}  // namespace

void GiveUpWorkingCopies(const std::string& AFolder, const std::vector<std::string>& APlaces) {
    std::set<std::string> places;
    for (const std::string& entry : APlaces) places.insert(SplitWorkingPlace(entry).first);
    const auto taken = [&](const std::string& APlace) { return places.count(APlace) > 0; };
    // Only places inside the folder: the folder itself holds what the program has no record of.
    for (const std::string& entry : APlaces) {
        const std::pair<std::string, std::optional<std::string>> place = SplitWorkingPlace(entry);
        if (!LiesBelow(place.first, AFolder)) continue;
        if (SetAsideLaterWork(place.first, WorkingPlaceMark(entry), taken)) continue;
        const TGivenUpPlace given = GiveUpLocalPlace(Utf8ToString(place.first), taken,
                                                     place.second ? &*place.second : nullptr);
        // No session hears this start's prune: the log tells the user where the bytes went, or
        // why they could not go.
        if (!given.error.empty())
            ReportBackgroundError(u"TCache", std::make_exception_ptr(ELocalPlaceKept(given.error)));
        if (!given.aside.empty())
            ReportBackgroundError(u"TCache", std::make_exception_ptr(Exception(GivenUpAsideMessage(
                                                 Utf8ToString(place.first), given))));
    }
    // The other copies go only where the program proves them its own unedited content: an edit
    // at a place the working version does not have (a file another machine deleted or renamed)
    // is no work of the working version, and stays.
    try {
        const TOwnRemoval removal =
            Cache().RemoveOwnCopies(Utf8ToString(AFolder), TOwnCopies::ocUnedited);
        if (removal.failed)
            ReportBackgroundError(u"TCache",
                                  std::make_exception_ptr(ELocalPlaceKept(
                                      OwnCopiesKeptMessage(Utf8ToString(AFolder), removal))));
    } catch (const Exception&) {
    }
}

String OwnCopiesKeptMessage(const String& AFolder, const TOwnRemoval& ARemoval) {
    return Format(
        u"Copies of the program's own in \"%s\" could not all be removed; they hold no edit "
        u"and are never sent. %s",
        {AFolder, OwnRemovalRefusal(ARemoval)});
}

TNotedPlaces::TNotedPlaces(const std::vector<std::string>& APlaces) {
    for (const std::string& entry : APlaces)
        marks.emplace(SplitWorkingPlace(entry).first, WorkingPlaceMark(entry));
}

bool SetAsideWorkSinceNoted(const std::string& APlace, const TNotedPlaces& ANoted) {
    const auto noted = ANoted.marks.find(APlace);
    // A place the note does not name was not asked of it, and a note without a mark recorded
    // nothing there to prove: the give-up's own rule decides.
    if (noted == ANoted.marks.end() || !noted->second) return false;
    return SetAsideLaterWork(APlace, noted->second,
                             [&](const std::string& AAt) { return ANoted.marks.count(AAt) > 0; });
}

std::string WorkingPlaceEntry(const std::string& APlace, const std::string& AVersion) {
    return APlace + '\0' + AVersion;
}

std::pair<std::string, std::optional<std::string>> SplitWorkingPlace(const std::string& AEntry) {
    const std::size_t nul = AEntry.find('\0');
    if (nul == std::string::npos) return {AEntry, std::nullopt};
    const std::size_t mark = AEntry.find('\0', nul + 1);
    return {AEntry.substr(0, nul),
            AEntry.substr(nul + 1, mark == std::string::npos ? std::string::npos : mark - nul - 1)};
}

std::optional<std::string> WorkingPlaceMark(const std::string& AEntry) {
    const std::size_t nul = AEntry.find('\0');
    const std::size_t mark = nul == std::string::npos ? nul : AEntry.find('\0', nul + 1);
    if (mark == std::string::npos) return std::nullopt;
    return AEntry.substr(mark + 1);
}

namespace {

// Whether APath lies at least two levels below the cache root (below a class's folder), where a
// caption's folders lie: the root and the classes' folders are never asked to go.
bool BelowAClassFolder(const std::string& APath) {
    std::string root = StringToUtf8(Environment().CacheRootDir());
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || !LiesBelow(APath, root)) return false;
    return APath.find('/', root.size() + 1) != std::string::npos;
}

}  // namespace

void CreateLocalFolders(const String& AFolder, bool AAboveRecordFolder) {
    if (AFolder.empty()) return;
    std::string path = Native(AFolder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Where the last record's folder on the path begins and ends: the folders made above it and
    // inside it are noted. The record's own folder is not: a removal of the program's copies
    // starts there (the caller names it), and a note a record's folder each would crowd a small
    // data folder.
    std::size_t recordAt = AAboveRecordFolder ? path.size() : 0;
    std::size_t recordEnd = std::string::npos;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;) {
        const std::size_t next = path.find('/', slash + 1);
        if (LooksLikeRecordFolder(path.substr(
                slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1))) {
            recordAt = std::max(recordAt, slash);
            recordEnd = next;
        }
        slash = next;
    }
    std::size_t at = 1;
    for (;;) {
        const std::size_t slash = path.find('/', at);
        const std::string part = path.substr(0, slash);
        struct stat info {};
        if (::lstat(part.c_str(), &info) != 0) {
            LocalStep("mkdir");
            if (::mkdir(part.c_str(), 0777) != 0) {
                if (errno != EEXIST)
                    throw EFCreateError(
                        Format(u"Cannot create folder \"%s\". %s", {Utf8ToString(part), Reason()}));
            } else if ((part.size() <= recordAt || part.size() > recordEnd) &&
                       BelowAClassFolder(part)) {
                // Only a folder the program made may go once empty: a caption's folders, and the
                // folders inside the record's (a removal of the program's copies that finds one
                // empty asks, TCacheFileJudge::made).
                NoteMadeFolder(part);
            }
        } else if (!S_ISDIR(info.st_mode)) {
            // A link on the way may point anywhere; a file there leaves no room for the folder.
            throw EFCreateError(Format(u"Cannot create folder \"%s\": \"%s\" is not a folder",
                                       {AFolder, Utf8ToString(part)}));
        }
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
}

void CopyLocal(const String& ASource, const String& ATarget) {
    switch (LocalKind(ASource)) {
        case TLocalKind::lkFile:
            CopyFileBytes(ASource, ATarget);
            break;
        case TLocalKind::lkDirectory: {
            // A tree copied in part is no copy: what this copy made goes again (the last made
            // first), and what was there before stays.
            std::vector<String> made;
            try {
                CopyTree(ASource, ATarget, made);
            } catch (...) {
                for (auto it = made.rbegin(); it != made.rend(); ++it) DeleteLocal(*it);
                throw;
            }
            break;
        }
        default:
            throw EFOpenError(Format(u"Cannot open file \"%s\"", {ASource}));
    }
}

bool LocalLiesWithin(const String& AInner, const String& AOuter) {
    struct stat outer {};
    if (AOuter.empty() || AInner.empty() || !Lstat(AOuter, outer)) return false;
    auto same = [&](const struct stat& AInfo) {
        return AInfo.st_dev == outer.st_dev && AInfo.st_ino == outer.st_ino;
    };
    struct stat info {};
    if (Lstat(AInner, info) && same(info)) return true;
    if (!S_ISDIR(outer.st_mode)) return false;
    // The folders above AInner, as the system resolves them: the first that exists, made
    // canonical, then its parents.
    String folder = LocalFolderOf(AInner);
    if (folder.empty()) folder = u".";
    for (;;) {
        if (char* real = ::realpath(Native(folder).c_str(), nullptr)) {
            std::string up = real;
            std::free(real);
            for (;;) {
                if (::stat(up.c_str(), &info) == 0 && same(info)) return true;
                if (up == "/") return false;
                const std::size_t slash = up.rfind('/');
                up = slash == 0 ? std::string("/") : up.substr(0, slash);
            }
        }
        String above = LocalFolderOf(folder);
        if (above.empty()) {
            if (folder == u".") return false;
            above = u".";
        }
        if (above == folder) return false;
        folder = above;
    }
}

void RenameLocal(const String& ASource, const String& ATarget) {
    LocalStep("rename");
    if (::rename(Native(ASource).c_str(), Native(ATarget).c_str()) != 0)
        throw Exception(
            Format(u"Cannot rename \"%s\" to \"%s\". %s", {ASource, ATarget, Reason()}));
}

namespace {

// Renames AFrom to ATo where nothing lies at ATo; false when something does.
bool MoveToFreePlace(const std::string& AFrom, const std::string& ATo) {
    LocalStep("rename");
    if (::renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST || errno == ENOTEMPTY) return false;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: looked at first, then renamed.
        struct stat there {};
        if (::lstat(ATo.c_str(), &there) == 0) return false;
        if (::rename(AFrom.c_str(), ATo.c_str()) == 0) return true;
    }
    throw EFCreateError(Format(u"Cannot move \"%s\" to \"%s\". %s",
                               {Utf8ToString(AFrom), Utf8ToString(ATo), Reason()}));
}

// A directory that holds copies and is none itself.
bool FolderOfCopies(const std::string& APath, const struct stat& AInfo) {
    return S_ISDIR(AInfo.st_mode) && !RecordedLocalCopy(APath);
}

void MoveEntryWithRecords(const std::string& AFrom, const std::string& ATo, TKeptAside& AKept) {
    if (MoveToFreePlace(AFrom, ATo)) {
        MoveLocalCopyRecords(AFrom, ATo);
        return;
    }
    struct stat from {};
    struct stat to {};
    if (::lstat(AFrom.c_str(), &from) != 0 || ::lstat(ATo.c_str(), &to) != 0) return;
    if (FolderOfCopies(AFrom, from) && FolderOfCopies(ATo, to)) {
        for (const std::string& name : SortedDirectoryEntries(AFrom))
            MoveEntryWithRecords(AFrom + "/" + name, ATo + "/" + name, AKept);
        LocalStep("rmdir");
        ::rmdir(AFrom.c_str());  // only when nothing was left behind
        return;
    }
    // Both places hold something. The program's own unedited content is fetched again where the
    // program looks, so it gives way to a recorded edit there; what lies at the new place gives
    // way only when it is the program's own unedited content, and is set aside beside it
    // otherwise. Something the program has no record of (a file of the user's) is never taken for
    // the copy: it is set aside and the copy takes its place.
    const TLocalCopyContent there = LocalCopyContent(ATo);
    if (LocalCopyContent(AFrom) == TLocalCopyContent::lccWritten &&
        there == TLocalCopyContent::lccEdited) {
        DeleteLocal(Utf8ToString(AFrom));
        return;
    }
    if (there == TLocalCopyContent::lccWritten) {
        if (!DeleteLocal(Utf8ToString(ATo))) return;
    } else {
        const std::string aside = SetLocalCopyAside(ATo);
        if (aside.empty()) return;  // stays where it was, under its name, for its user to find
        AKept.emplace_back(Utf8ToString(ATo), Utf8ToString(aside));
    }
    if (MoveToFreePlace(AFrom, ATo)) MoveLocalCopyRecords(AFrom, ATo);
}

// Whether anything at or below APath has a record of the program's.
bool HoldsRecordedCopy(const std::string& APath, int ADepth = 0) {
    if (RecordedLocalCopy(APath)) return true;
    struct stat info {};
    if (ADepth > 64 || ::lstat(APath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    for (const std::string& name : SortedDirectoryEntries(APath))
        if (HoldsRecordedCopy(APath + "/" + name, ADepth + 1)) return true;
    return false;
}

// APlace (below AFrom) at its place below ATo.
std::string PlaceBelow(const std::string& APlace, const std::string& AFrom,
                       const std::string& ATo) {
    return ATo + APlace.substr(AFrom.size());
}

// The files of the document whose copies the old folder does not hold (never fetched on this
// machine, or removed) get nothing from the move, so whatever lies at their places in the new
// folder without a record of the program's (a file of the user's, put there by hand or left by
// an earlier program) is no copy: it is set aside before the move, under the name a fetch gives
// what it sets aside, never onto another file's place nor onto a name the move brings from the
// old folder. Left where it is, it would be taken for the copy. APlaces are the places the
// document's list last noted for AFrom.
void SetAsideWhereNoCopyComes(const std::string& AFrom, const std::string& ATo,
                              const std::set<std::string>& APlaces, TKeptAside& AKept) {
    std::set<std::string> places;
    for (const std::string& place : APlaces)
        if (LiesBelow(place, AFrom)) places.insert(PlaceBelow(place, AFrom, ATo));
    const auto taken = [&](const std::string& APlace) {
        struct stat info {};
        return places.count(APlace) > 0 ||
               ::lstat(PlaceBelow(APlace, ATo, AFrom).c_str(), &info) == 0;
    };
    for (const std::string& place : APlaces) {
        if (!LiesBelow(place, AFrom)) continue;
        struct stat info {};
        // Something lies at the old place: the move brings it, and judges what it meets.
        if (::lstat(place.c_str(), &info) == 0 || errno != ENOENT) continue;
        const std::string there = PlaceBelow(place, AFrom, ATo);
        if (::lstat(there.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
            continue;
        if (HoldsRecordedCopy(there)) continue;
        const std::string aside = SetLocalCopyAside(there, taken);
        if (!aside.empty()) AKept.emplace_back(Utf8ToString(there), Utf8ToString(aside));
    }
}

}  // namespace

TGivenUpPlace GiveUpLocalPlace(const String& APath, const TAsidePlaceTaken& ATaken,
                               const std::string* AVersion) {
    TGivenUpPlace given;
    if (APath.empty()) return given;
    const std::string path = Native(APath);
    try {
        const TLocalKind kind = LocalKind(APath);
        if (kind == TLocalKind::lkNone) return given;
        const bool entry = kind == TLocalKind::lkFile || kind == TLocalKind::lkDirectory;
        const std::optional<TContentHash> recorded = entry ? RecordedLocalCopy(path) : std::nullopt;
        // The program's own copy, edited or not: what the user gives up. A record alone proves
        // nothing: the copy may have been deleted by hand and something else put there since.
        if (recorded && RecordedCopyLiesAt(path)) {
            // An edit made on another stored version than the working version's is no work the
            // user gives up with it: the save refused it, and only a fetch keeps it beside the
            // listed content, to be merged by hand.
            // (The record's version is asked first: the content is read only where it differs.)
            const bool older = AVersion && !AVersion->empty() && !recorded->version.empty() &&
                               recorded->version != *AVersion && LocalCopyMayBeEdited(path);
            if (!older) {
                given.empty = DeleteLocal(APath);
                const int reason = errno;
                if (!given.empty) {
                    const bool edited = LocalCopyMayBeEdited(path);
                    // The system refused an undo's give-up: what lies there is no work to send
                    // later. (A deletion that fails leaves the file in the list with its edit.)
                    if (edited && AVersion) MarkLocalCopyGivenUp(path);
                    given.error =
                        Format(edited && AVersion
                                   ? u"\"%s\" could not be removed; the edit given up is still "
                                     u"there, and no save will send it. %s"
                                   : u"\"%s\" could not be removed. %s",
                               {APath, Utf8ToString(std::strerror(reason ? reason : EIO))});
                }
                return given;
            }
            given.why = TGivenUpWhy::gwOlderEdit;
            given.version = recorded->version;
        } else if (recorded) {
            given.why = TGivenUpWhy::gwNotProven;
        }
        int reason = 0;
        given.aside = SetLocalCopyAside(path, ATaken, &reason);
        given.empty = !given.aside.empty();
        if (given.empty) {
            // The record of a copy no longer there describes nothing at the place.
            ForgetLocalCopy(path);
        } else {
            // What an undo could not move off the place stays there, and no later save sends it
            // as the user's work; each by words true of what it is, never as an edit the undo
            // gave up (the undo gave up nothing of it). An edit of another stored version is
            // noted as such (that version may be the one listed once the check-out is undone).
            // What the program has no record of (a file of the user's own) is refused by a save
            // as content whose version cannot be told; a record that proves nothing of the entry
            // there is dropped, so that the same holds of it.
            if (AVersion && given.why == TGivenUpWhy::gwNotProven) ForgetLocalCopy(path);
            if (AVersion && given.why == TGivenUpWhy::gwOlderEdit)
                MarkLocalCopyGivenUp(path, TGivenUpMark::gmOlderEdit);
            const String reasonText = Utf8ToString(std::strerror(reason ? reason : EIO));
            switch (given.why) {
                case TGivenUpWhy::gwNoRecord:
                    given.error = Format(
                        u"\"%s\" holds what the program has no record of as its "
                        u"own copy, and it cannot be set aside; nothing was "
                        u"deleted. %s",
                        {APath, reasonText});
                    break;
                case TGivenUpWhy::gwNotProven:
                    given.error = Format(
                        u"\"%s\" holds what the program cannot prove its own copy "
                        u"of the content given up, and it cannot be set aside; "
                        u"nothing was deleted. %s",
                        {APath, reasonText});
                    break;
                case TGivenUpWhy::gwOlderEdit:
                    given.error = Format(
                        u"\"%s\" holds an edit of the stored version \"%s\", not "
                        u"of the working version, and it cannot be set aside; "
                        u"nothing was deleted. %s",
                        {APath, Utf8ToString(given.version), reasonText});
                    break;
            }
            if (AVersion) given.error += u". No save will send it.";
        }
    } catch (const Exception&) {
        given.empty = LocalKind(APath) == TLocalKind::lkNone;
    }
    return given;
}

String GivenUpAsideMessage(const String& APlace, const TGivenUpPlace& AGiven) {
    switch (AGiven.why) {
        case TGivenUpWhy::gwOlderEdit:
            return Format(
                u"\"%s\" held an edit of the stored version \"%s\", not of the "
                u"working version; it was kept as \"%s\".",
                {APlace, Utf8ToString(AGiven.version), Utf8ToString(AGiven.aside)});
        case TGivenUpWhy::gwNotProven:
            return Format(
                u"\"%s\" held what the program could not prove its own copy; it was "
                u"kept as \"%s\".",
                {APlace, Utf8ToString(AGiven.aside)});
        case TGivenUpWhy::gwNoRecord:
            break;
    }
    return Format(u"\"%s\" held what the program has no record of; it was kept as \"%s\".",
                  {APlace, Utf8ToString(AGiven.aside)});
}

bool FolderHoldsRecordedEntries(const String& ACandidate, const String& ARecordFolder) {
    std::string candidate = Native(ACandidate), folder = Native(ARecordFolder);
    while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::function<bool(const std::string&, int)> walk = [&](const std::string& ARelative,
                                                            int ADepth) {
        if (ADepth > 64) return false;
        for (const std::string& name : SortedDirectoryEntries(candidate + ARelative)) {
            const std::string relative = ARelative + "/" + name;
            const std::string entry = candidate + relative;
            // A copy the program recorded at this very place (an edit by rename keeps the place,
            // not the inode), or the very entry recorded at its place in the record's folder.
            if (RecordedLocalCopy(entry) || RecordTakenOf(folder + relative, entry)) return true;
            struct stat info {};
            // A directory recorded as one copy was asked whole above; a folder of copies is
            // entered.
            if (::lstat(entry.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                !RecordedLocalCopy(entry) && walk(relative, ADepth + 1))
                return true;
        }
        return false;
    };
    if (candidate.empty()) return false;
    // The program noted the places of a document's files for this very folder: it gave it a
    // record once.
    if (ReadLocalPlaces(candidate)) return true;
    return walk(std::string(), 0);
}

TKeptAside MoveRecordFolderWithCopies(const String& AFrom, const String& ATo) {
    TKeptAside kept;
    std::string from = Native(AFrom), to = Native(ATo);
    while (from.size() > 1 && from.back() == '/') from.pop_back();
    while (to.size() > 1 && to.back() == '/') to.pop_back();
    struct stat info {};
    if (from == to || ::lstat(from.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kept;
    CreateLocalFolders(LocalFolderOf(Utf8ToString(to)), true);
    // Noted while on its way: a run killed between an entry's rename and its records' move
    // leaves the next start what it needs to finish it.
    TLocalCopyMove note(from, to);
    const std::optional<std::set<std::string>> places = ReadLocalPlaces(from);
    if (places) SetAsideWhereNoCopyComes(from, to, *places, kept);
    MoveEntryWithRecords(from, to, kept);
    if (places) {
        // The places go with the folder: the question without a list in the new folder counts
        // only what lies at a file's place there, not what the move set aside.
        std::set<std::string> moved;
        for (const std::string& place : *places) {
            if (place == from)
                moved.insert(to);  // a file of an empty NAME: the folder itself
            else if (LiesBelow(place, from))
                moved.insert(PlaceBelow(place, from, to));
        }
        if (::lstat(to.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) NoteLocalPlaces(to, moved);
    }
    return kept;
}

std::int64_t LocalFileSize(const String& APath) {
    struct stat info {};
    if (!Lstat(APath, info)) return -1;
    if (S_ISDIR(info.st_mode)) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

String LocalFolderOf(const String& APath) {
    const std::size_t slash = APath.rfind(u'/');
    if (slash == String::npos) return String();
    if (slash == 0) return u"/";
    return APath.substr(0, slash);
}

String LocalNameOf(const String& APath) {
    const std::size_t slash = APath.rfind(u'/');
    return slash == String::npos ? APath : APath.substr(slash + 1);
}

// Named apart from the copy, so that its name's length does not depend on the copy's: a copy
// whose name is as long as the folder takes has a download folder too.
TDownloadFolder::TDownloadFolder(const String& ACopy)
    : fPath(TPathHelper::SmartCombine(LocalFolderOf(ACopy), u"~" + NewTemporaryFileId())) {
    const std::string native = Native(fPath);
    if (::mkdir(native.c_str(), 0700) != 0)
        throw EFCreateError(
            Format("Cannot create folder \"%s\". %s", {fPath, Utf8ToString(std::strerror(errno))}));
    fRecord.Record(native);
}

TDownloadFolder::~TDownloadFolder() {
    try {
        DeleteLocal(fPath);
    } catch (...) {
    }
    fRecord.Forget();
}

}  // namespace qz
