// The socket session's storage requests (storages themselves, their connection tests and
// backups) and class-storage requests (attaching data classes to storages and creating,
// altering, dropping, rebuilding and verifying their schema there). None runs under a
// transaction and none uploads an attachment.
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Model/SchemaVerifies.h"
#include "Communication/ClientSession.h"
#include "Communication/LargeDataList.h"
#include "Communication/SessionArguments.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketRequestIds.h"

namespace qz {

namespace {

// Backups are copied to their file in blocks of this size.
constexpr std::int64_t kBackupBlockSize = 1024 * 1024;  // 1,048,576

// The storage type travels as its first character only; the server knows types by one letter.
String StorageTypeParam(const TStorageType& type) {
    // Types that share a first letter cannot be told apart after this: "AB" and "AC" would both be
    // sent as "A".
    return type.substr(0, 1);
}

// A set of schema kinds as the server reads it: one bit per member (sdkTable 1,
// sdkConstraints 2, sdkIndices 4).
Variant SchemaKindsParam(TSchemaKinds kinds) {
    // The bits add up to one byte: table and indices give 1 + 4 = 5, all three kinds give 7, and
    // an empty set gives 0. The bit values belong to the protocol, so the enum's order must stay
    // as it is.
    return Variant(static_cast<unsigned char>(kinds.Mask() & 0xFF));
}

// A list of names as a variant array of texts, in list order.
Variant NamesParam(const TStringArray& names) {
    // The count is made signed before 1 is taken from it. Three names give the bounds 0 to 2, and
    // an empty list gives 0 to -1, an array without elements; an unsigned size would wrap to a
    // huge number instead.
    const auto count = static_cast<std::int32_t>(names.size());
    Variant array = VarArrayCreate(0, count - 1, varOleStr);
    // The array is declared with varOleStr elements, so each name is wrapped as that same text
    // type before it is stored.
    for (std::int32_t i = 0; i < count; ++i) array.SetElement(i, Variant::FromOleStr(names[i]));
    return array;
}

// The two parameters every class-storage request starts with.
void AddClassStorage(TSessionRequest& run, const Ref<IDataClass>& ADataClass,
                     const Ref<IStorage>& AStorage, const char16_t* operation) {
    // The storage name is fetched in a statement of its own, so it is worked out before the class
    // name. The operation text names the calling method for both lookups.
    const String storage = StorageName(AStorage, operation);
    run.Param(u"STORAGE", storage).Param(u"CLS", DataClassName(ADataClass, operation));
}

// The server's state messages, read only when the caller asked for them.
void ReadMessages(const TSessionRequest& run, TStringArray* AMessages) {
    // The caller's list is replaced, not extended, so messages from an earlier call do not remain
    // in it. With a null pointer STATEMSGS is not even looked up.
    if (AMessages) *AMessages = TVarUtils::VariantToStringArray(run.Result(u"STATEMSGS"));
}

// The findings the server reports under "VERIFY", for this session, storage and class. A
// response without "VERIFY" gives none unless the findings are mandatory.
Ref<ISchemaVerifies> ReadSchemaFindings(const TSessionRequest& run, const Ref<ISession>& session,
                                        const Ref<IDataClass>& ADataClass,
                                        const Ref<IStorage>& AStorage, bool AMandatory) {
    // A null return therefore means that the server reported no findings block, which differs from
    // a findings object that holds no entries. Callers of the optional form have to test for null.
    if (!AMandatory && !run.HasResult(u"VERIFY")) return nullptr;
    const String text = V2Str(run.Result(u"VERIFY"));
    // The constructor takes the storage before the class, the reverse of this function's own
    // parameters. The object is bound to session, storage and class first and filled from the text
    // afterwards.
    auto findings = Make<TSchemaVerifies>(session, AStorage, ADataClass);
    findings->LoadFromString(text);
    return Ref<ISchemaVerifies>(findings);
}

}  // namespace

// ---- storages ----------------------------------------------------------------------------

Ref<IData> TClientSession::StoragesRead() {
    // The int64 zero stands where the record requests pass their transaction, and marks a request
    // that runs outside any.
    TSessionRequest run(*fSocketConnection, rqStorageRead, std::int64_t{0});
    run.Post();
    // With no storages to report, the caller still gets a data set, only an empty one.
    return run.ResultSetOrEmpty(0);
}

// Uses the same request id as the overload without arguments; the CLS parameter alone makes the
// difference. It carries the given ID as it is, without the DataClassName lookup used for class
// objects.
Ref<IData> TClientSession::StoragesRead(const String& ADataClassID) {
    TSessionRequest run(*fSocketConnection, rqStorageRead, std::int64_t{0});
    run.Param(u"CLS", ADataClassID);
    run.Post();
    return run.ResultSetOrEmpty(0);
}

namespace {

// Builds the one parameter set that adding and editing share, so a new storage property has to be
// entered here only once for both requests. The DS names belong to the data store and the FS names
// to the file store. Long runs of the arguments have the same type, and a swapped pair would
// compile and send the wrong values.
void AddStorageParams(TSessionRequest& run, const String& AID, const TStorageType& AStorageType,
                      const String& AName, const String& ADisplayLabel, const String& ADescripiton,
                      bool AReplicateGrantees, bool AReadonly, const String& AOptions,
                      const String& ADataStorageName, const String& ADataStorageHostName,
                      const String& ADataStorageUserName, const String& ADataStoragePassword,
                      const String& ADataStorageCharset, bool ADataStorageUTC,
                      const String& ADataStorageDriver, const String& AFileStorageName,
                      const String& AFileStorageHostName, const String& AFileStorageUserName,
                      const String& AFileStoragePassword, const String& AFileStorageDriver) {
    // The values are matched by name, not by place. The type is the only one changed on the way,
    // being cut to its first letter; the others go out as given, empty texts included.
    run.Param(u"ID", AID)
        .Param(u"TYP", StorageTypeParam(AStorageType))
        .Param(u"NAME", AName)
        .Param(u"LABEL", ADisplayLabel)
        .Param(u"DESCRIPTION", ADescripiton)
        .Param(u"REPLG", AReplicateGrantees)
        .Param(u"READONLY", AReadonly)
        .Param(u"OPT", AOptions)
        .Param(u"DSNAME", ADataStorageName)
        .Param(u"DSHOST", ADataStorageHostName)
        .Param(u"DSUSER", ADataStorageUserName)
        .Param(u"DSPWD", ADataStoragePassword)
        .Param(u"DSCHARSET", ADataStorageCharset)
        .Param(u"DSUTC", ADataStorageUTC)
        .Param(u"DSDRIVER", ADataStorageDriver)
        .Param(u"FSNAME", AFileStorageName)
        .Param(u"FSHOST", AFileStorageHostName)
        .Param(u"FSUSER", AFileStorageUserName)
        .Param(u"FSPWD", AFileStoragePassword)
        .Param(u"FSDRIVER", AFileStorageDriver);
}

}  // namespace

// Differs from StorageEdit only in the request id. AID comes from the caller, and nothing from the
// answer is returned.
void TClientSession::StorageAdd(
    const String& AID, const TStorageType& AStorageType, const String& AName,
    const String& ADisplayLabel, const String& ADescripiton, bool AReplicateGrantees,
    bool AReadonly, const String& AOptions, const String& ADataStorageName,
    const String& ADataStorageHostName, const String& ADataStorageUserName,
    const String& ADataStoragePassword, const String& ADataStorageCharset, bool ADataStorageUTC,
    const String& ADataStorageDriver, const String& AFileStorageName,
    const String& AFileStorageHostName, const String& AFileStorageUserName,
    const String& AFileStoragePassword, const String& AFileStorageDriver) {
    TSessionRequest run(*fSocketConnection, rqStorageAdd, std::int64_t{0});
    AddStorageParams(run, AID, AStorageType, AName, ADisplayLabel, ADescripiton, AReplicateGrantees,
                     AReadonly, AOptions, ADataStorageName, ADataStorageHostName,
                     ADataStorageUserName, ADataStoragePassword, ADataStorageCharset,
                     ADataStorageUTC, ADataStorageDriver, AFileStorageName, AFileStorageHostName,
                     AFileStorageUserName, AFileStoragePassword, AFileStorageDriver);
    run.Post();
}

// Sends the complete set of properties and not just the changed ones, with no mark of which
// differ. A caller therefore has to fill in the present values of the properties it wants to keep.
void TClientSession::StorageEdit(
    const String& AID, const TStorageType& AStorageType, const String& AName,
    const String& ADisplayLabel, const String& ADescripiton, bool AReplicateGrantees,
    bool AReadonly, const String& AOptions, const String& ADataStorageName,
    const String& ADataStorageHostName, const String& ADataStorageUserName,
    const String& ADataStoragePassword, const String& ADataStorageCharset, bool ADataStorageUTC,
    const String& ADataStorageDriver, const String& AFileStorageName,
    const String& AFileStorageHostName, const String& AFileStorageUserName,
    const String& AFileStoragePassword, const String& AFileStorageDriver) {
    TSessionRequest run(*fSocketConnection, rqStorageEdit, std::int64_t{0});
    AddStorageParams(run, AID, AStorageType, AName, ADisplayLabel, ADescripiton, AReplicateGrantees,
                     AReadonly, AOptions, ADataStorageName, ADataStorageHostName,
                     ADataStorageUserName, ADataStoragePassword, ADataStorageCharset,
                     ADataStorageUTC, ADataStorageDriver, AFileStorageName, AFileStorageHostName,
                     AFileStorageUserName, AFileStoragePassword, AFileStorageDriver);
    run.Post();
}

void TClientSession::StorageDelete(const String& AID) {
    TSessionRequest run(*fSocketConnection, rqStorageDelete, std::int64_t{0});
    // The ID alone identifies the storage; its name and type play no part in the request.
    run.Param(u"ID", AID);
    run.Post();
}

// A failing test arrives as the server's error, so an answer at all means the store works.
bool TClientSession::StorageTestFileStorageConnection(const String& AStorageID) {
    TSessionRequest run(*fSocketConnection, rqStorageTestFile, std::int64_t{0});
    run.Param(u"ID", AStorageID);
    // The value is that of Post itself, with no field read from the answer. A caller that wants
    // the reason for a failed test has to catch the error, as the return value cannot carry it.
    return run.Post();
}

// Works like the file store test, but with the request id for the database side. A storage that
// has both kinds of store needs both calls.
bool TClientSession::StorageTestDataStorageConnection(const String& AStorageID) {
    TSessionRequest run(*fSocketConnection, rqStorageTestDb, std::int64_t{0});
    run.Param(u"ID", AStorageID);
    return run.Post();
}

namespace {

// The local file is made before anything is sent, so a path that cannot be written fails
// without troubling the server; the backup's bytes then go into it from the first attachment.
// The backup is written beside the file it replaces, which keeps its content until the whole
// attachment has been copied: a refused request or a write failing part-way (a full disk, a
// file-size limit) leaves the previous backup as it was and no partial file behind. The new file
// is made before anything is sent, so a folder that cannot be written stops the backup there.
bool RunBackup(TSocketClientConnection& connection, std::int32_t requestId, const String& AID,
               const String& APath) {
    // This object has to exist before the request and outlive the copying. If Post or CopyFrom
    // throws, it is destroyed without Commit, and that is what keeps the earlier backup in place.
    TFileReplacement file(APath);
    TSessionRequest run(connection, requestId, std::int64_t{0});
    // The path is sent to the server too, although the file at APath is written on this side by
    // the replacement object.
    run.Param(u"ID", AID).Param(u"PATH", APath);
    run.Post();
    // The answer has to carry an attachment, as its first entry is used without a test. Copying
    // goes block by block, so memory use does not grow with the backup: 2,621,440 bytes take two
    // full blocks of 1,048,576 and a last one of 524,288.
    const std::int64_t copied =
        file.CopyFrom(*run.Response().GetData()->Get(0)->GetStream(), kBackupBlockSize);
    // Only this step puts the new file in the place of the old one, so it must come after the last
    // byte has been copied.
    file.Commit();
    // The result tells whether the backup had content: 0 bytes give false, 1 byte or more gives
    // true. Errors on the way leave the function earlier, as exceptions.
    return copied > 0;
}

}  // namespace

// Both backup methods go through RunBackup and differ only in the request id, so file handling and
// return value are the same for database and file store.
bool TClientSession::StorageBackupDataStorage(const String& AID, const String& APath) {
    return RunBackup(*fSocketConnection, rqStorageBackupDb, AID, APath);
}

bool TClientSession::StorageBackupFileStorage(const String& AID, const String& APath) {
    return RunBackup(*fSocketConnection, rqStorageBackupFile, AID, APath);
}

// ---- data classes in storages --------------------------------------------------------------

Ref<ISchemaVerifies> TClientSession::DataClassStorageAttach(const Ref<IDataClass>& ADataClass,
                                                            const Ref<IStorage>& AStorage,
                                                            bool ACreateSchema, bool AActive,
                                                            TStringArray* AMessages) {
    TSessionRequest run(*fSocketConnection, rqClassstorageAttach, std::int64_t{0});
    AddClassStorage(run, ADataClass, AStorage, u"DataClassStorageAttach");
    // Creating the schema and making the attachment active are independent flags, and both are
    // sent even when false.
    run.Param(u"CREATESCH", ACreateSchema).Param(u"ACTV", AActive);
    run.Post();
    // The messages are taken before the findings, so the caller has them even if reading the
    // findings fails.
    ReadMessages(run, AMessages);
    // The final false makes VERIFY optional, so the result may be null after a successful attach.
    return ReadSchemaFindings(run, Ref<ISession>(this), ADataClass, AStorage, false);
}

bool TClientSession::DataClassStorageDetach(const Ref<IDataClass>& ADataClass,
                                            const Ref<IStorage>& AStorage, bool ADeleteSchema,
                                            TStringArray* AMessages) {
    TSessionRequest run(*fSocketConnection, rqClassstorageDetach, std::int64_t{0});
    AddClassStorage(run, ADataClass, AStorage, u"DataClassStorageDetach");
    run.Param(u"DELETESCH", ADeleteSchema);
    run.Post();
    // Read before the state is returned, so the caller can see the messages for a detach that ends
    // with false as well.
    ReadMessages(run, AMessages);
    return V2Bool(run.Result(u"STATE"), false);
}

Ref<ISchemaVerifies> TClientSession::DataClassStorageCreate(const Ref<IDataClass>& ADataClass,
                                                            const Ref<IStorage>& AStorage,
                                                            TSchemaKinds ACreateKinds,
                                                            TStringArray* AMessages) {
    TSessionRequest run(*fSocketConnection, rqClassstorageCreate, std::int64_t{0});
    AddClassStorage(run, ADataClass, AStorage, u"DataClassStorageCreate");
    // The set chooses which parts of the schema are made: constraints and indices without the
    // table are sent as 2 + 4 = 6.
    run.Param(u"SCHEMA", SchemaKindsParam(ACreateKinds));
    run.Post();
    ReadMessages(run, AMessages);
    return ReadSchemaFindings(run, Ref<ISession>(this), ADataClass, AStorage, false);
}

// Returns the statements as text in place of findings, and has no message list. It takes the same
// kinds as DataClassStorageCreate, so the text for a set can be fetched before that set is
// created.
String TClientSession::DataClassStorageCreateDDL(const Ref<IDataClass>& ADataClass,
                                                 const Ref<IStorage>& AStorage,
                                                 TSchemaKinds ACreateKinds) {
    TSessionRequest run(*fSocketConnection, rqClassstorageCreateddl, std::int64_t{0});
    AddClassStorage(run, ADataClass, AStorage, u"DataClassStorageCreateDDL");
    run.Param(u"SCHEMA", SchemaKindsParam(ACreateKinds));
    run.Post();
    return V2Str(run.Result(u"CREATEDDL"));
}

String TClientSession::DataClassStorageAlterDDL(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage,
                                                TSchemaKinds AAlterKinds) {
    TSessionRequest run(*fSocketConnection, rqClassstorageAlterddl, std::int64_t{0});
    AddClassStorage(run, ADataClass, AStorage, u"DataClassStorageAlterDDL");
    run.Param(u"SCHEMA", SchemaKindsParam(AAlterKinds));
    run.Post();
    // The answer's name differs from that of the create request, ALTERDDL against CREATEDDL, and
    // has to match the request id used above.
    return V2Str(run.Result(u"ALTERDDL"));
}

void TClientSession::DataClassStorageUpdate(const Ref<IDataClass>& ADataClass,
                                            const Ref<IStorage>& AStorage, bool AActive) {
    TSessionRequest run(*fSocketConnection, rqClassstorageUpdate, std::int64_t{0});
    AddClassStorage(run, ADataClass, AStorage, u"DataClassStorageUpdate");
    // The active flag is the only property this request can change.
    run.Param(u"ACTV", AActive);
    run.Post();
}

namespace {

// Alter, drop and rebuild differ only in their request.
Ref<ISchemaVerifies> RunSchemaChange(TClientSession& session, std::int32_t requestId,
                                     const char16_t* operation, const Ref<IDataClass>& ADataClass,
                                     const Ref<IStorage>& AStorage, const TStringArray& AFields,
                                     const TStringArray& AIndices, TStringArray* AMessages) {
    // A free function has no access to the session's private socket field, so the connection comes
    // from the session's Connection method. The operation text is passed in so that lookups name
    // the public method and not this helper.
    TSessionRequest run(session.Connection(), requestId, std::int64_t{0});
    AddClassStorage(run, ADataClass, AStorage, operation);
    // Both lists are sent even when empty. An empty one goes out as an array with no elements, so
    // the server can tell it from a parameter that was not given.
    run.Param(u"FIELDS", NamesParam(AFields)).Param(u"INDICES", NamesParam(AIndices));
    run.Post();
    ReadMessages(run, AMessages);
    return ReadSchemaFindings(run, Ref<ISession>(&session), ADataClass, AStorage, false);
}

}  // namespace

// Alter, drop and rebuild take the same arguments and return null when the server sends no
// findings. Request id and operation text have to be changed together, since nothing checks that
// they belong to each other.
Ref<ISchemaVerifies> TClientSession::DataClassSchemaAlter(const Ref<IDataClass>& ADataClass,
                                                          const Ref<IStorage>& AStorage,
                                                          const TStringArray& AFields,
                                                          const TStringArray& AIndices,
                                                          TStringArray* AMessages) {
    return RunSchemaChange(*this, rqClassstorageAlter, u"DataClassSchemaAlter", ADataClass,
                           AStorage, AFields, AIndices, AMessages);
}

Ref<ISchemaVerifies> TClientSession::DataClassSchemaDrop(const Ref<IDataClass>& ADataClass,
                                                         const Ref<IStorage>& AStorage,
                                                         const TStringArray& AFields,
                                                         const TStringArray& AIndices,
                                                         TStringArray* AMessages) {
    return RunSchemaChange(*this, rqClassstorageDrop, u"DataClassSchemaDrop", ADataClass, AStorage,
                           AFields, AIndices, AMessages);
}

Ref<ISchemaVerifies> TClientSession::DataClassSchemaRebuild(const Ref<IDataClass>& ADataClass,
                                                            const Ref<IStorage>& AStorage,
                                                            const TStringArray& AFields,
                                                            const TStringArray& AIndices,
                                                            TStringArray* AMessages) {
    return RunSchemaChange(*this, rqClassstorageRebuild, u"DataClassSchemaRebuild", ADataClass,
                           AStorage, AFields, AIndices, AMessages);
}

Ref<ISchemaVerifies> TClientSession::DataClassStorageVerify(const Ref<IDataClass>& ADataClass,
                                                            const Ref<IStorage>& AStorage) {
    TSessionRequest run(*fSocketConnection, rqClassstorageVerify, std::int64_t{0});
    AddClassStorage(run, ADataClass, AStorage, u"DataClassStorageVerify");
    run.Post();
    // Here the findings are the purpose of the call, so VERIFY is mandatory. The result is not
    // null, and an answer without the block is not passed off as a schema with no findings.
    return ReadSchemaFindings(run, Ref<ISession>(this), ADataClass, AStorage, true);
}

void TClientSession::DataClassDocumentSchema(const Ref<IDataClass>& ADataClass,
                                             const Ref<IStorage>& AStorage) {
    TSessionRequest run(*fSocketConnection, rqClassstorageDocumentschema, std::int64_t{0});
    // Storage and class are the whole request. The method returns nothing, so success shows only
    // in the absence of an error.
    AddClassStorage(run, ADataClass, AStorage, u"DataClassDocumentSchema");
    run.Post();
}

void TClientSession::DataClassAccessSchema(const Ref<IDataClass>& ADataClass,
                                           const Ref<IStorage>& AStorage) {
    TSessionRequest run(*fSocketConnection, rqClassstorageAccessschema, std::int64_t{0});
    // Sends the same two parameters as DataClassDocumentSchema under another request id, and
    // likewise reads nothing back.
    AddClassStorage(run, ADataClass, AStorage, u"DataClassAccessSchema");
    run.Post();
}

}  // namespace qz
