/*
 * Binds records, record lists, record arrays, record fields and raw data rows to script classes by
 * registering getters, setters and functions on their class templates. Calls mostly go straight to
 * the record layer; the code here checks indexes, converts between variants and native objects,
 * and chooses between answering null and raising. A new record joins the transaction of the open
 * scope before its defaults are set. Field and row objects hold a reference to their record or
 * data together with a position, so they work on the live object and not on a copy. Asynchronous
 * saving is split into stages that run on the main thread and the task pool.
 */
#include "Client/Scripting/RecordClassesJS.h"

#include <functional>
#include <memory>
#include "Client/Documents/Remarks.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DataRecordSave.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/DataRecordsArray.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/LogChanges.h"
#include "Client/Records/RecordSession.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/LogGranteeRightClassesJS.h"
#include "Client/Scripting/NotesJS.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IGrantee.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/Data.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDataRecordFieldJS, Tv8Object);
QZ_DEFINE_CLASSINFO(TDataRowJS, Tv8Object);

namespace {

// Bounds test shared by the accessors that take a field index: with 5 fields, 0 to 4 pass, and 5
// and -1 fail. Readers answer null or an empty value on failure, while writers raise, so that a
// write to a wrong index is not lost silently.
bool InFieldList(const TRecord* ARecord, std::int32_t AIndex) {
    return AIndex >= 0 && AIndex < ARecord->FieldCount();
}

// Does not return, so a guard that calls it needs no return or else branch after it.
[[noreturn]] void OutOfRange(std::int32_t AIndex) {
    throw Exception(Format(u"Index %d is out of range.", {AIndex}));
}

// A read-only property of the record answered by one call.
template <class V>
using TRecordGetter = V (*)(TDataRecord*);

// The getter is a plain function pointer, so the lambdas handed in must capture nothing. It is
// copied into the registered closure, which runs long after this call has ended. The empty braces
// stand in the setter's place and make the property read-only.
template <class V>
void ReadOnly(TClassTemplateT<TDataRecord>& c, const String& AName, TRecordGetter<V> AGet,
              const String& ADeclaration) {
    c.AddProperty<V>(
        AName, [AGet](Tv8Context*, TDataRecord* r) { return AGet(r); }, {}, ADeclaration);
}

// Makes sure the session holds its user and group catalogues, which the record layer searches
// grantees in: they are made on first use only.
void EnsureGranteeCatalogues(TDataRecord* ARecord) {
    // The answers are dropped because the calls matter only for making the catalogues. A getter
    // that asks the record for a grantee has to come through here first; creator, modifier, owner
    // and checkedOutBy do so directly.
    TSession& session = ARecord->ClientSession();
    GetUsers(session);
    GetGroups(session);
}

// A grantee of the session by identifier (a user, else a group), or none.
Ref<IGrantee> GranteeByID(TDataRecord* ARecord, const String& AID) {
    // An empty identifier answers none before the catalogues are touched, so a record without such
    // a grantee does not cause them to be made.
    if (AID.empty()) return nullptr;
    EnsureGranteeCatalogues(ARecord);
    // Users are searched first, so an identifier found there never reaches the search in the
    // groups.
    if (Ref<IGrantee> user = FindUserByID(ARecord->SessionHandle(), AID)) return user;
    return FindGroupByID(ARecord->SessionHandle(), AID);
}

// The grantee as its script object: the native object behind the interface.
Ref<Tv8Object> GranteeObject(const Ref<IGrantee>& AGrantee) {
    if (!AGrantee) return nullptr;
    // The cast gives null when the object behind the interface is no script object, and the
    // property then reads as having no grantee.
    return Ref<Tv8Object>(dynamic_cast<Tv8Object*>(AGrantee->_obj()));
}

// A "checkIn" version number: missing or not convertible is -1, a fraction is truncated, a text
// is read as a decimal integer.
std::int32_t VersionNumber(const Variant& AValue) {
    return V2Int(AValue, -1);
}

// The save of "saveAsync", lined up behind the record's earlier saves: prepared on the main
// thread when its turn comes, exchanged on the task pool, and completed (or, after a failed
// exchange, undone) on the main thread, where its failure rejects the promise.
TAsyncStages<void> SaveAsync(Tv8Context*, TDataRecord* ARecord) {
    // Lets the save go from the line when its completion is dropped without having run (the
    // context went, the pool was shut down), so that the record's later saves still run.
    struct THold {
        std::shared_ptr<TLinedSave> save;
        ~THold() {
            // The destructor cannot tell whether the completion ran, so Abandon is also called
            // after a normal Complete and has to do nothing in that case.
            if (save) save->Abandon();
        }
    };
    // The place in the line is taken during the script's call. Two saveAsync calls on one record
    // therefore keep the order in which the script made them, however the pool schedules its work.
    std::shared_ptr<TLinedSave> save = ARecord->LineUpSave();
    // Shared, because the stage functions may be copied. A THold captured by value would abandon
    // the save as soon as one copy of the closure went; this way Abandon waits for the last copy.
    auto hold = std::make_shared<THold>();
    hold->save = save;
    TAsyncStages<void> stages;
    // AGo continues with the next stage. The save keeps it until its turn comes, so the exchange
    // cannot overtake an earlier save of the same record.
    stages.wait = [save](std::function<void()> AGo) { save->WhenTurn(std::move(AGo)); };
    // Mutable because the captured pointer is cleared at the end. The function can run only once
    // for that reason: a second call would find no save.
    stages.exchange = [save]() mutable {
        save->Exchange();
        // The save holds the records: its last reference must go on the main thread, never
        // here when the pool lets this function go after the completion ran.
        save.reset();
    };
    // Captures the hold and not the save itself, so that dropping this function without running it
    // is what releases the place in the line. It also keeps the save reachable after the exchange
    // stage has given up its own reference.
    stages.complete = [hold] { hold->save->Complete(); };
    // Names the record when a save no script waits for fails: "saveAsync of Customer <ID>".
    TDataClass* dataClass = ARecord->DataClass();
    // The text is built now, while the record is at hand. Without a data class the word "record"
    // takes the place of the class name, as in "saveAsync of record 42".
    stages.what = Format(u"saveAsync of %s %s",
                         {dataClass ? dataClass->GetName() : String(u"record"), ARecord->GetID()});
    return stages;
}

// Serves as the template argument of DescribeRecordRights, which is given a function leading from
// the script object to its record. Here the two are the same object.
TDataRecord* RecordItself(TDataRecord* ARecord) {
    return ARecord;
}

}  // namespace

