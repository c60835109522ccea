/*
 * Reads, edits and saves storage records of two kinds that share one record type: plain storages,
 * and attachments that tie a storage to a data class. The list that makes a record settles its
 * kind; a pointer to the data class, where set, opens the structure operations and hides the
 * connection settings. Edits stay in the record's fields until a save, whose BeforeSave hook
 * checks the right and sends the request through the session. One session list holds the plain
 * storages, another the attachments, and a data class filters the latter into its working and
 * archive lists.
 */
#include "Client/Records/DataClassStorage.h"

#include "Client/Records/AccessDenied.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/RecordFolders.h"
#include "Client/Records/RecordSession.h"
#include "Client/Records/StorageFields.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Model/Rights.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDataClassStorage, Tv8Object);
QZ_DEFINE_CLASSINFO(TDataClassStorages, Tv8Object);
QZ_DEFINE_CLASSINFO(TDataStorage, Tv8Object);
QZ_DEFINE_CLASSINFO(TFileStorage, Tv8Object);

namespace {

TSession& SessionOf(const TSessionHandle& AHandle) {
    return ClientSessionOf(AHandle);
}

// RequireClass puts the operation's name in front, so a refused call reads for example
// "StructureVerify() is available only via ...".
const char16_t* const kUnavailableSuffix =
    u"() is available only via DataClass.WorkingStorages/ArchiveStorages!";

}  // namespace

// ---- TDataClassStorage ---------------------------------------------------------------------

TDataClassStorage::TDataClassStorage(TSessionHandle ASession, TClassFields* AFields,
                                     TRecords* ARecords, TDataClass* ADataClass)
    : TRecord(std::move(ASession), AFields, ARecords), fDataClass(ADataClass) {
    // The kind is read from the list once, here, and kept. A record made without a list, or by
    // another type of list, counts as a plain storage.
    auto* list = dynamic_cast<TDataClassStorages*>(ARecords);
    fIsClassStorage = list && list->IsClassStorages();
}

// The two views point back at this record and are counted references, so a caller may hold one for
// longer than the record lives. Once detached, a view answers with the exception of Checked
// instead of reaching into a destroyed record.
TDataClassStorage::~TDataClassStorage() {
    if (fDataStorage) fDataStorage->Detach();
    if (fFileStorage) fFileStorage->Detach();
}

// The new record has the same list, class and field set. KeepFields passes on the shared hold on
// that field set, so the record does not depend on the list to keep it alive.
Ref<TRecord> TDataClassStorage::CreateRecord() {
    auto record = Make<TDataClassStorage>(Session(), Fields(), Records(), fDataClass);
    record->KeepFields(fKeptFields);
    return Ref<TRecord>(record.get());
}

// A null source passes this check and is left to the base class; only a record of another type is
// refused here.
void TDataClassStorage::Assign(TRecord* ASource) {
    if (ASource && !dynamic_cast<TDataClassStorage*>(ASource))
        throw Exception(ASource->ClassName() + u" cannot be assigned to TDataClassStorage");
    TRecord::Assign(ASource);
}

// Plain storages and attachments have different field sets. A field that this record's set lacks
// reads as empty text, so callers need not ask for the kind first.
String TDataClassStorage::FieldText(const char16_t* AName) const {
    const std::int32_t at = IndexOfField(AName);
    return at < 0 ? String() : V2Str(GetValueByIndex(at));
}

// The counterpart of FieldText: a write to a field that the set lacks is dropped without an error.
void TDataClassStorage::SetFieldText(const char16_t* AName, const String& AValue) {
    const std::int32_t at = IndexOfField(AName);
    if (at >= 0) SetValueByIndex(at, Variant(AValue));
}

// False when the field set lacks the field.
bool TDataClassStorage::FieldBool(const char16_t* AName) const {
    const std::int32_t at = IndexOfField(AName);
    return at >= 0 && V2Bool(GetValueByIndex(at));
}

// Flags written this way are stored as the texts "T" and "F", not as boolean values; FieldBool
// turns them back through V2Bool.
void TDataClassStorage::SetFieldBool(const char16_t* AName, bool AValue) {
    SetFieldText(AName, AValue ? u"T" : u"F");
}

// The result of CheckRight is not looked at, so a refusal stops the caller only by an exception.
// Call this before anything is changed or sent.
void TDataClassStorage::CheckStorageRight() {
    Ref<ISessionUser> user = LoggedUserOf(Session());
    if (auto* record = dynamic_cast<TRecord*>(user.get()))
        record->CheckRight(TRights::StorageManage, true);
}

// The right is checked before the base switches to editing, so a refused user leaves the record's
// state as it was.
void TDataClassStorage::Edit() {
    CheckStorageRight();
    TRecord::Edit();
}

// No check of the right is needed at this point: BeforeSave makes it before anything is sent.
void TDataClassStorage::Save() {
    TRecord::Save();
}

void TDataClassStorage::Delete() {
    CheckStorageRight();
    TRecord::Delete();
}

void TDataClassStorage::Cancel() {
    TRecord::Cancel();
}

