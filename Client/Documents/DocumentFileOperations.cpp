// The operations that change a document's files on the client: copies, links, moves, renames,
// replaced content, reverts to a stored version, export to a folder with "files.json" and import
// from one, and the local-copy stamps of check-out and check-in. Changes stay local until the
// owner's save uploads them. DocumentFilesFormat.md gives the rules and the choices made.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFileHelper.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/LocalCopyMoves.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordVersion.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "Common/Model/Rights.h"

namespace qz {

namespace {

String Ext(const String& AName) {
    const std::size_t slash = AName.rfind(u'/');
    const std::size_t dot = AName.rfind(u'.');
    if (dot == String::npos || (slash != String::npos && dot < slash)) return String();
    return AName.substr(dot);
}

String WithoutExt(const String& AName) {
    return AName.substr(0, AName.size() - Ext(AName).size());
}

std::int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

String WithSlash(const String& APath) {
    return !APath.empty() && APath.back() == u'/' ? APath : APath + u"/";
}

// The prefix of a folder's list ("docs" for the folder "docs.old"), or empty at the top.
String PrefixOf(TDocumentFiles* AList) {
    return AList->Parent() ? AList->Parent()->GetNameWithoutExtension() + u"/" : String();
}

const char16_t* const kStoredFields[] = {u"NAME",  u"ARCHID", u"FLAG", u"FSIZE", u"FHASH",
                                         u"SHASH", u"SDAT",   u"LWT",  u"LINKC", u"LINKD"};

// The document a file belongs to, as a data record (a version's record counts).
TDataRecord* DocumentOf(TDocumentFile* AFile) {
    return TDocumentFileHelper::Document(AFile);
}

[[noreturn]] void ImportError(const String& ADirectory, const String& AReason) {
    throw EClientError(u"TDocumentFiles", u"ImportData", -1, esError,
                       u"Cannot import files from \"%s\": %s", {ADirectory, AReason});
}

// Fires a files event on the owner record's dispatcher, then its list's.
template <class F>
void RaiseOnOwner(TRecord* AOwner, F&& ACall) {
    auto* owner = dynamic_cast<TDataRecord*>(AOwner);
    if (!owner) return;
    if (TDataRecordEventDispatcher* own = owner->DataEventDispatcher()) ACall(*own, owner);
    if (TRecords* list = owner->Records())
        if (auto* d = dynamic_cast<TDataRecordEventDispatcher*>(list->EventDispatcher()))
            ACall(*d, owner);
}

}  // namespace

// ---- one file ----------------------------------------------------------------------------------

void TDocumentFile::CopyStoredValues(TDocumentFile* AFrom) {
    for (const char16_t* name : kStoredFields) {
        const std::int32_t from = AFrom->IndexOfField(name), to = IndexOfField(name);
        if (from >= 0 && to >= 0) StoreValue(to, AFrom->GetValueByIndex(from), true);
    }
}

void TDocumentFile::PathChange(const String& AOldPath, const String& ANewPath) {
    const TLocalKind kind = LocalKind(AOldPath);
    if (kind != TLocalKind::lkFile && kind != TLocalKind::lkDirectory) return;
    struct stat info {};
    ::lstat(StringToUtf8(AOldPath).c_str(), &info);
    // The record of the stored content goes with the copy (a file, or a directory as one copy):
    // an edit made before the move is still told from it there.
    const std::optional<TContentHash> recorded = RecordedLocalCopy(StringToUtf8(AOldPath));
    // A folder of copies is renamed first and the records of its copies follow: noted while on
    // its way, so that a run killed in between leaves the next start what it needs to finish.
    std::optional<TLocalCopyMove> note;
    if (!recorded && kind == TLocalKind::lkDirectory && AOldPath != ANewPath)
        note.emplace(StringToUtf8(AOldPath), StringToUtf8(ANewPath));
    if (AOldPath != ANewPath) {
        CreateLocalFolders(LocalFolderOf(ANewPath));
        try {
            RenameLocal(AOldPath, ANewPath);
        } catch (const Exception&) {
            DeleteLocal(ANewPath);
            CopyLocal(AOldPath, ANewPath);
            DeleteLocal(AOldPath);
        }
    }
    ::chmod(StringToUtf8(ANewPath).c_str(), info.st_mode & 07777);
    if (AOldPath == ANewPath) return;
    if (recorded)
        RecordLocalCopy(StringToUtf8(ANewPath), *recorded);
    else
        ForgetLocalCopy(StringToUtf8(ANewPath));
    ForgetLocalCopy(StringToUtf8(AOldPath));
    // A folder's own directory holds copies: theirs move with it, before the files of the folder
    // take their new names and find their copies already there.
    if (!recorded && kind == TLocalKind::lkDirectory)
        MoveLocalCopyRecords(StringToUtf8(AOldPath), StringToUtf8(ANewPath));
}

void TDocumentFile::SetName(const String& AValue) {
    Rename(AValue, true);
}

void TDocumentFile::Rename(const String& AValue, bool ACheckPlace) {
    if (ReadOnly())
        throw EClientError(ClassName(), u"Rename", -1, esError, u"Cannot rename read-only file!");
    if (IsLink()) throw EClientError(ClassName(), u"Rename", -1, esError, u"Cannot rename a link!");
    if (!IsValidDocumentFileName(AValue) || AValue.empty())
        throw EClientError(ClassName(), u"Rename", -1, esError,
                           u"Invalid document file name \"%s\"!", {AValue});
    // Another file's name, exact or of the same local path, would move this content over its
    // local copy.
    if (TDocumentFiles* list = FileList(); list && AValue != GetName())
        if (TDocumentFile* other = list->FindLocalClash(AValue, this))
            throw EClientError(ClassName(), u"Rename", -1, esError,
                               u"The file name \"%s\" would share the local copy of \"%s\"!",
                               {AValue, other->GetName()});
    // What lies at the new place and is no copy the program can prove its own (a file of the
    // user's own, a directory) would be replaced by the move of the copy.
    if (ACheckPlace && AValue != GetName() && !GetName().empty())
        if (TDocumentFiles* list = FileList();
            list && list->OwnerKind() == TFileOwnerKind::fokDocument) {
            // A name whose path the guard refuses (a link on the way) is refused before NAME
            // changes, not after, which would leave the copy under the old name.
            const String target = list->LocalPathOf(AValue);
            if (target.empty())
                throw EClientError(ClassName(), u"Rename", -1, esError,
                                   u"Invalid document file name \"%s\"!", {AValue});
            if (target != TryPath() && LocalPlaceTaken(target, false))
                throw EClientError(ClassName(), u"Rename", -1, esError,
                                   u"The file name \"%s\" would replace \"%s\", whose content "
                                   u"the program did not write!",
                                   {AValue, target});
        }
    if (!IsEditing()) Edit();
    if (LowerCase(Ext(AValue)) != GetExt()) fIcon = nullptr;
    if (AValue == GetName()) return;
    if (GetName().empty()) {
        SetValueByIndex(fPositions.NAME, Variant(AValue));
    } else {
        const String old = Path();
        SetValueByIndex(fPositions.NAME, Variant(AValue));
        const String now = Path();
        // A stored folder's directory follows its name before the save: noted first with the
        // place the stored name gives it, until the save, a cancel, or the next start moves it
        // back (a run killed during the move too).
        if (GetIsFolder() && !IsNew() && OwnerKind() == TFileOwnerKind::fokDocument) {
            const std::string stored = fUnsavedRename ? fUnsavedRename->From() : StringToUtf8(old);
            // The new note is written before the old one goes, so a kill between them leaves one.
            std::unique_ptr<TLocalCopyMove> next;
            if (stored != StringToUtf8(now))
                next = std::make_unique<TLocalCopyMove>(stored, StringToUtf8(now),
                                                        TCopyMoveKind::cmUnsaved);
            if (!fUnsavedRename) fUnsavedRenameMoved = false;
            fUnsavedRename = std::move(next);
        }
        PathChange(old, now);
        if (fUnsavedRename && LocalIsDirectory(now)) fUnsavedRenameMoved = true;
    }
    BuildChildrenNames();
}

void TDocumentFile::BuildChildrenNames() {
    if (!fFiles) return;
    const String prefix = GetNameWithoutExtension() + u"/";
    // Their copies moved with the folder's directory: what lies at their new places is theirs.
    for (std::int32_t i = 0; i < fFiles->Count(); ++i) {
        TDocumentFile* file = fFiles->Get(i);
        file->Rename(prefix + file->GetShortName(), false);
    }
}

void TDocumentFile::SetShortName(const String& AValue) {
    if (AValue == GetShortName()) return;
    const String name = GetName();
    const std::size_t slash = name.rfind(u'/');
    SetName(slash == String::npos ? AValue : name.substr(0, slash + 1) + AValue);
}

void TDocumentFile::SetExt(const String& AValue) {
    String ext = AValue;
    if (!ext.empty() && ext.front() != u'.') ext = u"." + ext;
    SetShortName(WithoutExt(GetShortName()) + ext);
}

void TDocumentFile::ReplaceFile(const String& AFilePath) {
    ReplaceContent(AFilePath, false);
}

void TDocumentFile::ReplaceContent(const String& AFilePath, bool AKeepStoredTime) {
    // The source copy's stored content, when it holds it unedited: the copy made of it here
    // holds the stored content its values name.
    std::optional<TContentHash> stored;
    if (AKeepStoredTime &&
        LocalCopyContent(StringToUtf8(AFilePath)) == TLocalCopyContent::lccWritten)
        stored = RecordedLocalCopy(StringToUtf8(AFilePath));
    if (IsLink())
        throw EClientError(ClassName(), u"ReplaceFile", -1, esError,
                           u"Cannot replace link to a file!");
    const TFileOwnerKind kind = OwnerKind();
    if (kind == TFileOwnerKind::fokVersion || kind == TFileOwnerKind::fokFile)
        throw EClientError(ClassName(), u"ReplaceFile", -1, esError,
                           u"Cannot replace file version!");
    if (kind == TFileOwnerKind::fokDocument && !IsDocumentNew() && !IsDocumentCheckedOutByMe())
        throw EClientError(ClassName(), u"ReplaceFile", -1, esError,
                           u"Checkout the document before replacing a file!");
    if (fOwner) fOwner->CheckRight(TRights::FileCreate);
    if (AFilePath != Path()) {
        try {
            PathDelete();
        } catch (const ELocalPlaceKept&) {
            // Bytes not the program's stay at the place: nothing may be written over them.
            throw;
        } catch (const Exception&) {
            // What cannot go is overwritten below.
        }
    }
    if (!SameText(Ext(AFilePath), GetExt())) SetExt(Ext(AFilePath));
    const String path = Path();
    StoreValue(fPositions.FSIZE, Variant(LocalFileSize(AFilePath)), true);
    CreateLocalFolders(LocalFolderOf(path));
    if (AFilePath != path) CopyLocal(AFilePath, path);
    SetLocalReadOnly(path, false);
    // New content must be newer than the stored time, or the upload would not send it; a copy
    // whose stored values came with its content keeps the stored time.
    SetLocalLastWriteTime(path,
                          AKeepStoredTime ? LastWriteTime() : FileTimeToLastWriteTime(NowMillis()));
    // Content that came with its stored values is the stored content, as the source's copy held
    // it; any other is a change to send, whatever its bytes, made on the version listed now: a
    // version stored since by another machine then refuses it as an edit of an older one, and an
    // undone check-out gives it up.
    const std::optional<TContentHash> copied =
        stored ? LocalContentHash(StringToUtf8(path)) : std::nullopt;
    if (stored && copied && copied->hash == stored->hash && copied->size == stored->size)
        RecordLocalCopy(StringToUtf8(path), *stored);
    else
        RecordLocalEdit(StringToUtf8(path), StringToUtf8(ArchiveID()));
    if (!IsEditing()) Edit();
    SetModified(true);
}

void TDocumentFile::Copy(TRecord* ASource) {
    auto* source = dynamic_cast<TDocumentFile*>(ASource);
    if (!source)
        throw Exception(u"Cannot copy " + (ASource ? ASource->ClassName() : String(u"nil")) +
                        u" to TDocumentFile");
    TRecord::Copy(ASource);
    const String from = source->TryPath();
    if (!from.empty() && from != TryPath()) {
        source->Retrieve();
        if (LocalExists(from)) ReplaceContent(from, true);
    }
}

void TDocumentFile::SetIsCompressed(bool AValue) {
    if (AValue && GetIsFolder())
        throw EClientError(ClassName(), u"Set Compressed", -1, esError,
                           u"Cannot compress a Folder!");
    TDocumentFileFlags flags = GetFlags();
    if (AValue)
        flags.Include(ffCompressed);
    else
        flags.Exclude(ffCompressed);
    SetFlags(flags);
}

void TDocumentFile::SetIsEncrypted(bool AValue) {
    if (AValue && GetIsFolder())
        throw EClientError(ClassName(), u"Set Encrypted", -1, esError, u"Cannot encrypt a Folder!");
    TDocumentFileFlags flags = GetFlags();
    if (AValue)
        flags.Include(ffEncrypted);
    else
        flags.Exclude(ffEncrypted);
    SetFlags(flags);
}

void TDocumentFile::RevertToThisVersion() {
    TDataRecord* document = nullptr;
    TDataRecordVersion* version = OwnerVersion();
    if (version)
        document = version->Document();
    else if (TDocumentFile* owner = OwnerFile())
        document = DocumentOf(owner);
    if (!document || document == static_cast<TDataRecord*>(version))
        throw EClientError(ClassName(), u"RevertToVersion", -1, esError,
                           u"revertToVersion() can be called only on a Version object.");
    if (document->IsFinalized())
        throw EClientError(ClassName(), u"RevertToVersion", -1, esWarning,
                           u"Cannot revert version on a finalized document.");
    if (document->IsCheckedOutNOTByMe())
        throw EClientError(ClassName(), u"RevertToVersion", -1, esWarning,
                           u"Cannot revert version on a document checked out by another user.");
    if (version && SameText(version->VersionID(), document->VersionID()))
        throw EClientError(ClassName(), u"RevertToVersion", -1, esError,
                           u"Cannot revert to the last version.");
    // The check-out refreshes the document's version list, which may hold this file's version:
    // both are held until the revert is done.
    Ref<TDocumentFile> self(this);
    Ref<TRecord> owner(fOwner);
    const bool checkOut = !document->IsCheckedOut();
    if (checkOut) document->CheckOut();
    InternalRevertToThisVersion();
    if (document->IsModified()) document->Save();
    if (checkOut) document->CheckIn(-1, -1, String());
}

bool TDocumentFile::CopyIsNotOf(TDocumentFile* AVersion) {
    if (AVersion->GetIsFolder() || !PathExists()) return false;
    // Only the program's unedited content of that very stored version is the version's: an
    // edit, a copy of another version, or one the program cannot tell gives way to it, whatever
    // its time says.
    const String path = Path();
    // A directory as one copy (a folder sent as one file) is judged the same way; one never
    // recorded is no copy of the version.
    const TLocalKind kind = LocalKind(path);
    if (kind == TLocalKind::lkFile || kind == TLocalKind::lkDirectory)
        return LocalCopyState(StringToUtf8(path), StringToUtf8(AVersion->ArchiveID())) !=
               TLocalCopyState::lcsCurrent;
    return LastWriteTimeMs(PathLastWriteTime()) != LastWriteTimeMs(AVersion->LastWriteTime());
}

void TDocumentFile::InternalRevertToThisVersion() {
    TDataRecord* document = nullptr;
    if (TDataRecordVersion* version = OwnerVersion())
        document = version->Document();
    else if (TDocumentFile* owner = OwnerFile())
        document = DocumentOf(owner);
    if (!document) return;
    auto* files = static_cast<TDocumentFiles*>(document->Files());
    if (!files) return;
    TDocumentFile* current = files->GetByID(GetID(), true);
    if (current) {
        const bool stale = current->CopyIsNotOf(this);
        if (stale) current->PathDelete();
        if (!current->IsEditing()) current->Edit();
        current->CopyStoredValues(this);
        current->SetModified(true);
        if (stale) current->Retrieve();
    } else {
        // The folders of its path, made where missing.
        TDocumentFiles* level = files;
        const String name = GetName();
        std::size_t from = 0;
        for (std::size_t slash = name.find(u'/'); slash != String::npos;
             slash = name.find(u'/', slash + 1)) {
            const String part = name.substr(from, slash - from);
            TDocumentFile* folder = level->GetByShortName(part, false);
            if (!folder) folder = level->InternalAdd(name.substr(0, slash), String(), true);
            level = folder->Files();
            from = slash + 1;
        }
        current = level->InternalAdd(name, String(), GetIsFolder());
        current->StoreValue(current->Positions().ID, Variant(GetID()), true);
        current->CopyStoredValues(this);
        current->PathDelete();
    }
    if (GetIsFolder()) {
        TDocumentFiles* versionFolder = Files();
        TDocumentFiles* currentFolder = current->Files();
        for (std::int32_t i = currentFolder->Count() - 1; i >= 0; --i)
            if (!versionFolder->GetByID(currentFolder->Get(i)->GetID(), false))
                currentFolder->Get(i)->Delete();
        for (std::int32_t i = 0; i < versionFolder->Count(); ++i)
            versionFolder->Get(i)->InternalRevertToThisVersion();
    }
}

// ---- the list ----------------------------------------------------------------------------------

TDocumentFile* TDocumentFiles::Add(TDocumentFile* AFile) {
    AFile->Retrieve();
    // A folder whose files are copied one by one below gets an empty directory: a copy of its
    // whole tree would lie where each file's own copy goes, as files the program cannot tell
    // from a user's.
    const bool eachFile = AFile->GetIsFolder() && AFile->HasFiles();
    TDocumentFile* added = Add(AFile->GetShortName(), eachFile ? String() : AFile->Path());
    if (eachFile) CreateLocalFolders(added->Path());
    added->SetIsFolder(AFile->GetIsFolder());
    if (AFile->GetIsFolder() && AFile->HasFiles()) {
        TDocumentFiles* from = AFile->Files();
        TDocumentFiles* to = added->Files();
        for (std::int32_t i = 0; i < from->Count(); ++i) to->Add(from->Get(i));
    }
    return added;
}

TDocumentFile* TDocumentFiles::AddLink(TDocumentFile* AFile) {
    TDocumentFile* link = Add(AFile->GetShortName(), String());
    const String name = link->GetName();
    link->StoreValue(link->Positions().ID, Variant(AFile->GetID()), true);
    link->CopyStoredValues(AFile);
    link->StoreValue(link->Positions().NAME, Variant(name), true);
    if (!AFile->IsLink()) {
        if (TDataRecord* document = DocumentOf(AFile)) {
            link->StoreValue(link->Positions().LINKC, Variant(document->DataClass()->GetName()),
                             true);
            link->StoreValue(link->Positions().LINKD, Variant(document->GetID()), true);
        }
    }
    if (AFile->GetIsFolder() && AFile->HasFiles()) {
        TDocumentFiles* from = AFile->Files();
        for (std::int32_t i = 0; i < from->Count(); ++i) link->Files()->AddLink(from->Get(i));
    }
    return link;
}

TDocumentFile* TDocumentFiles::GetByNameOrAdd(const String& AFileName) {
    if (TDocumentFile* file = GetByName(AFileName, true)) return file;
    return InternalAdd(AFileName, String(), false);
}

void TDocumentFiles::Move(TDocumentFile* AFile) {
    if (!AFile || AFile->FileList() == this) return;
    if (!AFile->IsEditing()) AFile->Edit();
    const String old = AFile->Path();
    // The copy moves (PathChange), so even a directory at the new place would be replaced.
    const String name = GetUniqueFileName(PrefixOf(this) + AFile->GetShortName());
    if (!IsValidDocumentFileName(name))
        throw EClientError(ClassName(), u"Move", -1, esError, u"Invalid document file name \"%s\"!",
                           {name});
    Ref<TRecord> keep(AFile);
    if (TDocumentFiles* from = AFile->FileList()) from->Remove(AFile);
    Append(keep, false, true, true);
    AFile->SetOwner(fOwner);
    AFile->SetValueByIndex(AFile->Positions().NAME, Variant(name));
    TDocumentFile::PathChange(old, AFile->Path());
    AFile->BuildChildrenNames();
}

void TDocumentFiles::StampLocalCopies(bool AReadOnly) {
    for (TDocumentFile* file : AllFiles()) {
        const String path = file->TryPath();
        if (path.empty() || !LocalExists(path)) continue;
        const TDateTime stored = file->LastWriteTime();
        if (!AReadOnly) SetLocalReadOnly(path, false);
        // A check-out gives the user the listed version to edit: the program's unedited copy of
        // another version is replaced now, so that no edit starts from it. When the fetch fails
        // the copy stays stale (no stamp makes it current) and the next fetch brings it.
        // A directory as one copy (a folder sent as one file) is judged the same way.
        if (!AReadOnly && !file->GetIsFolder() && LocalExists(path) &&
            LocalCopyState(StringToUtf8(path), StringToUtf8(file->ArchiveID())) ==
                TLocalCopyState::lcsStale) {
            try {
                file->Retrieve();
            } catch (const Exception&) {
            }
            continue;
        }
        if (stored != 0) StampLocalCopy(path, stored, file->ArchiveID());
        // A folder's directory keeps its mode: its files are made read-only each by its own
        // entry, and a read-only folder would refuse the removal of the copies in it (a
        // document deleted later), which no removal may overcome by changing its rights.
        if (AReadOnly && !file->GetIsFolder()) SetLocalReadOnly(path, true);
    }
}

void TDocumentFiles::MarkChanged(const String& AName) {
    // The program has just written the file at its place: an entry made for it takes it.
    TDocumentFile* file = GetByName(AName, true);
    if (!file) file = InternalAdd(AName, String(), false, true);
    if (!file->IsNew() && !file->IsEditing()) file->Edit();
    file->SetChanged(true);
}

void TDocumentFiles::RevertToThisVersion(TDocumentFilesBase* AVerFiles) {
    auto* version = static_cast<TDocumentFiles*>(AVerFiles);
    for (std::int32_t i = Count() - 1; i >= 0; --i)
        if (!version->GetByID(Get(i)->GetID(), false)) Get(i)->Delete();
    for (std::int32_t i = 0; i < version->Count(); ++i) {
        TDocumentFile* from = version->Get(i);
        TDocumentFile* current = GetByID(from->GetID(), false);
        if (current) {
            const bool stale = current->CopyIsNotOf(from);
            if (stale) current->PathDelete();
            if (!current->IsEditing()) current->Edit();
            current->CopyStoredValues(from);
            current->SetModified(true);
            if (stale) current->Retrieve();
            if (from->GetIsFolder()) current->Files()->RevertToThisVersion(from->Files());
        } else {
            TDocumentFile* added = InternalAdd(from->GetName(), String(), from->GetIsFolder());
            added->StoreValue(added->Positions().ID, Variant(from->GetID()), true);
            added->CopyStoredValues(from);
            added->PathDelete();
        }
    }
    if (auto* owner = dynamic_cast<TDataClass*>(fOwner)) owner->SetModified(true);
}

// ---- export and import -------------------------------------------------------------------------

void TDocumentFiles::ExportData(const String& ADirectory) {
    const String files = WithSlash(ADirectory) + u"files/";
    CreateLocalFolders(files);
    const String cache = CacheDir();
    auto manifest = TJSONValue::MakeArray();
    std::function<void(TDocumentFiles*)> walk = [&](TDocumentFiles* AList) {
        for (std::int32_t i = 0; i < AList->Count(); ++i) {
            TDocumentFile* file = AList->Get(i);
            if (file->IsLink()) continue;
            const bool folder = file->GetIsFolder();
            TJSONValue* entry = manifest->Append(TJSONValue::MakeObject());
            entry->Add(u"name", TJSONValue::MakeString(file->GetName()));
            entry->Add(u"hash", TJSONValue::MakeString(file->Hash()));
            entry->Add(u"size", TJSONValue::MakeNumber(std::to_string(file->GetSize())));
            entry->Add(u"folder", TJSONValue::MakeBoolean(folder));
            entry->Add(u"encrypted", TJSONValue::MakeBoolean(!folder && file->GetIsEncrypted()));
            entry->Add(u"compressed", TJSONValue::MakeBoolean(!folder && file->GetIsCompressed()));
            const String local = file->Path();
            const String relative =
                local.compare(0, cache.size(), cache) == 0 ? local.substr(cache.size()) : local;
            const String target = files + relative;
            if (folder) {
                CreateLocalFolders(target);
                walk(file->Files());
                continue;
            }
            CreateLocalFolders(LocalFolderOf(target));
            file->Retrieve();
            if (LocalExists(local)) CopyLocal(local, target);
        }
    };
    walk(this);
    const std::string text = WriteJSON(*manifest, false);
    std::ofstream out(StringToUtf8(WithSlash(ADirectory) + u"files.json"),
                      std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw EWriteError(u"Cannot write \"" + ADirectory + u"files.json\"");
}

void TDocumentFiles::ImportData(const String& ADirectory) {
    struct TEntry {
        String name;
        bool folder, encrypted, compressed;
    };
    const String folder = WithSlash(ADirectory);
    const String filesRoot = folder + u"files";
    // Everything is checked before the first file is deleted. The path guard looks at links
    // below "files" only: a link in its place could lead anywhere.
    if (LocalKind(filesRoot) == TLocalKind::lkOther)
        ImportError(ADirectory, u"\"files\" is not a folder");
    std::ifstream in(StringToUtf8(folder + u"files.json"), std::ios::binary);
    if (!in) ImportError(ADirectory, u"\"files.json\" cannot be read");
    const std::string bytes = TextBytesAsUtf8(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::unique_ptr<TJSONValue> root;
    try {
        root = ParseJSON(bytes);
    } catch (const Exception& e) {
        ImportError(ADirectory, e.Message());
    }
    if (!root->IsArray()) ImportError(ADirectory, u"\"files.json\" holds no array");
    std::vector<TEntry> entries;
    for (std::int32_t i = 0; i < root->Count(); ++i) {
        const TJSONValue* e = root->Element(i);
        auto text = [&](const char16_t* AKey) -> String {
            const TJSONValue* v = e->IsObject() ? e->Find(AKey) : nullptr;
            if (!v || v->Kind() != TJSONKind::String)
                ImportError(ADirectory, Format(u"element %d has no text \"%s\"", {i, AKey}));
            return v->StringValue();
        };
        auto flag = [&](const char16_t* AKey) {
            const TJSONValue* v = e->IsObject() ? e->Find(AKey) : nullptr;
            if (!v || v->Kind() != TJSONKind::Boolean)
                ImportError(ADirectory, Format(u"element %d has no true/false \"%s\"", {i, AKey}));
            return v->BooleanValue();
        };
        TEntry entry{text(u"name"), flag(u"folder"), flag(u"encrypted"), flag(u"compressed")};
        const String source = NormalizePathLexically(filesRoot + u"/" + entry.name);
        if (entry.name.empty() || !IsValidDocumentFileName(entry.name) ||
            !IsPathUnderRoot(NormalizePathLexically(filesRoot), source))
            ImportError(ADirectory, u"Invalid document file name \"" + entry.name + u"\"!");
        // A source that is missing would leave the document without the file it replaces.
        if (LocalKind(source) != (entry.folder ? TLocalKind::lkDirectory : TLocalKind::lkFile))
            ImportError(ADirectory, Format(entry.folder ? u"the folder \"%s\" is missing"
                                                        : u"the file \"%s\" is missing",
                                           {entry.name}));
        entries.push_back(entry);
    }

    RaiseOnOwner(fOwner, [&](TDataRecordEventDispatcher& d, TDataRecord* owner) {
        d.DoOnFilesClear(owner, this);
    });
    for (std::int32_t i = Count() - 1; i >= 0; --i) Get(i)->Delete();
    auto* document = dynamic_cast<TDataRecord*>(fOwner);
    const bool wasCheckedOut = document && document->IsCheckedOutByMe();
    for (const TEntry& entry : entries) {
        const String source = filesRoot + u"/" + entry.name;
        const TLocalKind kind = LocalKind(source);
        if (kind != (entry.folder ? TLocalKind::lkDirectory : TLocalKind::lkFile)) continue;
        if (document && !wasCheckedOut && !document->IsNew()) document->CheckOut();
        TDocumentFile* file = Add(entry.name, entry.folder ? String() : source);
        file->SetIsFolder(entry.folder);
        if (!entry.folder) {
            file->SetIsEncrypted(entry.encrypted);
            file->SetIsCompressed(entry.compressed);
        }
    }
    BuildFolderStructure();
    if (document && !wasCheckedOut && document->IsCheckedOutByMe()) document->CheckIn(-1, -1, {});
    RaiseOnOwner(fOwner, [&](TDataRecordEventDispatcher& d, TDataRecord* owner) {
        d.DoOnFilesOpen(owner, this);
    });
}

}  // namespace qz