Ref<ITransaction> OpenScopeTransaction(TSession& ASession) {
    // The calling chain's open scope only: a scope that has ended, or another chain's, is none.
    return ASession.GetScopeTransaction();
}

Variant ValueOfVarType(const Variant& AValue, std::int32_t AVarType) {
    // Null, clear and empty values pass unconverted, so emptying a field does not turn into a
    // default of the target type such as 0. A value that already has the type is passed on as it
    // is. The text "12" with an integer type goes through ChangeType and comes back as a number.
    if (AValue.VarType() == static_cast<TVarType>(AVarType) || VarIsNullOrClearOrEmpty(AValue))
        return AValue;
    return AValue.ChangeType(static_cast<TVarType>(AVarType));
}

// ---- __record
// ------------------------------------------------------------------------------------

Ref<TDataRecord> TDataRecordJS::_new(Tv8Context* AContext, const String& AClassName, Tv8Handle,
                                     const Ref<TDataClassJS>& ADataClass) {
    TSession& session = TSession::From(AContext->Session());
    // Both the script wrapper and the native class behind it must be present, because the lines
    // below use the class without another test.
    QZ_SCRIPT_ASSERT_AT(
        ADataClass && ADataClass->DataClass(),
        Format(u"Cannot create %s record object because Data Class parameter is missing!",
               {AClassName}),
        kScriptWrappersPart1, 1177);
    TDataClass* dataClass = ADataClass->DataClass();
    // Comes before NewRecord, so a user without the right gets no half-made record. The result is
    // not looked at: a refusal has to arrive as an exception.
    dataClass->CheckRight(TRights::Create, true);
    Ref<TDataRecord> record = dataClass->NewRecord(nullptr);
    // Joined for the scope's opening only: saved after the scope ended, the record works in the
    // scope open then, if any, as every record does (OpenScopeLink).
    if (Ref<ITransaction> scope = OpenScopeTransaction(session))
        record->JoinTransaction(TTransactionLink{scope, session.ScopeOpening(), true});
    // Follows the join, so that the record already has its transaction while the defaults are
    // worked out.
    record->InitDefaultValues();
    return record;
}

// Answers a reference, so the empty value for an index outside the list must outlive the call,
// which is why it is static. It reads StoredValue, whereas the script's field object reads through
// GetValueByIndex.
const Variant& TDataRecordJS::_get_value_by_index(Tv8Context*, TDataRecord* ARecord,
                                                  std::int32_t AIndex) {
    static const Variant kOutside;
    if (!InFieldList(ARecord, AIndex)) return kOutside;
    return ARecord->StoredValue(AIndex);
}

// AVarType is the variant type the caller wants stored. The index is tested before the conversion,
// so a wrong index raises the range error whatever the value is.
void TDataRecordJS::_set_value_by_index(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex,
                                        const Variant& AValue, std::int32_t AVarType) {
    if (!InFieldList(ARecord, AIndex)) OutOfRange(AIndex);
    ARecord->SetValueByIndex(AIndex, ValueOfVarType(AValue, AVarType));
}

// Has the same guard and conversion as _set_value_by_index but ends in the record's internal
// setter. The two should stay alike in how they treat indexes and types.
void TDataRecordJS::_internal_set_value_by_index(Tv8Context*, TDataRecord* ARecord,
                                                 std::int32_t AIndex, const Variant& AValue,
                                                 std::int32_t AVarType) {
    if (!InFieldList(ARecord, AIndex)) OutOfRange(AIndex);
    ARecord->InternalSetValueByIndex(AIndex, ValueOfVarType(AValue, AVarType), true);
}

// Null has two meanings here, an index outside the field list or a lookup without a target, and
// the script cannot tell them apart from the answer.
Ref<TDataRecord> TDataRecordJS::_get_lookup_value(Tv8Context*, TDataRecord* ARecord,
                                                  std::int32_t AIndex) {
    if (!InFieldList(ARecord, AIndex)) return nullptr;
    return ARecord->GetLookupValue(AIndex);
}

// The record is passed as a borrowed pointer, and a null reference from the script arrives as a
// null pointer. Unlike the reading side, a wrong index raises.
void TDataRecordJS::_set_lookup_value(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex,
                                      const Ref<TDataRecord>& ALookupRecord) {
    if (!InFieldList(ARecord, AIndex)) OutOfRange(AIndex);
    ARecord->SetLookupValue(AIndex, ALookupRecord.get());
}