// A record in a class's own list knows its class. A record of the session's list of attachments
// has no class pointer, so its class is looked up by the ID in CLS. An empty or unknown ID raises
// an error; AMethod serves only to name the caller in it.
Ref<IDataClass> TDataClassStorage::AttachmentClass(const char16_t* AMethod) {
    if (fDataClass) return Ref<IDataClass>(fDataClass);
    const String id = FieldText(u"CLS");
    TDataClass* found = nullptr;
    if (!id.empty())
        if (Ref<TDataClasses> classes = GetDataClasses(SessionOf(Session())))
            found = classes->GetByID(id);
    if (!found)
        throw EClientError(u"TDataClassStorage", AMethod, -1, esError,
                           u"The data class '%s' of the storage attachment does not exist!", {id});
    return Ref<IDataClass>(found);
}

// The request to the server is sent from this hook. The order matters: first the right, then the
// base hook, which can veto the save through AAllow, and only then the request.
void TDataClassStorage::BeforeSave(bool& AAllow) {
    CheckStorageRight();
    TRecord::BeforeSave(AAllow);
    if (!AAllow) return;
    TSession& session = SessionOf(Session());
    // The save marks an unchanged record modified for its hooks: the changed values decide.
    bool modified = false;
    // The search stops at the first changed field; one is enough to justify a request.
    for (std::int32_t i = 0; i < FieldCount() && !modified; ++i)
        modified = GetValueIsChangedByIndex(i);
    if (fDataClass || fIsClassStorage) {
        // An attachment: a record of a class's list, or of the session's list of all of them.
        if (!IsNew() && !modified) return;
        Ref<IDataClass> cls = AttachmentClass(u"BeforeSave");
        Ref<IStorage> self(this);
        // A new attachment is attached, a known one is updated. Append gives a copied storage the
        // status new, and that is what leads it to the first branch.
        if (IsNew())
            session.DataClassStorageAttach(cls, self, false, GetActive(), nullptr);
        else
            session.DataClassStorageUpdate(cls, self, GetActive());
        return;
    }
    // A new plain storage is sent even if no value differs from its defaults; a known one without
    // changes costs no request.
    if (!IsNew() && !modified) return;
    // This point is reached only with fDataClass null, the case in which the views do not hide
    // their settings. Otherwise their getters would return empty texts and the request would
    // overwrite the stored settings with them.
    Ref<IDataStorage> ds = GetDataStorage();
    Ref<IFileStorage> fs = GetFileStorage();
    const String id = GetID();
    const bool utc = ds->GetUTC();
    // Both requests take the passwords straight from DSPWD and FSPWD, in the encrypted form in
    // which they are stored. GetPassword would decrypt them.
    if (IsNew())
        session.StorageAdd(id, GetType(), GetName(), GetLabel(), GetDescripiton(),
                           GetReplicateGrantees(), GetReadonly(), GetOptions(), ds->GetName(),
                           ds->GetHostName(), ds->GetUserName(), FieldText(u"DSPWD"),
                           ds->GetCharset(), utc, ds->GetDriver(), fs->GetName(), fs->GetHostName(),
                           fs->GetUserName(), FieldText(u"FSPWD"), fs->GetDriver());
    else
        session.StorageEdit(
            id, GetType(), GetName(), GetLabel(), GetDescripiton(), GetReplicateGrantees(),
            GetReadonly(), GetOptions(), ds->GetName(), ds->GetHostName(), ds->GetUserName(),
            FieldText(u"DSPWD"), ds->GetCharset(), utc, ds->GetDriver(), fs->GetName(),
            fs->GetHostName(), fs->GetUserName(), FieldText(u"FSPWD"), fs->GetDriver());
}

// A record that the server has not got, new or new and deleted again, needs no request. For an
// attachment only the tie to the class is removed, while a plain storage is itself deleted.
void TDataClassStorage::BeforeDelete(bool& AAllow) {
    CheckStorageRight();
    TRecord::BeforeDelete(AAllow);
    if (!AAllow || IsNew() || IsNewDeleted()) return;
    TSession& session = SessionOf(Session());
    if (fDataClass || fIsClassStorage)
        session.DataClassStorageDetach(AttachmentClass(u"BeforeDelete"), Ref<IStorage>(this), true,
                                       nullptr);
    else
        session.StorageDelete(GetID());
}

// The folder lies below the one that the list's CacheDir returns. It is derived from the name, not
// the ID, so a renamed storage may get another folder.
String TDataClassStorage::CacheDir() {
    const String name = FolderOfDisplayText(GetName(), u"_");
    return FolderUnderRoot(CacheRootFolder(), u"Storages/" + name + u"/", ClassName(), u"CacheDir");
}

String TDataClassStorage::GetID() {
    return V2Str(TRecord::GetID());
}
String TDataClassStorage::GetName() {
    return FieldText(u"NAME");
}
void TDataClassStorage::SetName(const String& Value) {
    SetFieldText(u"NAME", Value);
}
String TDataClassStorage::GetLabel() {
    return FieldText(u"LABEL");
}
void TDataClassStorage::SetLabel(const String& Value) {
    SetFieldText(u"LABEL", Value);
}
// An attachment always reads as having no description, whatever its fields hold.
String TDataClassStorage::GetDescripiton() {
    return fIsClassStorage ? String() : FieldText(u"DESCRIPTION");
}
void TDataClassStorage::SetDescripiton(const String& Value) {
    SetFieldText(u"DESCRIPTION", Value);
}

