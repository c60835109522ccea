// The data record itself: construction, defaults, copying, the hooks of the generic record,
// rights, status, transactions, access monitoring and the system fields. The save and delete
// roads are in DataRecordSave.cpp, locks in DataRecordLocks.cpp, relations, lookups, generators
// and the change log in DataRecordLinks.cpp.
#include "Client/Records/DataRecord.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/AccessDenied.h"
#include "Client/Records/CheckOutDocument.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/GeneratorInfos.h"
#include "Client/Records/LogChanges.h"
#include "Client/Records/RecordFolders.h"
#include "Client/Records/RecordSecurity.h"
#include "Client/Records/RecordSession.h"
#include "Client/Records/RemarksBase.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/FileNames.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/ClassFieldLookupDefinition.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDataRecord, Tv8Object);

// ---- construction ------------------------------------------------------------------------------

namespace {

TClassFields* FieldsOfClass(TDataClass* ADataClass) {
    QZ_ASSERT(ADataClass, u"A data record needs its data class");
    return ADataClass->GetNormalizedFields();
}

}  // namespace

TDataRecord::TDataRecord(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords)
    : TRecord(ASession, FieldsOfClass(ADataClass), ARecords), fDataClass(ADataClass) {
    fDataClass->_AddRef();
    if (auto* list = dynamic_cast<TDataRecords*>(ARecords))
        fOptions = Ref<TDataRecordsOptions>(list->Options());
}

TDataRecord::TDataRecord(const TSessionHandle& ASession, TDataClass* ASelf, TRecords* ARecords,
                         bool ABootstrap)
    : TRecord(ASession, nullptr, ARecords), fDataClass(ASelf), fOwnClass(true) {
    QZ_ASSERT(ASelf && ABootstrap,
              u"This TDataRecord.Create() constructor is for DataClass chicken-egg creation ONLY.");
}

TDataRecord::~TDataRecord() {
    // A list kept elsewhere (by a script) must not reach this record any more.
    if (fFiles) fFiles->DetachOwner();
    fFiles = nullptr;
    if (fRemarks) fRemarks->DetachRecord();
    fRemarks = nullptr;
    // The check-out record and the versions may outlive the document in a script's hands.
    if (fCheckOut) CheckOutRecord()->DetachDocument();
    fCheckOut = nullptr;
    if (fVersions) VersionList()->DetachDocument();
    fVersions = nullptr;
    fFileTransfer = nullptr;
    fTransaction = nullptr;
    fLogChanges = nullptr;
    fDetailRelations = nullptr;
    fLookupInfos = nullptr;
    fOptions = nullptr;
    fSecurity.reset();
    fGeneratorInfos.reset();
    if (!fOwnClass && fDataClass) fDataClass->_Release();
}

void TDataRecord::BindFields(TClassFields* AFields) {
    fFields = AFields;
    const std::size_t n = AFields ? static_cast<std::size_t>(AFields->Count()) : 0;
    fValues.assign(n, Variant());
    fOldValues.clear();
    fValueChanged.assign(n, false);
}

Ref<TRecord> TDataRecord::CreateRecord() {
    return Ref<TRecord>(fDataClass->NewRecord(fRecords));
}

TDataRecord* TDataRecord::FromVariant(const Variant& AValue) {
    return dynamic_cast<TDataRecord*>(TRecord::FromVariant(AValue));
}

bool TDataRecord::IsRecordObject(const Variant& AValue, TDataRecord*& ARecord) {
    ARecord = FromVariant(AValue);
    return ARecord != nullptr;
}

Ref<IDataClass> TDataRecord::GetDataClass() const {
    return Ref<IDataClass>(static_cast<IDataClass*>(fDataClass));
}

TDataRecords* TDataRecord::DataRecords() const {
    return dynamic_cast<TDataRecords*>(fRecords);
}

TSession& TDataRecord::ClientSession() const {
    return ClientSessionOf(fSession);
}

TDataRecordsOptions* TDataRecord::GetOptions() {
    if (!fOptions) fOptions = Make<TDataRecordsOptions>();
    return fOptions.get();
}

TDataRecordsOptions* TDataRecord::OptionsIfAny() const {
    return fOptions.get();
}

std::unique_ptr<TRecordEventDispatcher> TDataRecord::EventDispatcherClass() {
    return std::make_unique<TDataRecordEventDispatcher>(this);
}

TDataRecordEventDispatcher* TDataRecord::DataEventDispatcher() const {
    return static_cast<TDataRecordEventDispatcher*>(fEventDispatcher.get());
}

Variant TDataRecord::ValueAt(std::int32_t APosition) const {
    return HasField(APosition) ? fValues[static_cast<std::size_t>(APosition)] : Variant();
}

// ---- copying -----------------------------------------------------------------------------------

