// Query parameters: named values that scripts bind to where conditions and change before the
// query runs. A parameter bound to a where node pushes every new value into that node.
#pragma once

#include <cstdint>
#include <map>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

class TQueryWhere;

class TQueryParameter : public Tv8Object, public IQueryParameter {
    QZ_CLASSINFO(TQueryParameter)
  public:
    // Change kinds passed to the handlers.
    static constexpr std::int32_t kValueChanged = 2;
    static constexpr std::int32_t kOperatorChanged = 3;

    TQueryParameter(const String& AName, TConditionOperator AOperator, const Variant& AValue,
                    const Ref<IDataClass>& ADataClass, TClassField* AField, const Variant& AValues);
    ~TQueryParameter() override;

    // ---- IQueryParameter ----
    String Name() override { return _Name; }
    Ref<IDataClass> DataClass() override { return _DataClass; }
    TClassField* Field() override { return _Field; }
    TConditionOperator Operator() override { return _Operator; }
    Variant Value() override { return _Value; }
    Variant PValue() override { return _Value; }
    Variant Values() override { return _Values; }
    // A handler registers under its key; a null handler removes the key. A key registered
    // twice raises EDictionaryError "Duplicates not allowed".
    void OnChange(void* ATarget, const Ref<TQueryParameterChange>& AHandler) override;

    // ---- setters ----
    void SetName(const String& AName) { _Name = AName; }
    void SetDataClass(const Ref<IDataClass>& ADataClass) { _DataClass = ADataClass; }
    void SetField(TClassField* AField) { _Field = AField; }
    // Stores the value, pushes it into the bound where node, then tells the handlers (kind 2).
    void SetValue(const Variant& AValue);
    // Nothing when unchanged; otherwise stores it and tells the handlers (kind 3).
    void SetOperator(TConditionOperator AOperator);

    // The where node the value goes to (one at a time); null when unbound.
    TQueryWhere* BoundWhere() const { return _Setter; }

  private:
    friend class TQueryWhere;
    void Notify(std::int32_t AChange);

    String _Name;
    Variant _Value;
    Variant _Values;
    Ref<IDataClass> _DataClass;
    TClassField* _Field;  // owned by the data class's definition
    TConditionOperator _Operator;
    std::map<void*, Ref<TQueryParameterChange>> _OnChange;
    TQueryWhere* _Setter = nullptr;  // not counted; the node clears it when it goes
};

class TQueryParameters : public Tv8Object, public IQueryParameters {
    QZ_CLASSINFO(TQueryParameters)
  public:
    void Add(const Ref<IQueryParameter>& AParam) override;
    Ref<IQueryParameter> AddSelf(const Ref<IQueryParameter>& AParam) override;
    std::int32_t Count() override { return static_cast<std::int32_t>(_List.size()); }
    // Raises EArgumentOutOfRange outside 0 .. Count - 1.
    Ref<IQueryParameter> ByIndex(std::int32_t AIndex) override;
    // The first parameter of that name ignoring case; null when none.
    Ref<IQueryParameter> ByName(const String& AField) override;

  private:
    std::vector<Ref<IQueryParameter>> _List;
};

}  // namespace qz
