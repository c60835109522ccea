// A document file: owner, place, values, the local copy's path and the change questions. The
// download pipeline is in DocumentFileRetrieve.cpp.
#include "Client/Documents/DocumentFile.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "Client/Documents/DocumentFileHelper.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Documents/Icons.h"
#include "Client/Documents/LocalCopyMoves.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/Rights.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDocumentFile, Tv8Object);

namespace {

// Above zero while the files of a folder are deleted with it (on the main thread).
thread_local int gFolderDeletions = 0;
// The names a message about a folder's kept files lists; the rest are counted.
constexpr std::size_t kKeptNamesTold = 20;

// The bits of the defined flags, ffFolder (0) to ffNonRetrievable (4): 0x1F.
constexpr std::uint64_t kKnownFlags = (std::uint64_t{1} << (ffNonRetrievable + 1)) - 1;

// The folder rule of PathDelete for the directory APath of the folder ANAME; true when nothing is
// left. Raises ELocalPlaceKept, naming what the system refused to remove and its reason, when a
// copy of the program's or a folder it made could not go.
bool GiveUpFolderCopies(const String& APath, const String& AName, TSession* ASession) {
    // A folder's directory holds the copies of its files, and beside them what a fetch set aside
    // and named to the user, and files of the user's own: only the program's unedited copies go,
    // and the directory stays while anything else is in it, or when the user made it (a folder
    // of the user's that a fetch put the copies in).
    const TOwnRemoval removal =
        Cache().RemoveOwnCopies(APath, TOwnCopies::ocUnedited, nullptr, TOwnPath::opIfMade);
    if (removal.gone) return true;
    // The user asked for the folder to go: a refusal is said, never taken for success.
    if (removal.failed)
        throw ELocalPlaceKept(Format(u"The folder \"%s\" could not be deleted: %s",
                                     {AName, OwnRemovalRefusal(removal)}));
    std::vector<std::string> kept;
    std::size_t more = 0;
    const std::string root = StringToUtf8(APath);
    std::function<void(const std::string&)> walk = [&](const std::string& ARelative) {
        for (const std::string& name : SortedDirectoryEntries(root + ARelative)) {
            const std::string relative = ARelative + "/" + name;
            struct stat info {};
            if (::lstat((root + relative).c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode) && !RecordedLocalCopy(root + relative)) {
                walk(relative);
            } else if (kept.size() < kKeptNamesTold) {
                kept.push_back(relative.substr(1));
            } else {
                ++more;
            }
        }
    };
    walk(std::string());
    // Nothing but folders of the user's own, kept without a word.
    if (kept.empty()) return false;
    String names;
    for (const std::string& name : kept)
        names += (names.empty() ? u"\"" : u", \"") + Utf8ToString(name) + u"\"";
    if (more > 0) names += u" and " + Utf8ToString(std::to_string(more)) + u" more";
    if (ASession)
        ASession->Error(2,
                        Format(u"The folder \"%s\" was deleted; what the program did not write, "
                               u"or cannot prove unedited, was kept in \"%s\": %s.",
                               {AName, APath, names}),
                        Variant(), 0);
    return false;
}

String TemporaryRoot() {
    String temp = Environment().TemporaryDir();
    if (!temp.empty() && temp.back() != u'/') temp += u'/';
    return temp;
}

String WithoutTrailingSlash(String APath) {
    while (APath.size() > 1 && APath.back() == u'/') APath.pop_back();
    return APath;
}

// The extension of the last part of a path, dot included; empty without one.
String ExtensionOf(const String& AName) {
    const std::size_t slash = AName.rfind(u'/');
    const std::size_t dot = AName.rfind(u'.');
    if (dot == String::npos || (slash != String::npos && dot < slash)) return String();
    return AName.substr(dot);
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------

TDocumentFile::TDocumentFile(const TSessionHandle& ASession, TRecords* ARecords, TRecord* AOwner,
                             TDocumentFile* AParent)
    : TDocumentFile(ASession, FileFields(), ARecords, AOwner, AParent) {}

TDocumentFile::TDocumentFile(const TSessionHandle& ASession, TClassFields* AFields,
                             TRecords* ARecords, TRecord* AOwner, TDocumentFile* AParent)
    : TRecord(ASession, AFields, ARecords),
      fOwner(AOwner),
      fParent(AParent),
      fPositions(FileFieldPositionsOf(AFields)) {}

TDocumentFile::~TDocumentFile() {
    // A rename never saved is given up with the file: the directory goes back where the stored
    // name puts it, with the records of its copies.
    GiveBackUnsavedRenames();
    // Lists kept elsewhere must not reach this file any more.
    if (fFiles) fFiles->fParent = nullptr;
    if (fFiles)
        for (std::int32_t i = 0; i < fFiles->Count(); ++i)
            if (fFiles->Get(i)->fParent == this) fFiles->Get(i)->fParent = nullptr;
    if (fVersions) fVersions->DetachOwner();
}

void TDocumentFile::GiveBackUnsavedRenames() {
    // A folder renamed inside a renamed folder lies inside the outer one's new place: it goes
    // back first, so that the outer one's move back brings everything else to the stored place
    // and leaves nothing of the inner one behind.
    if (fFiles)
        for (std::int32_t i = 0; i < fFiles->Count(); ++i) fFiles->Get(i)->GiveBackUnsavedRenames();
    if (!fUnsavedRename) return;
    try {
        MoveRecordFolderWithCopies(Utf8ToString(fUnsavedRename->To()),
                                   Utf8ToString(fUnsavedRename->From()));
    } catch (...) {
        // What could not move stays where it lies, with the records of its copies.
    }
    if (!UnsavedRenameIsBack(fUnsavedRename->To()) && DirectoryMayLieRenamed())
        fUnsavedRename->Leave();
    fUnsavedRename.reset();
}

bool TDocumentFile::DirectoryMayLieRenamed() {
    // A directory that lay at the new place, or lies there now, may be away with its folder and
    // come back there; a rename that never found one (a folder never fetched here) moved
    // nothing, and its note would only wait for a folder that is no longer this one's.
    return fUnsavedRenameMoved ||
           LocalKind(Utf8ToString(fUnsavedRename->To())) != TLocalKind::lkNone;
}

Ref<TRecord> TDocumentFile::CreateRecord() {
    return Ref<TRecord>(Make<TDocumentFile>(Session(), fFields, fRecords, fOwner, fParent));
}

void TDocumentFile::DetachOwner() {
    fOwner = nullptr;
    if (fFiles) fFiles->DetachOwner();
}

TDocumentFiles* TDocumentFile::FileList() const {
    return dynamic_cast<TDocumentFiles*>(fRecords);
}

// ---- owner -------------------------------------------------------------------------------------

TFileOwnerKind TDocumentFile::OwnerKind() const {
    if (!fOwner) return TFileOwnerKind::fokNone;
    if (dynamic_cast<TDataRecordVersion*>(fOwner)) return TFileOwnerKind::fokVersion;
    if (dynamic_cast<TDataRecord*>(fOwner)) return TFileOwnerKind::fokDocument;
    if (dynamic_cast<TDocumentFile*>(fOwner)) return TFileOwnerKind::fokFile;
    return TFileOwnerKind::fokNone;
}

TDataRecord* TDocumentFile::OwnerRecord() const {
    return OwnerKind() == TFileOwnerKind::fokDocument ? static_cast<TDataRecord*>(fOwner) : nullptr;
}

TDataRecordVersion* TDocumentFile::OwnerVersion() const {
    return dynamic_cast<TDataRecordVersion*>(fOwner);
}

TDocumentFile* TDocumentFile::OwnerFile() const {
    return dynamic_cast<TDocumentFile*>(fOwner);
}

// ---- the generic record's hooks ----------------------------------------------------------------

void TDocumentFile::BeforeEdit() {
    const TFileOwnerKind kind = OwnerKind();
    if (kind == TFileOwnerKind::fokVersion || kind == TFileOwnerKind::fokFile) throw EAbort();
    TRecord::BeforeEdit();
    if (TDataRecord* owner = OwnerRecord()) {
        if (!owner->IsEditing()) owner->Edit();
        owner->SetModified(true);
    }
}

void TDocumentFile::BeforeSave(bool& AAllow) {
    const TFileOwnerKind kind = OwnerKind();
    if (kind == TFileOwnerKind::fokVersion || kind == TFileOwnerKind::fokFile) throw EAbort();
    TRecord::BeforeSave(AAllow);
}

void TDocumentFile::BeforeDelete(bool& AAllow) {
    const TFileOwnerKind kind = OwnerKind();
    if (kind == TFileOwnerKind::fokVersion || kind == TFileOwnerKind::fokFile) throw EAbort();
    TRecord::BeforeDelete(AAllow);
    if (!AAllow) return;
    if (TDataRecord* owner = OwnerRecord()) {
        if (!owner->IsEditing()) owner->Edit();
        owner->SetModified(true);
    }
    if (TDocumentFiles* list = FileList()) RaiseFilesDelete(list, this);
    if (fFiles) fFiles->DeleteAll();
}

void TDocumentFile::AfterDelete(bool& AKeepAsDeleted) {
    TRecord::AfterDelete(AKeepAsDeleted);
    AKeepAsDeleted = true;
}

void TDocumentFile::BeforeCancel() {
    TRecord::BeforeCancel();
    fPathBeforeCancel = GetIsFolder() ? TryPath() : String();
}

void TDocumentFile::AfterCancel() {
    TRecord::AfterCancel();
    const String before = fPathBeforeCancel;
    fPathBeforeCancel.clear();
    if (!GetIsFolder() || before.empty()) return;
    const String now = TryPath();
    if (now.empty() || now == before) return;
    // The name is the stored one again: the directory follows it, with its copies' records.
    MoveRecordFolderWithCopies(before, now);
    // The note stays while the directory could not go back (its folder away): the give-up or
    // the next start tries again.
    if (fUnsavedRename && (UnsavedRenameIsBack(fUnsavedRename->To()) || !DirectoryMayLieRenamed()))
        fUnsavedRename.reset();
    BuildChildrenNames();
}

void TDocumentFile::Assign(TRecord* ASource) {
    if (ASource && !dynamic_cast<TDocumentFile*>(ASource))
        throw Exception(ASource->ClassName() + u" cannot be assigned to TDocumentFile");
    TRecord::Assign(ASource);
}

void TDocumentFile::Delete() {
    if (IsDeleted()) return;
    const TFileOwnerKind kind = OwnerKind();
    // Files of versions stay as they are, local copies included.
    if (kind == TFileOwnerKind::fokVersion || kind == TFileOwnerKind::fokFile) throw EAbort();
    Ref<TDocumentFile> self(this);
    // The files of a folder deleted with it leave their copies to the folder's directory, which
    // gives up only what the program proves its own.
    const bool insideDeletedFolder = gFolderDeletions > 0;
    // The local copy goes first: a removal the system refuses fails the deletion, so that the
    // user hears of it, the file (a folder with its files) stays in the list, and no later fetch
    // takes what lies there for the file's.
    if (!insideDeletedFolder) {
        try {
            PathDelete();
        } catch (const ELocalPlaceKept&) {
            throw;
        } catch (const Exception&) {
            // A local copy that cannot go is left to the cache.
        }
    }
    if (fFiles) {
        ++gFolderDeletions;
        try {
            for (std::int32_t i = fFiles->Count() - 1; i >= 0; --i) fFiles->Get(i)->Delete();
        } catch (...) {
            --gFolderDeletions;
            throw;
        }
        --gFolderDeletions;
    }
    TRecord::Delete();
}

// ---- values ------------------------------------------------------------------------------------

Variant TDocumentFile::Value(std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= FieldCount()) return Variant();
    return fValues[static_cast<std::size_t>(AIndex)];
}

void TDocumentFile::StoreValue(std::int32_t AIndex, const Variant& AValue, bool AEvent) {
    if (AIndex < 0 || AIndex >= FieldCount()) return;
    InternalSetValueByIndex(AIndex, AValue, AEvent);
}

void TDocumentFile::SaveLocally() {
    // The stored name is the name now: the directory lies where it belongs, and no note left
    // of an earlier rename to this place may move it away at a later start.
    if (fUnsavedRename) {
        const std::string now = fUnsavedRename->To();
        fUnsavedRename.reset();
        ForgetLeftUnsavedRenamesTo(now);
    }
    if (fEditLock > 0) --fEditLock;
    std::vector<Variant>& old = OldValues();
    for (std::size_t i = 0; i < fValues.size(); ++i) {
        old[i] = Variant::Null();
        fValueChanged[i] = false;
    }
    fStatus = TRecordStatus::usUnmodified;
}

String TDocumentFile::GetID() const {
    return V2Str(Value(fPositions.ID));
}
String TDocumentFile::GetVersionID() const {
    return V2Str(Value(fPositions.VER));
}
String TDocumentFile::GetName() const {
    return V2Str(Value(fPositions.NAME));
}
String TDocumentFile::ArchiveID() const {
    return V2Str(Value(fPositions.ARCHID));
}
String TDocumentFile::Hash() const {
    return V2Str(Value(fPositions.FHASH));
}
String TDocumentFile::LastSignedHash() const {
    return V2Str(Value(fPositions.SHASH));
}
String TDocumentFile::LinkClassName() const {
    return V2Str(Value(fPositions.LINKC));
}
Ref<TDataClass> TDocumentFile::LinkClass() const {
    const String name = LinkClassName();
    if (name.empty()) return nullptr;
    Ref<TDataClasses> classes = GetDataClasses(TSession::From(Session()));
    return Ref<TDataClass>(classes ? classes->GetByName(name) : nullptr);
}
String TDocumentFile::LinkID() const {
    return V2Str(Value(fPositions.LINKD));
}
TDateTime TDocumentFile::LastWriteTime() const {
    return V2DateTime(Value(fPositions.LWT));
}
TDateTime TDocumentFile::SignTime() const {
    return V2DateTime(Value(fPositions.SDAT));
}
std::int64_t TDocumentFile::GetSize() const {
    return V2Int64(Value(fPositions.FSIZE), 0);
}
std::int32_t TDocumentFile::VersionBuild() const {
    return V2Int(Value(fPositions.BUILD), 0);
}

std::int32_t TDocumentFile::VersionMajor() const {
    switch (OwnerKind()) {
        case TFileOwnerKind::fokDocument:
        case TFileOwnerKind::fokVersion:
            return static_cast<TDataRecord*>(fOwner)->VersionMajor();
        case TFileOwnerKind::fokFile:
            return V2Int(Value(fPositions.MAJOR), 0);
        default:
            return 0;
    }
}

std::int32_t TDocumentFile::VersionMinor() const {
    switch (OwnerKind()) {
        case TFileOwnerKind::fokDocument:
        case TFileOwnerKind::fokVersion:
            return static_cast<TDataRecord*>(fOwner)->VersionMinor();
        case TFileOwnerKind::fokFile:
            return V2Int(Value(fPositions.MINOR), 0);
        default:
            return 0;
    }
}

TDocumentFileFlags TDocumentFile::GetFlags() const {
    const std::int32_t flag = V2Int(Value(fPositions.FLAG), 0);
    return TDocumentFileFlags::FromMask(static_cast<std::uint64_t>(flag & 0xFF) & kKnownFlags);
}

void TDocumentFile::SetFlags(TDocumentFileFlags AFlags) {
    StoreValue(fPositions.FLAG, Variant(static_cast<std::int32_t>(AFlags.Mask() & 0xFF)), true);
}

void TDocumentFile::SetIsFolder(bool AValue) {
    TDocumentFileFlags flags = GetFlags();
    if (AValue)
        flags.Include(ffFolder);
    else
        flags.Exclude(ffFolder);
    SetFlags(flags);
    fIcon = nullptr;
}

String TDocumentFile::GetShortName() const {
    return PathFileName(GetName());
}

String TDocumentFile::GetNameWithoutExtension() const {
    const String name = GetName();
    return name.substr(0, name.size() - ExtensionOf(name).size());
}

String TDocumentFile::GetShortNameWithoutExtension() const {
    const String name = GetShortName();
    return name.substr(0, name.size() - ExtensionOf(name).size());
}

String TDocumentFile::GetExt() const {
    return LowerCase(ExtensionOf(GetName()));
}

TDataClass* TDocumentFile::DocumentDataClass() const {
    switch (OwnerKind()) {
        case TFileOwnerKind::fokVersion: {
            TDataRecord* document = OwnerVersion()->Document();
            return document ? document->DataClass() : nullptr;
        }
        case TFileOwnerKind::fokDocument:
            return OwnerRecord()->DataClass();
        case TFileOwnerKind::fokFile:
            return OwnerFile()->DocumentDataClass();
        default:
            return nullptr;
    }
}

bool TDocumentFile::IsDocumentNew() const {
    TDataRecord* owner = OwnerRecord();
    return owner && owner->IsNew();
}
bool TDocumentFile::IsDocumentCheckedOut() const {
    TDataRecord* owner = OwnerRecord();
    return owner && owner->IsCheckedOut();
}
bool TDocumentFile::IsDocumentCheckedOutByMe() const {
    TDataRecord* owner = OwnerRecord();
    return owner && owner->IsCheckedOutByMe();
}
bool TDocumentFile::IsDocumentCheckedOutNOTByMe() const {
    TDataRecord* owner = OwnerRecord();
    return owner && owner->IsCheckedOutNOTByMe();
}
bool TDocumentFile::WasCheckedOutByMe() const {
    TDataRecord* owner = OwnerRecord();
    return owner && owner->WasCheckedOutByMe();
}

// ---- lists below the file ----------------------------------------------------------------------

TDocumentFiles* TDocumentFile::Files() {
    if (!fFiles) fFiles = Make<TDocumentFiles>(Session(), fOwner, this);
    return fFiles.get();
}

TDocumentFiles* TDocumentFile::Versions() {
    if (fVersions) return fVersions.get();
    TDataRecord* owner = OwnerRecord();
    if (!owner || !owner->CheckRightSilent(TRights::FileAccess)) return nullptr;
    auto versions = Make<TDocumentFiles>(Session(), this, nullptr);
    versions->Open();
    fVersions = versions;
    return fVersions.get();
}

void TDocumentFile::ReleaseVersions() {
    if (fVersions) fVersions->DetachOwner();
    fVersions = nullptr;
}

Ref<IIcon> TDocumentFile::GetIcon() {
    if (fIcon) return fIcon;
    Ref<TIcons> icons = IconCatalogueOf(Session());
    if (!icons) return nullptr;
    Ref<TIcon> icon = icons->GetByName(GetIsFolder() ? String(u"folder") : u"file" + GetExt());
    if (!icon) icon = icons->GetByName(u"file");
    fIcon = Ref<IIcon>(icon.get());
    return fIcon;
}

// ---- the local copy ----------------------------------------------------------------------------

String TDocumentFile::CacheDir() {
    if (fParent) return fParent->Path() + u"/";
    switch (OwnerKind()) {
        case TFileOwnerKind::fokDocument: {
            String folder = OwnerRecord()->CacheDir();
            if (!folder.empty() && folder.back() != u'/') folder += u'/';
            return folder;
        }
        case TFileOwnerKind::fokVersion:
        case TFileOwnerKind::fokFile: {
            const String id = GetID();
            if (!IsSafePathSegment(id)) InvalidName();
            return TemporaryRoot() + id + u"/" +
                   Format(u"VER%d.%d/", {VersionMajor(), VersionMinor()});
        }
        default:
            return String();
    }
}

void TDocumentFile::InvalidName() const {
    throw EClientError(ClassName(), u"Path", -1, esError, u"Invalid document file name \"%s\"!",
                       {GetName()});
}

String TDocumentFile::LocalRoot() {
    switch (OwnerKind()) {
        case TFileOwnerKind::fokDocument:
            return OwnerRecord()->CacheDir();
        case TFileOwnerKind::fokVersion:
        case TFileOwnerKind::fokFile:
            return TemporaryRoot();
        default:
            return String();
    }
}

String TDocumentFile::UnguardedPath() {
    const String name = GetName();
    switch (OwnerKind()) {
        case TFileOwnerKind::fokDocument: {
            const String root = LocalRoot();
            if (name.empty()) return WithoutTrailingSlash(root);
            if (!IsValidDocumentFileName(name)) InvalidName();
            String folder = root;
            if (!folder.empty() && folder.back() != u'/') folder += u'/';
            return folder + AdjustForFileSystem(name);
        }
        case TFileOwnerKind::fokVersion:
        case TFileOwnerKind::fokFile: {
            const String shortName = AdjustForFileSystem(GetShortName());
            if (!IsSafePathSegment(shortName)) InvalidName();
            return CacheDir() + shortName;
        }
        default:
            return String();
    }
}

String TDocumentFile::Path() {
    if (!fOwner) return String();
    const String path = UnguardedPath();
    const String root = LocalRoot();
    if (!IsPathUnderRoot(root, path, GetName().empty())) InvalidName();
    return path;
}

String TDocumentFile::TryPath() {
    try {
        return Path();
    } catch (const Exception&) {
        return String();
    }
}

bool TDocumentFile::PathExists() {
    return LocalExists(Path());
}

bool TDocumentFile::PathIsFolder() {
    return LocalIsDirectory(Path());
}

TDateTime TDocumentFile::PathLastWriteTime() {
    return LocalLastWriteTime(Path());
}

void TDocumentFile::PathLastWriteTime(TDateTime AValue) {
    SetLocalLastWriteTime(Path(), AValue);
}

bool TDocumentFile::PathIsReadOnly() {
    return LocalIsReadOnly(Path());
}

void TDocumentFile::PathIsReadOnly(bool AValue) {
    SetLocalReadOnly(Path(), AValue);
}

void TDocumentFile::PathCreationTime(TDateTime) {
    (void)Path();
}

bool TDocumentFile::PathDelete() {
    const String path = Path();
    if (path.empty()) return true;
    if (GetIsFolder() && LocalKind(path) == TLocalKind::lkDirectory)
        return GiveUpFolderCopies(path, GetName(), TSession::TryFrom(Session()));
    // The file's content is given up (deleted, reverted, replaced): only the program's own copy
    // goes; what else lies at its place is kept beside it.
    if (TDocumentFiles* list = FileList()) return list->GiveUpPlace(path);
    return GiveUpLocalPlace(path).empty;
}

bool TDocumentFile::PathDelete(const String& APath) {
    return DeleteLocal(APath);
}

void TDocumentFile::PathCopy(const String& ASource, const String& ADestination) {
    // The destination goes first, so it must not be, nor hold, the source; nor may a folder be
    // copied into itself.
    const bool inside = LocalLiesWithin(ASource, ADestination);
    const bool holds = LocalLiesWithin(ADestination, ASource);
    // One file under two names (the same path, "d/./f", a hard link) is its own copy already.
    if (inside && holds) return;
    if (inside)
        throw EFCreateError(
            Format(u"Cannot copy \"%s\" over \"%s\", which holds it", {ASource, ADestination}));
    if (holds)
        throw EFCreateError(
            Format(u"Cannot copy \"%s\" into itself at \"%s\"", {ASource, ADestination}));
    PathDelete(ADestination);
    CopyLocal(ASource, ADestination);
}

// ---- paths inside a document -------------------------------------------------------------------

String TDocumentFile::PathCombine(const String& APath1, const String& APath2) {
    if (APath1.empty()) return APath2;
    if (APath1.back() == PathSeparator) return APath1 + APath2;
    return APath1 + PathSeparator + APath2;
}

String TDocumentFile::PathFolder(const String& APath) {
    const std::size_t slash = APath.rfind(PathSeparator);
    return slash == String::npos ? String() : APath.substr(0, slash);
}

String TDocumentFile::PathFileName(const String& APath) {
    const std::size_t slash = APath.rfind(PathSeparator);
    return slash == String::npos ? APath : APath.substr(slash + 1);
}

std::vector<String> TDocumentFile::PathSplit(const String& APath) {
    std::vector<String> parts;
    if (APath.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = APath.find(PathSeparator, start);
        parts.push_back(APath.substr(start, slash == String::npos ? String::npos : slash - start));
        if (slash == String::npos) return parts;
        start = slash + 1;
    }
}

// ---- change questions --------------------------------------------------------------------------

bool TDocumentFile::IsLocalCopyNewer() {
    if (GetIsFolder()) return false;
    const String path = TryPath();
    if (path.empty()) return false;
    const TLocalKind kind = LocalKind(path);
    // A directory as a file's copy (a folder sent as one archive) is one copy, judged by the
    // content of every file in it.
    if (kind != TLocalKind::lkFile && kind != TLocalKind::lkDirectory) return false;
    // A read-only copy of a document the user does not work on is the program's own, and
    // nothing of it could be sent; one the user works on is judged by its content alone.
    if (LocalIsReadOnly(path) && !IsDocumentNew() && !IsDocumentCheckedOutByMe() &&
        !WasCheckedOutByMe())
        return false;
    return LocalCopyEdited(path);
}

bool TDocumentFile::IsChanged() const {
    auto* self = const_cast<TDocumentFile*>(this);
    if (IsDocumentNew()) return true;
    if (!IsDocumentCheckedOutByMe() && !WasCheckedOutByMe()) return false;
    return fStatus != TRecordStatus::usUnmodified || self->IsLocalCopyNewer();
}

bool TDocumentFile::IsModified() const {
    auto* self = const_cast<TDocumentFile*>(this);
    if (!IsDocumentCheckedOutByMe() && !WasCheckedOutByMe()) return false;
    return fStatus == TRecordStatus::usModified || self->IsLocalCopyNewer();
}

bool TDocumentFile::IsChangedLocally() {
    return IsDocumentNew() || fStatus != TRecordStatus::usUnmodified || IsLocalCopyNewer();
}

bool TDocumentFile::IsModifiedLocally() {
    return fStatus == TRecordStatus::usModified || IsLocalCopyNewer();
}

void TDocumentFile::SetChanged(bool AValue) {
    if (!IsDocumentNew() && !IsDocumentCheckedOutByMe()) return;
    const String path = Path();
    if (!LocalExists(path)) return;
    SetLocalReadOnly(path, false);
    if (AValue) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        SetLocalLastWriteTime(path, FileTimeToLastWriteTime(now));
        // Whatever its bytes, the copy is a change to send now, made on the version listed now
        // (a folder's own directory holds copies and is none itself).
        if (GetIsFolder())
            ForgetLocalCopy(StringToUtf8(path));
        else
            RecordLocalEdit(StringToUtf8(path), StringToUtf8(ArchiveID()));
    } else if (std::optional<TContentHash> content =
                   GetIsFolder() ? std::nullopt : LocalContentHash(StringToUtf8(path))) {
        // The caller says the copy holds the stored content: what is there now is taken as such
        // (a directory as one copy with every file in it).
        content->version = StringToUtf8(ArchiveID());
        StampLocalCopy(path, LastWriteTime(), *content);
    } else {
        StampLocalCopy(path, LastWriteTime(), ArchiveID());
    }
}

}  // namespace qz
