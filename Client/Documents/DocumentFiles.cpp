// The file list: opening by owner kind, the folder tree, adding, finding and the change
// questions. The upload is in DocumentFilesUpload.cpp.
#include "Client/Documents/DocumentFiles.h"

#include <chrono>
#include <map>
#include <optional>

#include "Client/Documents/DocumentFileHelper.h"
#include "Client/Documents/FilePipeline.h"
#include "Client/Documents/LocalCopyMoves.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Documents/PreparedFilesUpdate.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/Rights.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDocumentFiles, Tv8Object);

namespace {

// Raises the list's loading counter for a scope, also when the scope raises.
class TLoading {
  public:
    explicit TLoading(TDocumentFiles& AFiles) : files_(AFiles) { files_.SetLoading(true); }
    ~TLoading() { files_.SetLoading(false); }

  private:
    TDocumentFiles& files_;
};

// Ends in a slash so that a name can be appended directly. An empty directory stays empty rather
// than becoming "/", the root of the disk.
String TemporaryRoot() {
    String temp = Environment().TemporaryDir();
    if (!temp.empty() && temp.back() != u'/') temp += u'/';
    return temp;
}

// Only a dot after the last slash counts: "a.b/readme" has its dot at 1 and its slash at 3 and
// gives an empty string, while "a/b.tar.gz" gives ".gz". The dot is part of the result, which
// GetUniqueFileName relies on when it cuts the extension off by length.
String ExtensionOf(const String& AName) {
    const std::size_t slash = AName.rfind(u'/');
    const std::size_t dot = AName.rfind(u'.');
    if (dot == String::npos || (slash != String::npos && dot < slash)) return String();
    return AName.substr(dot);
}

// Wall-clock milliseconds since the epoch, the form InternalAdd converts into a file's last write
// time.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A list owned by a file holds rows of that file's versions, which have their own field set. Any
// other owner, null included, gets the ordinary file fields.
TClassFields* FieldsFor(TRecord* AOwner) {
    return dynamic_cast<TDocumentFile*>(AOwner) ? FileVersionFields() : FileFields();
}

}  // namespace

// ---- events ------------------------------------------------------------------------------------

template <class F>
void TDocumentFiles::RaiseFilesEvent(F&& ACall) {
    // The event reaches the record's own dispatcher first, then the dispatcher of the list the
    // record is in. A list owned by a file, or one whose owner was detached, raises nothing,
    // because the cast gives null.
    auto* owner = dynamic_cast<TDataRecord*>(fOwner);
    if (!owner) return;
    if (TDataRecordEventDispatcher* own = owner->DataEventDispatcher()) ACall(*own, owner);
    if (TRecords* list = owner->Records())
        if (auto* d = dynamic_cast<TDataRecordEventDispatcher*>(list->EventDispatcher()))
            ACall(*d, owner);
}

// RaiseFilesEvent is a template whose body stands in this source, so the delete event is offered
// to other sources through this plain function.
void RaiseFilesDelete(TDocumentFiles* AList, TDocumentFile* AFile) {
    AList->RaiseFilesEvent([&](TDataRecordEventDispatcher& d, TDataRecord* owner) {
        d.DoOnFilesDelete(owner, AList, AFile);
    });
}

// ---- construction ------------------------------------------------------------------------------

TDocumentFiles::TDocumentFiles(const TSessionHandle& ASession, TRecord* AOwner,
                               TDocumentFile* AParent)
    : TDocumentFilesBase(ASession, FieldsFor(AOwner)), fOwner(AOwner), fParent(AParent) {}

// The new list shares session, owner and parent folder with this one, so it answers OwnerKind and
// CacheDir in the same way.
Ref<TRecords> TDocumentFiles::CreateRecords() {
    return Ref<TRecords>(Make<TDocumentFiles>(Session(), fOwner, fParent));
}

// Each row is tied to this list, its owner and its parent folder from the start. The owner is a
// plain pointer, which is why DetachOwner has to reach every row.
Ref<TRecord> TDocumentFiles::CreateRecord() {
    return Ref<TRecord>(Make<TDocumentFile>(Session(), fFields, this, fOwner, fParent));
}

// With the owner gone OwnerKind answers fokNone, so a later read returns at once and no owner
// pointer is followed. Deleted rows are still held by the list and carry the same pointer, so they
// are detached too.
void TDocumentFiles::DetachOwner() {
    fOwner = nullptr;
    for (std::int32_t i = 0; i < Count(); ++i) Get(i)->DetachOwner();
    for (std::int32_t i = 0; i < DeletedCount(); ++i) GetDeleted(i)->DetachOwner();
}

// The version is asked for before the data record, because a version is itself a TDataRecord: in
// the other order it would pass for a document and its list would accept changes.
TFileOwnerKind TDocumentFiles::OwnerKind() const {
    if (!fOwner) return TFileOwnerKind::fokNone;
    if (dynamic_cast<TDataRecordVersion*>(fOwner)) return TFileOwnerKind::fokVersion;
    if (dynamic_cast<TDataRecord*>(fOwner)) return TFileOwnerKind::fokDocument;
    if (dynamic_cast<TDocumentFile*>(fOwner)) return TFileOwnerKind::fokFile;
    return TFileOwnerKind::fokNone;
}