// Only the first character counts: a field text of "Archive" would give "A". An empty field gives
// an empty type, since substr accepts position 0 of an empty text.
TStorageType TDataClassStorage::GetType() {
    const String type = FieldText(u"TYP");
    return type.substr(0, 1);
}

// The type is fixed once the storage has been saved. AfterAdd and the loading of records write TYP
// without passing through this setter.
void TDataClassStorage::SetType(const TStorageType& Value) {
    if (!IsNew()) throw Exception(u"It is not allowed to change existing Storage's type!");
    SetFieldText(u"TYP", Value);
}

// A text that is not empty is made to end in a comma, so each option can be searched for together
// with its comma: "a,b" comes back as "a,b,", while "a," stays as it is. SetOptions stores the
// text as given, and the save sends the form returned here.
String TDataClassStorage::GetOptions() {
    String options = FieldText(u"OPT");
    if (!options.empty() && options.back() != u',') options += u',';
    return options;
}

void TDataClassStorage::SetOptions(const String& Value) {
    SetFieldText(u"OPT", Value);
}

// A field set without APS gives 0.0, so a caller cannot tell a missing field from the date value
// 0.
double TDataClassStorage::GetArchivalPeriodStart() {
    const std::int32_t at = IndexOfField(u"APS");
    return at < 0 ? 0.0 : static_cast<double>(V2DateTime(GetValueByIndex(at)));
}

double TDataClassStorage::GetArchivalPeriodEnd() {
    const std::int32_t at = IndexOfField(u"APE");
    return at < 0 ? 0.0 : static_cast<double>(V2DateTime(GetValueByIndex(at)));
}

// The type is tested before the field is touched, so a storage of another type keeps its value.
// For a new storage the type must therefore be set first.
void TDataClassStorage::SetArchivalPeriodStart(double Value) {
    if (GetType() != u"A")
        throw Exception(u"Archive Period is valid only for 'Archive' storage type!");
    const std::int32_t at = IndexOfField(u"APS");
    if (at >= 0) SetValueByIndex(at, Variant::FromDate(TDateTime(Value)));
}

void TDataClassStorage::SetArchivalPeriodEnd(double Value) {
    if (GetType() != u"A")
        throw Exception(u"Archive Period is valid only for 'Archive' storage type!");
    const std::int32_t at = IndexOfField(u"APE");
    if (at >= 0) SetValueByIndex(at, Variant::FromDate(TDateTime(Value)));
}

// A plain storage has no active flag and counts as active; only an attachment can be switched off.
bool TDataClassStorage::GetActive() {
    return fIsClassStorage ? FieldBool(u"ACTV") : true;
}

// Ignored for a plain storage, so AfterAdd may call it for both kinds.
void TDataClassStorage::SetActive(bool Value) {
    if (fIsClassStorage) SetFieldBool(u"ACTV", Value);
}

String TDataClassStorage::GetStructureVerifyState() {
    return fIsClassStorage ? FieldText(u"STATE") : String();
}

String TDataClassStorage::GetStructureVerifyDescription() {
    return fIsClassStorage ? FieldText(u"VERIFY") : String();
}

// A plain storage belongs to no class and answers with the ID of the system storage instead of an
// empty text.
String TDataClassStorage::GetDataClassID() {
    return fIsClassStorage ? FieldText(u"CLS") : String(kSystemStorageID);
}

// A plain storage has no verify state, so it is neither valid nor operational by these two tests.
bool TDataClassStorage::GetIsValid() {
    return GetStructureVerifyState() == u"V";
}

// Wider than GetIsValid: state "O" is operational without being valid. The "-" that Append writes
// into a fresh attachment is neither.
bool TDataClassStorage::GetIsOperational() {
    const String state = GetStructureVerifyState();
    return state == u"V" || state == u"O";
}

bool TDataClassStorage::GetIsSystem() {
    return GetID() == kSystemStorageID;
}

// The system storage is never read-only, even if its field says so.
bool TDataClassStorage::GetReadonly() {
    return !GetIsSystem() && FieldBool(u"READONLY");
}

// A read-only storage cannot replicate grantees, so turning the flag on clears REPLG in the same
// step. Turning it off again does not bring REPLG back.
void TDataClassStorage::SetReadonly(bool Value) {
    if (Value && GetIsSystem()) throw Exception(u"System storage cannot be read-only!");
    SetFieldBool(u"READONLY", Value);
    if (Value) SetFieldBool(u"REPLG", false);
}

// Read-only decides first, then the system storage, which always replicates, and only then the
// field. A read-only storage with REPLG "T" thus gives false, and the system storage with REPLG
// "F" gives true.
bool TDataClassStorage::GetReplicateGrantees() {
    if (GetReadonly()) return false;
    return GetIsSystem() || FieldBool(u"REPLG");
}

// The two refusals mirror the getter: a value that it would override is rejected here instead of
// being stored without effect.
void TDataClassStorage::SetReplicateGrantees(bool Value) {
    if (!Value && GetIsSystem())
        throw Exception(
            u"It is not allowed to disable grantees replication (record's security support) on "
            u"the system storage!");
    if (Value && GetReadonly())
        throw Exception(u"We cannot replicate grantees on a read-only storage!");
    SetFieldBool(u"REPLG", Value);
}