void TDataRecord::Assign(TRecord* ASource) {
    auto* source = dynamic_cast<TDataRecord*>(ASource);
    if (!source)
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TDataRecord");
    QZ_ASSERT(source->fDataClass->GetName() == fDataClass->GetName(),
              u"Records.Assign accepts only records of the same Data Class!");
    TRecord::Assign(ASource);
    fCreator = source->fCreator;
    fOwner = source->fOwner;
    fModifier = source->fModifier;
    fCreatorLooked = source->fCreatorLooked;
    fOwnerLooked = source->fOwnerLooked;
    fModifierLooked = source->fModifierLooked;
    fExclusivelyLocked = source->fExclusivelyLocked;
    fTransaction = source->fTransaction;
    fTransactionOwner = false;
    fTransactionOpening = source->fTransactionOpening;
    fTransactionForOpening = source->fTransactionForOpening;
    if (source->fOptions)
        GetOptions()->Assign(source->fOptions.get());
    else
        fOptions = nullptr;
    if (source->fDetailRelations)
        GetDetailRelations()->CopyDetailRecords(source->fDetailRelations.get());
    else if (fDetailRelations)
        fDetailRelations->Clear();
    if (source->fLookupInfos)
        GetLookupInfos()->CopyLookupRecords(source->fLookupInfos.get());
    else if (fLookupInfos)
        fLookupInfos->Clear();
    if (source->fGeneratorInfos)
        GetGeneratorInfos()->Assign(*source->fGeneratorInfos);
    else
        fGeneratorInfos.reset();
    // The companions the source has made are copied (none is read from the server); those only
    // this record has are emptied.
    if (source->fRemarks) {
        if (TRemarksBase* remarks = GetRemarks()) remarks->Assign(source->fRemarks.get());
    } else if (fRemarks) {
        fRemarks->Clear();
    }
    if (source->fLogChanges) {
        if (!fLogChanges)
            fLogChanges = Make<TLogChanges>(fSession, source->fLogChanges->DataClass(), this);
        fLogChanges->Assign(source->fLogChanges.get());
    } else if (fLogChanges) {
        fLogChanges->Clear();
    }
    if (fDataClass->IsDocumentClass()) {
        fVersionCreator = source->fVersionCreator;
        fVersionCreatorLooked = source->fVersionCreatorLooked;
        if (source->fCheckOut) {
            if (!fCheckOut) {
                auto* cls = static_cast<TDataRecord*>(source->fCheckOut.get())->DataClass();
                fCheckOut = Ref<TRecord>(Make<TCheckOutDocument>(fSession, cls, this).get());
            }
            fCheckOut->Assign(source->fCheckOut.get());
        } else {
            DropCheckOut();
        }
        fCheckOutUser = source->fCheckOutUser;
        if (source->fVersions) {
            if (!fVersions) {
                TDataClass* cls = source->VersionList()->DataClass();
                fVersions = Ref<TRecords>(Make<TDataRecordVersions>(fSession, cls, this).get());
            }
            fVersions->Assign(source->fVersions.get());
        } else if (fVersions) {
            fVersions->Clear();
        }
    }
    CopyFilesFrom(*source);
}

void TDataRecord::CopyFilesFrom(TDataRecord& ASource) {
    if (ASource.fFiles) {
        if (!fFiles) fFiles = MakeDocumentFiles(this);
        if (fFiles) fFiles->Assign(ASource.fFiles.get());
    } else if (fFiles) {
        fFiles->Clear();
    }
}

void TDataRecord::Copy(TRecord* ASource) {
    TRecord::Copy(ASource);
    auto* source = dynamic_cast<TDataRecord*>(ASource);
    if (!source)
        throw Exception(u"Cannot copy from " + (ASource ? ASource->ClassName() : String(u"nil")) +
                        u" to TDataRecord");
    GetDetailRelations()->CopyDetailRecords(source->GetDetailRelations());
    if (fDataClass->IsDocumentClass()) CopyFilesFrom(*source);
}

// ---- defaults and hooks
// ----------------------------------------------------------------------------

void TDataRecord::InitDefaultValues() {
    TDataRecordsOptions* options = OptionsIfAny();
    if (options && options->DisableDefaultValueInitilization()) return;
    const TDateTime now = RecordNow();
    if (!options || !options->DisableLookupInitilization()) {
        for (std::int32_t i = 0; i < FieldCount(); ++i) {
            const TClassField* field = fFields->Get(i);
            if (field->GetLevel() != 0) continue;
            if (field->IsLookup() && !field->IsSystem()) {
                TDataRecordLookupRelation* relation = GetLookupInfo(i);
                TDataRecord* def = relation ? relation->FindDefaultValueRecord() : nullptr;
                if (def) {
                    InternalSetValueByIndex(i, field->GetDefaultValue(), false);
                    TClassFields* children = field->GetLookUp()->NormalizedFields();
                    for (std::int32_t j = 0; children && j < children->Count(); ++j) {
                        const std::int32_t at = i + 1 + j;
                        if (!HasField(at)) break;
                        const std::int32_t src = def->IndexOfField(children->Get(j)->GetName());
                        InternalSetValueByIndex(
                            at, src >= 0 ? def->GetValueByIndex(src) : Variant::Null(), false);
                    }
                    continue;
                }
            }
            const Variant& def = field->GetDefaultValue();
            if (VarIsNullOrClearOrEmpty(def)) continue;
            const TFieldDataType type = field->GetDataType();
            if ((type == dtDate || type == dtTime || type == dtDateTime) &&
                SameText(V2Str(def), u"NOW")) {
                TDateTime value = now;
                if (type == dtDate) value = std::floor(now);
                if (type == dtTime) value = now - std::floor(now);
                InternalSetValueByIndex(i, Variant::FromDate(value), false);
                continue;
            }
            InternalSetValueByIndex(i, def, false);
        }
    }
    const TDataClassFieldPositions& p = fDataClass->Positions();
    const String userID = LoggedUserIDOf(fSession);
    const String id = NewGuid();
    auto put = [&](std::int32_t at, const Variant& v) {
        if (HasField(at)) InternalSetValueByIndex(at, v, false);
    };
    put(p.ID, Variant(id));
    put(p.ClassName, Variant(fDataClass->GetName()));
    put(p.CreatorID, Variant(userID));
    put(p.OwnerID, Variant(userID));
    put(p.ModifierID, Variant(userID));
    put(p.ClassType, Variant(fDataClass->GetType()));
    put(p.CreationDate, Variant::FromDate(now));
    put(p.ModificationDate, Variant::FromDate(now));
    put(p.Status, Variant(std::int32_t(0)));
    if (fDataClass->IsDocumentClass()) {
        put(p.VersionID, Variant(id));
        put(p.VersionCreatorID, Variant(userID));
        put(p.VersionMajor, Variant(std::int32_t(1)));
        put(p.VersionMinor, Variant(std::int32_t(0)));
        put(p.VersionDate, Variant::FromDate(now));
    }
    if (fDataClass->HasSecurity()) {
        Ref<ISessionUser> user = LoggedUserOf(fSession);
        fAcl = StringToAnsi((user ? user->GetName() : String()) + u":Full");
    }
}

void TDataRecord::CalcFields() {
    CalcUserAccessStatus();
}

