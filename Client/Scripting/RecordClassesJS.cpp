#include "Client/Scripting/RecordClassesJS.h"

#include "Client/Documents/Remarks.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/NotesJS.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Interfaces/ITransaction.h"

namespace qz {

namespace {

bool InFieldList(const TRecord* ARecord, std::int32_t AIndex) {
    return AIndex >= 0 && AIndex < ARecord->FieldCount();
}

[[noreturn]] void OutOfRange(std::int32_t AIndex) {
    throw Exception(Format(u"Index %d is out of range.", {AIndex}));
}

}  // namespace

Ref<ITransaction> OpenScopeTransaction(TSession& ASession) {
    Ref<ITransaction> transaction = ASession.GetScopeTransaction();
    // A scope that has ended leaves its transaction behind, finished: it must not be joined.
    if (transaction && transaction->InTransaction()) return transaction;
    return nullptr;
}

Variant ValueOfVarType(const Variant& AValue, std::int32_t AVarType) {
    if (AValue.VarType() == static_cast<TVarType>(AVarType) || VarIsNullOrClearOrEmpty(AValue))
        return AValue;
    return AValue.ChangeType(static_cast<TVarType>(AVarType));
}

// ---- __record
// ------------------------------------------------------------------------------------

Ref<TDataRecord> TDataRecordJS::_new(Tv8Context* AContext, const String& AClassName, Tv8Handle,
                                     const Ref<TDataClassJS>& ADataClass) {
    TSession& session = TSession::From(AContext->Session());
    QZ_ASSERT(ADataClass && ADataClass->DataClass(),
              Format(u"Cannot create %s record object because Data Class parameter is missing!",
                     {AClassName}));
    TDataClass* dataClass = ADataClass->DataClass();
    dataClass->CheckRight(TRights::Create, true);
    Ref<TDataRecord> record = dataClass->NewRecord(nullptr);
    record->SetTransaction(OpenScopeTransaction(session));
    record->InitDefaultValues();
    return record;
}

Variant TDataRecordJS::_get_value_by_index(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex) {
    if (!InFieldList(ARecord, AIndex)) return Variant();
    return ARecord->GetValueByIndex(AIndex);
}

void TDataRecordJS::_set_value_by_index(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex,
                                        const Variant& AValue, std::int32_t AVarType) {
    if (!InFieldList(ARecord, AIndex)) OutOfRange(AIndex);
    ARecord->SetValueByIndex(AIndex, ValueOfVarType(AValue, AVarType));
}

void TDataRecordJS::_internal_set_value_by_index(Tv8Context*, TDataRecord* ARecord,
                                                 std::int32_t AIndex, const Variant& AValue,
                                                 std::int32_t AVarType) {
    if (!InFieldList(ARecord, AIndex)) OutOfRange(AIndex);
    ARecord->InternalSetValueByIndex(AIndex, ValueOfVarType(AValue, AVarType), true);
}

void TDataRecordJS::DescribeScript(TClassTemplateT<TDataRecord>& c) {
    c.NewWith<Ref<TDataClassJS>>(&TDataRecordJS::_new)
        .AddProperty<Ref<TRemarks>>(u"notes", &TRemarksJS::NotesOf, {}, u"readonly notes: Notes")
        .Function(u"__getV", &TDataRecordJS::_get_value_by_index)
        .Function(u"__setV", &TDataRecordJS::_set_value_by_index)
        .Function(u"__isetV", &TDataRecordJS::_internal_set_value_by_index)
        .AddProperty<bool>(
            u"isNew", [](Tv8Context*, TDataRecord* r) { return r->IsNew(); }, {},
            u"readonly isNew: boolean")
        .AddProperty<bool>(
            u"isModified", [](Tv8Context*, TDataRecord* r) { return r->IsModified(); },
            [](Tv8Context*, TDataRecord* r, const bool& v) { r->SetModified(v); },
            u"isModified: boolean")
        .Function(u"save", &TDataRecord::Save, u"save(): void");
}

}  // namespace qz