Ref<TDataRecords> TDataRecordJS::_get_details(Tv8Context*, TDataRecord* ARecord,
                                              std::int32_t AIndex) {
    // AIndex counts the detail relations and not the fields, so it is tested against their own
    // count. A record without relations answers null for every index.
    TDataRecordDetailRelations* relations = ARecord->GetDetailRelations();
    if (!relations || AIndex < 0 || AIndex >= relations->Count()) return nullptr;
    return relations->Get(AIndex)->Records();
}

Ref<TDataRecordFieldJS> TDataRecordJS::_field_get(Tv8Context*, TDataRecord* ARecord,
                                                  const Variant& AFieldIndexOrName) {
    // A text is always taken as a name, even when it holds digits: getField("3") looks for a field
    // called "3", while getField(3) takes the fourth field. A missing argument becomes -1 and so
    // ends as null.
    const std::int32_t index = AFieldIndexOrName.IsText()
                                   ? ARecord->IndexOfField(AFieldIndexOrName.AsString())
                                   : V2Int(AFieldIndexOrName, -1);
    // Must come before the field object is made, because its constructor takes the field
    // definition at this position without a test of its own.
    if (!InFieldList(ARecord, index)) return nullptr;
    return Make<TDataRecordFieldJS>(Ref<TDataRecord>(ARecord), index);
}