// Made on the first call and kept, so later calls return the same view. The view gets a plain
// pointer to this record, which is why the destructor has to detach it.
Ref<IDataStorage> TDataClassStorage::GetDataStorage() {
    if (!fDataStorage) fDataStorage = Make<TDataStorage>(this);
    return Ref<IDataStorage>(fDataStorage.get());
}

Ref<IFileStorage> TDataClassStorage::GetFileStorage() {
    if (!fFileStorage) fFileStorage = Make<TFileStorage>(this);
    return Ref<IFileStorage>(fFileStorage.get());
}

// The structure operations need the class itself, not just the ID in CLS. A record taken from one
// of the session's lists has no class pointer and fails here. AOperation is the name shown in the
// message and can differ from the method's own, as with CreateDDL.
TDataClass* TDataClassStorage::RequireClass(const char16_t* AOperation) {
    if (!fDataClass) AssertFailed(String(AOperation) + kUnavailableSuffix, __FILE__, __LINE__);
    return fDataClass;
}

// The counted reference holds the class for the length of the call.
Ref<ISchemaVerifies> TDataClassStorage::StructureVerify() {
    Ref<IDataClass> cls(RequireClass(u"StructureVerify"));
    return SessionOf(Session()).DataClassStorageVerify(cls, Ref<IStorage>(this));
}

void TDataClassStorage::StructureDocumentSupport() {
    Ref<IDataClass> cls(RequireClass(u"StructureDocumentSupport"));
    SessionOf(Session()).DataClassDocumentSchema(cls, Ref<IStorage>(this));
}

void TDataClassStorage::StructureAccessSupport() {
    Ref<IDataClass> cls(RequireClass(u"StructureAccessSupport"));
    SessionOf(Session()).DataClassAccessSchema(cls, Ref<IStorage>(this));
}

// Covers tables, constraints and indices together, as StructureAlterDDL does; StructureCreate
// leaves that choice to its caller.
String TDataClassStorage::StructureCreateDDL() {
    Ref<IDataClass> cls(RequireClass(u"CreateDDL"));
    return SessionOf(Session()).DataClassStorageCreateDDL(
        cls, Ref<IStorage>(this), TSchemaKinds{sdkTable, sdkConstraints, sdkIndices});
}

String TDataClassStorage::StructureAlterDDL() {
    Ref<IDataClass> cls(RequireClass(u"AlterDDL"));
    return SessionOf(Session()).DataClassStorageAlterDDL(
        cls, Ref<IStorage>(this), TSchemaKinds{sdkTable, sdkConstraints, sdkIndices});
}

// The class is required before the right is checked, so a record outside a class's list fails in
// the same way for every user. The three operations that follow keep this order too.
Ref<ISchemaVerifies> TDataClassStorage::StructureCreate(TSchemaKinds ACreateKinds,
                                                        TStringArray* AMessages) {
    Ref<IDataClass> cls(RequireClass(u"StructureCreate"));
    CheckStorageRight();
    return SessionOf(Session()).DataClassStorageCreate(cls, Ref<IStorage>(this), ACreateKinds,
                                                       AMessages);
}

// The lists of fields and indices go to the session as given, and so does AMessages.
Ref<ISchemaVerifies> TDataClassStorage::StructureAlter(const TStringArray& AFields,
                                                       const TStringArray& AIndices,
                                                       TStringArray* AMessages) {
    Ref<IDataClass> cls(RequireClass(u"StructureAlter"));
    CheckStorageRight();
    return SessionOf(Session()).DataClassSchemaAlter(cls, Ref<IStorage>(this), AFields, AIndices,
                                                     AMessages);
}

Ref<ISchemaVerifies> TDataClassStorage::StructureDrop(const TStringArray& AFields,
                                                      const TStringArray& AIndices,
                                                      TStringArray* AMessages) {
    Ref<IDataClass> cls(RequireClass(u"StructureDrop"));
    CheckStorageRight();
    return SessionOf(Session()).DataClassSchemaDrop(cls, Ref<IStorage>(this), AFields, AIndices,
                                                    AMessages);
}

Ref<ISchemaVerifies> TDataClassStorage::StructureRebuild(const TStringArray& AFields,
                                                         const TStringArray& AIndices,
                                                         TStringArray* AMessages) {
    Ref<IDataClass> cls(RequireClass(u"StructureRebuild"));
    CheckStorageRight();
    return SessionOf(Session()).DataClassSchemaRebuild(cls, Ref<IStorage>(this), AFields, AIndices,
                                                       AMessages);
}

// ---- TDataClassStorages --------------------------------------------------------------------

namespace {

// Null means that the list uses the shared class-storage fields. A list of plain storages reads a
// field set of its own, which the shared pointer frees once neither the list nor any of its
// records holds it.
std::shared_ptr<TClassFields> OwnFieldsFor(bool AIsClassStorages) {
    // The shared class-storage fields exist from the first list on, whatever its kind.
    ClassStorageFields();
    if (AIsClassStorages) return nullptr;
    return std::shared_ptr<TClassFields>(ReadStorageFields());
}

}  // namespace

// Delegates so that the field set exists as an argument before any base is built; the other
// constructor needs it for TRecords.
TDataClassStorages::TDataClassStorages(TSessionHandle ASession, bool AIsClassStorages,
                                       TDataClass* ADataClass, const TStorageType& AType)
    : TDataClassStorages(std::move(ASession), AIsClassStorages, ADataClass, AType,
                         OwnFieldsFor(AIsClassStorages)) {}

