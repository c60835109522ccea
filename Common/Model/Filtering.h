// A one-field filter: a field, a condition operator and a value. Scripts make them; the
// serializer writes the operator as its word ("equal", "not equal", ...).
#pragma once

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Model/ISorting.h"

namespace qz {

// New filters have an empty field, coEqual and an unassigned value. The setters store without
// any test or notification.
class TFiltering : public Tv8Object, public IFiltering {
    QZ_CLASSINFO(TFiltering)
  public:
    // Published: field, operator (no declared default), value, in that order.
    static void Describe(ClassBuilder<TFiltering>& b);

    void SetField(const String& Value) override { fField = Value; }
    void SetOperator(TConditionOperator Value) override { fOperator = Value; }
    void SetValue(const Variant& Value) override { fValue = Value; }
    String GetField() override { return fField; }
    TConditionOperator GetOperator() override { return fOperator; }
    Variant GetValue() override { return fValue; }

  private:
    TConditionOperator fOperator = coEqual;
    String fField;
    Variant fValue;
};

}  // namespace qz