// The kind test comes first and makes the static_cast valid. Lists of versions and of files answer
// false.
bool TDocumentFiles::IsDocumentNew() const {
    return OwnerKind() == TFileOwnerKind::fokDocument && static_cast<TDataRecord*>(fOwner)->IsNew();
}

bool TDocumentFiles::IsDocumentCheckedOutByMe() const {
    return OwnerKind() == TFileOwnerKind::fokDocument &&
           static_cast<TDataRecord*>(fOwner)->IsCheckedOutByMe();
}

// Finds the document whose transaction, data class and storage a server request needs, whatever
// owns the list. A version leads to its document, and a file leads to the record it belongs to.
TDataRecord* TDocumentFiles::RequestRecord() const {
    TDataRecord* record = nullptr;
    switch (OwnerKind()) {
        case TFileOwnerKind::fokDocument:
            return static_cast<TDataRecord*>(fOwner);
        case TFileOwnerKind::fokVersion:
            return static_cast<TDataRecordVersion*>(fOwner)->Document();
        case TFileOwnerKind::fokFile:
            record = TDocumentFileHelper::Document(static_cast<TDocumentFile*>(fOwner));
            // A file taken from a stored version leads to that version first, so one more step is
            // needed to reach the document.
            if (auto* version = dynamic_cast<TDataRecordVersion*>(record))
                return version->Document();
            return record;
        default:
            return nullptr;
    }
}

// A folder's list lies under its parent's path, whoever the owner is, so the parent is asked
// first. At the top, a document uses its own cache folder, while stored versions go to the
// temporary directory, apart from the working copies. Every result but the empty one is meant to
// end in a slash.
String TDocumentFiles::CacheDir() {
    if (fParent) return fParent->Path() + u"/";
    switch (OwnerKind()) {
        case TFileOwnerKind::fokDocument: {
            String folder = static_cast<TDataRecord*>(fOwner)->CacheDir();
            if (!folder.empty() && folder.back() != u'/') folder += u'/';
            return folder;
        }
        case TFileOwnerKind::fokVersion:
        case TFileOwnerKind::fokFile:
            return TemporaryRoot();
        default:
            return String();
    }
}

// ---- opening -----------------------------------------------------------------------------------

void TDocumentFiles::Open() {
    // A second call does nothing: no read, no note of places and no event.
    if (IsOpened()) return;
    // A rename a killed run left unsaved whose folder was away at the login goes back as soon as
    // a document's list is read with the folder there: the list then finds the edits where the
    // stored names put them, rather than reading unchanged over them.
    if (!fParent && OwnerKind() == TFileOwnerKind::fokDocument && LeftUnsavedRenamesWait())
        MoveBackUnsavedRenamesLeft();
    {
        // The loading state has to cover the whole read: without it BeforeAdd would abort
        // additions to a version's list, and would put a document into editing merely for having
        // been read.
        TLoading loading(*this);
        ReadFromServer();
    }
    // The list is filled before it is opened, and the event comes last, so a listener finds the
    // rows and the folder tree in place.
    TRecords::Open();
    NoteDocumentPlaces();
    RaiseFilesEvent(
        [&](TDataRecordEventDispatcher& d, TDataRecord* owner) { d.DoOnFilesOpen(owner, this); });
}

void TDocumentFiles::Refresh(bool AClearCache) {
    // Only a top list of stored versions comes here. Its local copies are deleted while the rows
    // that know their paths still exist, and the base is then told not to clear the cache itself.
    // Documents and folder lists leave the choice to the base.
    if (AClearCache && OwnerKind() != TFileOwnerKind::fokDocument && !fParent) {
        for (TDocumentFile* file : AllFiles()) DeleteLocal(file->TryPath());
        TDocumentFilesBase::Refresh(false);
        return;
    }
    TDocumentFilesBase::Refresh(AClearCache);
}

