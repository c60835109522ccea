// Conditions: trees of items that select records of a data class. Saved searches and lookup
// definitions keep them as text (a bare JSON array of item objects, ConditionFormat.md); read
// requests carry them under the parameter "condition".
#pragma once

#include <cstdint>
#include <functional>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/ICondition.h"
#include "Common/Model/Parameters.h"

namespace qz {

class TCondition;

// The clock of the relative-date bounds: the current local date and time.
using TConditionClock = std::function<TDateTime()>;
// Replaces the clock (tests pin "today"); an empty function restores the system clock.
void SetConditionClock(TConditionClock AClock);

// The bounds of a relative-date operator, as date values: the low bound is the start of the
// period, the high bound the start of the period that follows. ADays is the n of "last n days"
// and "next n days". Other operators raise "GetDateTimeLo failed on where condition" and
// "GetDateTimeHi failed on where condition".
TDateTime GetDateTimeLow(TConditionOperator AOperator, std::int32_t ADays);
TDateTime GetDateTimeHi(TConditionOperator AOperator, std::int32_t ADays);

// One item of a level. Made only by its level, which is its parent (a plain back reference
// cleared when the level lets the item go). Holds its bag and its nested level counted, both
// made on first use.
class TConditionItem : public TInterfacedObject, public IConditionItem {
    QZ_CLASSINFO(TConditionItem)
  public:
    explicit TConditionItem(TCondition* AParent = nullptr);
    ~TConditionItem() override;
    // Published: bind, operator, dataClass, field, label, isRef, subCondition, params,
    // readOnly, visible, must, caseIns.
    static void Describe(ClassBuilder<TConditionItem>& b);

    // ---- IConditionItem ----
    String GetBind() override { return fBind; }
    bool GetCaseIns() override { return fCaseIns; }
    String GetClassName() override { return fClassName; }
    String GetFieldName() override { return fFieldName; }
    String GetLabel() override { return fLabel; }
    bool GetMust() override { return fMust; }
    TConditionOperator GetOperator() override { return fOperator; }
    bool GetReadOnly() override { return fReadOnly; }
    bool GetReference() override { return fReference; }
    bool GetVisible() override { return fVisible; }
    Ref<IParameters> GetParams() override;
    void SetParams(const Ref<IParameters>& AParams) override;
    Ref<ICondition> GetSubCondition() override;
    void SetBind(const String& Value) override;
    void SetClassName(const String& Value) override;
    void SetOperator(TConditionOperator Value) override;
    void SetFieldName(const String& Value) override;
    void SetLabel(const String& Value) override;
    String GetInternalUID() override;
    bool IsOperatorStored() override { return fParent != nullptr && fOperator != coEqual; }
    void SetReference(bool Value) override { fReference = Value; }
    void SetCaseIns(bool Value) override;
    void SetMust(bool Value) override;
    void SetReadOnly(bool Value) override;
    void SetVisible(bool Value) override;
    void AddParam(const Variant& AValue) override;
    void ClearParams() override { fParams.reset(); }
    void Assign(const Ref<IConditionItem>& ASource) override;
    bool ConditionHasValue() override;
    bool ConditionNeedsValue() override;
    bool VisibleConditionNeedsValue() override;
    bool MustConditionNeedsValue() override;
    bool HasVisible() override;
    bool IsItemList() override;
    std::int32_t Level() override;
    String UID() override { return fUID; }
    Variant Value() override;

    // Passes a change up to the item's level.
    void IsModified(bool Value);
    TCondition* Parent() const { return fParent; }
    // The bag and the nested level, made on demand.
    TParameters& Params();
    TCondition& SubCondition();
    // The bag and the nested level when they exist; null otherwise.
    TParameters* ParamsIfAny() const { return fParams.get(); }
    TCondition* SubConditionIfAny() const { return fSubCondition.get(); }

  private:
    friend class TCondition;

    // Published accessors (the walker reaches properties through const getters).
    String PropBind() const { return fBind; }
    TConditionOperator PropOperator() const { return fOperator; }
    String PropClassName() const { return fClassName; }
    String PropFieldName() const { return fFieldName; }
    String PropLabel() const { return fLabel; }
    bool PropReference() const { return fReference; }
    Ref<ICondition> PropSubCondition() const;
    Ref<IParameters> PropParams() const;
    bool PropReadOnly() const { return fReadOnly; }
    bool PropVisible() const { return fVisible; }
    bool PropMust() const { return fMust; }
    bool PropCaseIns() const { return fCaseIns; }
    bool PropOperatorStored() const { return fParent != nullptr && fOperator != coEqual; }
    void PropSetBind(const String& v) { SetBind(v); }
    void PropSetOperator(TConditionOperator v) { SetOperator(v); }
    void PropSetClassName(const String& v) { SetClassName(v); }
    void PropSetFieldName(const String& v) { SetFieldName(v); }
    void PropSetLabel(const String& v) { SetLabel(v); }
    void PropSetReference(bool v) { SetReference(v); }
    void PropSetReadOnly(bool v) { SetReadOnly(v); }
    void PropSetVisible(bool v) { SetVisible(v); }
    void PropSetMust(bool v) { SetMust(v); }
    void PropSetCaseIns(bool v) { SetCaseIns(v); }

