// The socket session's record requests: reading records and record lists, adding, editing,
// deleting, replacing, finalizing and marking records as read, record locks, running server
// applications, and the dependencies between data classes (SessionRequests.md).
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ICondition.h"
#include "Common/Model/IParameters.h"
#include "Common/Model/IRecordLockInfos.h"
#include "Common/Model/ISorting.h"
#include "Communication/ClientSession.h"
#include "Communication/SessionArguments.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketRequestIds.h"

namespace qz {

namespace {

// 1 January 1001: the lowest date the record editors offer, which stands for "no date" as much
// as 0 and NullDate do.
constexpr TDateTime kLowestDate = -328351.0;

// Tells a real access date from the values that mean none. The comparison with kLowestDate is
// exact, which is dependable because -328351.0 is a whole number that a double holds without
// rounding. So 0 and -328351.0 both give false, while 45000.0 gives true.
bool IsAccessDateSet(TDateTime date) {
    return !IsNoDate(date) && date != kLowestDate;
}

}  // namespace

// ---- dependencies between data classes -------------------------------------------------------

Ref<IData> TClientSession::DataClassDependencysRead(const Ref<ITransaction>& ATransaction,
                                                    const Ref<IDataClass>& ADataClass,
                                                    TDependencyRelation ARelation) {
    // The steps of a request have a fixed order: the constructor binds the connection, the request
    // id and the transaction, Param adds values by name, and Post sends them. Results can be read
    // only after Post, and the request object has to live until they have been taken.
    TSessionRequest read(*fSocketConnection, rqDataclassDependencyRead, ATransaction);
    // The relation travels as the enum's ordinal in one byte, so reordering the members of
    // TDependencyRelation would change what the server is told.
    read.Param(u"CLASS_NAME", DataClassName(ADataClass, u"DataClassDependencysRead"))
        .Param(u"DEPEND_RELATION", Variant(static_cast<std::uint8_t>(ARelation)));
    read.Post();
    // An answer without a result set becomes an empty one, so a caller can loop over the
    // dependencies without a special case for none.
    return read.ResultSetOrEmpty(0);
}

// Describes one dependency from ADataClass.AFieldName to ARefDataClass.ARefFieldName. Several
// neighbouring arguments are plain strings, so the compiler does not notice when label, script
// name or field names are swapped at a call.
void TClientSession::DataClassDependencyEdit(
    const Ref<ITransaction>& ATransaction, const String& ALabel, const String& AJSName,
    const Ref<IDataClass>& ADataClass, const String& AFieldName,
    const Ref<IDataClass>& ARefDataClass, const String& ARefFieldName, TDependencyType AType,
    TDependencyRelation ARelation, std::int32_t APosition) {
    TSessionRequest edit(*fSocketConnection, rqDataclassDependencyEdit, ATransaction);
    // Both class names are looked up under the same operation name. REF_TYPE and DEPEND_RELATION
    // are enum ordinals cut to one byte, whereas POS is sent as a full int.
    edit.Param(u"CLASS_NAME", DataClassName(ADataClass, u"DataClassDependencyEdit"))
        .Param(u"FIELD_NAME", AFieldName)
        .Param(u"REF_CLASS_NAME", DataClassName(ARefDataClass, u"DataClassDependencyEdit"))
        .Param(u"REF_FIELD_NAME", ARefFieldName)
        .Param(u"REF_TYPE", Variant(static_cast<std::uint8_t>(AType)))
        .Param(u"LABEL", ALabel)
        .Param(u"JS", AJSName)
        .Param(u"DEPEND_RELATION", Variant(static_cast<std::uint8_t>(ARelation)))
        .Param(u"POS", Variant(static_cast<int>(APosition)));
    edit.Post();
}

// ---- reading -------------------------------------------------------------------------------

Ref<IData> TClientSession::RecordRead(const Ref<ITransaction>& ATransaction,
                                      const Ref<IStorage>& AStorage, const String& AID) {
    // The three RecordRead overloads share the id rqRecordGet and differ only in the parameters
    // they add. This one names a storage and a record ID but no class, so CLS is absent from the
    // request.
    TSessionRequest read(*fSocketConnection, rqRecordGet, ATransaction);
    read.Param(u"storage", StorageName(AStorage, u"RecordRead")).Param(u"ID", AID);
    read.Post();
    // Takes the first result set with ResultSet, not with the ResultSetOrEmpty used for
    // dependencies, so there is no empty set to fall back on here.
    return read.ResultSet(0);
}

Ref<IData> TClientSession::RecordRead(const Ref<ITransaction>& ATransaction,
                                      const Ref<IDataClass>& ADataClass,
                                      const Ref<IStorage>& AStorage, const String& AID) {
    TSessionRequest read(*fSocketConnection, rqRecordGet, ATransaction);
    // Class and storage are both required in this overload, and the search is tied to that one
    // storage. No includeArchive value is sent.
    read.Param(u"CLS", DataClassName(ADataClass, u"RecordRead"))
        .Param(u"storage", StorageName(AStorage, u"RecordRead"))
        .Param(u"ID", AID);
    read.Post();
    return read.ResultSet(0);
}

Ref<IData> TClientSession::RecordRead(const Ref<ITransaction>& ATransaction,
                                      const Ref<IDataClass>& ADataClass, bool ASearchArchive,
                                      const String& AID) {
    TSessionRequest read(*fSocketConnection, rqRecordGet, ATransaction);
    // No storage goes along here; includeArchive takes its place and is sent for false as well as
    // for true.
    read.Param(u"CLS", DataClassName(ADataClass, u"RecordRead"))
        .Param(u"includeArchive", Variant(ASearchArchive))
        .Param(u"ID", AID);
    read.Post();
    return read.ResultSet(0);
}

// Reads a list of records. Storage, record limit, condition and sorting are optional and are left
// out of the request when not given, while the class, the archive flag and the security flag are
// sent on each call.
TDataArray TClientSession::RecordsRead(const Ref<ITransaction>& ATransaction,
                                       const Ref<IDataClass>& ADataClass,
                                       const Ref<IStorage>& AStorage, bool ASearchArchive,
                                       const Ref<ICondition>& ACondition,
                                       const Ref<ISorting>& ASorting, std::int32_t AMaxRecordCount,
                                       bool ACheckSecurity) {
    TSessionRequest read(*fSocketConnection, rqRecordRead, ATransaction);
    read.Param(u"CLS", DataClassName(ADataClass, u"RecordsRead"));
    // A null storage is allowed here, so the name comes straight from the object after the test.
    // The single-record overloads go through StorageName instead.
    if (AStorage) read.Param(u"storage", AStorage->GetName());
    read.Param(u"includeArchive", Variant(ASearchArchive));
    // Zero and negative counts mean no limit: 50 sends maxRecordsCount 50, but 0 or -1 sends no
    // such parameter.
    if (AMaxRecordCount > 0)
        read.Param(u"maxRecordsCount", Variant(static_cast<int>(AMaxRecordCount)));
    if (ACondition) read.Param(u"condition", Variant(ACondition));
    if (ASorting) read.Param(u"sort", Variant(ASorting));
    read.Param(u"security", Variant(ACheckSecurity));
    read.Post();
    // Hands back the whole array of result sets, not just the first as RecordRead does.
    return read.ResultSets();
}

// ---- changes -------------------------------------------------------------------------------

void TClientSession::RecordAdd(const Ref<ITransaction>& ATransaction,
                               const Ref<IDataClass>& ADataClass, const String& AID,
                               const Ref<IParameters>& AAttributes,
                               const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest add(*fSocketConnection, rqRecordAdd, ATransaction);
    // AID is chosen by the caller and sent with the new record; nothing is read back after Post,
    // so the method returns no ID.
    add.Param(u"CLS", DataClassName(ADataClass, u"RecordAdd"))
        .Param(u"ID", AID)
        .Param(u"fields", Variant(AAttributes));
    // The change log is a separate, optional parameter. When it is null the name changedFields is
    // missing from the request altogether, rather than present with an empty value.
    if (AChangeLog) add.Param(u"changedFields", Variant(AChangeLog));
    add.Post();
}

void TClientSession::RecordEdit(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const String& AID,
                                const Ref<IParameters>& AAttributes, bool AUnlockRecord,
                                const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest edit(*fSocketConnection, rqRecordEdit, ATransaction);
    // The unlock flag travels with the edit itself, so saving and releasing the record take one
    // request and need no RecordsUnlock afterwards.
    edit.Param(u"CLS", DataClassName(ADataClass, u"RecordEdit"))
        .Param(u"ID", AID)
        .Param(u"unlock", Variant(AUnlockRecord))
        .Param(u"fields", Variant(AAttributes));
    if (AChangeLog) edit.Param(u"changedFields", Variant(AChangeLog));
    edit.Post();
}

void TClientSession::RecordDelete(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, const String& AID,
                                  bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    TSessionRequest del(*fSocketConnection, rqRecordDelete, ATransaction);
    // Only the key and the unlock flag are needed, as no field values go with a deletion. The
    // optional change log follows the same rule as in RecordAdd.
    del.Param(u"CLS", DataClassName(ADataClass, u"RecordDelete"))
        .Param(u"ID", AID)
        .Param(u"unlock", Variant(AUnlockRecord));
    if (AChangeLog) del.Param(u"changedFields", Variant(AChangeLog));
    del.Post();
}

void TClientSession::RecordReplace(const Ref<ITransaction>& ATransaction,
                                   const Ref<IDataClass>& ADataClass, const String& AID,
                                   const String& ANewID, bool ATakeOverDetails) {
    TSessionRequest replace(*fSocketConnection, rqRecordReplace, ATransaction);
    // One class name covers both IDs, so the old and the new record have to belong to the same
    // data class.
    replace.Param(u"CLS", DataClassName(ADataClass, u"RecordReplace"))
        .Param(u"ID", AID)
        .Param(u"NEW_ID", ANewID)
        .Param(u"takeoverDetails", Variant(ATakeOverDetails));
    replace.Post();
}

void TClientSession::RecordMarkAsRead(const Ref<ITransaction>& ATransaction,
                                      const Ref<IDataClass>& ADataClass, const String& AID,
                                      double AccessDate) {
    TSessionRequest mark(*fSocketConnection, rqRecordMarkread, ATransaction);
    mark.Param(u"CLS", DataClassName(ADataClass, u"RecordMarkAsRead")).Param(u"ID", AID);
    // ACSDAT is left out when the date is not set; with an AccessDate of 0 the server gets only
    // CLS and ID. FromDate makes the value a date variant, where a plain Variant of the double
    // would be just a number.
    if (IsAccessDateSet(AccessDate)) mark.Param(u"ACSDAT", Variant::FromDate(AccessDate));
    mark.Post();
}

void TClientSession::RecordFinalize(const Ref<ITransaction>& ATransaction,
                                    const Ref<IDataClass>& ADataClass, const String& AID) {
    TSessionRequest finalize(*fSocketConnection, rqRecordFinalize, ATransaction);
    // Nothing is read from the answer, so a caller learns of a refusal only through an error
    // raised by the request.
    finalize.Param(u"CLS", DataClassName(ADataClass, u"RecordFinalize")).Param(u"ID", AID);
    finalize.Post();
}

// ---- locks ---------------------------------------------------------------------------------

namespace {

// Reads the answer's flag first, so that a response without it leaves the caller's list as it
// was; then the list becomes what the server reports.
bool TakeLockAnswer(const TSessionRequest& request, const String& flagName,
                    const Ref<IRecordLockInfos>& ALockInfos) {
    const bool done = request.Result(flagName).AsBool();
    ALockInfos->Clear();
    // The list has already been cleared, so an answer without "locks" leaves it empty. This
    // happens whether the flag is true or false, and a caller that still needs the locks it asked
    // for has to keep its own copy.
    if (request.HasResult(u"locks")) ALockInfos->FromString(V2Str(request.Result(u"locks")));
    return done;
}

}  // namespace

bool TClientSession::RecordsLock(const Ref<IRecordLockInfos>& ALockInfos) {
    // The list is both input and output. Testing it first matters because TakeLockAnswer would
    // otherwise use a null list after the server had already handled the request.
    if (!ALockInfos) throw EArgumentException(u"TClientSession.RecordsLock needs a lock list");
    TSessionRequest lock(*fSocketConnection, rqRecordLock);
    lock.Param(u"locks", Variant(ALockInfos));
    lock.Post();
    return TakeLockAnswer(lock, u"locked", ALockInfos);
}

bool TClientSession::RecordsUnlock(bool AForce, const Ref<IRecordLockInfos>& ALockInfos) {
    if (!ALockInfos) throw EArgumentException(u"TClientSession.RecordsUnlock needs a lock list");
    TSessionRequest unlock(*fSocketConnection, rqRecordUnlock);
    // The force parameter is present only when true; an ordinary unlock does not mention it.
    if (AForce) unlock.Param(u"force", Variant(true));
    unlock.Param(u"locks", Variant(ALockInfos));
    unlock.Post();
    // The flag has another name here than in RecordsLock, "unlocked" instead of "locked", which is
    // why TakeLockAnswer receives it as an argument.
    return TakeLockAnswer(unlock, u"unlocked", ALockInfos);
}

// ---- server applications -------------------------------------------------------------------

String TClientSession::AppRun(const String& AAppName, const String& AArgs, bool AWait) {
    TSessionRequest run(*fSocketConnection, rqAppRun);
    // AWait is only passed on. This method itself waits for the answer to the request in either
    // case.
    run.Param(u"NAME", AAppName).Param(u"args", AArgs).Param(u"wait", Variant(AWait));
    run.Post();
    // The empty variant is the default for an answer without "result", so a run that reports
    // nothing is not treated as an error.
    return V2Str(run.Result(u"result", Variant()));
}

}  // namespace qz