// Three reads share this method: the files of a document or version, the versions of one file, and
// the files of a folder inside a stored version. Without an owner or a document to ask for, the
// list simply stays empty.
void TDocumentFiles::ReadFromServer() {
    const TFileOwnerKind kind = OwnerKind();
    if (kind == TFileOwnerKind::fokNone) return;
    // Stored versions are history, so their lists are read-only even when the read below ends
    // early.
    if (kind != TFileOwnerKind::fokDocument) SetReadOnly(true);
    TDataRecord* record = RequestRecord();
    if (!record) return;
    TSession& session = ClientSessionOf(Session());
    switch (kind) {
        case TFileOwnerKind::fokVersion:
        case TFileOwnerKind::fokDocument: {
            // Folders of a document's files are filled by the tree, never read.
            if (fParent || record->IsNew() || record->IsNewDeleted()) return;
            // The owner may be the document or one of its versions, and its own VersionID picks
            // the files. Transaction, class and storage come from the document in both cases.
            const String version = static_cast<TDataRecord*>(fOwner)->VersionID();
            Ref<IData> rows = session.FilesRead(record->GetTransaction(), record->GetDataClass(),
                                                record->GetStorage(), version);
            Load(rows.get());
            BuildFolderStructure();
            break;
        }
        case TFileOwnerKind::fokFile: {
            auto* file = static_cast<TDocumentFile*>(fOwner);
            if (!fParent) {
                // With no parent folder the rows are the stored versions of the owning file, found
                // by its ID. They form a flat list, so no folder tree is built.
                Ref<IData> rows =
                    session.FileVersionsRead(record->GetTransaction(), record->GetDataClass(),
                                             record->GetStorage(), file->GetID());
                Load(rows.get());
                break;
            }
            // A folder in a stored version: that version's files, then the folder's alone.
            Ref<IData> rows = session.FilesRead(record->GetTransaction(), record->GetDataClass(),
                                                record->GetStorage(), fParent->GetVersionID());
            Load(rows.get());
            BuildFolderStructure();
            const String name = fParent->GetName();
            // Load has brought in the files of the whole version and the tree has moved them into
            // their folders, so the wanted folder may lie at any depth and is looked up by its
            // full name.
            TDocumentFile* folder =
                Find([&](TDocumentFile* f) { return f->GetName() == name; }, true);
            // Counted references keep the folder's files alive while the list around them is
            // cleared. They are collected before anything moves, since each removal shifts the
            // indexes.
            std::vector<Ref<TDocumentFile>> inside;
            if (folder && folder->HasFiles())
                for (std::int32_t i = 0; i < folder->FilesIfAny()->Count(); ++i)
                    inside.emplace_back(folder->FilesIfAny()->Get(i));
            // The folder owns the list its files are still in. Holding it here keeps that list
            // valid until the loop below has taken the last file out.
            Ref<TDocumentFile> keep(folder);
            if (folder && folder->FileList()) folder->FileList()->Remove(folder);
            TRecords::Clear();
            // Each file leaves the folder's list before it joins this one, so it is never in two
            // lists. The base Append is called directly and does not set the parent, hence the
            // SetParent here.
            for (const Ref<TDocumentFile>& f : inside) {
                if (f->FileList()) f->FileList()->Remove(f.get());
                TRecords::Append(Ref<TRecord>(f.get()), false, true, true);
                f->SetParent(fParent);
            }
            break;
        }
        default:
            break;
    }
}

// Adds the server's rows, then checks just those. A row with an unusable name, or one that would
// share a local copy with a different name, is dropped and reported instead of failing the whole
// list.
void TDocumentFiles::Load(IData* AData) {
    const std::int32_t before = Count();
    TRecords::Load(AData);
    // In these lists the ID and the short name must each be usable as a single path segment, in
    // addition to the name check every row gets.
    const bool versionCopy =
        OwnerKind() == TFileOwnerKind::fokVersion || OwnerKind() == TFileOwnerKind::fokFile;
    // The local path of each row kept, with its NAME.
    std::map<String, String> locals;
    // Rows that were in the list before this load are not checked again, but their local places
    // are taken and count against the new ones.
    for (std::int32_t i = 0; i < before; ++i)
        if (!Get(i)->GetName().empty())
            locals.emplace(AdjustForFileSystem(Get(i)->GetName()), Get(i)->GetName());
    // The index moves on only past a row that is kept. With rows A, bad, C, the removal at index 1
    // brings C down to index 1, and advancing there would leave C unchecked.
    for (std::int32_t i = before; i < Count();) {
        TDocumentFile* file = Get(i);
        const String name = file->GetName();
        bool valid = IsValidDocumentFileName(name);
        if (versionCopy)
            valid = valid && IsSafePathSegment(file->GetID()) &&
                    IsSafePathSegment(AdjustForFileSystem(file->GetShortName()));
        String error = valid ? String() : Format(u"Invalid document file name \"%s\"!", {name});
        if (valid && !name.empty()) {
            // emplace leaves an existing entry alone, so a clash shows as a different name already
            // at that place. Two rows with exactly the same name both stay; Retrieve refuses to
            // fetch either of them.
            const auto kept = locals.emplace(AdjustForFileSystem(name), name);
            if (!kept.second && kept.first->second != name)
                error = Format(u"The file name \"%s\" would share the local copy of \"%s\"!",
                               {name, kept.first->second});
        }
        if (error.empty()) {
            ++i;
            continue;
        }
        Remove(i);
        // The document's other files still open; the bad row is reported.
        if (TSession* session = TSession::TryFrom(Session()))
            session->Error(2, error, Variant(), 0);
    }
}