// Only registers: the lambdas run later, each time with the record the script used. The texts such
// as "readonly isNew: boolean" are TypeScript declarations and have to be kept in step with the
// types registered beside them.
void TDataRecordJS::DescribeScript(TClassTemplateT<TDataRecord>& c) {
    c.NewWith<Ref<TDataClassJS>>(&TDataRecordJS::_new);
    c.AddProperty<Ref<TRemarks>>(u"notes", &TRemarksJS::NotesOf, {}, u"readonly notes: Notes");
    c.AddProperty<Ref<Tv8Object>>(
        u"creator",
        [](Tv8Context*, TDataRecord* r) {
            EnsureGranteeCatalogues(r);
            return GranteeObject(r->GetCreator());
        },
        {}, u"readonly creator: Grantee");
    c.AddProperty<Ref<Tv8Object>>(
        u"modifier",
        [](Tv8Context*, TDataRecord* r) {
            EnsureGranteeCatalogues(r);
            return GranteeObject(r->GetModifier());
        },
        {}, u"readonly modifier: Grantee");
    c.AddProperty<Ref<Tv8Object>>(
        u"owner",
        [](Tv8Context*, TDataRecord* r) {
            EnsureGranteeCatalogues(r);
            return GranteeObject(r->GetOwner());
        },
        [](Tv8Context*, TDataRecord* r, const Ref<Tv8Object>& AGrantee) {
            // An object that is no grantee casts to null, so SetOwner then receives the same as
            // when the script assigns null.
            r->SetOwner(Ref<IGrantee>(dynamic_cast<IGrantee*>(AGrantee.get())));
        },
        u"owner: Grantee");
    c.AddProperty<Ref<TDataRecord>>(
        u"masterRecord",
        [](Tv8Context*, TDataRecord* r) { return Ref<TDataRecord>(r->GetMasterRecord()); }, {},
        u"readonly masterRecord: __Record");
    // This property and the next compare one status with 1 and 2, so they are never both true for
    // the same status. With any other status both are false.
    ReadOnly<bool>(
        c, u"isAccessed", [](TDataRecord* r) { return r->AccessStatus() == 1; },
        u"readonly isAccessed: boolean");
    ReadOnly<bool>(
        c, u"isAccessedButModified", [](TDataRecord* r) { return r->AccessStatus() == 2; },
        u"readonly isAccessedButModified: boolean");
    ReadOnly<bool>(
        c, u"isNew", [](TDataRecord* r) { return r->IsNew(); }, u"readonly isNew: boolean");
    // Has a setter, unlike isNew and isChanged beside it, so a script can raise or clear the
    // modified state itself.
    c.AddProperty<bool>(
        u"isModified", [](Tv8Context*, TDataRecord* r) { return r->IsModified(); },
        [](Tv8Context*, TDataRecord* r, const bool& AValue) { r->SetModified(AValue); },
        u"isModified: boolean");
    ReadOnly<bool>(
        c, u"isChanged", [](TDataRecord* r) { return r->IsChanged(); },
        u"/*isChanged => isNew or isModified*/\r  readonly isChanged: boolean");
    ReadOnly<bool>(
        c, u"isDeleted", [](TDataRecord* r) { return r->IsDeleted(); },
        u"readonly isDeleted: boolean");
    ReadOnly<bool>(
        c, u"isFilesChangedLocally", [](TDataRecord* r) { return r->IsFilesChangedLocally(); },
        u"/*isFilesChangedLocally => checks for files changes regardless of whether they are "
        u"checked out or not*/\r  isFilesChangedLocally: boolean");
    ReadOnly<bool>(
        c, u"isLocked", [](TDataRecord* r) { return r->IsExclusivelyLocked(); },
        u"readonly isLocked: boolean");
    ReadOnly<bool>(
        c, u"isFinalized", [](TDataRecord* r) { return r->IsFinalized(); },
        u"readonly isFinalized: boolean");
    // This flag and several below describe the data class, so they are the same for all records of
    // one class.
    ReadOnly<bool>(
        c, u"isDocument", [](TDataRecord* r) { return r->DataClass()->IsDocumentClass(); },
        u"readonly isDocument: boolean");
    ReadOnly<bool>(
        c, u"isCustomClass", [](TDataRecord* r) { return r->DataClass()->IsCustomClass(); },
        u"readonly isCustomClass: boolean");
    ReadOnly<bool>(
        c, u"isMemoryClass", [](TDataRecord* r) { return r->DataClass()->IsMemoryClass(); },
        u"readonly isMemoryClass: boolean");
    ReadOnly<bool>(
        c, u"hasSecurity", [](TDataRecord* r) { return r->DataClass()->HasSecurity(); },
        u"readonly hasSecurity: boolean");
    ReadOnly<bool>(
        c, u"hasDetails", [](TDataRecord* r) { return r->DataClass()->HasDetails(); },
        u"readonly hasDetails: boolean");
    ReadOnly<bool>(
        c, u"hasRecordIntegrity",
        [](TDataRecord* r) { return r->DataClass()->HasRecordIntegrity(); },
        u"readonly hasRecordIntegrity: boolean");
    ReadOnly<bool>(
        c, u"hasFileIntegrity", [](TDataRecord* r) { return r->DataClass()->HasFileIntegrity(); },
        u"readonly hasFileIntegrity: boolean");
    ReadOnly<bool>(
        c, u"logsChanges", [](TDataRecord* r) { return r->DataClass()->IsLoggingChanges(); },
        u"readonly logsChanges: boolean");
    c.Function(u"checkIntegrity", &TDataRecord::CheckIntegrity, u"checkIntegrity(): boolean");
    ReadOnly<std::int32_t>(
        c, u"classType", [](TDataRecord* r) { return r->GetType(); },
        u"readonly classType: DataClassType");
    // The unary plus turns a lambda without captures into a plain function pointer, whose argument
    // and result types the template can then read. A lambda that captures something would not
    // compile here.
    c.Function(
         u"save", +[](Tv8Context*, TDataRecord* r) { r->Save(); }, u"save(): void")
        .StagedAsyncFunction(u"saveAsync", &SaveAsync, u"saveAsync(): Promise")
        .Function(
            u"delete", +[](Tv8Context*, TDataRecord* r) { r->Delete(); }, u"delete(): void")
        .Function(
            u"detach", +[](Tv8Context*, TDataRecord* r) { r->Detach(); }, u"detach(): void")
        .Function(
            u"copyFrom",
            +[](Tv8Context*, TDataRecord* r, Ref<TDataRecord> ASource) { r->Copy(ASource.get()); },
            u"copyFrom( source: __Record ): void")
        .Function(
            u"cancel", +[](Tv8Context*, TDataRecord* r) { r->Cancel(); }, u"cancel(): void")
        .Function(
            u"lock", +[](Tv8Context*, TDataRecord* r) { r->ExclusiveLock(true); }, u"lock(): void")
        .Function(
            u"unlock", +[](Tv8Context*, TDataRecord* r) { r->ExclusiveUnlock(); },
            u"unlock(): void")
        .Function(
            u"markAsRead", +[](Tv8Context*, TDataRecord* r) { r->MarkAsRead(); },
            u"markAsRead(): void")
        .Function(
            u"markAsUnRead", +[](Tv8Context*, TDataRecord* r) { r->MarkAsUnRead(); },
            u"markAsUnRead(): void")
        .Function(
            u"initAutoGeneratedValues",
            +[](Tv8Context*, TDataRecord* r) { r->GenerateAutoGeneratedValues(); },
            u"initAutoGeneratedValues(): void")
        .Function(
            u"checkRight",
            +[](Tv8Context*, TDataRecord* r, String ARight) {
                return r->CheckRightSilent(ARight, false);
            },
            u"checkRight( right: string ): boolean");
    DescribeRecordRights<TDataRecord, &RecordItself>(c, u"readonly rights: __recordRight[]");
    // The double-underscore functions are registered without a declaration text, while getField
    // has one. They take bare indexes, and for __setV and __isetV the script also passes the
    // variant type to store.
    c.Function(u"__getV", &TDataRecordJS::_get_value_by_index)
        .Function(u"__setV", &TDataRecordJS::_set_value_by_index)
        .Function(u"__isetV", &TDataRecordJS::_internal_set_value_by_index)
        .Function(u"__getL", &TDataRecordJS::_get_lookup_value)
        .Function(u"__setL", &TDataRecordJS::_set_lookup_value)
        .Function(u"__getD", &TDataRecordJS::_get_details)
        .Function(u"getField", &TDataRecordJS::_field_get,
                  u"getField( fieldIndexOrName: string | number ): __record_field")
        .Function(
            u"checkOut", +[](Tv8Context*, TDataRecord* r) { r->CheckOut(); }, u"checkOut(): void")
        .Function(
            u"undoCheckOut", +[](Tv8Context*, TDataRecord* r) { r->UndoCheckOut(); },
            u"undoCheckOut(): void")
        .Function(
            u"finalize", +[](Tv8Context*, TDataRecord* r) { r->Finalize(); }, u"finalize(): void")
        .Function(
            u"checkIn",
            +[](Tv8Context*, TDataRecord* r, Variant AComment, Variant AMajor, Variant AMinor) {
                // The script gives the comment first, CheckIn takes it last. checkIn("x") passes
                // -1 and -1 as the versions, and checkIn("x", 2, 1) passes 2 and 1. A fraction
                // such as 2.7 becomes 2.
                r->CheckIn(VersionNumber(AMajor), VersionNumber(AMinor), V2Str(AComment));
            },
            u"checkIn( comment?: string, versionMajor?: number | -1, versionMinor?: number | -1 "
            u"): void")
        .Function(
            u"revertoToThis",
            +[](Tv8Context*, TDataRecord* r) {
                // All records share this template, so the function is present on ordinary records
                // too and the kind of record can be tested only when it is called.
                auto* version = dynamic_cast<TDataRecordVersion*>(r);
                if (!version)
                    throw Exception(u"Pethod revertoToThis() exists only on RecordVersion object.");
                version->RevertToThisVersion();
            },
            u"revertoToThis(): void")
        .Function(
            u"export",
            +[](Tv8Context*, TDataRecord* r, String APath) {
                // Files and details are both requested in each export; the script chooses nothing
                // but the path.
                r->ExportData(APath, {TDataRecordExportOption::dreoExportFiles,
                                      TDataRecordExportOption::dreoExportDetails});
            },
            u"export(path: string): void")
        .Function(
            u"import",
            +[](Tv8Context*, TDataRecord* r, String APath) {
                // Whether the record is new is read at the moment of the call, so the same record
                // can pass true before its first save and false after it.
                r->ImportData(APath, r->IsNew(), true);
            },
            u"import(path: string): void");
    ReadOnly<bool>(
        c, u"canFinalize", [](TDataRecord* r) { return r->CanFinalize(); },
        u"readonly canFinalize: boolean");
    ReadOnly<bool>(
        c, u"isCheckedOut", [](TDataRecord* r) { return r->IsCheckedOut(); },
        u"readonly isCheckedOut: boolean");
    ReadOnly<bool>(
        c, u"isCheckedOutByMe", [](TDataRecord* r) { return r->IsCheckedOutByMe(); },
        u"readonly isCheckedOutByMe: boolean");
    ReadOnly<bool>(
        c, u"isCheckedOutNOTByMe", [](TDataRecord* r) { return r->IsCheckedOutNOTByMe(); },
        u"readonly isCheckedOutNOTByMe: boolean");
    ReadOnly<bool>(
        c, u"canCheckOut", [](TDataRecord* r) { return r->CanCheckOut(); },
        u"readonly canCheckOut: boolean");
    ReadOnly<bool>(
        c, u"canCheckUndoOut", [](TDataRecord* r) { return r->CanCheckUndoOut(); },
        u"readonly canCheckUndoOut: boolean");
    ReadOnly<bool>(
        c, u"canCheckIn", [](TDataRecord* r) { return r->CanCheckIn(); },
        u"readonly canCheckIn: boolean");
    c.AddProperty<Ref<Tv8Object>>(
        u"checkedOutBy",
        [](Tv8Context*, TDataRecord* r) {
            EnsureGranteeCatalogues(r);
            return GranteeObject(r->CheckoutUser());
        },
        {}, u"readonly checkedOutBy: Grantee");
    c.AddProperty<Ref<Tv8Object>>(
        u"files", [](Tv8Context*, TDataRecord* r) { return Ref<Tv8Object>(r->Files()); }, {},
        u"readonly files: DocumentFiles");
    c.AddProperty<Ref<Tv8Object>>(
        u"versionCreator",
        [](Tv8Context*, TDataRecord* r) {
            // The record gives only an identifier here, unlike creator or owner, so the grantee is
            // searched for on each read. An empty identifier answers null.
            return GranteeObject(GranteeByID(r, r->VersionCreatorID()));
        },
        {}, u"readonly versionCreator: Grantee");
    ReadOnly<TDateTime>(
        c, u"versionDate", [](TDataRecord* r) { return r->VersionDate(); },
        u"readonly versionDate: Date");
    ReadOnly<std::int32_t>(
        c, u"versionMajor", [](TDataRecord* r) { return r->VersionMajor(); },
        u"readonly versionMajor: number");
    ReadOnly<std::int32_t>(
        c, u"versionMinor", [](TDataRecord* r) { return r->VersionMinor(); },
        u"readonly versionMinor: number");
    c.AddProperty<Ref<TDataRecords>>(
        u"versions", [](Tv8Context*, TDataRecord* r) { return Ref<TDataRecords>(r->Versions()); },
        {}, u"readonly versions: __Records");
    c.AddProperty<std::vector<Ref<TDataRecord>>>(
        u"changes",
        [](Tv8Context*, TDataRecord* r) {
            // A new array is filled on each read, so a script that walks the changes should read
            // the property once and keep the result. A record without a log gives an empty array
            // and not null, and changing the array does not change the log.
            std::vector<Ref<TDataRecord>> entries;
            if (Ref<TLogChanges> log = r->GetLogChanges())
                for (std::int32_t i = 0; i < log->Count(); ++i) entries.emplace_back(log->Get(i));
            return entries;
        },
        {}, u"readonly changes: LogChange[]");
}

