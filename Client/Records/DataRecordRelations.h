// How a data record reaches other records. Its detail relations hold the records of the classes
// that depend on it (one per master-detail dependency of its class); its lookup relations serve
// its lookup fields, whose values are keys of records of another class. A relation owns a record
// list whose condition is the relation's rule: a condition whose reference items name fields of
// the owner record. Before the list is read the rule is calculated: each reference is replaced by
// the owner's current value of that field.
//
// Relations belong to their owner record and live as long as its collection; they are
// main-thread objects like the record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Model/ICondition.h"
#include "Common/Model/ISorting.h"

namespace qz {

class TDataRecord;
class TDataRecords;
class TClassField;
class IQuery;
class Tv8Callable;

class TDataRecordRelation : public TInterfacedObject {
  public:
    // A master-detail relation with an empty rule and sort, no list, index 0, not calculated.
    explicit TDataRecordRelation(TDataRecord* AOwnerRecord);
    ~TDataRecordRelation() override;

    TDependencyType GetType() const { return fType; }
    void SetType(TDependencyType AValue) { fType = AValue; }
    const Ref<IDataClass>& GetDataClass() const { return fDataClass; }
    void SetDataClass(const Ref<IDataClass>& AValue) { fDataClass = AValue; }
    const String& GetName() const { return fName; }
    void SetName(const String& AValue) { fName = AValue; }
    const String& GetLabel() const { return fLabel; }
    void SetLabel(const String& AValue) { fLabel = AValue; }
    std::int32_t GetIndex() const { return fIndex; }
    void SetIndex(std::int32_t AValue) { fIndex = AValue; }
    TDataRecord* GetDefaultValueRecord() const { return fDefaultValueRecord; }
    void SetDefaultValueRecord(TDataRecord* AValue) { fDefaultValueRecord = AValue; }
    bool GetRuleCalculated() const { return fRuleCalculated; }
    void SetRuleCalculated(bool AValue) { fRuleCalculated = AValue; }
    const Ref<ICondition>& GetRule() const { return fRule; }
    // An empty rule is an assertion ("Records relation must have relation rule!").
    void SetRule(const Ref<ICondition>& ARule);
    const Ref<ISorting>& GetSort() const { return fSort; }
    void SetSort(const Ref<ISorting>& ASort);
    void SetSort(const String& AFieldName, const String& AOrder);
    bool IsMasterDependent() const { return fType == MasterDetailDependency; }
    bool IsLookup() const { return fType == LookupDependency; }
    TDataRecord* OwnerRecord() const { return fOwnerRecord; }

    // The relation's list, made on first use (not opened here).
    virtual Ref<TDataRecords> Records();
    bool RecordsCreated() const { return static_cast<bool>(fRecords); }
    TDataRecords* RecordsIfAny() const { return fRecords.get(); }
    void ApplyChanges();
    // Copies the rule into the list's condition, substitutes the owner's values and the sort;
    // the list calls it before each read while the rule is not calculated.
    void CheckRule();
    // Substitutes the owner's values into every reference item of the condition (depth first).
    void ProcesRule(ICondition* ACondition);
    // Whether the owner's referenced values differ from those substituted at the last
    // calculation.
    bool IsRuleModified();

  protected:
    Ref<TDataRecords> MakeRecords();
    // The substituted values of the last calculation: owner field name and value.
    std::vector<std::pair<String, Variant>> fSubstituted;