    // The name of the next value: field, internal identifier, "_", ANumber.
    String ParamName(std::int32_t ANumber);

    TCondition* fParent;  // not counted
    String fBind;
    String fClassName;
    TConditionOperator fOperator = coEqual;
    String fFieldName;
    mutable Ref<TCondition> fSubCondition;
    String fLabel;
    mutable Ref<TParameters> fParams;
    bool fReadOnly = false;
    bool fReference = false;
    String fUID;
    bool fVisible = true;
    bool fMust = false;
    bool fCaseIns = false;
};

// One level of a condition tree. The serializer sees nothing but its items (a bare array).
class TCondition : public TInterfacedObject, public IListSerialization, public ICondition {
    QZ_CLASSINFO(TCondition)
  public:
    using TChangeEvent = std::function<void(TCondition* ASender)>;

    // A top condition.
    TCondition();
    // The sub-condition of a bracket item (not counted; the item holds this level).
    explicit TCondition(TConditionItem* AParent);
    ~TCondition() override;

    // The operators whose values the caller supplies.
    static TSet<TConditionOperator> ConditionOperatorsWithParams();
    static String PercentWildcard() { return u"%"; }
    static String UnderscoreWildcard() { return u"_"; }

    // ---- ICondition ----
    Ref<IConditionItem> GetFieldByDisplayName(const String& AName, std::int32_t AIndex) override;
    Ref<IConditionItem> GetFieldByID(const String& id) override;
    Ref<IConditionItem> GetFieldByName(const String& AName, std::int32_t AIndex) override {
        return FindField(AName, AIndex, true);
    }
    Ref<IConditionItem> Get(std::int32_t AIndex) override;
    void Assign(const Ref<ICondition>& Source) override;
    bool IsModified() override { return fIsModified; }
    void IsModified(bool Value) override;
    void ToParams(Ref<IParameters>& AParams) override;
    void FromString(const String& s) override;
    String ToString() override;
    Ref<ICondition> Where(const String& AFieldName, TConditionOperator AOperator,
                          const Ref<IParameters>& AParams, bool ACaseInsensitive) override;
    Ref<ICondition> Where(const String& AFieldName, TConditionOperator AOperator,
                          const Variant& Value, bool ACaseInsensitive) override;
    Ref<ICondition> Where(const String& AFieldName, TConditionOperator AOperator, TStream* AStream,
                          bool ACaseInsensitive) override;
    Ref<IConditionItem> Add() override;
    void Clear() override { fItems.Clear(); }
    void ClearUpEmptyFields() override;
    Ref<ICondition> OpenBracket() override;
    Ref<ICondition> CloseBracket() override;
    Ref<ICondition> And() override { return SetNextBind(u"and"); }
    Ref<ICondition> AndNot() override { return SetNextBind(u"and not"); }
    Ref<ICondition> Or() override { return SetNextBind(u"or"); }
    Ref<ICondition> OrNot() override { return SetNextBind(u"or not"); }
    bool MustConditionNeedsValue() override;
    bool ConditionHasValue() override;
    bool ConditionNeedsValue() override;
    bool VisibleConditionNeedsValue() override;
    std::int32_t VisibleCount() override;
    std::int32_t Count() override { return fItems.Count(); }
    Ref<IConditionItem> FindField(const String& AName, std::int32_t AIndex,
                                  bool ARecursive) override;

    // ---- IListSerialization ----
    // A new item appended without marking the level modified.
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fItems.GetObject(index); }
    std::int32_t _Count() override { return fItems.Count(); }
    void _Clear() override { fItems.Clear(); }
    bool _IsSimpleList() override { return true; }

    // ---- further operations ----
    TConditionItem* Item(std::int32_t AIndex) const { return fItems.GetObject(AIndex); }
    // The bracket item holding this level; null for a top condition.
    TConditionItem* Parent() const { return fParent; }
    std::int32_t GetLevel() const { return fLevel; }
    const String& NextBind() const { return fNextBind; }
    void SetOnChange(TChangeEvent AHandler) { fOnChange = std::move(AHandler); }

  private:
    friend class TConditionItem;

    Ref<ICondition> SetNextBind(const String& ABind);
    TConditionItem* NewItem();
    // Steps shared by the three Where forms: the new item with operator, field, bind and case.
    TConditionItem* BeginWhere(const String& AFieldName, TConditionOperator AOperator,
                               bool ACaseInsensitive);

    TInterfacedObjectList<TConditionItem> fItems;
    TConditionItem* fParent = nullptr;  // not counted
    bool fIsModified = false;
    TChangeEvent fOnChange;
    std::int32_t fLevel = 0;
    String fNextBind;
};

}  // namespace qz