void TDataRecord::BeforeEdit() {
    if (fRecords) DoEditMaster();
    TRecord::BeforeEdit();
}

void TDataRecord::DoEditMaster() {
    TDataRecord* master = GetMasterRecord();
    if (master && !master->IsEditing()) master->Edit();
}

void TDataRecord::MarkMasterModified(TRecords* AList) {
    auto* list = dynamic_cast<TDataRecords*>(AList ? AList : fRecords);
    if (!list || !list->GetIsMasterDependent()) return;
    if (TDataRecord* master = list->GetMasterRecord()) master->SetModified(true);
}

void TDataRecord::AfterDataChange(std::int32_t AIndex, const String& AFieldName) {
    if (GetIsMasterDependent()) MarkMasterModified(nullptr);
    TRecord::AfterDataChange(AIndex, AFieldName);
}

void TDataRecord::Edit() {
    QZ_ASSERT(IsMainThread(), u"Records are edited on the main thread only");
    CheckRight(TRights::Change, true);
    CheckFinalized();
    TRecord::Edit();
}

void TDataRecord::Delete() {
    QZ_ASSERT(IsMainThread(), u"Records are deleted on the main thread only");
    TRecord::Delete();
}

void TDataRecord::Cancel() {
    if (fOnItsWay.empty()) {
        const std::int32_t editLock = fEditLock;
        TRecord::Cancel();
        KeepModifiedForDetails(editLock);
        return;
    }
    if (fStatus != TRecordStatus::usNew && fStatus != TRecordStatus::usModified) {
        if (fEditLock > 0) --fEditLock;
        return;
    }
    // A save is on its way: what it sends is no longer the user's to drop. The record goes back
    // to the state that save sends (values, old values, change flags, status, edit counter), so
    // that its completion finds nothing edited since and leaves the record saved; a new record
    // stays in its list, since the server is being sent its add.
    Ref<TRecord> self(this);
    BeforeCancel();
    Raise([&](TRecordEventDispatcher& d) { d.DoBeforeCancel(this); });
    const std::shared_ptr<TDataRecordState> sent = fOnItsWay.back();
    // Field by field, and only the fields that differ: the requests on their way read the
    // record's identity from its values on another thread.
    std::vector<Variant>& old = OldValues();
    for (std::size_t i = 0; i < fValues.size() && i < sent->Values.size(); ++i) {
        if (TVarUtils::IsNotSame(fValues[i], sent->Values[i])) fValues[i] = sent->Values[i];
        old[i] = i < sent->OldValues.size() ? sent->OldValues[i] : Variant();
        fValueChanged[i] = i < sent->Changed.size() && sent->Changed[i];
    }
    const std::int32_t editLock = fEditLock;
    fStatus = sent->Status;
    fEditLock = sent->EditLock;
    KeepModifiedForDetails(editLock);
    AfterCancel();
    Raise([&](TRecordEventDispatcher& d) { d.DoAfterCancel(this); });
}

void TDataRecord::KeepModifiedForDetails(std::int32_t AEditLock) {
    // A cancel drops the record's own edits, not its details': a detail added, edited or
    // deleted still has to be sent, so the record reads modified and stays in edit, as the
    // same edits made it. A list's ApplyChanges saves only changed records, so a line that
    // read unmodified here would never send a new part of its own.
    if (fStatus != TRecordStatus::usUnmodified || !IsDetailsChanged()) return;
    fStatus = TRecordStatus::usModified;
    fEditLock = std::max(fEditLock, std::max<std::int32_t>(AEditLock, 1));
}

bool TDataRecord::IsModified() const {
    return TRecord::IsModified() || IsDetailsModified() || FilesAnswer(TFilesQuestion::Modified);
}

bool TDataRecord::IsChanged() const {
    return TRecord::IsChanged() || IsDetailsChanged() || FilesAnswer(TFilesQuestion::Changed);
}

bool TDataRecord::IsChangedLocally() const {
    return TRecord::IsChanged() || IsDetailsChangedLocally() || IsFilesChangedLocally();
}

bool TDataRecord::IsModifiedLocally() const {
    return TRecord::IsModified() || IsDetailsModifiedLocally() ||
           FilesAnswer(TFilesQuestion::ModifiedLocally);
}

bool TDataRecord::IsFilesChangedLocally() const {
    return FilesAnswer(TFilesQuestion::ChangedLocally);
}

bool TDataRecord::FilesAnswer(TFilesQuestion AQuestion) const {
    if (fFiles) {
        switch (AQuestion) {
            case TFilesQuestion::Changed:
                return fFiles->IsChanged();
            case TFilesQuestion::Modified:
                return fFiles->IsModified();
            case TFilesQuestion::ChangedLocally:
                return fFiles->IsChangedLocally();
            case TFilesQuestion::ModifiedLocally:
                return fFiles->IsModifiedLocally();
        }
        return false;
    }
    // Without a list, as the list's files answer: a copy counts for the plain questions only
    // while the user has the document checked out (or is checking it in).
    const bool locally =
        AQuestion == TFilesQuestion::ChangedLocally || AQuestion == TFilesQuestion::ModifiedLocally;
    if (!locally && !IsCheckedOutByMe() && !WasCheckedOutByMe()) return false;
    return HasEditedLocalCopy();
}