// TOwnStorageFields has to stand before TRecords among the bases, because fOwnFields is already
// read for the argument of TRecords. The same order makes the field set outlive the TRecords part
// on destruction.
TDataClassStorages::TDataClassStorages(TSessionHandle ASession, bool AIsClassStorages,
                                       TDataClass* ADataClass, const TStorageType& AType,
                                       std::shared_ptr<TClassFields> AOwnFields)
    : TOwnStorageFields{std::move(AOwnFields)},
      TRecords(std::move(ASession), fOwnFields ? fOwnFields.get() : ClassStorageFields()),
      fIsClassStorages(AIsClassStorages),
      fDataClass(ADataClass),
      fDataClassStoragesType(AType) {}

TDataClassStorages::~TDataClassStorages() = default;

// Gives an empty list of the same kind, class and type. GetByType relies on this when it fills its
// result.
Ref<TRecords> TDataClassStorages::CreateRecords() {
    return Ref<TRecords>(
        Make<TDataClassStorages>(Session(), fIsClassStorages, fDataClass, fDataClassStoragesType)
            .get());
}

Ref<TRecord> TDataClassStorages::CreateRecord() {
    auto record = Make<TDataClassStorage>(Session(), Fields(), this, fDataClass);
    // A caller can hold a record for longer than its list, so the record shares the list's field
    // set. For attachments the pointer is null, as they use the shared set.
    record->KeepFields(fOwnFields);
    return Ref<TRecord>(record.get());
}

// Opening twice does nothing. A list of attachments without a class passes a null class and so
// reads those of all classes.
void TDataClassStorages::Open() {
    if (IsOpened()) return;
    TSession& session = SessionOf(Session());
    Ref<IData> data = fIsClassStorages ? session.StoragesRead(Ref<IDataClass>(fDataClass))
                                       : session.StoragesRead();
    // Loading is not a change by the user, so events stay locked until all rows are in and marked.
    // Both ways out release the lock; after a failure the base Open is not run.
    LockEvents_();
    try {
        Load(data.get());
        // The rows come from the server and start as unmodified, set silently so that this itself
        // does not count as a change.
        for (const Ref<TRecord>& r : fList) r->SetStatusSilently(TRecordStatus::usUnmodified);
    } catch (...) {
        UnlockEvents();
        throw;
    }
    UnlockEvents();
    TRecords::Open();
}

// Gives a record that was just added its starting values.
void TDataClassStorages::AfterAdd(TRecord* ARecord) {
    TRecords::AfterAdd(ARecord);
    auto* s = dynamic_cast<TDataClassStorage*>(ARecord);
    if (!s) return;
    // The ID is made on the client; StorageAdd later sends it along with the other values.
    s->SetID(Variant(NewGuid()));
    s->SetName(u"STORAGE");
    s->SetLabel(u"Storage");
    // Written to the field directly. The type comes from the list: "W" in both of the session's
    // lists.
    s->SetFieldText(u"TYP", fDataClassStoragesType);
    s->SetDescripiton(String());
    s->SetActive(true);
    Ref<IDataStorage> ds = s->GetDataStorage();
    ds->SetName(String());
    ds->SetHostName(String());
    ds->SetUserName(String());
    ds->SetPassword(String());
    ds->SetCharset(String());
    ds->SetDriver(String());
    Ref<IFileStorage> fs = s->GetFileStorage();
    fs->SetName(String());
    fs->SetHostName(String());
    fs->SetUserName(String());
    fs->SetPassword(String());
    fs->SetDriver(String());
}

void TDataClassStorages::Assign(TRecords* ASource) {
    if (ASource && !dynamic_cast<TDataClassStorages*>(ASource))
        throw Exception(ASource->ClassName() + u" cannot be assigned to TDataClassStorages");
    TRecords::Assign(ASource);
}

String TDataClassStorages::CacheDir() {
    return FolderUnderRoot(CacheRootFolder(), u"Storages/", ClassName(), u"CacheDir");
}

// An index outside the list gives null instead of an error.
Ref<IStorage> TDataClassStorages::Get(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= TRecords::Count()) return nullptr;
    return Ref<IStorage>(Storage(AIndex));
}

Ref<IStorage> TDataClassStorages::GetByID(const String& AID) {
    return Ref<IStorage>(Find<TDataClassStorage>(u"ID", Variant(AID), false));
}

// The pointer returned is borrowed from the list, or null when no storage has that name. GetByName
// wraps it in a counted reference.
TDataClassStorage* TDataClassStorages::FindByName(const String& AName) const {
    return Find<TDataClassStorage>(u"NAME", Variant(AName), false);
}

Ref<IStorage> TDataClassStorages::GetByName(const String& AName) {
    return Ref<IStorage>(FindByName(AName));
}

// The result is a new list that holds only the matches. The loop runs over a copy of fList, so it
// is not disturbed if appending changes this list.
Ref<IStorages> TDataClassStorages::GetByType(const TStorageType& AType) {
    Ref<TRecords> made = CreateRecords();
    auto* result = static_cast<TDataClassStorages*>(made.get());
    for (const Ref<TRecord>& r : std::vector<Ref<TRecord>>(fList)) {
        auto* s = static_cast<TDataClassStorage*>(r.get());
        if (s->GetType() != AType) continue;
        if (fDataClass)
            result->Append(Ref<IStorage>(s));
        else
            // No class to attach to: the matches are copied as they are.
            result->TRecords::Append(r, true, true, true);
    }
    return Ref<IStorages>(result);
}