// Turns a flat list of full names into a tree. For "a/b/c.txt" the walk goes from this list to
// folder "a", then to "a/b", creating whichever is missing, and moves the file into the last one.
void TDocumentFiles::BuildFolderStructure() {
    // The loop removes rows from the list and adds others, so it runs over a copy. The references
    // also keep a file alive between leaving one list and entering the next.
    std::vector<Ref<TDocumentFile>> snapshot;
    std::map<String, TDocumentFile*> byName;
    for (std::int32_t i = 0; i < Count(); ++i) {
        snapshot.emplace_back(Get(i));
        byName[Get(i)->GetName()] = Get(i);
    }
    for (const Ref<TDocumentFile>& file : snapshot) {
        const String name = file->GetName();
        const std::size_t slash = name.rfind(TDocumentFile::PathSeparator);
        // A name without a slash belongs at the top. So does one whose only slash is its first
        // character, as the folder part would be empty.
        if (name.empty() || slash == String::npos || slash == 0) continue;
        const String folderPath = name.substr(0, slash);
        TDocumentFiles* level = this;
        TDocumentFile* folder = nullptr;
        String built;
        for (const String& part : SplitString(folderPath, TDocumentFile::PathSeparator)) {
            // The path grows part by part because the map is keyed by full names: "a" first, then
            // "a/b". A folder created for one file is found again by the next.
            built = built.empty() ? part : built + u"/" + part;
            auto found = byName.find(built);
            if (found != byName.end()) {
                folder = found->second;
            } else {
                // The list that receives the folder is the one that must be loading, and deeper
                // down that is not this one. Otherwise the addition would be handled as a user's:
                // refused for a stored version, counted as a change for a document.
                TLoading loading(*level);
                // Only the last part is passed, as Add puts the parent folder's name in front: "b"
                // added in folder "a" becomes "a/b", the same text as the map key.
                folder = level->Add(part, String());
                folder->SetIsFolder(true);
                folder->SaveLocally();
                byName[built] = folder;
            }
            level = folder->Files();
        }
        // A file that resolves to itself is left where it is instead of being put into its own
        // list.
        if (!folder || folder == file.get()) continue;
        // Removal comes first so that the file is in one list at a time. The Append of this class
        // then sets the folder as its parent.
        if (TDocumentFiles* from = file->FileList()) from->Remove(file.get());
        level->Append(Ref<TRecord>(file.get()), false, true, true);
    }
}

// ---- the generic list's hooks ------------------------------------------------------------------

void TDocumentFiles::BeforeAdd(bool& AAllow) {
    // Stops an addition to a version's or file's list with EAbort, whichever method started it.
    // InternalAdd refuses the same case earlier, with a message.
    const TFileOwnerKind kind = OwnerKind();
    if (!IsLoading() && (kind == TFileOwnerKind::fokVersion || kind == TFileOwnerKind::fokFile))
        throw EAbort();
    TDocumentFilesBase::BeforeAdd(AAllow);
    // Rows that arrive from the server are no change by the user, so the document is neither put
    // into editing nor marked as modified for them.
    if (!AAllow || IsLoading()) return;
    if (kind == TFileOwnerKind::fokDocument) {
        auto* owner = static_cast<TDataRecord*>(fOwner);
        if (!owner->IsEditing()) owner->Edit();
        owner->SetModified(true);
    }
}

// A new row gets its ID here on the client and starts with zero flags and build. InternalAdd
// supplies the name, the version and, for a folder, its flag.
void TDocumentFiles::AfterAdd(TRecord* ARecord) {
    TDocumentFilesBase::AfterAdd(ARecord);
    auto* file = static_cast<TDocumentFile*>(ARecord);
    const TFileFieldPositions& p = file->Positions();
    file->StoreValue(p.ID, Variant(NewGuid()), false);
    file->StoreValue(p.FLAG, Variant(std::int32_t(0)), false);
    file->StoreValue(p.BUILD, Variant(std::int32_t(0)), false);
}

// A source of another list type is refused, since its rows are not document files. A null source
// is passed on to the base.
void TDocumentFiles::Assign(TRecords* ASource) {
    if (ASource && !dynamic_cast<TDocumentFiles*>(ASource))
        throw Exception(ASource->ClassName() + u" cannot be assigned to TDocumentFiles");
    TDocumentFilesBase::Assign(ASource);
}

Ref<TRecord> TDocumentFiles::Append(const Ref<TRecord>& ARecord, bool AMakeCopy, bool ALockEvents,
                                    bool AAttach) {
    Ref<TRecord> appended = TDocumentFilesBase::Append(ARecord, AMakeCopy, ALockEvents, AAttach);
    // The parent is set on what the base returned, not on the argument: when a copy was asked for
    // they are different objects, and the source must keep its own parent.
    if (auto* file = dynamic_cast<TDocumentFile*>(appended.get())) file->SetParent(fParent);
    return appended;
}

void TDocumentFiles::Clear() {
    // Raised before the rows go, so that a listener can still look at them.
    RaiseFilesEvent(
        [&](TDataRecordEventDispatcher& d, TDataRecord* owner) { d.DoOnFilesClear(owner, this); });
    TDocumentFilesBase::Clear();
}

void TDocumentFiles::Delete(std::int32_t AIndex) {
    TDocumentFilesBase::Delete(AIndex);
}

// ---- finding -----------------------------------------------------------------------------------

TDocumentFile* TDocumentFiles::Find(const std::function<bool(TDocumentFile*)>& AIs,
                                    bool ARecursive) {
    // Goes depth first: a folder is tested, then everything in it, then its next sibling. The test
    // sees folders as well as files, and the result is a plain pointer into the list, not a new
    // reference.
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        if (AIs(file)) return file;
        if (ARecursive && file->GetIsFolder())
            if (TDocumentFile* inner = file->Files()->Find(AIs, true)) return inner;
    }
    return nullptr;
}

