// The lookup of a LookUp field: the data class whose records the field takes its value from, the
// key field the stored value matches, the display fields shown from that class, the sort order,
// a filter on the offered records and further named settings.
#pragma once

#include <memory>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Serialization/QzPersistent.h"
#include "Common/Model/Condition.h"
#include "Common/Model/NamedProperties.h"

namespace qz {

class TClassField;
class TClassFields;
class IDataClass;

// Owned by its field (the parent). The field list and the cached flattened list are owned; the
// data-class object and the default-value record are linked at run time by the records and are
// never serialized.
class TClassFieldLookupDefinition : public TQzPersistent {
    QZ_CLASSINFO(TClassFieldLookupDefinition)
  public:
    TClassFieldLookupDefinition() : TClassFieldLookupDefinition(nullptr) {}
    explicit TClassFieldLookupDefinition(TObject* AParent);
    ~TClassFieldLookupDefinition() override;

    // Published, in serialized order, all always written: dataClass, type, byRef (default
    // true), keyField, fields, dispField, sortField, sortOrder, condition, props.
    static void Describe(ClassBuilder<TClassFieldLookupDefinition>& b);

    void Assign(const TPersistent* ASource) override;
    // Marking modified also drops the cached flattened list.
    void SetIsModified(bool AValue) override;

    // Empties the lookup: type "list", sort order "asc", byRef true, no fields or properties;
    // the condition stays.
    void Clear();
    void ClearNormalizedFields();
    // The display fields flattened (lookups inside expanded), made on first request; owned by
    // the definition until its next modification.
    TClassFields* NormalizedFields();
    // The field shown for the value: the owning field when the key field is the display field
    // or no display fields are listed; null when no display field is named.
    TClassField* DisplayField();
    TClassField* OwnerField() const;

    const String& GetDataClass() const { return fDataClass; }
    const String& GetType() const { return fType; }
    bool GetByReference() const { return fByReference; }
    const String& GetKeyField() const { return fKeyField; }
    TClassFields* GetFields() const { return fFields.get(); }
    const String& GetDispField() const { return fDispField; }
    const String& GetSortField() const { return fSortField; }
    const String& GetSortOrder() const { return fSortOrder; }
    TNamedProperties* GetAdditionalProps() const { return fAdditionalProps.get(); }
    // The owned filter on the offered records.
    Ref<ICondition> GetCondition() const { return Ref<ICondition>(fCondition.get()); }
    IDataClass* GetDataClassObject() const { return fDataClassObject; }
    const Ref<IInterface>& GetDefaultValueRecord() const { return fDefaultValueRecord; }

    // A new name outside loading empties key, display and sort fields, the condition, the field
    // list and the properties, and sets the sort order "asc".
    void SetDataClass(const String& AValue);
    void SetType(const String& AValue);
    void SetByReference(bool AValue);
    // Stores and marks modified without comparing.
    void SetKeyField(const String& AValue);
    // Compares ignoring case.
    void SetDispField(const String& AValue);
    void SetSortField(const String& AValue);
    void SetSortOrder(const String& AValue);
    // Assigns ACondition into the owned one (none clears it) and marks modified.
    void SetCondition(const Ref<ICondition>& ACondition);
    // Assign into the owned objects and mark modified.
    void SetFields(TClassFields* AValue);
    void SetAdditionalProps(TNamedProperties* AValue);
    // Not owned and not counted: the data class records outlive the definitions they link.
    void SetDataClassObject(IDataClass* AValue) { fDataClassObject = AValue; }
    void SetDefaultValueRecord(const Ref<IInterface>& AValue) { fDefaultValueRecord = AValue; }

  private:
    bool fByReference = true;
    Ref<TCondition> fCondition;
    Ref<TNamedProperties> fAdditionalProps;
    String fKeyField;
    std::unique_ptr<TClassFields> fFields;
    String fDispField;
    std::unique_ptr<TClassFields> fNormalizedFields;
    String fSortField;
    String fSortOrder;
    String fType;
    Ref<IInterface> fDefaultValueRecord;
    String fDataClass;
    IDataClass* fDataClassObject = nullptr;
};

}  // namespace qz