// A class's list takes storages only through Append. The right is checked before the record is
// made, so a refusal leaves no half-made storage in the list.
Ref<IStorage> TDataClassStorages::AddStorage() {
    if (fDataClass)
        throw Exception(
            u"Cannot call DataClass.Storages.Add(). Use DataClass.Storages.Append( storage ) "
            u"intead! To add storage use management.Storages.Add(). ");
    Ref<ISessionUser> user = LoggedUserOf(Session());
    if (auto* record = dynamic_cast<TRecord*>(user.get()))
        record->CheckRight(TRights::StorageManage, true);
    Ref<TRecord> added = TRecords::Add();
    return Ref<IStorage>(static_cast<TDataClassStorage*>(added.get()));
}

// Only a class's list can attach. What happens to the storage depends on its kind: an attachment
// is taken in as the same record, a plain storage is copied and its copy becomes a new attachment.
Ref<IStorage> TDataClassStorages::Append(const Ref<IStorage>& AStorage) {
    if (!fDataClass)
        throw Exception(
            u"TDataClassStorages.Append(const AStorage: TDataClassStorage) is only available on "
            u"DataClass.Storages collection");
    auto* source = dynamic_cast<TDataClassStorage*>(AStorage.get());
    QZ_ASSERT(source, u"Assertion failure");
    Ref<TRecord> appended;
    if (source->IsClassStorage()) {
        appended = TRecords::Append(Ref<TRecord>(source), false, true, true);
    } else {
        appended = TRecords::Append(Ref<TRecord>(source), true, true, true);
        if (!appended) return nullptr;
        // The copy keeps the values of its source but is unknown to the server as an attachment.
        // As a new record it makes BeforeSave attach it instead of updating it.
        appended->SetStatusSilently(TRecordStatus::usNew);
        // These fields belong to the tie and not to the storage: the class, an active flag that is
        // on, and a verify state of "-", for which GetIsValid and GetIsOperational both give
        // false.
        if (fIsClassStorages) {
            auto* copy = static_cast<TDataClassStorage*>(appended.get());
            copy->SetFieldText(u"CLS", fDataClass->GetID());
            copy->SetFieldText(u"ACTV", u"T");
            copy->SetFieldText(u"STATE", u"-");
            copy->SetFieldText(u"VERIFY", String());
        }
    }
    auto* storage = static_cast<TDataClassStorage*>(appended.get());
    // From here on the structure operations work and the views hide their settings. An attachment
    // is not copied, so this also shows on the record when it is reached through the session's
    // list.
    storage->SetDataClass(fDataClass);
    return Ref<IStorage>(storage);
}

// Goes through the record's own Delete, which checks the right. Null or a storage of another type
// is ignored.
void TDataClassStorages::Delete(const Ref<IStorage>& AStorage) {
    if (auto* s = dynamic_cast<TDataClassStorage*>(AStorage.get())) s->Delete();
}

TStorageArray TDataClassStorages::ToArray() {
    TStorageArray out;
    for (const Ref<TRecord>& r : fList)
        out.push_back(Ref<IStorage>(static_cast<TDataClassStorage*>(r.get())));
    return out;
}

TStorageArray TDataClassStorages::Filter(const Ref<TStorageFilterCallback>& AFilterCallback) {
    QZ_ASSERT(AFilterCallback, u"Assertion failure");
    TStorageArray out;
    // The callback may run code that changes this list. The loop therefore uses a copy, whose
    // references also keep each record alive until it has been tested.
    for (const Ref<TRecord>& r : std::vector<Ref<TRecord>>(fList)) {
        Ref<IStorage> s(static_cast<TDataClassStorage*>(r.get()));
        if (AFilterCallback->Invoke(s)) out.push_back(s);
    }
    return out;
}

// ---- the views -----------------------------------------------------------------------------

namespace {

TDataClassStorage& Checked(TDataClassStorage* ARecord, const char16_t* AView) {
    if (!ARecord) throw Exception(String(AView) + u" belongs to a storage that no longer exists.");
    return *ARecord;
}

}  // namespace

// Every access of a view passes through here, so a view whose storage is gone raises an exception
// instead of using a dead pointer.
TDataClassStorage& TStorageSettingsView::Record() const {
    return Checked(fDataClassStorage, fView);
}
// A storage reached through a data class does not show its connection settings: reads give empty
// values and writes are dropped. The two GetName methods are the exception and read their field
// directly.
bool TStorageSettingsView::Hidden() const {
    return Record().DataClass() != nullptr;
}
String TStorageSettingsView::Read(const char16_t* AField) const {
    return Hidden() ? String() : Record().FieldText(AField);
}
void TStorageSettingsView::Write(const char16_t* AField, const String& AValue) {
    if (!Hidden()) Record().SetFieldText(AField, AValue);
}
// An empty field means that no password is set, and it is returned as empty without being
// decrypted.
String TStorageSettingsView::ReadPassword(const char16_t* AField) const {
    if (Hidden()) return String();
    const String stored = Record().FieldText(AField);
    return stored.empty() ? String() : DecryptPassword(stored);
}
// Saves the whole storage record, including changes made through the other view.
void TStorageSettingsView::Save() {
    Record().Save();
}