// ---- __records
// -----------------------------------------------------------------------------------

Ref<TDataRecords> TDataRecordsJS::_new(Tv8Context* AContext, const String& AClassName, Tv8Handle,
                                       const Ref<TDataClassJS>& ADataClass) {
    TSession::From(AContext->Session());
    QZ_SCRIPT_ASSERT_AT(
        ADataClass && ADataClass->DataClass(),
        Format(u"Cannot create %s records object because Data Class parameter is missing!",
               {AClassName}),
        kScriptWrappersPart1, 1177);
    // In contrast to making a single record, no Create right is checked and no transaction is
    // joined here.
    return ADataClass->DataClass()->NewRecords(TRights(), false);
}

Ref<TDataRecords> TDataRecordsJS::_sort(Tv8Context*, TDataRecords* AList,
                                        const Ref<Tv8Callable>& AF) {
    Ref<TDataRecords> list(AList);
    // Without a function the list is left in its order and still answered, so a chained call works
    // either way.
    if (!AF) return list;
    // Sorts the list itself and not a copy. The function is captured by reference, which holds
    // only because Sort calls back before it returns.
    list->Sort(
        [&AF](TRecord* ALeft, TRecord* ARight) {
            // The script's answer is taken as an integer and handed to Sort unchanged: for (a, b)
            // => a.x - b.x with 3 and 5 it is -2. The null is the object the function is called
            // on, and both records are wrapped in references for the length of the call.
            return AF->CallAsFunction<std::int32_t>(
                nullptr, Ref<TDataRecord>(dynamic_cast<TDataRecord*>(ALeft)),
                Ref<TDataRecord>(dynamic_cast<TDataRecord*>(ARight)));
        },
        true);
    return list;
}

