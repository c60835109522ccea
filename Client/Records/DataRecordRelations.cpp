/*
 * Links an owner record to the records it refers to or is master of, and makes their lists, single
 * records or queries on demand. A rule names owner fields; CheckRule copies it into the list's
 * condition and ProcesRule replaces the names with current owner values, while the rule itself
 * keeps the names for the next calculation. The values used are remembered, so IsRuleModified can
 * tell when the owner has moved on. Detail relations open their list when it is requested, unless
 * the owner is new. Lookup relations also hold the one record the key points to, and are created
 * per field on first request.
 */
#include "Client/Records/DataRecordRelations.h"

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/Condition.h"
#include "Common/Model/IParameters.h"
#include "Common/Model/Query.h"
#include "Common/Model/QueryParameter.h"
#include "Common/Model/Sorting.h"

namespace qz {

namespace {

// "CLASS.FIELD" as rules write it: the part after the first ".".
String AfterFirstDot(const String& AText) {
    // For "CLIENT.ID" the dot is at 6 and the text from 7 on, "ID", is returned; a name without a
    // dot comes back whole.
    const std::size_t dot = AText.find(u'.');
    return dot == String::npos ? AText : AText.substr(dot + 1);
}

// Gives null both for no class and for a class of another implementation, so callers test the
// result before using it.
TDataClass* AsDataClass(const Ref<IDataClass>& AClass) {
    return dynamic_cast<TDataClass*>(AClass.get());
}

}  // namespace

// ---- relation
// ---------------------------------------------------------------------------------------

TDataRecordRelation::TDataRecordRelation(TDataRecord* AOwnerRecord)
    : fOwnerRecord(AOwnerRecord),
      fRule(Ref<ICondition>(Make<TCondition>().get())),
      fSort(Ref<ISorting>(Make<TSorting>().get())) {}

// The list goes first because it was given a pointer to this relation as its master relation; the
// rule and the sorting are still there while it is released.
TDataRecordRelation::~TDataRecordRelation() {
    fRecords = nullptr;
    fDataClass = nullptr;
    fRule = nullptr;
    fSort = nullptr;
}

// Assigns into the condition made by the constructor instead of holding on to the caller's object.
// Null is not accepted; a relation without restrictions has an empty rule.
void TDataRecordRelation::SetRule(const Ref<ICondition>& ARule) {
    QZ_ASSERT(ARule, u"Records relation must have relation rule!");
    fRule->Assign(ARule);
}

void TDataRecordRelation::SetSort(const Ref<ISorting>& ASort) {
    if (ASort) fSort->Assign(ASort);
}

// Adds to the sorting already present, so repeated calls build up several sort fields, whereas the
// overload above assigns the whole sorting.
void TDataRecordRelation::SetSort(const String& AFieldName, const String& AOrder) {
    fSort->Add(AFieldName, AOrder);
}

// The data class must be set before the first request for records. The list is neither opened nor
// given its condition here.
Ref<TDataRecords> TDataRecordRelation::MakeRecords() {
    TDataClass* cls = AsDataClass(fDataClass);
    QZ_ASSERT(cls, u"A relation needs the data class of its records");
    TDataRecords* ownerList = fOwnerRecord->DataRecords();
    // Rights denied on the owner's list are passed on to the related records; an owner outside a
    // list passes an empty set.
    Ref<TDataRecords> list =
        cls->NewRecords(ownerList ? ownerList->DataDenyRights() : TRights(), false);
    // Related records work in the transaction of their owner, so both see and store changes
    // together.
    list->JoinTransaction(fOwnerRecord->TransactionLink());
    // Through this pointer the records of the list find their owner, in GetMasterRecord and
    // GetIsMasterDependent.
    list->SetMasterRecordRelation(this);
    // An owner with ID 42 and a detail relation named Items give "42_Detail_Items"; a lookup
    // relation has "_Lookup_" in the middle.
    list->SetName(fOwnerRecord->GetID() + (IsLookup() ? u"_Lookup_" : u"_Detail_") + fName);
    list->SetLabel(fLabel);
    if (TDataRecordsOptions* options = fOwnerRecord->OptionsIfAny())
        list->Options()->Assign(options);
    return list;
}

Ref<TDataRecords> TDataRecordRelation::Records() {
    if (!fRecords) fRecords = MakeRecords();
    return fRecords;
}

// A list that was not requested has nothing to store, and this must not create one.
void TDataRecordRelation::ApplyChanges() {
    if (fRecords) fRecords->ApplyChanges();
}

// Calculates the condition of the list anew from the rule and the owner's current values. It needs
// a list that already exists and does not open it.
void TDataRecordRelation::CheckRule() {
    if (!fRecords) return;
    Ref<ICondition> condition = fRecords->GetCondition();
    // Starting from the rule brings the field references back; the condition of the previous
    // calculation holds only values and could not follow a changed owner.
    condition->Assign(fRule);
    // Emptied before ProcesRule appends to it, or IsRuleModified would go on comparing with values
    // of an earlier calculation.
    fSubstituted.clear();
    if (fOwnerRecord) ProcesRule(condition.get());
    fRecords->GetSorting()->Assign(fSort);
    fRuleCalculated = true;
}

// Changes the given condition in place, so callers hand over a copy and not fRule. With an owner
// whose ID is 7, "ITEM.ORDER_ID = ORDER.ID" becomes "ITEM.ORDER_ID = 7".
void TDataRecordRelation::ProcesRule(ICondition* ACondition) {
    if (!ACondition) return;
    for (std::int32_t i = 0; i < ACondition->Count(); ++i) {
        Ref<IConditionItem> item = ACondition->Get(i);
        if (item->IsItemList()) {
            ProcesRule(item->GetSubCondition().get());
            continue;
        }
        if (!item->GetReference()) continue;
        Ref<IParameters> params = item->GetParams();
        for (std::int32_t j = 0; j < params->Count(); ++j) {
            Ref<IParameter> param = params->Get(j);
            const String text = V2Str(param->GetValue());
            const String name = AfterFirstDot(text);
            const std::int32_t at = fOwnerRecord->IndexOfField(name);
            if (at < 0) {
                if (auto* session = TSession::TryFrom(fOwnerRecord->SessionHandle()))
                    session->Error(2,
                                   Format(u"Lookup Query Condition for %s references non-existent "
                                          u"field %s in %s!",
                                          {fName, text, fOwnerRecord->DataClass()->GetName()}),
                                   Variant(), 5);
                continue;
            }
            const Variant value = fOwnerRecord->GetValueByIndex(at);
            param->SetValue(value);
            // Kept under the name without its class, the form in which IsRuleModified looks the
            // field up again.
            fSubstituted.emplace_back(name, value);
            // Comparing with Null by equality finds nothing in SQL, so an empty owner value turns
            // the item into a test for Null.
            if (value.IsNull() || value.IsEmpty()) item->SetOperator(coIsNull);
        }
        // The parameters now hold values. With the flag still set, another pass would take the
        // value 7 for a field name.
        item->SetReference(false);
    }
}

// Tells whether CheckRule has to run again. Without a list, a filled condition or a rule there is
// nothing to renew and the answer is false.
bool TDataRecordRelation::IsRuleModified() {
    if (!fOwnerRecord || !fRecords || !fRecords->ConditionCreated() ||
        fRecords->GetCondition()->Count() == 0 || !fRule || fRule->Count() == 0)
        return false;
    // The values substituted at the last calculation against the owner's current ones.
    for (const auto& [name, value] : fSubstituted) {
        const std::int32_t at = fOwnerRecord->IndexOfField(name);
        if (at < 0) continue;
        // If 7 was put into the condition and the owner now holds 8, the first such difference
        // settles the answer.
        if (TVarUtils::IsNotSame(fOwnerRecord->GetValueByIndex(at), value)) return true;
    }
    return false;
}

// ---- detail relations
// --------------------------------------------------------------------------------

Ref<TDataRecords> TDataRecordDetailRelation::Records() {
    Ref<TDataRecords> list = TDataRecordRelation::Records();
    // The list of a new or new and deleted owner is handed out unopened, so details can be added
    // to it without a query being run.
    if (!fOwnerRecord->IsNew() && !fOwnerRecord->IsNewDeleted() && !list->IsOpened()) list->Open();
    return list;
}

void TDataRecordDetailRelation::CopyDetailRecords(TDataRecordDetailRelation* ASource) {
    // A source whose list was not requested counts as having no details: an existing list here is
    // emptied, and a missing one is not created.
    if (ASource && ASource->fRecords) {
        Records()->Assign(ASource->fRecords.get());
    } else if (fRecords) {
        fRecords->Clear();
    }
}

TDataRecordDetailRelation* TDataRecordDetailRelations::Add(
    TDependencyType AType, const Ref<IDataClass>& ADataClass, const String& AName,
    const String& ALabel, const Ref<ICondition>& ARule, const Ref<ISorting>& ASort) {
    auto relation = Make<TDataRecordDetailRelation>(fOwnerRecord);
    relation->SetType(AType);
    relation->SetDataClass(ADataClass);
    relation->SetName(AName);
    relation->SetLabel(ALabel);
    // The rule is required and asserted in SetRule, while a null sorting is allowed and changes
    // nothing.
    relation->SetRule(ARule);
    relation->SetSort(ASort);
    // Set before the relation is appended, so the index equals its position: the first gets 0, the
    // second 1. The list owns the relation and the returned pointer only borrows it.
    relation->SetIndex(Count());
    fList.push_back(relation);
    return relation.get();
}

TDataRecordDetailRelation* TDataRecordDetailRelations::Get(const String& AName) const {
    for (const auto& r : fList)
        if (SameText(r->GetName(), AName)) return r.get();
    return nullptr;
}

// Returns the first match. If a class depends on this one through two fields, the second relation
// can be reached only by name or index.
TDataRecordDetailRelation* TDataRecordDetailRelations::GetByDataClassName(
    const String& ADataClassName) const {
    for (const auto& r : fList)
        if (r->GetDataClass() && SameText(r->GetDataClass()->GetName(), ADataClassName))
            return r.get();
    return nullptr;
}

// Relations are paired by position, which works only when both records have the same relations in
// the same order; the assertion checks the count. A null source empties every list made so far.
void TDataRecordDetailRelations::CopyDetailRecords(TDataRecordDetailRelations* ASource) {
    if (ASource)
        QZ_ASSERT(ASource->Count() == Count(),
                  u"CopyDetailRecords can be called only on the same data class record");
    for (std::int32_t i = 0; i < Count(); ++i)
        fList[static_cast<std::size_t>(i)]->CopyDetailRecords(ASource ? ASource->Get(i) : nullptr);
}

// ---- lookup relations
// --------------------------------------------------------------------------------

TDataRecordLookupRelation::TDataRecordLookupRelation(TDataRecord* AOwnerRecord)
    : TDataRecordRelation(AOwnerRecord) {}

// Runs before the base destructor, so the lookup record is released before the list that may
// contain it.
TDataRecordLookupRelation::~TDataRecordLookupRelation() {
    fLookupRecord = nullptr;
}

// This and the three tests below answer false until SetLookupField has been called.
bool TDataRecordLookupRelation::IsListLookup() const {
    return fLookupField && fLookupField->IsListLookup();
}

bool TDataRecordLookupRelation::IsSearchLookup() const {
    return fLookupField && fLookupField->IsSearchLookup();
}

bool TDataRecordLookupRelation::IsMasterLookup() const {
    return fLookupField && fLookupField->IsMasterLookup();
}

bool TDataRecordLookupRelation::IsDataLink() const {
    return fLookupField && fLookupField->IsDataLink();
}

// Tries the cheapest source first: the record already held, then the loaded list, then the server.
// A failed search is not remembered, so a key without a record is searched again on each call.
Ref<TDataRecord> TDataRecordLookupRelation::GetLookupRecord() {
    if (fLookupRecord) return fLookupRecord;
    const std::int32_t at = fOwnerRecord->IndexOfField(fLookupField->GetName());
    const Variant value = at >= 0 ? fOwnerRecord->GetValueByIndex(at) : Variant();
    // An empty key points to nothing, so neither the list nor the server is asked.
    if (VarIsNullOrClearOrEmpty(value)) return nullptr;
    TClassFieldLookupDefinition* lookup = fLookupField->GetLookUp();
    if (fRecords) {
        fLookupRecord =
            Ref<TDataRecord>(fRecords->Find<TDataRecord>(lookup->GetKeyField(), value, false));
        if (fLookupRecord) return fLookupRecord;
    }
    TDataClass* cls = AsDataClass(fDataClass);
    if (!cls) return nullptr;
    Ref<TDataRecord> found;
    // A data link is read directly by identifier, in the owner's transaction and storage, with no
    // condition or list involved.
    if (IsDataLink()) {
        Ref<IData> data = ClientSessionOf(fOwnerRecord->SessionHandle())
                              .GetOp()
                              ->RecordRead(fOwnerRecord->GetTransaction(), fDataClass,
                                           fOwnerRecord->GetStorage(), V2Str(value));
        if (data && data->GetRecordsCount() > 0) {
            // Made outside any list, and joined to the transaction before the first returned row
            // is loaded into it.
            found = cls->NewRecord(nullptr);
            found->JoinTransaction(fOwnerRecord->TransactionLink());
            found->Load(data.get(), 0);
        }
    } else {
        Ref<TDataRecords> list = cls->NewRecords(TRights(), false);
        list->JoinTransaction(fOwnerRecord->TransactionLink());
        // Builds a condition such as "CLIENT.ID = 12" on the key field. The rule of the relation
        // plays no part, so a stored key is resolved even if the rule would no longer offer that
        // record.
        list->GetCondition()->Where(cls->GetName() + u"." + lookup->GetKeyField(), coEqual, value,
                                    false);
        // One record is enough, since only the first is used.
        list->Options()->SetMaxRecordCount(1);
        list->Open();
        if (list->Count() > 0) found = Ref<TDataRecord>(list->Get(0));
    }
    fLookupRecord = found;
    // Puts the found record into the list as well, so a later search there succeeds without the
    // server.
    if (fRecords && found) fRecords->Append(Ref<TRecord>(found.get()), false, true, false);
    return fLookupRecord;
}

// Null drops the held record and leaves the list as it is.
void TDataRecordLookupRelation::SetLookupRecord(TDataRecord* AValue) {
    if (AValue != fLookupRecord.get()) fLookupRecord = Ref<TDataRecord>(AValue);
    // The search by identifier keeps a record that is already listed from being added twice.
    if (AValue && fRecords && !fRecords->GetByID(Variant(AValue->GetID())))
        fRecords->Append(Ref<TRecord>(AValue), false, true, false);
}

// Answers for list lookups only. A lookupData function on the script object of the owner takes
// precedence over the relation's own list.
Ref<TDataRecords> TDataRecordLookupRelation::LookupRecords() {
    if (!IsListLookup()) return nullptr;
    if (!fLookupRecordsFuncCheck) {
        // Set before the search, so the script object is examined once and the outcome stands for
        // the life of the relation, including the absence of the function.
        fLookupRecordsFuncCheck = true;
        if (fOwnerRecord->js_instance() &&
            Tv8ObjectHelper::FunctionExists(fOwnerRecord, u"lookupData"))
            fLookupRecordsFunc =
                Tv8ObjectHelper::Get<Ref<Tv8Callable>>(fOwnerRecord, u"lookupData");
    }
    if (fLookupRecordsFunc) {
        const Variant answer = fLookupRecordsFunc->CallAsFunction<Variant>(
            fOwnerRecord, Variant(fLookupField->GetName()));
        if (TDataRecords* list = TDataRecords::FromVariant(answer)) {
            // The script's list replaces the relation's own, so GetLookupRecord searches it from
            // now on.
            fRecords = Ref<TDataRecords>(list);
            return fRecords;
        }
        // With a function present there is no falling back to Records(): an answer that is not a
        // record list means no list.
        return nullptr;
    }
    return Records();
}

namespace {

// Turns the open values of the condition into query parameters, depth first.
void OpenValuesToParameters(ICondition* ACondition, IQuery* AQuery, TDataClass* AClass) {
    const TSet<TConditionOperator> withValues = TCondition::ConditionOperatorsWithParams();
    for (std::int32_t i = 0; i < ACondition->Count(); ++i) {
        Ref<IConditionItem> item = ACondition->Get(i);
        if (item->IsItemList()) {
            OpenValuesToParameters(item->GetSubCondition().get(), AQuery, AClass);
            continue;
        }
        // References name fields and are not open values, and operators that take no parameters
        // have nothing to ask for.
        if (item->GetReference() || !withValues.Contains(item->GetOperator())) continue;
        TClassFields* fields = AClass->GetNormalizedFields();
        TClassField* field = fields->ByName(AfterFirstDot(item->GetFieldName()));
        if (!field) continue;
        Ref<IParameters> params = item->GetParams();
        const std::int32_t n = params->Count();
        for (std::int32_t j = 0; j < n; ++j) {
            Ref<IParameter> param = params->Get(j);
            // A value that is already filled in stays a fixed part of the condition.
            if (!VarIsNullOrClearOrEmpty(param->GetValue())) continue;
            // The label names the parameter, with an addition when an item has several: a range
            // over "Date" gives "Date From" and "Date To", other operators number theirs from
            // zero, as in "Code0" and "Code1".
            String name = field->GetLabel();
            if (n > 1) {
                if (item->GetOperator() == coBetween)
                    name += j == 0 ? u" From" : u" To";
                else
                    name += Format(u"%d", {j});
            }
            auto parameter = Make<TQueryParameter>(
                name, item->GetOperator(), Variant(),
                Ref<IDataClass>(static_cast<IDataClass*>(AClass)), field, Variant());
            Ref<IQueryParameter> p(parameter.get());
            AQuery->Parameters()->Add(p);
            // The query parameter itself becomes the value in the condition, which ties the open
            // place to the entry added to the query.
            param->SetValue(Variant(Ref<IInterface>(p.get())));
        }
    }
}

}  // namespace

// Builds the query for search and master lookups and gives null for other kinds. A lookupQuery
// function of the owner's script object decides alone if present; an answer that is not a query
// then gives null.
Ref<IQuery> TDataRecordLookupRelation::LookupQuery() {
    if (!IsSearchLookup() && !IsMasterLookup()) return nullptr;
    if (!fLookupQueryFuncCheck) {
        fLookupQueryFuncCheck = true;
        if (fOwnerRecord->js_instance() &&
            Tv8ObjectHelper::FunctionExists(fOwnerRecord, u"lookupQuery"))
            fLookupQueryFunc = Tv8ObjectHelper::Get<Ref<Tv8Callable>>(fOwnerRecord, u"lookupQuery");
    }
    if (fLookupQueryFunc) {
        const Variant answer = fLookupQueryFunc->CallAsFunction<Variant>(
            fOwnerRecord, Variant(fLookupField->GetName()));
        Ref<IInterface> query = answer.AsInterface();
        return Ref<IQuery>(dynamic_cast<IQuery*>(query.get()));
    }
    TDataClass* cls = AsDataClass(fDataClass);
    if (!cls) return nullptr;
    TSession& session = ClientSessionOf(fOwnerRecord->SessionHandle());
    auto report = [&](const String& AText) { session.Error(2, AText, Variant(), 5); };
    // The template is fetched from the script engine once and stored on the class. Without an
    // engine, or for a class the engine does not know, the check below reports an error.
    if (!cls->RecordClassTemplate())
        if (Tv8Engine* engine = session.GetJSEngine())
            cls->SetRecordClassTemplate(engine->GetClass(cls->GetJSName()));
    TClassTemplate* tmpl = cls->RecordClassTemplate();
    if (!tmpl) {
        report(
            Format(u"Lookup Query cannot be created on a class that was never used. You must "
                   u"call 'import {%s} from \"class:%s\"' at least once!",
                   {cls->GetJSName(), cls->GetJSName()}));
        return nullptr;
    }
    Ref<ITransaction> transaction = fOwnerRecord->GetTransaction();
    // An owner that is not in a transaction gets one from the session, because queries are created
    // by a transaction.
    if (!transaction) transaction = session.AcquireTransaction();
    Ref<IStorages> storages = cls->GetWorkingStorages();
    Ref<IQuery> query = transaction->Query(storages ? storages->ToArray() : TStorageArray(),
                                           fDataClass, u"", false);
    if (auto* q = dynamic_cast<TQuery*>(query.get())) {
        q->SetScriptFlags(1);
        q->SetScriptDataClass(tmpl->_js_class_dataClass ? Ref<IInterface>(tmpl->_js_class_dataClass)
                                                        : nullptr);
    }
    auto condition = Make<TCondition>();
    // Works on a copy, since ProcesRule and OpenValuesToParameters overwrite parameters and the
    // rule must keep its field references.
    condition->Assign(fRule);
    if (condition->Count() > 0) {
        ProcesRule(condition.get());
    } else {
        TClassFields* fields = cls->GetNormalizedFields();
        bool first = true;
        for (std::int32_t i = 0; i < fields->Count(); ++i) {
            TClassField* field = fields->Get(i);
            if (!field->GetVisibilityFlags().Contains(TFieldVisibilityFlag::inSearch)) continue;
            if (!first) condition->Or();
            // Without a rule, the fields marked for search are joined by "or", each with an empty
            // value. With NAME and CODE this gives "NAME = ? or CODE = ?", and the empty values
            // are what OpenValuesToParameters turns into parameters.
            condition->Where(field->FullName(), coEqual, Variant(), false);
            first = false;
        }
    }
    // Comes after ProcesRule, so values known from the owner are fixed already and only the
    // remaining open ones become parameters.
    OpenValuesToParameters(condition.get(), query.get(), cls);
    query->Where(Ref<ICondition>(condition.get()));
    auto* q = dynamic_cast<TQuery*>(query.get());
    if (q && q->WhereRoot().Count() == 0) {
        report(
            Format(u"Search lookup field %s must have either defined condition or data class %s "
                   u"itself must have at least one field with 'Search' visibility flag.",
                   {fLookupField->GetName(), cls->GetName()}));
        return nullptr;
    }
    return query;
}

// The record found is stored in the lookup definition, not in this relation, so other relations
// using the same definition get it without a query.
TDataRecord* TDataRecordLookupRelation::FindDefaultValueRecord() {
    TClassFieldLookupDefinition* lookup = fLookupField ? fLookupField->GetLookUp() : nullptr;
    if (!lookup) return nullptr;
    if (lookup->GetDefaultValueRecord())
        return dynamic_cast<TDataRecord*>(lookup->GetDefaultValueRecord().get());
    TDataRecordsOptions* options = fOwnerRecord->OptionsIfAny();
    // The option only prevents the search; a default record already stored in the definition has
    // been returned above.
    if (options && options->DisableLookupInitilization()) return nullptr;
    auto* cls = dynamic_cast<TDataClass*>(lookup->GetDataClassObject());
    if (!cls || VarIsNullOrClearOrEmpty(fLookupField->GetDefaultValue())) return nullptr;
    TDataRecords* ownerList = fOwnerRecord->DataRecords();
    Ref<TDataRecords> list =
        cls->NewRecords(ownerList ? ownerList->DataDenyRights() : TRights(), false);
    list->JoinTransaction(fOwnerRecord->TransactionLink());
    list->GetCondition()->Where(lookup->GetDataClass() + u"." + lookup->GetKeyField(), coEqual,
                                fLookupField->GetDefaultValue(), false);
    list->Options()->SetMaxRecordCount(1);
    list->Open();
    if (list->Count() > 0)
        lookup->SetDefaultValueRecord(Ref<IInterface>(static_cast<IBaseInterface*>(list->Get(0))));
    // Null if the search found nothing. The definition then stays empty and the next relation
    // searches again.
    return dynamic_cast<TDataRecord*>(lookup->GetDefaultValueRecord().get());
}

// Creates the relation on first request. The key is the field object itself, so the same pointer
// has to be used to find the relation again.
TDataRecordLookupRelation* TDataRecordLookupRelations::Get(TClassField* ALookupField) {
    if (!ALookupField || !ALookupField->IsLookup()) return nullptr;
    auto it = fDict.find(ALookupField);
    if (it != fDict.end()) return it->second.get();
    return Add(ALookupField);
}

TDataRecordLookupRelation* TDataRecordLookupRelations::Get(const String& AName) {
    const std::int32_t at = fOwnerRecord->IndexOfField(AName);
    return at >= 0 ? Get(fOwnerRecord->Fields()->Get(at)) : nullptr;
}

TDataRecordLookupRelation* TDataRecordLookupRelations::Add(TClassField* ALookupField) {
    TClassFieldLookupDefinition* lookup = ALookupField->GetLookUp();
    auto relation = Make<TDataRecordLookupRelation>(fOwnerRecord);
    relation->SetType(LookupDependency);
    relation->SetLookupField(ALookupField);
    // A lookup whose class is not available still gets a relation, but GetLookupRecord can then
    // find a record only in a list that already exists.
    if (IDataClass* cls = lookup->GetDataClassObject())
        relation->SetDataClass(Ref<IDataClass>(cls));
    relation->SetName(ALookupField->GetName());
    relation->SetLabel(ALookupField->GetLabel());
    // Without a condition the empty rule from the constructor stays, and LookupQuery falls back to
    // the fields marked for search.
    if (Ref<ICondition> rule = lookup->GetCondition()) relation->SetRule(rule);
    if (!lookup->GetSortField().empty())
        relation->SetSort(lookup->GetSortField(), lookup->GetSortOrder());
    // Has to follow SetLookupField, because FindDefaultValueRecord takes the definition from that
    // field.
    relation->SetDefaultValueRecord(relation->FindDefaultValueRecord());
    relation->SetIndex(Count());
    fDict[ALookupField] = relation;
    // The dictionary serves the search by field and this list keeps the order of creation; both
    // must be changed together.
    fOrder.push_back(ALookupField);
    return relation.get();
}

// Rebuilds the relations in the order of the source and gives each the record held there. The
// assertion matters because Clear would otherwise empty the source. A null source leaves
// everything unchanged.
void TDataRecordLookupRelations::CopyLookupRecords(TDataRecordLookupRelations* ASource) {
    QZ_ASSERT(ASource != this, u"CopyLookupRecords can not be called on itself.");
    if (!ASource) return;
    Clear();
    for (TClassField* field : ASource->fOrder) {
        TDataRecordLookupRelation* relation = Get(field);
        if (!relation) continue;
        auto it = ASource->fDict.find(field);
        // GetLookupRecord is avoided here, since it could query the server for every lookup being
        // copied.
        relation->SetLookupRecord(it != ASource->fDict.end() ? it->second->LookupRecordIfAny()
                                                             : nullptr);
    }
}

std::vector<TDataRecordLookupRelation*> TDataRecordLookupRelations::Relations() const {
    std::vector<TDataRecordLookupRelation*> out;
    // Returned in order of creation. A field in the order list but not in the dictionary would
    // make at() throw.
    for (TClassField* field : fOrder) out.push_back(fDict.at(field).get());
    return out;
}

}  // namespace qz
