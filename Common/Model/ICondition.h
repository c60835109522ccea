// A condition tree as callers see it: levels (ICondition) of items (IConditionItem) that compare
// a field with values through a condition operator, joined by binds, with bracket items holding
// a nested level. Builder operations answer a level so that calls chain.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TStream;
class IParameters;
class ICondition;

class IConditionItem : public virtual IBaseInterface {
  public:
    virtual String GetBind() = 0;
    virtual bool GetCaseIns() = 0;
    virtual String GetClassName() = 0;
    virtual String GetFieldName() = 0;
    virtual String GetLabel() = 0;
    virtual bool GetMust() = 0;
    virtual TConditionOperator GetOperator() = 0;
    virtual bool GetReadOnly() = 0;
    virtual bool GetReference() = 0;
    virtual bool GetVisible() = 0;
    // The item's bag, created on first use.
    virtual Ref<IParameters> GetParams() = 0;
    // Replaces the values with copies of the bag's entries; a bag must be given.
    virtual void SetParams(const Ref<IParameters>& AParams) = 0;
    // The nested level, created on first use.
    virtual Ref<ICondition> GetSubCondition() = 0;
    virtual void SetBind(const String& Value) = 0;
    virtual void SetClassName(const String& Value) = 0;
    // Relative-date operators replace the values with their bounds.
    virtual void SetOperator(TConditionOperator Value) = 0;
    virtual void SetFieldName(const String& Value) = 0;
    virtual void SetLabel(const String& Value) = 0;
    // Empty at the top level; keeps the parameter names of nested items unique in the tree.
    virtual String GetInternalUID() = 0;
    virtual bool IsOperatorStored() = 0;
    virtual void SetReference(bool Value) = 0;
    virtual void SetCaseIns(bool Value) = 0;
    virtual void SetMust(bool Value) = 0;
    virtual void SetReadOnly(bool Value) = 0;
    virtual void SetVisible(bool Value) = 0;
    virtual void AddParam(const Variant& AValue) = 0;
    // Releases the bag; the next use makes a new, empty one.
    virtual void ClearParams() = 0;
    virtual void Assign(const Ref<IConditionItem>& ASource) = 0;
    virtual bool ConditionHasValue() = 0;
    virtual bool ConditionNeedsValue() = 0;
    virtual bool VisibleConditionNeedsValue() = 0;
    virtual bool MustConditionNeedsValue() = 0;
    virtual bool HasVisible() = 0;
    // A bracket item, or an item whose nested level holds items.
    virtual bool IsItemList() = 0;
    virtual std::int32_t Level() = 0;
    virtual String UID() = 0;
    // The first value, unassigned without values.
    virtual Variant Value() = 0;
};

class ICondition : public virtual IBaseInterface {
  public:
    // First item from AIndex whose label equals the name ignoring case; this level only.
    virtual Ref<IConditionItem> GetFieldByDisplayName(const String& AName, std::int32_t AIndex) = 0;
    // The item with that identifier anywhere in the tree (compared exactly).
    virtual Ref<IConditionItem> GetFieldByID(const String& id) = 0;
    // FindField(AName, AIndex, true).
    virtual Ref<IConditionItem> GetFieldByName(const String& AName, std::int32_t AIndex) = 0;
    virtual Ref<IConditionItem> Get(std::int32_t AIndex) = 0;
    virtual void Assign(const Ref<ICondition>& Source) = 0;
    virtual bool IsModified() = 0;
    virtual void IsModified(bool Value) = 0;
    // Appends the values of every item that has a value, by name (equal names overwrite).
    virtual void ToParams(Ref<IParameters>& AParams) = 0;
    virtual void FromString(const String& s) = 0;
    virtual String ToString() = 0;
    virtual Ref<ICondition> Where(const String& AFieldName, TConditionOperator AOperator,
                                  const Ref<IParameters>& AParams, bool ACaseInsensitive) = 0;
    virtual Ref<ICondition> Where(const String& AFieldName, TConditionOperator AOperator,
                                  const Variant& Value, bool ACaseInsensitive) = 0;
    virtual Ref<ICondition> Where(const String& AFieldName, TConditionOperator AOperator,
                                  TStream* AStream, bool ACaseInsensitive) = 0;
    virtual Ref<IConditionItem> Add() = 0;
    virtual void Clear() = 0;
    virtual void ClearUpEmptyFields() = 0;
    // Answers the new inner level.
    virtual Ref<ICondition> OpenBracket() = 0;
    // Answers the outer level.
    virtual Ref<ICondition> CloseBracket() = 0;
    virtual Ref<ICondition> And() = 0;
    virtual Ref<ICondition> AndNot() = 0;
    virtual Ref<ICondition> Or() = 0;
    virtual Ref<ICondition> OrNot() = 0;
    virtual bool MustConditionNeedsValue() = 0;
    virtual bool ConditionHasValue() = 0;
    virtual bool ConditionNeedsValue() = 0;
    virtual bool VisibleConditionNeedsValue() = 0;
    virtual std::int32_t VisibleCount() = 0;
    virtual std::int32_t Count() = 0;
    virtual Ref<IConditionItem> FindField(const String& AName, std::int32_t AIndex,
                                          bool ARecursive) = 0;
};

}  // namespace qz