Ref<TDataRecords> TDataRecordsJS::_topological_sort(Tv8Context*, TDataRecords* AList,
                                                    const Ref<Tv8Callable>& AF) {
    Ref<TDataRecords> list(AList);
    if (!AF) return list;
    // For a given record the script's function answers an array of the records it depends on. As
    // with sort, the list is reordered in place and the same list is answered.
    list->TopologicalSort([&AF](TRecord* ARecord) {
        const Variant answer = AF->CallAsFunction<Variant>(
            nullptr, Ref<TDataRecord>(dynamic_cast<TDataRecord*>(ARecord)));
        std::vector<TRecord*> dependencies;
        // An answer that is no array means no dependencies, and an element that is no record is
        // skipped. The loop uses the array's own bounds instead of assuming that it starts at 0;
        // an empty array, with bounds such as 0 and -1, is not entered.
        if (answer.IsArray())
            for (std::int32_t i = answer.ArrayLowBound(); i <= answer.ArrayHighBound(); ++i)
                if (TRecord* dependency = TRecord::FromVariant(answer.GetElement(i)))
                    dependencies.push_back(dependency);
        return dependencies;
    });
    return list;
}

namespace {

// Deletes the record at the position through the list's Delete; any other position does
// nothing.
void DeleteAt(TDataRecords* AList, std::int32_t AIndex) {
    // Serves both list.delete(i) and the script's delete list[i], so the two behave alike. With 3
    // records, 3 and -1 are ignored, while the record array's DeleteEntry raises for them.
    if (AIndex >= 0 && AIndex < AList->Count()) AList->Delete(AIndex);
}

}  // namespace

void TDataRecordsJS::DescribeScript(TClassTemplateT<TDataRecords>& c) {
    c.NewWith<Ref<TDataClassJS>>(&TDataRecordsJS::_new)
        .Function(
            u"add", +[](Tv8Context*, TDataRecords* l) { return l->AddRecord(); })
        .Function(
            u"append",
            +[](Tv8Context*, TDataRecords* l, Ref<TDataRecord> ARecord) {
                // append and push make the same call with the same flags, so a change to one
                // belongs in the other as well. Both answer the record that was passed, whereas a
                // JavaScript array's push answers the new length.
                l->Append(Ref<TRecord>(ARecord.get()), false, false, true);
                return ARecord;
            })
        .Function(
            u"push",
            +[](Tv8Context*, TDataRecords* l, Ref<TDataRecord> ARecord) {
                l->Append(Ref<TRecord>(ARecord.get()), false, false, true);
                return ARecord;
            })
        .Function(
            u"insert",
            +[](Tv8Context*, TDataRecords* l, std::int32_t AIndex, Ref<TDataRecord> ARecord) {
                l->Insert(AIndex, Ref<TRecord>(ARecord.get()), false, false);
                return ARecord;
            })
        .Function(
            u"delete",
            +[](Tv8Context*, TDataRecords* l, std::int32_t AIndex) { DeleteAt(l, AIndex); })
        .Function(
            u"copyFrom",
            +[](Tv8Context*, TDataRecords* l, Ref<TDataRecords> ASource) {
                l->Copy(ASource.get());
            },
            u"copyFrom( source: __Records ): void")
        .Function(
            u"clear", +[](Tv8Context*, TDataRecords* l) { l->Clear(); }, u"clear(): void")
        .Function(
            u"reverse",
            +[](Tv8Context*, TDataRecords* l) {
                l->Reverse();
                // Answers the list it has just reversed, as a JavaScript array does, so that calls
                // can be chained.
                return Ref<TDataRecords>(l);
            })
        .Function(u"sort", &TDataRecordsJS::_sort)
        .Function(u"topologicalSort", &TDataRecordsJS::_topological_sort)
        .Function(
            u"checkRight",
            +[](Tv8Context*, TDataRecords* l, String ARight) {
                return l->CheckRightSilent(ARight, false);
            },
            u"checkRight( right: string ): boolean")
        .AddProperty<Ref<TDataRecord>>(
            u"masterRecord",
            [](Tv8Context*, TDataRecords* l) { return Ref<TDataRecord>(l->GetMasterRecord()); }, {},
            u"readonly masterRecord: __Record");
    // Reading outside the list gives null. The empty braces leave out the setter, so a script
    // cannot replace a record by assigning to an index; it uses insert, append and delete instead.
    c.IndexedProperty<Ref<TDataRecord>>(
        [](Tv8Context*, TDataRecords* l, std::int32_t AIndex) {
            return AIndex >= 0 && AIndex < l->Count() ? Ref<TDataRecord>(l->Get(AIndex))
                                                      : Ref<TDataRecord>();
        },
        {}, [](Tv8Context*, TDataRecords* l) { return l->Count(); },
        [](Tv8Context*, TDataRecords* l, std::int32_t AIndex) { DeleteAt(l, AIndex); });
    c.TypeDefines(JSGenerate_ClassArrayManipulationMethodsTypeDefines(
        u"__record", {u"findRecursive", u"forEachRecursive"}));
}