String TDataStorage::GetDriver() {
    return Read(u"DSDRIVER");
}
void TDataStorage::SetDriver(const String& Value) {
    Write(u"DSDRIVER", Value);
}
// Read past the Hidden test, so the name stays visible in a class's list, while SetName is still
// dropped there.
String TDataStorage::GetName() {
    return Record().FieldText(u"DSNAME");
}
void TDataStorage::SetName(const String& Value) {
    Write(u"DSNAME", Value);
}
String TDataStorage::GetPassword() {
    return ReadPassword(u"DSPWD");
}
// The field only ever gets the encrypted text from here, and BeforeSave sends it in that form.
void TDataStorage::SetPassword(const String& Value) {
    Write(u"DSPWD", CryptPassword(Value));
}
String TDataStorage::GetUserName() {
    return Read(u"DSUSER");
}
void TDataStorage::SetUserName(const String& Value) {
    Write(u"DSUSER", Value);
}
String TDataStorage::GetHostName() {
    return Read(u"DSHOST");
}
void TDataStorage::SetHostName(const String& Value) {
    Write(u"DSHOST", Value);
}
String TDataStorage::GetCharset() {
    return Read(u"DSCHARSET");
}
void TDataStorage::SetCharset(const String& Value) {
    Write(u"DSCHARSET", Value);
}
// When hidden this gives true, unlike the text settings, which give an empty text. A field set
// without DSUTC gives false.
bool TDataStorage::GetUTC() {
    if (Hidden()) return true;
    const std::int32_t at = Record().IndexOfField(u"DSUTC");
    return at >= 0 && V2Bool(Record().GetValueByIndex(at));
}
void TDataStorage::SetUTC(bool Value) {
    if (Hidden()) return;
    const std::int32_t at = Record().IndexOfField(u"DSUTC");
    if (at >= 0) Record().SetValueByIndex(at, Variant(Value));
}
// Only the ID is handed over, so settings changed in this record but not yet saved are not part of
// the test. The same holds for Backup and for the file storage's two calls.
bool TDataStorage::TestConnection() {
    return ClientSessionOf(Record().Session()).StorageTestDataStorageConnection(Record().GetID());
}
bool TDataStorage::Backup(const String& APath) {
    return ClientSessionOf(Record().Session()).StorageBackupDataStorage(Record().GetID(), APath);
}

String TFileStorage::GetName() {
    return Record().FieldText(u"FSNAME");
}
void TFileStorage::SetName(const String& Value) {
    Write(u"FSNAME", Value);
}
String TFileStorage::GetDriver() {
    return Read(u"FSDRIVER");
}
void TFileStorage::SetDriver(const String& Value) {
    Write(u"FSDRIVER", Value);
}
String TFileStorage::GetHostName() {
    return Read(u"FSHOST");
}
void TFileStorage::SetHostName(const String& Value) {
    Write(u"FSHOST", Value);
}
String TFileStorage::GetUserName() {
    return Read(u"FSUSER");
}
void TFileStorage::SetUserName(const String& Value) {
    Write(u"FSUSER", Value);
}
String TFileStorage::GetPassword() {
    return ReadPassword(u"FSPWD");
}
void TFileStorage::SetPassword(const String& Value) {
    Write(u"FSPWD", CryptPassword(Value));
}
// The interface asks for the file operations, but on the client all three raise an exception.
void TFileStorage::FileArchive(const String&, const String&) {
    throw Exception(u"FileStorage.FileArchive cannot be used on the client side!");
}
void TFileStorage::FileRetrieve(const String&, const String&) {
    throw Exception(u"FileStorage.FileRetrieve cannot be used on the client side!");
}
void TFileStorage::FileDelete(const String&) {
    throw Exception(u"FileStorage.FileDelete cannot be used on the client side!");
}
bool TFileStorage::TestConnection() {
    return ClientSessionOf(Record().Session()).StorageTestFileStorageConnection(Record().GetID());
}
bool TFileStorage::Backup(const String& APath) {
    return ClientSessionOf(Record().Session()).StorageBackupFileStorage(Record().GetID(), APath);
}

// ---- the session's catalogues --------------------------------------------------------------

namespace {

// A storage list in its slot: no condition, sorting or security of its own to set.
class TStoragesCatalogue : public TInterfacedObject, public virtual ICatalogueList {
  public:
    explicit TStoragesCatalogue(Ref<TDataClassStorages> AList) : fList(std::move(AList)) {}
    const Ref<TDataClassStorages>& List() const { return fList; }
    // Conditions, sorting and the security switch are accepted and ignored, so the session can
    // treat this list like any other catalogue. Read-only, opening and the cache folder are passed
    // on to the list.
    void SetConditions(const std::vector<TCatalogueCondition>&) override {}
    void SetSorting(const String&, const String&) override {}
    void SetDisableSecurity(bool) override {}
    void SetReadOnly(bool AValue) override { fList->SetReadOnly(AValue); }
    void Open() override { fList->Open(); }
    String CacheDir() override { return fList->CacheDir(); }
    void MakeWrappersStrong() override {}
    void MakeWrappersWeak() override {}