// Names are compared in full, folders included, so a file in a folder is found by "a/b.txt" and
// needs the recursive search.
TDocumentFile* TDocumentFiles::Find(const String& AFileName, bool ARecursive,
                                    bool ACaseInsensitive) {
    return Find(
        [&](TDocumentFile* f) {
            return ACaseInsensitive ? SameText(f->GetName(), AFileName) : f->GetName() == AFileName;
        },
        ARecursive);
}

TDocumentFile* TDocumentFiles::GetByID(const String& AID, bool ARecursive) {
    return Find([&](TDocumentFile* f) { return f->GetID() == AID; }, ARecursive);
}

TDocumentFile* TDocumentFiles::GetByName(const String& AFileName, bool ARecursive) {
    return Find([&](TDocumentFile* f) { return f->GetName() == AFileName; }, ARecursive);
}

// Short names may repeat in different folders. In a recursive search the first match in the order
// of Find is returned.
TDocumentFile* TDocumentFiles::GetByShortName(const String& AShortFileName, bool ARecursive) {
    return Find([&](TDocumentFile* f) { return f->GetShortName() == AShortFileName; }, ARecursive);
}

// Lists this level first and the contents of its folders after it, folders themselves included:
// folder "a" holding "a/y" beside file "x" gives a, x, a/y. Callers that want only real files have
// to skip the folders.
std::vector<TDocumentFile*> TDocumentFiles::AllFiles() {
    std::vector<TDocumentFile*> all;
    for (std::int32_t i = 0; i < Count(); ++i) all.push_back(Get(i));
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        if (!file->GetIsFolder()) continue;
        for (TDocumentFile* inner : file->Files()->AllFiles()) all.push_back(inner);
    }
    return all;
}

// ---- adding ------------------------------------------------------------------------------------

String TDocumentFiles::GetUniqueFileName(const String& AFileName, std::int32_t ACounter,
                                         bool AForFolder, const String& AContentPath) {
    // Counter 0 tries the name unchanged, and numbering begins after that. The loop ends only at a
    // free name.
    for (std::int32_t counter = ACounter;; ++counter) {
        String candidate = AFileName;
        if (counter > 0) {
            // The number goes in front of the extension: "a/report.txt" with counter 2 becomes
            // "a/report (2).txt", and a name without an extension gets it at the end.
            const String ext = ExtensionOf(AFileName);
            candidate = Format(u"%s (%d)%s",
                               {AFileName.substr(0, AFileName.size() - ext.size()), counter, ext});
        }
        // Find covers this list and the folders below it, FindLocalClash the whole document,
        // including different names that end up at one local path.
        if (Find(candidate, true, false) || FindLocalClash(candidate)) continue;
        // A file of the user's own beside the document's copies keeps its place: the new file
        // is numbered apart from it, as from another file of the document. While loading, the
        // server's names stand as they are.
        // The content the new file is made from, already at that place, is no clash.
        if (!IsLoading()) {
            // This is the same place test that InternalAdd makes, so a name chosen here is not
            // refused there for what lies on the disk.
            const String local = LocalPathOf(candidate);
            if ((AContentPath.empty() || local != AContentPath) &&
                LocalPlaceTaken(local, AForFolder))
                continue;
        }
        return candidate;
    }
}

// Tells where a name's copy would lie in the document's cache folder, before any row exists. An
// empty result means there is no such place: another kind of owner, an empty or invalid name, no
// cache folder, or a path that would leave it.
String TDocumentFiles::LocalPathOf(const String& AName) {
    if (OwnerKind() != TFileOwnerKind::fokDocument || AName.empty() ||
        !IsValidDocumentFileName(AName))
        return String();
    try {
        const String root = static_cast<TDataRecord*>(fOwner)->CacheDir();
        if (root.empty()) return String();
        String folder = root;
        if (folder.back() != u'/') folder += u'/';
        const String path = folder + AdjustForFileSystem(AName);
        // The finished path is compared with the root once more, after the name was adjusted for
        // the file system, so the answer rests on the path that will be used.
        return IsPathUnderRoot(root, path, false) ? path : String();
    } catch (const Exception&) {
        return String();
    }
}

TDocumentFiles* TDocumentFiles::TopList() {
    // Climbs from folder to folder until a list has no parent, or its parent is in no list. For a
    // top list the answer is the list itself.
    TDocumentFiles* top = this;
    while (top->fParent && top->fParent->FileList()) top = top->fParent->FileList();
    return top;
}

// False only when a document's top list finds its folder missing. Where the question does not
// apply or cannot be answered the result is true, so Retrieve does not take the folder for one it
// has just made.
bool TDocumentFiles::RecordFolderIsThere() {
    if (fParent || OwnerKind() != TFileOwnerKind::fokDocument) return true;
    try {
        return LocalIsDirectory(static_cast<TDataRecord*>(fOwner)->CacheDir());
    } catch (const Exception&) {
        return true;
    }
}