// ---- __record_array
// ------------------------------------------------------------------------------

namespace {

// Removes the entry at the position; a position outside the array raises.
void DeleteEntry(Tv8Context*, TDataRecordsArray* AArray, std::int32_t AIndex) {
    // Raises where the record list would ignore the index. It is also the deleter of the indexed
    // property below, so delete array[i] raises in the same way.
    if (AIndex < 0 || AIndex >= AArray->Count()) OutOfRange(AIndex);
    AArray->Delete(AIndex);
}

}  // namespace

void TDataRecordsArrayJS::DescribeScript(TClassTemplateT<TDataRecordsArray>& c) {
    c.NewWith<std::int32_t>(
         [](Tv8Context*, const String&, Tv8Handle, std::int32_t ASize) {
             // A size of 0 or less makes an empty array: 3 is passed on as 3, and -2 becomes 0.
             return Make<TDataRecordsArray>(ASize > 0 ? ASize : 0);
         },
         u"constructor(size: number)")
        .Function(
            u"append",
            +[](Tv8Context*, TDataRecordsArray* a, Ref<TDataRecord> ARecord) {
                a->Append(Ref<TRecord>(ARecord.get()));
                return ARecord;
            },
            u"append( record: __Record ): __Record")
        .Function(u"delete", &DeleteEntry, u"delete( index ): void")
        .Function(
            u"remove",
            +[](Tv8Context*, TDataRecordsArray* a, Ref<TDataRecord> ARecord) {
                // A null record is ignored, as there is nothing to search for.
                if (ARecord) a->Remove(ARecord.get());
            },
            u"remove( record: __Record ): void")
        .Function(
            u"clear", +[](Tv8Context*, TDataRecordsArray* a) { a->Clear(); }, u"clear(): void");
    c.IndexedProperty<Ref<TDataRecord>>(
        [](Tv8Context*, TDataRecordsArray* a, std::int32_t AIndex) {
            // The array holds plain TRecord references, so the entry is cast on the way out. An
            // entry that is empty or no data record reads as null.
            return Ref<TDataRecord>(dynamic_cast<TDataRecord*>(a->Get(AIndex).get()));
        },
        [](Tv8Context*, TDataRecordsArray* a, std::int32_t AIndex,
           const Ref<TDataRecord>& ARecord) {
            // The count itself is let through: with 3 entries, index 3 still reaches Set, while 4
            // raises, so an assignment cannot leave a gap behind the last entry.
            if (AIndex > a->Count()) OutOfRange(AIndex);
            a->Set(AIndex, Ref<TRecord>(ARecord.get()));
        },
        [](Tv8Context*, TDataRecordsArray* a) { return a->Count(); }, &DeleteEntry,
        u"[Symbol.iterator](): Iterator<__Record>");
    // Only the type is declared here; the number itself comes from the count function given to the
    // indexed property.
    c.TypeDefine(u"readonly length: number");
}

// ---- __record_field
// ------------------------------------------------------------------------------

TDataRecordFieldJS::TDataRecordFieldJS(const Ref<TDataRecord>& ARecord, std::int32_t AFieldIndex)
    : _record(ARecord), _fieldIndex(AFieldIndex), _field(ARecord->Fields()->Get(AFieldIndex)) {}

TDataRecordFieldJS::~TDataRecordFieldJS() = default;

Variant TDataRecordFieldJS::GetValue() const {
    // A lookup field answers the target record itself, or an empty value without a target. Other
    // fields answer their value through GetValueByIndex.
    if (_field->IsLookup()) {
        Ref<TDataRecord> target = _record->GetLookupValue(_fieldIndex);
        // Packed through IBaseInterface because SetValue looks for that interface when it unpacks
        // a value. A record read from one lookup field can thus be assigned to another.
        return target ? Variant(Ref<IInterface>(static_cast<IBaseInterface*>(target.get())))
                      : Variant();
    }
    return _record->GetValueByIndex(_fieldIndex);
}

void TDataRecordFieldJS::SetValue(const Variant& AValue) {
    // The next three steps unwrap a native object: from the variant to its interface, to the base
    // interface, to the object. Each gives null when the one before it did, so numbers, texts and
    // null arrive below with native unset.
    Ref<IInterface> object = AValue.IsInterface() ? AValue.AsInterface() : nullptr;
    auto* base = dynamic_cast<IBaseInterface*>(object.get());
    auto* native = base ? dynamic_cast<Tv8Object*>(base->_obj()) : nullptr;
    // A plain script object is no native object: it is stored as the value it is.
    if (native && dynamic_cast<Tv8JsObject*>(native)) native = nullptr;
    // A data record given to a lookup field is set as its target. Any other value for a lookup
    // field, such as a key or null, goes on to SetValueByIndex at the end.
    if (_field->IsLookup()) {
        if (auto* target = dynamic_cast<TDataRecord*>(native)) {
            _record->SetLookupValue(_fieldIndex, target);
            return;
        }
    } else if (native) {
        // Raised before anything is stored, so the field keeps its old value.
        throw Exception(Format(
            u"Invalid parameter! Cannot set record object as field value for non-lookup field %s.",
            {_field->GetName()}));
    }
    _record->SetValueByIndex(_fieldIndex, AValue);
}

