// A data record's side of its relations: its master, its details, its lookups, the transfer of
// values from attribute lists, other records and conditions, its auto-generated values and its
// change log.
#include <cmath>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/GeneratorInfos.h"
#include "Client/Records/LogChanges.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFieldStaticLookupDefinition.h"
#include "Common/Model/Condition.h"
#include "Common/Model/IParameters.h"

namespace qz {

namespace {

// A field name as rules write it, "CLASS.FIELD", without its class part.
String WithoutClass(const String& AName) {
    // "ORDERS.ID" gives "ID", a plain "ID" stays as it is, and "A.B.C" loses only its first part
    // and gives "B.C".
    const std::size_t dot = AName.find(u'.');
    return dot == String::npos ? AName : AName.substr(dot + 1);
}

}  // namespace

// ---- master
// ------------------------------------------------------------------------------------------

TDataRecordRelation* TDataRecord::GetMasterRecordRelation() const {
    // A record outside a list has no master relation; the methods below take the null as "no
    // master".
    TDataRecords* list = DataRecords();
    return list ? list->MasterRecordRelation() : nullptr;
}

TDataRecord* TDataRecord::GetMasterRecord() const {
    TDataRecordRelation* relation = GetMasterRecordRelation();
    return relation ? relation->OwnerRecord() : nullptr;
}

// InternalExclusiveLock climbs from record to master for as long as this holds, so the answer
// decides which masters are locked along with a record.
bool TDataRecord::GetIsMasterDependent() const {
    TDataRecordRelation* relation = GetMasterRecordRelation();
    return relation && relation->IsMasterDependent();
}

namespace {

// Reads the rule as assignments from master to record. With "ITEM.ORDER_ID = ORDER.ID" and a
// master whose ID is 7, ORDER_ID of the record becomes 7. Sub-conditions are walked the same way,
// and names unknown on either side are skipped.
void WalkMasterValues(TDataRecord* ARecord, TDataRecord* AMaster, ICondition* ACondition) {
    for (std::int32_t i = 0; i < ACondition->Count(); ++i) {
        Ref<IConditionItem> item = ACondition->Get(i);
        if (item->IsItemList()) {
            WalkMasterValues(ARecord, AMaster, item->GetSubCondition().get());
            continue;
        }
        // Without the reference flag the parameters are plain values, not names of master fields,
        // so there is nothing to fetch.
        if (!item->GetReference()) continue;
        // Rules name fields with their class ("CLASS.FIELD"), on both sides.
        const std::int32_t target = ARecord->IndexOfField(WithoutClass(item->GetFieldName()));
        if (target < 0) continue;
        Ref<IParameters> params = item->GetParams();
        for (std::int32_t j = 0; j < params->Count(); ++j) {
            const std::int32_t source =
                AMaster->IndexOfField(WithoutClass(V2Str(params->Value(j))));
            if (source < 0) continue;
            // When an item has several parameters that the master knows, each overwrites the one
            // before and the last one stays.
            ARecord->InternalSetValueByIndex(target, AMaster->GetValueByIndex(source), true);
        }
    }
}

}  // namespace

// Works from the rule of the relation, not from the condition of the list: CheckRule replaces the
// references in that condition with values, and WalkMasterValues needs the references. Without a
// relation, master or rule nothing is set.
void TDataRecord::InitMasterDependentValues() {
    TDataRecordRelation* relation = GetMasterRecordRelation();
    TDataRecord* master = relation ? relation->OwnerRecord() : nullptr;
    if (!relation || !master || !relation->GetRule()) return;
    WalkMasterValues(this, master, relation->GetRule().get());
}

// ---- details
// ----------------------------------------------------------------------------------------

TDataRecordDetailRelations* TDataRecord::GetDetailRelations() {
    if (fDetailRelations) return fDetailRelations.get();
    // Stored before it is filled, so a class without details keeps an empty object and later calls
    // return at once.
    fDetailRelations = Make<TDataRecordDetailRelations>(this);
    if (!fDataClass->HasDetails()) return fDetailRelations.get();
    Ref<IDataClassDependencies> dependencies = fDataClass->GetClassesDependOnMe();
    for (std::int32_t i = 0; dependencies && i < dependencies->Count(); ++i) {
        Ref<IDataClassDependency> d = dependencies->Get(i);
        if (d->GetType() != MasterDetailDependency) continue;
        auto rule = Make<TCondition>();
        Ref<IConditionItem> item = rule->Add();
        // Compares a field of the dependent class with a field of this one, for example
        // "ITEM.ORDER_ID = ORDER.ID". The right side is still a name here; the reference flag
        // makes ProcesRule put the owner's value in its place and lets WalkMasterValues copy that
        // value into a detail.
        item->SetFieldName(d->GetRefDataClass() + u"." + d->GetRefField());
        item->SetOperator(coEqual);
        item->AddParam(Variant(d->GetSrcDataClass() + u"." + d->GetSrcField()));
        item->SetReference(true);
        // SetSort ignores the null sorting, so the relation keeps the empty one it was constructed
        // with.
        fDetailRelations->Add(MasterDetailDependency, d->GetRefDataClassObject(), d->GetName(),
                              d->GetLabel(), Ref<ICondition>(rule.get()), nullptr);
    }
    return fDetailRelations.get();
}

// ---- lookups
// ----------------------------------------------------------------------------------------

TDataRecordLookupRelations* TDataRecord::GetLookupInfos() {
    if (!fLookupInfos) fLookupInfos = Make<TDataRecordLookupRelations>(this);
    return fLookupInfos.get();
}

// Relations are keyed by field object, so the index is turned into a field first. The negative
// index of an unknown name gives null, and so does a field that is not a lookup.
TDataRecordLookupRelation* TDataRecord::GetLookupInfo(std::int32_t AIndex) {
    if (!HasField(AIndex)) return nullptr;
    return GetLookupInfos()->Get(fFields->Get(AIndex));
}

TDataRecordLookupRelation* TDataRecord::GetLookupInfo(const String& AName) {
    return GetLookupInfo(IndexOfField(AName));
}

// Stricter than GetLookupValue: asking for the list of a field that is not a lookup, or of an
// unknown name, is a failed assertion instead of a null result.
Ref<TDataRecords> TDataRecord::GetLookupData(std::int32_t AIndex) {
    TDataRecordLookupRelation* relation = GetLookupInfo(AIndex);
    if (!relation)
        AssertFailed(Format(u"Field with index %d on data class %s is not lookup.",
                            {AIndex, fDataClass->GetName()}),
                     __FILE__, __LINE__);
    Ref<TDataRecords> list = relation->Records();
    TDataRecordsOptions* options = OptionsIfAny();
    // A record without options opens the list as well; only DisableAutoOpenLookupRecords leaves
    // the opening to the caller.
    if (list && (!options || !options->DisableAutoOpenLookupRecords())) list->Open();
    return list;
}

Ref<TDataRecords> TDataRecord::GetLookupData(const String& AName) {
    return GetLookupData(IndexOfField(AName));
}

Ref<TDataRecord> TDataRecord::GetLookupValue(std::int32_t AIndex) {
    TDataRecordLookupRelation* relation = GetLookupInfo(AIndex);
    return relation ? relation->GetLookupRecord() : nullptr;
}

Ref<TDataRecord> TDataRecord::GetLookupValue(const String& AName) {
    return GetLookupValue(IndexOfField(AName));
}

// Brings the key field, its child fields and the record held by the relation in line with each
// other before anyone is notified. A null record sets the key and the children to Null; a field
// that is not a lookup is left alone.
void TDataRecord::SetLookupValue(std::int32_t AIndex, TDataRecord* ALookupRecord) {
    TDataRecordLookupRelation* relation = GetLookupInfo(AIndex);
    if (!relation) return;
    TClassField* field = fFields->Get(AIndex);
    TClassFieldLookupDefinition* lookup = field->GetLookUp();
    // Checked before the first write, so a record of the wrong class leaves the key and the
    // children untouched.
    if (ALookupRecord && !SameText(ALookupRecord->DataClass()->GetName(), lookup->GetDataClass()))
        throw EClientError(ClassName(), u"DataRecord.LookupValue", -1, esError,
                           u"Cannot set lookup %s (%s) value of data class %s where %s is "
                           u"expected!",
                           {field->GetName(), field->GetLabel(),
                            ALookupRecord->DataClass()->GetName(), lookup->GetDataClass()});
    // A field that the lookup record does not have counts as Null, so a child cannot keep a value
    // from the previous lookup record.
    auto valueOf = [&](const String& AName) {
        if (!ALookupRecord) return Variant::Null();
        const std::int32_t at = ALookupRecord->IndexOfField(AName);
        return at >= 0 ? ALookupRecord->GetValueByIndex(at) : Variant::Null();
    };
    std::vector<std::int32_t> changed;
    // The first slot belongs to the key field and is filled even when the key did not change, with
    // -1. The assignment to changed[0] below relies on that slot.
    changed.push_back(
        SetValueByIndex(AIndex, valueOf(lookup->GetKeyField()), true, false, true, false) ? AIndex
                                                                                          : -1);
    if (!field->IsSystem()) {
        TClassFields* children = lookup->NormalizedFields();
        const bool track = !lookup->GetByReference();
        for (std::int32_t j = 0; children && j < children->Count(); ++j) {
            // Child fields lie directly behind their lookup field, in the order of
            // NormalizedFields: a lookup at index 4 with two children has them at 5 and 6.
            // Changing the field order of a record breaks this arithmetic.
            const std::int32_t at = AIndex + 1 + j;
            if (!HasField(at)) break;
            changed.push_back(
                SetValueByIndex(at, valueOf(children->Get(j)->GetName()), track, false, true, false)
                    ? at
                    : -1);
        }
    }
    // Done before the notifications, so code reached through AfterDataChange gets the new record
    // from GetLookupValue. It also happens when no value changed.
    relation->SetLookupRecord(ALookupRecord);
    bool any = false;
    for (std::int32_t at : changed) any = any || at >= 0;
    if (!any) return;
    // The lookup field is told first, even when only its children changed.
    changed[0] = AIndex;
    // Calculated fields are renewed once, ahead of all notifications. With the lookup at 4 and
    // only child 5 changed, the list {-1, 5, -1} has become {4, 5, -1}, so 4 is told first, then
    // 5, and the last slot is skipped.
    CalcFieldsSafe();
    for (std::int32_t at : changed)
        if (at >= 0) AfterDataChange(at, NameOfField(at));
}

void TDataRecord::SetLookupValue(const String& AName, TDataRecord* ALookupRecord) {
    SetLookupValue(IndexOfField(AName), ALookupRecord);
}

// The label is looked up by the stored value. An unknown field, a field without a static lookup
// and a value outside the definition all give an empty text.
String TDataRecord::GetStaticLookupText(std::int32_t AIndex) const {
    if (!HasField(AIndex)) return String();
    const TClassField* field = fFields->Get(AIndex);
    if (!field->IsStaticLookup()) return String();
    TClassFieldStaticLookupDefinition* definition = field->GetStaticLookUp();
    const TClassFieldStaticLookupItem* item =
        definition ? definition->ByValue(fValues[static_cast<std::size_t>(AIndex)]) : nullptr;
    return item ? item->GetLabel() : String();
}

String TDataRecord::GetStaticLookupText(const String& AName) const {
    return GetStaticLookupText(IndexOfField(AName));
}

// Writes the current lookup record over itself, which copies its values into the child fields
// again. When no record is found for the key, SetLookupValue receives null and clears the key too.
// An unknown name does nothing.
void TDataRecord::RefreshLookupDetails(const String& AFieldName) {
    const std::int32_t at = IndexOfField(AFieldName);
    Ref<TDataRecord> current = GetLookupValue(at);
    SetLookupValue(at, current.get());
}

// ---- transfer of values
// -------------------------------------------------------------------------------

void TDataRecord::InitializeAttributes(IAttributes* AAttributes, bool ACopyExact) {
    if (!AAttributes) return;
    for (std::int32_t i = 0; i < AAttributes->Count(); ++i) {
        Ref<IAttribute> attribute = AAttributes->Get(i);
        const std::int32_t at = IndexOfField(attribute->GetName());
        if (at < 0) continue;
        const TClassField* field = fFields->Get(at);
        if (ACopyExact || field->IsLookupChild() || (field->IsValue() && !field->IsAutoGenerated()))
            SetValueByIndex(at, attribute->GetValue());
    }
}

void TDataRecord::InitializeAttributes(TRecord* ASource, bool ACopyExact) {
    if (!ASource) return;
    for (std::int32_t j = 0; j < ASource->FieldCount(); ++j) {
        // The records are matched by field name because their layouts may differ: a field at index
        // 2 of the source can be at index 5 here.
        const std::int32_t at = IndexOfField(ASource->NameOfField(j));
        if (at < 0) continue;
        const TClassField* field = fFields->Get(at);
        if (ACopyExact || field->IsLookupChild() || (field->IsValue() && !field->IsAutoGenerated()))
            SetValueByIndex(at, ASource->GetValueByIndex(j));
    }
}

void TDataRecord::InitializeAttributesFromCondition(ICondition* ACondition,
                                                    TSet<TConditionOperator> AOperators) {
    // At least one of the four supported operators must be in the set; others in it have no
    // effect. The check precedes the null test, so a wrong set throws even without a condition.
    if (!AOperators.Contains(coEqual) && !AOperators.Contains(coYesterday) &&
        !AOperators.Contains(coToday) && !AOperators.Contains(coTomorrow))
        throw Exception(
            u"InitializeAttributesFromCondition možete pozvati samo sa relacijama: =, Juče, Danas "
            u"i Sutra");
    if (!ACondition) return;
    // Cuts off the time of day: 45123.75 becomes 45123, which makes yesterday 45122 and tomorrow
    // 45124.
    const double today = std::floor(RecordNow());
    for (std::int32_t i = 0; i < ACondition->Count(); ++i) {
        Ref<IConditionItem> item = ACondition->Get(i);
        const std::int32_t at = IndexOfField(item->GetFieldName());
        if (at < 0) continue;
        const TConditionOperator op = item->GetOperator();
        Variant value = Variant::Null();
        if (AOperators.Contains(coEqual) && op == coEqual) value = item->Value();
        if (AOperators.Contains(coYesterday) && op == coYesterday) value = Variant(today - 1);
        if (AOperators.Contains(coToday) && op == coToday) value = Variant::FromDate(today);
        if (AOperators.Contains(coTomorrow) && op == coTomorrow) value = Variant(today + 1);
        // An item whose operator was not asked for has left the value at Null. Skipping it keeps
        // what the record already holds in that field.
        if (VarIsNullOrClearOrEmpty(value)) continue;
        SetValueByIndex(at, value);
        // The condition supplies only the key of a lookup; this fills its child fields from the
        // record the key points to.
        if (fFields->Get(at)->IsLookup()) RefreshLookupDetails(NameOfField(at));
    }
}

void TDataRecord::CopyAttributes(IAttributes* AAttributes, bool ACopyExact) {
    if (!AAttributes) return;
    // The target is emptied first, so it ends up with the fields of this record alone.
    AAttributes->Clear();
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
        const TClassField* field = fFields->Get(i);
        if (ACopyExact || (field->IsValue() && !field->IsAutoGenerated()))
            AAttributes->Add(field->GetName(), fValues[static_cast<std::size_t>(i)]);
    }
}