namespace {

// Whether a regular file below AFolder (links not followed, unreadable folders passed over) may
// hold an edit: its content is not the one the program last put there, or the program cannot
// tell (LocalCopyMayHoldEdit, DocumentFilesBase.h). Read-only files count only with AReadOnlyToo: a
// copy of a document the user does not work on is the program's, and nothing of it could be sent.
// Whether APath is one of APlaces, or lies below one (a directory as one file's copy), within
// AFolder.
bool AtNotedPlace(const std::set<std::string>& APlaces, std::string APath,
                  const std::string& AFolder) {
    while (APath.size() > AFolder.size()) {
        if (APlaces.count(APath) > 0) return true;
        const std::size_t slash = APath.rfind('/');
        if (slash == std::string::npos) break;
        APath.resize(slash);
    }
    return false;
}

bool LocalFolderHoldsEdit(const std::string& AFolder, bool AReadOnlyToo) {
    // A file the program has no record of, or an edit of a copy it recorded, counts only at a
    // place of the document's files, as its list last named them: a copy set aside and a file of
    // the user's elsewhere in the folder hold nothing a save would send. Without a note every such
    // file counts (cannot tell).
    std::string folder = AFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::optional<std::set<std::string>> places = NotedLocalPlaces(folder);
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(AFolder, fs::directory_options::skip_permission_denied,
                                        error);
    if (error) return false;
    // What the program is making there (a download's work folder, a replacement's new content),
    // or a killed run left, is recorded as made (MadeFiles.h) and is no edit; a name alone tells
    // nothing, since a user's file may be named like any of them.
    const std::vector<TMadeEntry> made = MadeEntries();
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return false;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        const bool isMade = IsMadeEntry(made, it->path().filename().string(), info);
        if (S_ISDIR(info.st_mode) && isMade) it.disable_recursion_pending();
        if (S_ISDIR(info.st_mode) && !isMade) {
            // A folder sent as one file is one copy, recorded and judged whole by the documents
            // layer (Cache.h's judge); its files have no records of their own.
            const TCacheVerdict folder = CacheFileVerdict(it->path().string(), true);
            if (folder == TCacheVerdict::cvNotKnown) continue;
            it.disable_recursion_pending();
            if (!AReadOnlyToo && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) continue;
            if (folder == TCacheVerdict::cvKeep) return true;
            continue;
        }
        if (!S_ISREG(info.st_mode) || isMade) continue;
        if (!AReadOnlyToo && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) continue;
        switch (LocalCopyHold(it->path().string())) {
            // An edit the program recorded counts only at a file's place too: one left where the
            // document has no file now (deleted or renamed on another machine, and kept by an
            // undone check-out) is nothing a save would send.
            case TLocalCopyHold::lchEdited:
            case TLocalCopyHold::lchNoRecord:
                if (!places || AtNotedPlace(*places, it->path().string(), folder)) return true;
                break;
            case TLocalCopyHold::lchOwn:
                break;
        }
    }
    return false;
}

}  // namespace