void TDataRecordFieldJS::DescribeScript(TClassTemplateT<TDataRecordFieldJS>& c) {
    // Registered only to refuse: field objects come from a record's getField, which supplies the
    // record and the checked index that they need.
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TDataRecordFieldJS> {
        throw Exception(u"Cannot create record field in javascript. Fields are read only.");
    });
    // Both helpers capture the template by reference, which is enough because they are used only
    // inside this function. The getter is captured by value, since the registered closure calls it
    // later.
    auto text = [&c](const String& AName, String (*AGet)(TClassField*), const String& ADecl) {
        c.AddProperty<String>(
            AName, [AGet](Tv8Context*, TDataRecordFieldJS* f) { return AGet(f->Field()); }, {},
            ADecl);
    };
    // Builds the declaration from the name, so "isLookup" gives "readonly isLookup: boolean" and
    // the two cannot drift apart.
    auto flag = [&c](const String& AName, bool (*AGet)(TClassField*)) {
        c.AddProperty<bool>(
            AName, [AGet](Tv8Context*, TDataRecordFieldJS* f) { return AGet(f->Field()); }, {},
            u"readonly " + AName + u": boolean");
    };
    // "name" and "dbName" may differ: the first is the field's name in scripts, the second the
    // name in its definition.
    text(
        u"name", [](TClassField* f) { return f->GetJavaScriptName(); }, u"readonly name: string");
    text(
        u"dbName", [](TClassField* f) { return f->GetName(); }, u"readonly dbName: string");
    text(
        u"label", [](TClassField* f) { return f->GetLabel(); }, u"readonly label: string");
    text(
        u"description", [](TClassField* f) { return f->GetDescription(); },
        u"readonly description: string");
    // The position in the record's field list, which is the number getField and __getV take.
    c.AddProperty<std::int32_t>(
        u"index", [](Tv8Context*, TDataRecordFieldJS* f) { return f->FieldIndex(); }, {},
        u"readonly index: number");
    flag(u"isLookup", [](TClassField* f) { return f->IsLookup(); });
    flag(u"isStaticLookup", [](TClassField* f) { return f->IsStaticLookup(); });
    flag(u"isCalculated", [](TClassField* f) { return f->IsCalculated(); });
    flag(u"isAutoGenerated", [](TClassField* f) { return f->IsAutoGenerated(); });
    // The definition stores the opposite, so a field that must be filled answers false.
    flag(u"isOptional", [](TClassField* f) { return !f->GetMust(); });
    c.AddProperty<Variant>(
        u"value", [](Tv8Context*, TDataRecordFieldJS* f) { return f->GetValue(); },
        [](Tv8Context*, TDataRecordFieldJS* f, const Variant& AValue) { f->SetValue(AValue); },
        u"value: any");
}

// ---- __record_row and __record_data
// ---------------------------------------------------------------

TDataRowJS::TDataRowJS(const Ref<TData>& AData, std::int32_t ARecordIndex)
    : fData(AData), fRecordIndex(ARecordIndex) {}

TDataRowJS::~TDataRowJS() = default;

void TDataRowJS::DescribeScript(TClassTemplateT<TDataRowJS>& c) {
    // Rows are made by the data object's indexed property, which supplies the data and a checked
    // position.
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TDataRowJS> {
        throw Exception(u"Cannot create DataRow in javascript..");
    });
    // The number selects a column of the row. The row's own position was fixed when it was made,
    // and writes go straight into the shared data, so another row object for the same position
    // sees them.
    c.IndexedProperty<Variant>(
        [](Tv8Context*, TDataRowJS* r, std::int32_t AIndex) {
            return r->fData->GetValue(r->fRecordIndex, AIndex);
        },
        [](Tv8Context*, TDataRowJS* r, std::int32_t AIndex, const Variant& AValue) {
            r->fData->SetValue(r->fRecordIndex, AIndex, AValue);
        },
        [](Tv8Context*, TDataRowJS* r) { return r->fData->GetFieldsCount(); }, {},
        u"[Symbol.iterator](): Iterator<any>");
    // Reaches the same cells by field name: if "ID" is column 0, row["ID"] and row[0] read the
    // same value.
    c.NamedProperty<Variant>(
        [](Tv8Context*, TDataRowJS* r, const String& AName) {
            return r->fData->GetValueByName(r->fRecordIndex, AName);
        },
        [](Tv8Context*, TDataRowJS* r, const String& AName, const Variant& AValue) {
            r->fData->SetValueByName(r->fRecordIndex, AName, AValue);
        },
        {}, u"[x: string | number | symbol]: any");
    c.TypeDefine(u"readonly length: number");
}

void TDataJS::DescribeScript(TClassTemplateT<TData>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TData> {
        throw Exception(u"Cannot create Data object in javascript.");
    });
    // No row object for a row that does not exist.
    c.IndexedProperty<Ref<TDataRowJS>>(
        [](Tv8Context*, TData* d, std::int32_t AIndex) {
            // Each read makes a new row object, and its reference keeps the data alive for as long
            // as the script holds the row. With 3 records, 0 to 2 give a row and other positions
            // give null. There is no setter, so cells are changed through a row and whole rows are
            // not replaced.
            return AIndex >= 0 && AIndex < d->GetRecordsCount()
                       ? Make<TDataRowJS>(Ref<TData>(d), AIndex)
                       : Ref<TDataRowJS>();
        },
        {}, [](Tv8Context*, TData* d) { return d->GetRecordsCount(); }, {},
        u"[Symbol.iterator](): Iterator<__row>");
    c.TypeDefine(u"readonly length: number");
}

}  // namespace qz
