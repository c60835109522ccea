/*
 * Holds the named values of a query and passes each change on to whatever depends on it. A new
 * value travels from SetValue to the bound where node and then to the registered handlers, while a
 * changed operator reaches the handlers alone. The list keeps its parameters in the order they
 * were added and does not reject duplicates or nulls.
 */
#include "Common/Model/QueryParameter.h"

#include "Common/Foundation/Core/ListSupport.h"
#include "Common/Model/QueryWhere.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TQueryParameter, TObject);
QZ_DEFINE_CLASSINFO(TQueryParameters, TObject);

TQueryParameter::TQueryParameter(const String& AName, TConditionOperator AOperator,
                                 const Variant& AValue, const Ref<IDataClass>& ADataClass,
                                 TClassField* AField, const Variant& AValues)
    : _Name(AName),
      _Value(AValue),
      _Values(AValues),
      _DataClass(ADataClass),
      _Field(AField),
      _Operator(AOperator) {}

TQueryParameter::~TQueryParameter() = default;

void TQueryParameter::OnChange(void* ATarget, const Ref<TQueryParameterChange>& AHandler) {
    if (!AHandler) {
        _OnChange.erase(ATarget);
        return;
    }
    if (_OnChange.count(ATarget)) throw EDictionaryError(u"Duplicates not allowed");
    _OnChange.emplace(ATarget, AHandler);
}

void TQueryParameter::SetValue(const Variant& AValue) {
    _Value = AValue;
    // The node is updated before the handlers run, so a handler that reads the condition already
    // sees the new value.
    if (_Setter) _Setter->SetValueFromParameter(_Value);
    Notify(kValueChanged);
}

void TQueryParameter::SetOperator(TConditionOperator AOperator) {
    if (_Operator == AOperator) return;
    _Operator = AOperator;
    Notify(kOperatorChanged);
}

void TQueryParameter::Notify(std::int32_t AChange) {
    // A copy: a handler may register or remove handlers.
    const auto handlers = _OnChange;
    // Holds a reference during the loop, so a handler that releases the parameter does not destroy
    // it halfway.
    Ref<IQueryParameter> self(this);
    for (const auto& entry : handlers) entry.second->Invoke(self, AChange);
}

void TQueryParameters::Add(const Ref<IQueryParameter>& AParam) {
    _List.push_back(AParam);
}

Ref<IQueryParameter> TQueryParameters::AddSelf(const Ref<IQueryParameter>& AParam) {
    _List.push_back(AParam);
    return AParam;
}

Ref<IQueryParameter> TQueryParameters::ByIndex(std::int32_t AIndex) {
    detail::CheckIndex(AIndex, _List.size());
    return _List[static_cast<std::size_t>(AIndex)];
}

Ref<IQueryParameter> TQueryParameters::ByName(const String& AField) {
    // Null entries can be in the list, so each is tested before its name is read.
    for (const auto& p : _List)
        if (p && SameText(p->Name(), AField)) return p;
    return nullptr;
}

}  // namespace qz