    TDataRecord* fOwnerRecord;  // not counted
    std::int32_t fIndex = 0;
    TDependencyType fType = MasterDetailDependency;
    Ref<IDataClass> fDataClass;
    String fName;
    String fLabel;
    bool fRuleCalculated = false;
    Ref<ICondition> fRule;
    Ref<ISorting> fSort;
    Ref<TDataRecords> fRecords;
    TDataRecord* fDefaultValueRecord = nullptr;  // not counted
};

class TDataRecordDetailRelation : public TDataRecordRelation {
  public:
    using TDataRecordRelation::TDataRecordRelation;
    // Opens the list first when the owner is stored and the list is not open.
    Ref<TDataRecords> Records() override;
    void CopyDetailRecords(TDataRecordDetailRelation* ASource);
};

class TDataRecordDetailRelations : public TInterfacedObject {
  public:
    explicit TDataRecordDetailRelations(TDataRecord* AOwnerRecord) : fOwnerRecord(AOwnerRecord) {}
    TDataRecordDetailRelation* Add(TDependencyType AType, const Ref<IDataClass>& ADataClass,
                                   const String& AName, const String& ALabel,
                                   const Ref<ICondition>& ARule, const Ref<ISorting>& ASort);
    TDataRecordDetailRelation* Get(std::int32_t AIndex) const { return fList[AIndex].get(); }
    TDataRecordDetailRelation* Get(const String& AName) const;
    TDataRecordDetailRelation* GetByDataClassName(const String& ADataClassName) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }
    void Clear() { fList.clear(); }
    void CopyDetailRecords(TDataRecordDetailRelations* ASource);

  private:
    TDataRecord* fOwnerRecord;  // not counted
    std::vector<Ref<TDataRecordDetailRelation>> fList;
};

class TDataRecordLookupRelation : public TDataRecordRelation {
  public:
    explicit TDataRecordLookupRelation(TDataRecord* AOwnerRecord);
    ~TDataRecordLookupRelation() override;

    TClassField* GetLookupField() const { return fLookupField; }
    void SetLookupField(TClassField* AValue) { fLookupField = AValue; }
    bool IsListLookup() const;
    bool IsSearchLookup() const;
    bool IsMasterLookup() const;
    bool IsDataLink() const;
    // The record the field's value points to, found once (in the list, or read).
    Ref<TDataRecord> GetLookupRecord();
    void SetLookupRecord(TDataRecord* AValue);
    TDataRecord* LookupRecordIfAny() const { return fLookupRecord.get(); }
    // The candidates of a list lookup ("lookupData" of the owner's script object when it has
    // one), or none.
    Ref<TDataRecords> LookupRecords();
    // The query of a search or master lookup ("lookupQuery" of the owner's script object when
    // it has one), or none; failures go to the session's error channel.
    Ref<IQuery> LookupQuery();
    // The record of the lookup field's default value, cached by the lookup definition.
    TDataRecord* FindDefaultValueRecord();

  private:
    TClassField* fLookupField = nullptr;  // not owned
    Ref<TDataRecord> fLookupRecord;
    Ref<Tv8Callable> fLookupRecordsFunc;
    bool fLookupRecordsFuncCheck = false;
    Ref<Tv8Callable> fLookupQueryFunc;
    bool fLookupQueryFuncCheck = false;
};

class TDataRecordLookupRelations : public TInterfacedObject {
  public:
    explicit TDataRecordLookupRelations(TDataRecord* AOwnerRecord) : fOwnerRecord(AOwnerRecord) {}
    // None for no field or a field that is no lookup; the relation is made on first request.
    TDataRecordLookupRelation* Get(TClassField* ALookupField);
    TDataRecordLookupRelation* Get(const String& AName);
    TDataRecordLookupRelation* Add(TClassField* ALookupField);
    std::int32_t Count() const { return static_cast<std::int32_t>(fDict.size()); }
    void Clear() {
        fDict.clear();
        fOrder.clear();
    }
    // An assertion when given itself; nothing without a source.
    void CopyLookupRecords(TDataRecordLookupRelations* ASource);
    // The relations in the order they were made.
    std::vector<TDataRecordLookupRelation*> Relations() const;

  private:
    TDataRecord* fOwnerRecord;  // not counted
    std::map<TClassField*, Ref<TDataRecordLookupRelation>> fDict;
    std::vector<TClassField*> fOrder;
};

}  // namespace qz