bool TDataRecord::HasEditedLocalCopy() const {
    if (!fDataClass->IsDocumentClass() || IsNew() || IsNewDeleted()) return false;
    // The content decides, as for the list's own files (LocalCopyMayHoldEdit): no clock, no date of
    // the record, no note on the file. A file the program cannot tell (one it never wrote, a
    // leftover, a copy whose record is gone) counts as edited; the list, made by the save or
    // check-in, then decides what is sent. The question must not fail: a folder that cannot be
    // named or read holds no edited copy.
    try {
        auto* self = const_cast<TDataRecord*>(this);
        const bool working = IsCheckedOutByMe() || WasCheckedOutByMe();
        if (!LocalFolderHoldsEdit(StringToUtf8(self->CacheDir()), working)) return false;
        // Without the right "fa" the record has no file list, so nothing of its files is sent.
        return self->CheckRightSilent(TRights::FileAccess, true);
    } catch (const Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void TDataRecord::TakeFilesOfEditedCopies() {
    // A save sends a copy only while the user has the document checked out (or checks it in).
    if (!fFiles && (IsCheckedOutByMe() || WasCheckedOutByMe()) && HasEditedLocalCopy()) Files();
}

TDocumentFilesBase* TDataRecord::Files() {
    // Unknown rights are ignored: the applications class lists no file rights at all.
    if (!fFiles && CheckRightSilent(TRights::FileAccess, true)) {
        Ref<TDocumentFilesBase> files = MakeDocumentFiles(this);
        if (!files) return nullptr;
        fFiles = files;
        try {
            fFiles->Open();
        } catch (...) {
            // A list that could not be read is not kept: the next request reads again.
            fFiles->DetachOwner();
            fFiles = nullptr;
            throw;
        }
    }
    return fFiles.get();
}

bool TDataRecord::SendsFiles() const {
    return fDataClass->IsDocumentClass();
}

namespace {

template <class Test>
bool AnyDetail(TDataClass* AClass, TDataRecordDetailRelations* ARelations, Test ATest) {
    if (!ARelations || !AClass->HasDetails()) return false;
    for (std::int32_t i = 0; i < ARelations->Count(); ++i) {
        TDataRecordDetailRelation* relation = ARelations->Get(i);
        if (!relation->IsMasterDependent()) continue;
        if (TDataRecords* list = relation->RecordsIfAny(); list && ATest(*list)) return true;
    }
    return false;
}

}  // namespace

bool TDataRecord::IsDetailsChanged() const {
    return AnyDetail(fDataClass, fDetailRelations.get(),
                     [](TDataRecords& l) { return l.IsChanged(); });
}

bool TDataRecord::IsDetailsModified() const {
    return AnyDetail(fDataClass, fDetailRelations.get(),
                     [](TDataRecords& l) { return l.IsModified(); });
}

bool TDataRecord::IsDetailsChangedLocally() const {
    return AnyDetail(fDataClass, fDetailRelations.get(),
                     [](TDataRecords& l) { return l.IsChangedLocally(); });
}

bool TDataRecord::IsDetailsModifiedLocally() const {
    return AnyDetail(fDataClass, fDetailRelations.get(),
                     [](TDataRecords& l) { return l.IsModifiedLocally(); });
}

void TDataRecord::Refresh() {
    // A list never opened is not read; the cache clearing is not forced, so it removes only
    // read-only copies, and a checked-out copy being edited stays.
    if (fFiles && fFiles->IsOpened()) fFiles->Refresh(true);
}

namespace {

// A directory at the path, not a link to one.
bool FolderIsThere(const String& AFolder) {
    std::string path = StringToUtf8(AFolder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

String TDataRecord::ParentCacheDir() {
    TDataRecords* list = DataRecords();
    return list ? list->CacheDir()
                : ClassCacheFolder(fDataClass->GetLabel(), fDataClass->GetID(), ClassName(),
                                   u"CacheDir");
}

String TDataRecord::CacheDir() {
    const String parent = ParentCacheDir();
    const String id = FolderOfDisplayText(GetID(), u"_");
    const String folder = FolderUnderRoot(
        CacheRootFolder(),
        parent +
            RecordFolderName(GetCaption(), id, LongestFileName(StringToUtf8(parent)),
                             RecordFolderPathRoom(StringToUtf8(parent))) +
            u"/",
        ClassName(), u"CacheDir");
    if (folder != fFolderFollowed) FollowCaption(parent, id, folder);
    // Noted once it is there, so that the record read anew finds its folder, and the folder of
    // its caption then, without a walk of the list's folder; a record not stored yet has no
    // identifier a later reading could look up.
    if (folder != fFolderNoted && !IsNew() && FolderIsThere(folder)) {
        NoteRecordFolder(parent, id, folder);
        fFolderNoted = folder;
    }
    return folder;
}

void TDataRecord::FollowCaption(const String& AParent, const String& AID, const String& AFolder) {
    // A copy edited in the folder of an earlier caption would never be sent nor fetched around:
    // what lies there moves to the folder the program now looks in. Only a record that is there
    // to hold files looks for them.
    std::vector<String> earlier;
    // Whether the earlier folder is one the program answered for a caption (the last answer, or
    // the note of it), so that the folders above it are the ones that caption named; a folder
    // found by a walk may lie in folders of the user's.
    bool named = true;
    if (!fFolderFollowed.empty() && FolderIsThere(fFolderFollowed)) {
        earlier.push_back(fFolderFollowed);
    } else if (!IsNew()) {
        // The folder the program last gave the record is noted outside the cache: it answers
        // without a walk, also where the new caption's folder is there already (made by hand,
        // or left by an earlier program), which must not keep the copies of the old one from
        // following. Without a note, a folder that is there is the record's, and nothing is
        // walked for; only where it is not there are the list's folders asked (a folder of
        // another caption made before notes were kept, or moved by hand). A list walks its
        // folder once for all its records, most of which have no folder, and answers from that
        // walk; a record without a list walks the folder itself.
        const std::optional<String> noted = NotedRecordFolder(AParent, AID);
        if (noted && *noted != AFolder && FolderIsThere(*noted)) {
            earlier.push_back(*noted);
        } else if (!FolderIsThere(AFolder)) {
            named = false;
            // A name alone proves nothing: a copy the user made by hand ("backup/..._<id>")
            // bears it too, and merged in its files would take the places of the program's
            // copies. Only the record's own folder, moved, follows.
            const std::vector<String> found =
                DataRecords()
                    ? DataRecords()->RecordFolderIndex(AParent).EarlierFolders(AID, AFolder)
                    : EarlierRecordFolders(AParent, AID, AFolder);
            for (const String& folder : found)
                if (RecordFolderProven(folder, AFolder)) earlier.push_back(folder);
        }
    }
    for (const String& from : earlier) {
        // A folder that lies inside the new one, or holds it (a caption of "a" after "a/b"), is
        // left: moving it would take the other with it.
        if (AFolder.compare(0, from.size(), from) == 0 ||
            from.compare(0, AFolder.size(), AFolder) == 0)
            continue;
        // What the move set aside is the user's: they are told where it went, as a fetch tells
        // of what it sets aside.
        for (const auto& [lay, kept] : MoveRecordFolder(from, AFolder))
            if (TSession* session = TSession::TryFrom(fSession))
                session->Error(
                    2,
                    Format(u"\"%s\", which the program cannot prove its own copy, lay at the place "
                           u"of a local copy in the folder \"%s\"; it was kept as "
                           u"\"%s\".",
                           {lay, AFolder, kept}),
                    Variant(), 0);
        // The folders the earlier caption's "/" named above its folder go once they are empty.
        if (named && !FolderIsThere(from)) RemoveEmptyCaptionFolders(AParent, from);
    }
    fFolderFollowed = AFolder;
}

void TDataRecord::Load(IData* AData, std::int32_t ARecordIndex) {
    TRecord::Load(AData, ARecordIndex);
    fStorage = nullptr;
    // A row without a source lies in the primary storage, which GetStorage finds when it is
    // first needed: loading alone reads no storage list.
    const String source = AData->GetSource();
    if (source.empty()) return;
    Ref<IStorage> primary = fDataClass->GetPrimaryStorage();
    if (primary && SameText(primary->GetName(), source)) {
        fStorage = primary;
    } else if (Ref<IStorages> archives = fDataClass->GetArchiveStorages()) {
        fStorage = archives->GetByName(source);
    }
}

// ---- rights ------------------------------------------------------------------------------------

void TDataRecord::SetDisableSecurity(bool AValue) {
    fDisableSecurity += AValue ? 1 : -1;
}

TRecordSecurity* TDataRecord::Security() {
    if (!fSecurity && fDataClass->HasSecurity()) {
        fSecurity = std::make_unique<TRecordSecurity>(
            fSession, static_cast<IDataClass*>(fDataClass), fDataClass->Security(),
            fDataClass->AvailableRights(), fDataClass->Positions().ID, this);
        fSecurity->Load();
    }
    return fSecurity.get();
}

TRights TDataRecord::DataDenyRights() const {
    TDataRecords* list = DataRecords();
    return list ? list->DataDenyRights() : TRights();
}

bool TDataRecord::CheckRightSilent(const String& ARight, bool AIgnoreUnknown) {
    if (DisableSecurity()) return true;
    if (TDataRecords* list = DataRecords(); list && list->DisableSecurity()) return true;
    if (IsAdministratorOf(fSession)) return true;
    // The server's rule: a record's own list adds to what the class grants and never takes
    // from it; only the list's denied rights take away. The server enforces rights again, so a
    // stricter client would refuse users work the server allows and guard nothing.
    TRights rights;
    if (TRecordSecurity* classSecurity = fDataClass->Security())
        rights = classSecurity->EffectiveRights();
    if (TRecordSecurity* own = Security()) rights = rights + own->EffectiveRights();
    rights = rights - DataDenyRights();
    if (rights.Check(ARight)) return true;
    if (AIgnoreUnknown) {
        TRightInfos* available = fDataClass->AvailableRights();
        if (!available || !available->GetByRight(ARight)) return true;
    }
    return false;
}

namespace {

String CaptionPart(const String& ACaption) {
    return ACaption.empty() ? String() : u": " + ACaption;
}

}  // namespace

bool TDataRecord::CheckRight(const String& ARight, bool AIgnoreUnknown) {
    if (CheckRightSilent(ARight, AIgnoreUnknown)) return true;
    TRightInfos* available = fDataClass->AvailableRights();
    const TRightInfo* info = available ? available->GetByRight(ARight) : nullptr;
    if (info)
        throw EAccessDenied(
            Format(u"You do not have '%s' right granted on %s%s",
                   {info->Label(), fDataClass->GetJSName(), CaptionPart(GetCaption())}));
    throw EAccessDenied(
        Format(u"Right '%s' is not defined for %s", {ARight, fDataClass->GetJSName()}));
}

bool TDataRecord::CheckAnyRight(const std::vector<String>& ARights, bool AIgnoreUnknown) {
    for (const String& right : ARights)
        if (CheckRightSilent(right, AIgnoreUnknown)) return true;
    TRightInfos* available = fDataClass->AvailableRights();
    String names;
    for (const String& right : ARights) {
        const TRightInfo* info = available ? available->GetByRight(right) : nullptr;
        names += (info ? info->Label() : right) + u", ";
    }
    names = TrimEx(names, u", ");
    throw EAccessDenied(Format(u"You do not have '%s' right granted on %s%s",
                               {names, fDataClass->GetJSName(), CaptionPart(GetCaption())}));
}

// ---- status and finalization
// -------------------------------------------------------------------------

std::int32_t TDataRecord::RecordStatus() const {
    return V2Int(ValueAt(fDataClass->Positions().Status));
}

void TDataRecord::CheckFinalized() const {
    if (IsFinalized()) throw EAccessDenied(u"Finalized data can not be changed!");
}

bool TDataRecord::CanFinalize() {
    if (IsFinalized() || !CheckRightSilent(TRights::Finalize, true)) return false;
    if (fDataClass->IsDocumentClass() && (IsCheckedOut() || IsNew() || IsNewDeleted()))
        return false;
    return true;
}

void TDataRecord::Finalize() {
    QZ_ASSERT(IsMainThread(), u"Records are finalized on the main thread only");
    if (fDataClass->IsMemoryClass() || IsFinalized() || IsCheckedOut() || IsNew() || IsNewDeleted())
        return;
    CheckRight(TRights::Finalize, true);
    CheckScopeWork();
    TSession& session = ClientSession();
    if (fDataClass->IsDocumentClass())
        session.DocumentFinalize(GetTransaction(), GetDataClass(), GetID(), {VersionID()});
    else
        session.RecordFinalize(GetTransaction(), GetDataClass(), GetID());
    const std::int32_t at = fDataClass->Positions().Status;
    if (HasField(at)) InternalSetValueByIndex(at, Variant(RecordStatus() | 8), true);
}

// ---- transactions
// ---------------------------------------------------------------------------------

TTransactionLink OpenScopeLink(const TSessionHandle& ASession) {
    // The scope is the main thread's: a request on the pool takes the transaction its save
    // took when it was prepared.
    if (!IsMainThread()) return {};
    TSession* session = TSession::TryFrom(ASession);
    if (!session) return {};
    // The scope of the chain working now: another chain's scope is none of this work's.
    TSession::TScriptScope scope = session->OpenScope();
    if (!scope.Transaction) return {};
    if (!scope.Opening) return TTransactionLink{scope.Transaction, {}, false};
    return TTransactionLink{scope.Transaction, scope.Opening, true};
}

TTransactionLink TDataRecord::TransactionLink() const {
    // A link joined in a script scope (ForOpening) never decides where work goes: work belongs
    // to the scope current where it is asked for, so a record made in one scope and saved by
    // code of another flow while that scope is still open goes in that flow's scope, or none.
    if (TDataRecords* list = DataRecords()) {
        TTransactionLink link = list->StoredTransactionLink();
        if (link.Transaction && !link.ForOpening) return link;
    }
    TTransactionLink link = OwnTransactionLink();
    if (link.Transaction && !link.ForOpening) return link;
    return OpenScopeLink(fSession);
}

void TDataRecord::CheckScopeWork() const {
    // A transaction of the record's own (or its list's) decides alone.
    if (TransactionLink().Transaction) return;
    if (TSession* session = TSession::TryFrom(fSession)) session->CheckScopeWork();
}

TTransactionLink TDataRecord::OwnTransactionLink() const {
    TTransactionLink link{fTransaction, fTransactionOpening, fTransactionForOpening};
    // Joined in a script scope that has ended: its writes would carry a finished transaction,
    // or go in a later scope's, so the record is in none now.
    if (link.OpeningEnded()) return {};
    return link;
}

bool TDataRecord::TakesTransactionOf(const TDataRecord* ARecord, const TDataRecords* AList) const {
    if (this == ARecord) return true;
    if (TDataRecords* list = DataRecords()) return list->TakesTransactionOf(ARecord, AList);
    return false;
}

bool TDataRecord::InTransaction() const {
    return static_cast<bool>(GetTransaction());
}

void TDataRecord::SetTransaction(const Ref<ITransaction>& ATransaction) {
    JoinTransaction(TTransactionLink{ATransaction, {}, false});
}

void TDataRecord::JoinTransaction(const TTransactionLink& ALink) {
    if (OwnTransactionLink().Transaction) return;
    fTransaction = ALink.Transaction;
    fTransactionOwner = false;
    fTransactionOpening = ALink.Opening;
    fTransactionForOpening = ALink.Transaction && ALink.ForOpening;
}

Ref<ITransaction> TDataRecord::StartTransaction() {
    if (!GetTransaction() && !fDataClass->IsMemoryClass()) {
        Ref<ITransaction> t = ClientSession().AcquireTransaction();
        t->Start();
        fTransaction = t;
        fTransactionOwner = true;
        fTransactionOpening.reset();
        fTransactionForOpening = false;
    }
    return fTransaction;
}

void TDataRecord::CommitTransaction() {
    if (!fTransaction || !fTransactionOwner || fDataClass->IsMemoryClass()) return;
    Ref<ITransaction> t = fTransaction;
    fTransactionOwner = false;
    fTransaction = nullptr;
    t->Commit();
    TDataRecord::TransactionEnded(t.get(), false);
}

void TDataRecord::RollbackTransaction() {
    if (!fTransaction || !fTransactionOwner || fDataClass->IsMemoryClass()) return;
    Ref<ITransaction> t = fTransaction;
    fTransactionOwner = false;
    fTransaction = nullptr;
    t->Rollback();
    TDataRecord::TransactionEnded(t.get(), true);
}

std::int64_t TDataRecord::TransactionID() const {
    Ref<ITransaction> t = GetTransaction();
    return t ? t->ID() : 0;
}

// ---- access monitoring
// ---------------------------------------------------------------------------------

std::int32_t TDataRecord::AccessStatus() const {
    const std::int32_t at = fDataClass->Positions().AccessStatus;
    return HasField(at) ? V2Int(ValueAt(at)) : 1;
}

void TDataRecord::CalcUserAccessStatus() {
    if (!fDataClass->IsMonitoredUserAccess()) return;
    if (TDataRecordsOptions* o = OptionsIfAny(); o && o->DisableMonitoredUserAccess()) return;
    const TDataClassFieldPositions& p = fDataClass->Positions();
    if (p.AccessStatus <= 0 || !HasField(p.AccessStatus)) return;
    std::int32_t status;
    const std::int32_t period = fDataClass->GetDefinition()->GetAccessMonitoringPeriod();
    const TDateTime modified = GetModificationDate();
    if (IsNew() || IsNewDeleted()) {
        status = 1;
    } else if (period > 0 && !IsNoDate(modified) && modified < RecordNow() - period) {
        status = 1;
    } else {
        const Variant access = ValueAt(p.AccessDate);
        if (VarIsNullOrClearOrEmpty(access))
            status = 0;
        else
            status = V2DateTime(access) >= modified ? 1 : 2;
    }
    InternalSetValueByIndex(p.AccessStatus, Variant(status), true);
}

void TDataRecord::MarkAsRead() {
    QZ_ASSERT(IsMainThread(), u"Records are marked on the main thread only");
    if (ReadOnly() || IsNew() || IsNewDeleted() || !fDataClass->IsMonitoredUserAccess() ||
        fDataClass->IsMemoryClass() || AccessStatus() == 1)
        return;
    CheckScopeWork();
    double date = RecordNow();
    ClientSession().RecordMarkAsRead(GetTransaction(), GetDataClass(), GetID(), date);
    const std::int32_t previous = AccessStatus();
    const std::int32_t at = fDataClass->Positions().AccessDate;
    if (HasField(at)) InternalSetValueByIndex(at, Variant::FromDate(date), true);
    CalcUserAccessStatus();
    if (TDataRecordEventDispatcher* d = DataEventDispatcher())
        d->OnUserAccessChanged(this, static_cast<std::uint16_t>(previous),
                               static_cast<std::uint16_t>(AccessStatus()));
}

void TDataRecord::MarkAsUnRead() {
    if (IsNew() || IsNewDeleted() || !fDataClass->IsMonitoredUserAccess() ||
        fDataClass->IsMemoryClass() || AccessStatus() != 1)
        return;
    CheckScopeWork();
    double date = GetModificationDate() - 1;
    ClientSession().RecordMarkAsRead(GetTransaction(), GetDataClass(), GetID(), date);
    const std::int32_t at = fDataClass->Positions().AccessDate;
    if (HasField(at)) InternalSetValueByIndex(at, Variant::FromDate(date), true);
    CalcUserAccessStatus();
}

// ---- identity and system fields
// ----------------------------------------------------------------------

String TDataRecord::GetID() const {
    return V2Guid(ValueAt(fDataClass->Positions().ID));
}

void TDataRecord::EnsureUniqueID() {
    if (!IsNew()) return;
    const String id = GetID();
    String candidate = id;
    Ref<ISession> op = ClientSession().GetOp();
    for (;;) {
        Ref<IData> found = op->RecordRead(nullptr, GetDataClass(), false, candidate);
        if (!found || found->GetRecordsCount() == 0) break;
        candidate = IncrementHex(candidate);
    }
    const TDataClassFieldPositions& p = fDataClass->Positions();
    if (HasField(p.VersionID)) {
        InternalSetValueByIndex(p.VersionID, Variant(candidate), false);
        if (HasField(p.WorkingVersionID) && V2Guid(ValueAt(p.WorkingVersionID)) == id)
            InternalSetValueByIndex(p.WorkingVersionID, Variant(candidate), false);
    }
    if (HasField(p.ID)) InternalSetValueByIndex(p.ID, Variant(candidate), false);
}

namespace {

String IdentifierOr(const Variant& AValue) {
    const String id = V2Guid(AValue);
    return id.empty() ? String(kEmptyID) : id;
}

}  // namespace

String TDataRecord::GetCreatorID() const {
    return IdentifierOr(ValueAt(fDataClass->Positions().CreatorID));
}

String TDataRecord::GetOwnerID() const {
    return IdentifierOr(ValueAt(fDataClass->Positions().OwnerID));
}

String TDataRecord::GetModifierID() const {
    return IdentifierOr(ValueAt(fDataClass->Positions().ModifierID));
}

Ref<IGrantee> TDataRecord::GetCreator() {
    if (!fCreatorLooked) {
        fCreator = FindUserByID(fSession, GetCreatorID());
        fCreatorLooked = true;
    }
    return fCreator;
}

Ref<IGrantee> TDataRecord::VersionCreator() {
    if (!fDataClass->IsDocumentClass()) return nullptr;
    if (!fVersionCreatorLooked) {
        fVersionCreator = FindUserByID(fSession, VersionCreatorID());
        fVersionCreatorLooked = true;
    }
    return fVersionCreator;
}

TRemarksBase* TDataRecord::GetRemarks() {
    if (!fRemarks && !fDataClass->IsMemoryClass()) fRemarks = MakeRemarks(this);
    return fRemarks.get();
}

void TDataRecord::ShowEditor(Ref<TSuccessCallback<Variant>> on_success,
                             Ref<TErrorCallback> on_error) {
    Tv8Context* context = ClientSession().GetJSContext();
    if (!context)
        throw EClientError(ClassName(), u"ShowEditor", -1, esError,
                           u"Cannot evaluate script without JSContext!");
    Make<Tv8Eval<Variant>>(context)->FunctionCall(this, String(u"edit"), std::move(on_success),
                                                  std::move(on_error));
}

Ref<IClassAttributesLayout> TDataRecord::AttributesLayout() {
    return fDataClass->AttributesLayout();
}

Ref<IGrantee> TDataRecord::GetModifier() {
    if (!fModifierLooked) {
        fModifier = FindUserByID(fSession, GetModifierID());
        fModifierLooked = true;
    }
    return fModifier;
}

Ref<IGrantee> TDataRecord::GetOwner() {
    if (!fOwnerLooked) {
        fOwner = FindUserByID(fSession, GetOwnerID());
        if (!fOwner) fOwner = FindGroupByID(fSession, GetOwnerID());
        fOwnerLooked = true;
    }
    return fOwner;
}

void TDataRecord::SetOwner(const Ref<IGrantee>& AGrantee) {
    const std::int32_t at = fDataClass->Positions().OwnerID;
    if (AGrantee && HasField(at)) SetValueByIndex(at, Variant(AGrantee->GetID()));
    fOwner = AGrantee;
    fOwnerLooked = true;
}

TDateTime TDataRecord::GetCreationDate() const {
    return V2DateTime(ValueAt(fDataClass->Positions().CreationDate));
}

TDateTime TDataRecord::GetModificationDate() const {
    return V2DateTime(ValueAt(fDataClass->Positions().ModificationDate));
}

std::int32_t TDataRecord::GetType() const {
    return V2Int(ValueAt(fDataClass->Positions().ClassType));
}

String TDataRecord::GetCaption() const {
    return V2Str(ValueAt(fDataClass->Positions().Caption));
}

String TDataRecord::GetHash() const {
    return V2Str(ValueAt(fDataClass->Positions().Hash));
}

void TDataRecord::SetHash(const String& AValue) {
    const std::int32_t at = fDataClass->Positions().Hash;
    if (HasField(at)) SetValueByIndex(at, Variant(AValue));
}

Ref<IStorage> TDataRecord::GetStorage() {
    if (!fStorage) fStorage = fDataClass->GetPrimaryStorage();
    return fStorage;
}

bool TDataRecord::IsCheckedOutByMe() const {
    if (!fDataClass->IsDocumentClass() || !IsCheckedOut()) return false;
    const TDataClassFieldPositions& p = fDataClass->Positions();
    return V2Guid(ValueAt(p.WorkingVersionCreatorID)) == LoggedUserIDOf(fSession);
}

String TDataRecord::CheckedOutUserID() const {
    const std::int32_t at = fDataClass->Positions().WorkingVersionCreatorID;
    if (IsCheckedOut() && HasField(at)) return V2Guid(ValueAt(at));
    return kEmptyID;
}

bool TDataRecord::IsCheckedOutNOTByMe() const {
    return !IsNew() && !IsNewDeleted() && IsCheckedOut() &&
           CheckedOutUserID() != LoggedUserIDOf(fSession);
}

bool TDataRecord::ValueRequired(std::int32_t AIndex) const {
    const TDataClassFieldPositions& p = fDataClass->Positions();
    if (AIndex != p.WorkingVersionID && AIndex != p.WorkingVersionCreatorID &&
        AIndex != p.WorkingVersionDate)
        return true;
    return !(fDataClass->IsDocumentClass() && WasCheckedOutByMe());
}

bool TDataRecord::WasCheckedOutByMe() const {
    return IsEditing() && !IsCheckedOut() &&
           GetValueIsChangedByIndex(fDataClass->Positions().VersionID);
}

String TDataRecord::VersionID() const {
    const TDataClassFieldPositions& p = fDataClass->Positions();
    return IdentifierOr(ValueAt(IsCheckedOutByMe() ? p.WorkingVersionID : p.VersionID));
}

String TDataRecord::VersionCreatorID() const {
    const TDataClassFieldPositions& p = fDataClass->Positions();
    return IdentifierOr(
        ValueAt(IsCheckedOutByMe() ? p.WorkingVersionCreatorID : p.VersionCreatorID));
}

TDateTime TDataRecord::VersionDate() const {
    const TDataClassFieldPositions& p = fDataClass->Positions();
    return V2DateTime(ValueAt(IsCheckedOutByMe() ? p.WorkingVersionDate : p.VersionDate));
}

TDateTime TDataRecord::VersionCreationDate() const {
    return V2DateTime(ValueAt(fDataClass->Positions().WorkingVersionDate));
}

std::int32_t TDataRecord::VersionMajor() const {
    const std::int32_t at = fDataClass->Positions().VersionMajor;
    return HasField(at) ? V2Int(ValueAt(at)) : 1;
}

std::int32_t TDataRecord::VersionMinor() const {
    const std::int32_t at = fDataClass->Positions().VersionMinor;
    const std::int32_t minor = HasField(at) ? V2Int(ValueAt(at)) : 0;
    return minor + (!IsNew() && IsCheckedOutByMe() ? 1 : 0);
}

}  // namespace qz