std::set<std::string> TDocumentFiles::DocumentLocalPaths() {
    std::set<std::string> paths;
    // Begins at the top list, so a folder's list also answers for the whole document. Folders are
    // included here, unlike in NoteDocumentPlaces, because a copy set aside must not land on a
    // folder's directory either.
    for (TDocumentFile* file : TopList()->AllFiles()) {
        const String path = file->TryPath();
        if (!path.empty()) paths.insert(StringToUtf8(path));
    }
    return paths;
}

void TDocumentFiles::NoteDocumentPlaces() {
    if (fParent || OwnerKind() != TFileOwnerKind::fokDocument) return;
    try {
        // Slashes at the end are cut so that the folder is noted under one spelling, though
        // CacheDir may return it with or without them. A lone "/" is kept.
        std::string folder = StringToUtf8(static_cast<TDataRecord*>(fOwner)->CacheDir());
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // A folder not made yet holds nothing to count: no note is kept for it (a fetch makes
        // the folder, and the next reading of the list or save notes it).
        if (!LocalIsDirectory(Utf8ToString(folder))) return;
        // A folder's own directory holds copies and is none: only files have places (a
        // directory as one file's copy is one place, with everything below it).
        std::set<std::string> places;
        for (TDocumentFile* file : AllFiles()) {
            if (file->GetIsFolder()) continue;
            const String path = file->TryPath();
            if (!path.empty()) places.insert(StringToUtf8(path));
        }
        NoteLocalPlaces(folder, places);
    } catch (const Exception&) {
        // No folder, no note: every file without a record there counts.
    }
}

// Looks for another file that has the same name or would use the same local path. AExcept lets a
// file already in the list ask about the others without finding itself. An empty name clashes with
// nothing.
TDocumentFile* TDocumentFiles::FindLocalClash(const String& AName, const TDocumentFile* AExcept) {
    if (AName.empty()) return nullptr;
    // Every file of the document counts, so the search starts at the top list.
    TDocumentFiles* top = TopList();
    const String local = AdjustForFileSystem(AName);
    return top->Find(
        [&](TDocumentFile* f) {
            if (f == AExcept) return false;
            const String name = f->GetName();
            return !name.empty() && (name == AName || AdjustForFileSystem(name) == local);
        },
        true);
}

TDocumentFile* TDocumentFiles::Add(const String& AFileName, const String& AFilePath) {
    // In a folder the candidate is the full NAME, so that a clash inside the folder is seen.
    const String name = fParent ? fParent->GetNameWithoutExtension() + u"/" + AFileName : AFileName;
    // The source path goes along so that content already lying at the new file's place does not
    // force a numbered name.
    return InternalAdd(GetUniqueFileName(name, 0, false, AFilePath), AFilePath, false);
}