// ---- generators
// ---------------------------------------------------------------------------------------

TSystemGeneratorInfos* TDataRecord::GetGeneratorInfos() {
    if (!fGeneratorInfos) fGeneratorInfos = std::make_unique<TSystemGeneratorInfos>(this);
    return fGeneratorInfos.get();
}

// Asking creates the generator infos if they are not there yet, which is why the method is not
// const.
bool TDataRecord::HasAutoGeneratedFields() {
    return GetGeneratorInfos()->Count() > 0;
}

Ref<IGenerator> TDataRecord::GetGeneratorByName(const String& AName) const {
    TSession* session = TSession::TryFrom(fSession);
    Ref<IGenerators> generators = session ? session->GetSystemGenerators() : nullptr;
    return generators ? generators->GetByName(AName) : nullptr;
}

Ref<IGenerator> TDataRecord::GetGeneratorByFieldName(const String& AFieldName) const {
    const std::int32_t at = IndexOfField(AFieldName);
    if (!HasField(at)) return nullptr;
    const TClassField* field = fFields->Get(at);
    if (!field->IsAutoGenerated()) return nullptr;
    return GetGeneratorByName(field->GetGeneratorName());
}

void TDataRecord::GenerateAutoGeneratedValues() {
    TSystemGeneratorInfos* infos = GetGeneratorInfos();
    for (std::int32_t i = 0; i < infos->Count(); ++i) {
        TSystemGeneratorInfo* info = infos->Get(i);
        const std::int32_t at = IndexOfField(info->FieldName());
        // Only empty fields are filled, and the generator info is not asked for a value otherwise.
        // A number that was entered, copied or generated earlier therefore survives a repeated
        // call.
        if (!HasField(at) || !VarIsNullOrClearOrEmpty(fValues[static_cast<std::size_t>(at)]))
            continue;
        SetValueByName(info->FieldName(), info->GetValue(this));
    }
}

// ---- change log
// ---------------------------------------------------------------------------------------

Ref<TLogChanges> TDataRecord::GetLogChanges() {
    // Only a log that was made is remembered. While the class does not log changes, each call
    // checks again and returns null.
    if (fLogChanges) return fLogChanges;
    if (!fDataClass->IsLoggingChanges()) return nullptr;
    Ref<IDataClass> logClass = fDataClass->GetLogClass();
    auto* log = dynamic_cast<TDataClass*>(logClass.get());
    if (!log) return nullptr;
    fLogChanges = Make<TLogChanges>(fSession, log, this);
    // Opened once, right after creation; later calls return the same list without opening it
    // again.
    fLogChanges->Open();
    return fLogChanges;
}

}  // namespace qz