  private:
    Ref<TDataClassStorages> fList;
};

// Null when the slot is empty or holds a catalogue of another type.
Ref<TDataClassStorages> HeldList(const Ref<ICatalogueList>& ACatalogue) {
    auto* held = dynamic_cast<TStoragesCatalogue*>(ACatalogue.get());
    return held ? held->List() : nullptr;
}

}  // namespace

// The "W" is no filter: Open reads storages of every type. It is only the type that AfterAdd gives
// to a new storage.
Ref<ICatalogueList> MakeStoragesCatalogue(TSession& ASession) {
    return Ref<ICatalogueList>(
        Make<TStoragesCatalogue>(
            Make<TDataClassStorages>(TSessionHandle(&ASession), false, nullptr, u"W"))
            .get());
}

// Attachments without a class, which means those of all classes. ClassStorages picks each class's
// share from this list.
Ref<ICatalogueList> MakeDataClassStoragesCatalogue(TSession& ASession) {
    return Ref<ICatalogueList>(
        Make<TStoragesCatalogue>(
            Make<TDataClassStorages>(TSessionHandle(&ASession), true, nullptr, u"W"))
            .get());
}

Ref<TDataClassStorages> GetStorages(TSession& ASession) {
    return HeldList(ASession.GetCatalogue(TCatalogueSlot::Storages, &MakeStoragesCatalogue));
}

Ref<TDataClassStorages> GetDataClassStorages(TSession& ASession) {
    return HeldList(
        ASession.GetCatalogue(TCatalogueSlot::DataClassStorages, &MakeDataClassStoragesCatalogue));
}

}  // namespace qz

// ---- the storages of a data class ------------------------------------------------------------

namespace qz {

// The list and its records hold plain pointers to the class, while others may still hold the list.
// Call this before the class goes away. Afterwards Append refuses, the structure operations raise
// an assertion, and AttachmentClass goes by the ID in CLS.
void TDataClassStorages::DetachDataClass() {
    fDataClass = nullptr;
    for (const Ref<TRecord>& r : fList)
        static_cast<TDataClassStorage*>(r.get())->SetDataClass(nullptr);
}

namespace {

// A class's list of one type, filled from the session's attachments; a bootstrap class (made
// without the server) has none and reads none.
Ref<TDataClassStorages> ClassStorages(TDataClass& AClass, const TStorageType& AType,
                                      bool ABootstrap) {
    // This list is never opened; it is filled by hand below. A bootstrap class returns before the
    // session's list is touched, as that would ask the server.
    auto list = Make<TDataClassStorages>(AClass.SessionHandle(), true, &AClass, AType);
    if (ABootstrap) return list;
    const String id = AClass.GetID();
    // An attachment must match in class and type and be active. For class "X" and type "W", a
    // record with CLS "X" and TYP "A" is left out, and so is one with ACTV "F". Append takes the
    // matches in as the same records and gives them their class pointer.
    if (Ref<TDataClassStorages> all = GetDataClassStorages(ClientSessionOf(AClass.SessionHandle())))
        for (TDataClassStorage* s : all->TRecords::ToArray<TDataClassStorage>())
            if (s->FieldText(u"CLS") == id && s->GetType() == AType && s->GetActive())
                list->Append(Ref<IStorage>(s));
    return list;
}

}  // namespace

// Built on the first call and then kept: an attachment that appears later in the session's list is
// not added to it here.
Ref<TDataClassStorages> TDataClass::WorkingStoragesList() {
    if (!fWorkingStorages) fWorkingStorages = ClassStorages(*this, u"W", fBootstrap);
    return fWorkingStorages;
}

Ref<TDataClassStorages> TDataClass::ArchiveStoragesList() {
    if (!fArchiveStorages) fArchiveStorages = ClassStorages(*this, u"A", fBootstrap);
    return fArchiveStorages;
}

Ref<IStorages> TDataClass::GetWorkingStorages() {
    return Ref<IStorages>(WorkingStoragesList().get());
}

Ref<IStorages> TDataClass::GetArchiveStorages() {
    return Ref<IStorages>(ArchiveStoragesList().get());
}

// The primary storage is simply the first working one, in the order of the session's list; null
// when there is none.
Ref<IStorage> TDataClass::GetPrimaryStorage() {
    Ref<TDataClassStorages> working = WorkingStoragesList();
    return working->Count() > 0 ? working->Get(0) : nullptr;
}

// Working storages come first: if an archive storage has the same name, the working one is
// returned.
Ref<IStorage> TDataClass::GetStorageByName(const String& AName) {
    if (TDataClassStorage* s = WorkingStoragesList()->FindByName(AName)) return Ref<IStorage>(s);
    if (TDataClassStorage* s = ArchiveStoragesList()->FindByName(AName)) return Ref<IStorage>(s);
    return nullptr;
}

// Makes a new list on each call, in the order of the names given, and skips names that are not
// found. Archive storages can be in it as well, since the "W" does not filter.
Ref<IStorages> TDataClass::GetStoragesByNames(const TStringArray& ANames) {
    auto list = Make<TDataClassStorages>(SessionHandle(), true, this, u"W");
    for (const String& name : ANames)
        if (Ref<IStorage> s = GetStorageByName(name)) list->Append(s);
    return Ref<IStorages>(list.get());
}

}  // namespace qz