// All checks run before a row exists, so a refusal leaves the list as it was. Then the row is
// added and filled, its content is copied into place, and the event is raised last. A failure
// after the row was added takes it out again.
TDocumentFile* TDocumentFiles::InternalAdd(const String& AFileName, const String& AFilePath,
                                           bool AIsFolder, bool AKeepsLocalCopy) {
    if (!IsValidDocumentFileName(AFileName))
        throw EClientError(ClassName(), u"InternalAdd", -1, esError,
                           u"Invalid document file name \"%s\"!", {AFileName});
    const TFileOwnerKind kind = OwnerKind();
    // These checks are for additions by the user. Names read from the server stand as they are,
    // and Load has its own check for clashes.
    if (!IsLoading()) {
        // Two names, one local copy: the second's content would replace the first's.
        if (TDocumentFile* other = FindLocalClash(AFileName))
            throw EClientError(ClassName(), u"InternalAdd", -1, esError,
                               u"The file name \"%s\" would share the local copy of \"%s\"!",
                               {AFileName, other->GetName()});
        if (kind == TFileOwnerKind::fokVersion || kind == TFileOwnerKind::fokFile)
            throw EClientError(ClassName(), u"InternalAdd", -1, esError,
                               u"Cannot add file. File version object is read-only!");
        // A new document exists only on this client and needs no check-out. A stored one must be
        // checked out by this user.
        if (kind == TFileOwnerKind::fokDocument) {
            auto* owner = static_cast<TDataRecord*>(fOwner);
            if (!owner->IsNew() && !owner->IsCheckedOutByMe())
                throw EClientError(ClassName(), u"InternalAdd", -1, esError,
                                   u"Checkout the document before adding or modifying its files!");
        }
        // What lies at the new file's place and is no copy the program can prove its own (a
        // file of the user's own) would be replaced by the content added, or taken as the new
        // file's and later removed with it: refused, naming it.
        const String target = AKeepsLocalCopy ? String() : LocalPathOf(AFileName);
        // An empty target skips the test: the caller keeps the local copy, or the name has no
        // place in the cache. Content that already lies at the target is the file being added, not
        // an obstacle.
        if (!target.empty() && AFilePath != target && LocalPlaceTaken(target, AIsFolder))
            throw EClientError(ClassName(), u"InternalAdd", -1, esError,
                               u"The file name \"%s\" would replace \"%s\", whose content the "
                               u"program did not write!",
                               {AFileName, target});
    }
    if (fOwner) fOwner->CheckRight(TRights::FileCreate);
    Ref<TRecord> added = TRecords::Add();
    auto* file = static_cast<TDocumentFile*>(added.get());
    if (!file) return nullptr;
    try {
        const TFileFieldPositions& p = file->Positions();
        // The name is stored before Path is asked for below, as the local path depends on it.
        file->StoreValue(p.NAME, Variant(AFileName), false);
        String version;
        if (auto* ownerFile = dynamic_cast<TDocumentFile*>(fOwner))
            version = ownerFile->GetVersionID();
        else if (auto* owner = dynamic_cast<TDataRecord*>(fOwner))
            version = owner->VersionID();
        file->StoreValue(p.VER, Variant(version), false);
        // The folder flag is added to the flags the row already has, and the whole mask is written
        // back, so no other flag is lost.
        if (AIsFolder) {
            TDocumentFileFlags flags = file->GetFlags();
            flags.Include(ffFolder);
            file->StoreValue(p.FLAG, Variant(static_cast<std::int32_t>(flags.Mask())), false);
        }
        const String path = file->Path();
        if (!path.empty()) {
            CreateLocalFolders(LocalFolderOf(path));
            // With no source, or one that does not exist, the row is added without content and its
            // size is not set. A directory as source is one file's content and gets size 0.
            const TLocalKind source = AFilePath.empty() ? TLocalKind::lkNone : LocalKind(AFilePath);
            if (source == TLocalKind::lkFile || source == TLocalKind::lkDirectory) {
                const bool folder = source == TLocalKind::lkDirectory;
                file->StoreValue(
                    p.FSIZE, Variant(folder ? std::int64_t(0) : LocalFileSize(AFilePath)), false);
                // When the source already is the local copy, deleting the target would destroy the
                // very content being added, so both steps are skipped.
                if (AFilePath != path) {
                    DeleteLocal(path);
                    CopyLocal(AFilePath, path);
                }
                // The source may have been read-only, but a newly added file has to stay editable.
                SetLocalReadOnly(path, false);
                // The copy takes the time of the addition instead of the source's own, which may
                // be years old.
                SetLocalLastWriteTime(path, FileTimeToLastWriteTime(NowMs()));
                // The copy the program made is its own, a change to send: an undone check-out
                // gives it up. A file the user added where it lies stays the user's, and is
                // kept if the add is given up.
                if (AFilePath != path) RecordLocalEdit(StringToUtf8(path), std::string());
            }
        }
    } catch (...) {
        // Takes the half-filled row out of the list before the error goes on. The event below is
        // then not raised, so listeners do not hear of a file that was not added.
        Remove(file);
        throw;
    }
    // Comes after name, size and copy are in place, so a listener can use the file at once.
    // Loading raises no event per row.
    if (!IsLoading())
        RaiseFilesEvent([&](TDataRecordEventDispatcher& d, TDataRecord* owner) {
            d.DoOnFilesAdd(owner, this, file);
        });
    return file;
}

// For a folder the source path is ignored: only the row is made, and its files are added to its
// own list later. The name is made unique in the same way as a file's, but its place on the disk
// is judged as a folder's.
TRecord* TDocumentFiles::AddFile(const String& AName, const String& ASourcePath, bool AFolder) {
    if (!AFolder) return Add(AName, ASourcePath);
    const String name = fParent ? fParent->GetNameWithoutExtension() + u"/" + AName : AName;
    return InternalAdd(GetUniqueFileName(name, 0, true), String(), true);
}

// Like the methods after it, this takes a plain record and tests its type, so a null or a record
// of another kind gives a neutral answer, here false, instead of an error.
bool TDocumentFiles::IsFolderFile(TRecord* AFile) {
    auto* file = dynamic_cast<TDocumentFile*>(AFile);
    return file && file->GetIsFolder();
}

String TDocumentFiles::FileShortName(TRecord* AFile) {
    auto* file = dynamic_cast<TDocumentFile*>(AFile);
    return file ? file->GetShortName() : String();
}

// Null for an ordinary file, so the caller can tell a folder without content from something that
// is no folder.
TDocumentFilesBase* TDocumentFiles::FolderFiles(TRecord* AFile) {
    auto* file = dynamic_cast<TDocumentFile*>(AFile);
    return file && file->GetIsFolder() ? file->Files() : nullptr;
}

void TDocumentFiles::SetFileCompressed(TRecord* AFile, bool AValue) {
    if (auto* file = dynamic_cast<TDocumentFile*>(AFile)) file->SetIsCompressed(AValue);
}

String TDocumentFiles::LocalPath(TRecord* AFile) {
    auto* file = dynamic_cast<TDocumentFile*>(AFile);
    return file ? file->Path() : String();
}

bool TDocumentFiles::GiveUpLocalCopyAt(const String& APath, const String& AVersion) {
    // The version is passed by address so that an empty one still counts as given. A null pointer
    // means that no version was named.
    return GiveUpPlace(APath, &AVersion);
}

// ArchiveID is also the version Retrieve compares a local copy with, so both judge a copy by the
// same value.
String TDocumentFiles::StoredVersionOf(TRecord* AFile) {
    auto* file = dynamic_cast<TDocumentFile*>(AFile);
    return file ? file->ArchiveID() : String();
}

// Returns whether the place is empty afterwards. Content that had to be set aside is reported with
// its new name, and content that could not go raises ELocalPlaceKept.
bool TDocumentFiles::GiveUpPlace(const String& APath, const String* AVersion) {
    // The places of the document's files are read only when something is to be set aside: the
    // give-up of the program's own copies of a large document reads them for none of its files.
    std::optional<std::set<std::string>> places;
    // Kept in a local variable because the call below receives its address. It has to live until
    // that call returns.
    const std::string version = AVersion ? StringToUtf8(*AVersion) : std::string();
    const TGivenUpPlace given = GiveUpLocalPlace(
        APath,
        [&](const std::string& APlace) {
            if (!places) {
                try {
                    places = DocumentLocalPaths();
                } catch (const Exception&) {
                    // Without them the name is numbered past what is on the disk alone.
                    places.emplace();
                }
            }
            // True makes the numbering go on to the next name. The set is filled at the first
            // question and used again for the later ones.
            return places->count(APlace) > 0;
        },
        AVersion ? &version : nullptr);
    // The report comes before the error is raised, so the user learns the new name of a copy even
    // when the give-up fails as a whole.
    if (!given.aside.empty())
        if (TSession* session = TSession::TryFrom(Session()))
            session->Error(2, GivenUpAsideMessage(APath, given), Variant(), 0);
    // Bytes that could not go stay at the place: the give-up fails, never reports success over
    // them.
    if (!given.error.empty()) throw ELocalPlaceKept(given.error);
    return given.empty;
}

void TDocumentFiles::RetrieveFile(TRecord* AFile, bool ALeaveEncoded, const String& AHeader) {
    if (auto* file = dynamic_cast<TDocumentFile*>(AFile)) file->Retrieve(ALeaveEncoded, AHeader);
}

std::vector<TRecord*> TDocumentFiles::AllFileRecords() {
    std::vector<TRecord*> all;
    for (TDocumentFile* file : AllFiles()) all.push_back(file);
    return all;
}

// ---- change questions --------------------------------------------------------------------------

// Folders answer for the files they hold, so a change deep in the tree is seen at the top.
bool TDocumentFiles::IsChanged() {
    // Deleted files are no longer among the rows the loop visits, so they have to be asked about
    // separately.
    if (HasDeletedFiles()) return true;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        if (file->IsChanged()) return true;
        // Only a folder list that exists is asked. Its own IsChanged repeats the question for
        // deleted files, so a deletion deep in the tree counts as well.
        if (file->HasFiles() && file->FilesIfAny()->IsChanged()) return true;
    }
    return false;
}

// Walks the tree like IsChanged, deletions included, but asks each file whether it is modified.
bool TDocumentFiles::IsModified() {
    if (HasDeletedFiles()) return true;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        if (file->IsModified()) return true;
        if (file->HasFiles() && file->FilesIfAny()->IsModified()) return true;
    }
    return false;
}

// Deletions do not count here, unlike in IsChanged: the answer comes only from files still in the
// list or in its folders.
bool TDocumentFiles::IsChangedLocally() {
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        if (file->IsChangedLocally()) return true;
        if (file->HasFiles() && file->FilesIfAny()->IsChangedLocally()) return true;
    }
    return false;
}

// The modified counterpart of IsChangedLocally, likewise without regard to deletions.
bool TDocumentFiles::IsModifiedLocally() {
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        if (file->IsModifiedLocally()) return true;
        if (file->HasFiles() && file->FilesIfAny()->IsModifiedLocally()) return true;
    }
    return false;
}

// Asks the files the same question as IsChanged but leaves deletions out at every level, since it
// descends through HasChanges. A list whose only change is a removed file answers false here and
// true there.
bool TDocumentFiles::HasChanges() {
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDocumentFile* file = Get(i);
        if (file->IsChanged()) return true;
        if (file->HasFiles() && file->FilesIfAny()->HasChanges()) return true;
    }
    return false;
}

// ---- enumerator --------------------------------------------------------------------------------

TDocumentFilesEnumerator::TDocumentFilesEnumerator(TDocumentFiles* AFiles) : fFiles(AFiles) {}

bool TDocumentFilesEnumerator::MoveNext() {
    // The end is found from the current count at each step: with three files the index stops at 2,
    // because 2 >= 3 - 1. An empty list gives -1 on the right, so an index of -1 already ends it.
    if (!fFiles || fIndex >= fFiles->Count() - 1) return false;
    ++fIndex;
    return true;
}

TDocumentFile* TDocumentFilesEnumerator::GetCurrent() const {
    // Null before the first MoveNext, and also when the list has since become shorter than the
    // index.
    return fFiles && fIndex >= 0 && fIndex < fFiles->Count() ? fFiles->Get(fIndex) : nullptr;
}

std::unique_ptr<TDocumentFilesEnumerator> TDocumentFiles::GetEnumerator() {
    // The caller owns the enumerator, but the enumerator holds only a plain pointer to the list,
    // so the list must outlive it.
    return std::make_unique<TDocumentFilesEnumerator>(this);
}

}  // namespace qz
