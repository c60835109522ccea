#include "Common/Model/QueryWhere.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/Condition.h"
#include "Common/Model/Query.h"
#include "Common/Model/QueryParameter.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TQueryWhere, TObject);

namespace {

// Relative-date operators store their bounds instead of the caller's value.
Variant RelativeDateValue(TConditionOperator op, const Variant& value) {
    if ((op >= coYesterday && op <= coNextYear) || op == coLastNDays || op == coNextNDays)
        return VarArrayOf(
            {Variant::FromDate(GetDateTimeLow(op, 0)), Variant::FromDate(GetDateTimeHi(op, 0))});
    if (op == coUntilToday || op == coUntilNow) return Variant::FromDate(GetDateTimeHi(op, 0));
    if (op == coFromToday || op == coFromNow) return Variant::FromDate(GetDateTimeLow(op, 0));
    return value;
}

TQueryParameter* ParameterOf(const Variant& value) {
    if (!value.IsInterface()) return nullptr;
    Ref<IInterface> intf = value.AsInterface();
    return dynamic_cast<TQueryParameter*>(intf.get());
}

// True when AQuery is AFrom or a query reached from it through the parent-query links.
bool Encloses(TQuery* AQuery, TQuery* AFrom) {
    for (TQuery* q = AFrom; q; q = q->ParentQuery())
        if (q == AQuery) return true;
    return false;
}

}  // namespace

TQueryWhere::TQueryWhere(TQuery* AQuery, TQueryWhere* AParent, bool AIsRootWhere)
    : _Query(AQuery), _Parent(AParent), _isRootWhere(AIsRootWhere) {}

TQueryWhere::~TQueryWhere() {
    DetachParameter();
    if (_QueryOwner && _Query) {
        TQuery* q = _Query;
        _Query = nullptr;
        q->_Release();
    }
    ReleaseExists();
    _List.Clear();
}

void TQueryWhere::DetachParameter() {
    if (!_QueryParameter) return;
    // Only this node's own setter goes: a parameter since bound to another node keeps
    // feeding that node.
    if (_QueryParameter->_Setter == this) _QueryParameter->_Setter = nullptr;
    _QueryParameter.reset();
}

void TQueryWhere::ReleaseExists() {
    TQuery* q = _Exists;
    _Exists = nullptr;
    if (q && _ExistsOwner) q->_Release();
    _ExistsOwner = false;
}

void TQueryWhere::Describe(ClassBuilder<TQueryWhere>& b) {
    b.Prop("__bind", &TQueryWhere::PropBind, &TQueryWhere::PropSetBind);
    b.Prop("__table", &TQueryWhere::PropTable, &TQueryWhere::PropSetTable);
    b.Prop("__field", &TQueryWhere::PropField, &TQueryWhere::PropSetField);
    b.Prop("__condition", &TQueryWhere::PropCondition, &TQueryWhere::PropSetCondition)
        .Default(coEqual)
        .Stored(&TQueryWhere::PropConditionStored);
    b.Prop("__value", &TQueryWhere::PropValue, &TQueryWhere::PropSetValue);
    b.Prop("__flags", &TQueryWhere::PropFlags, &TQueryWhere::PropSetFlags);
    b.Prop("__hasExists", &TQueryWhere::PropHasExists, &TQueryWhere::PropSetHasExists).Default(0);
    b.Prop("__exists", &TQueryWhere::PropExists);
}

void TQueryWhere::SplitField(const String& AText, String& ATable, String& AField) {
    const std::size_t d = AText.find(u'.');
    if (d == String::npos) {
        ATable.clear();
        AField = AText;
    } else {
        ATable = AText.substr(0, d);
        AField = AText.substr(d + 1);
    }
}

Ref<IQueryWhere> TQueryWhere::SetNextBind(const String& ABind) {
    _NextBind = ABind;
    return Ref<IQueryWhere>(this);
}

TQueryWhere* TQueryWhere::AddCondition(const String& AField, TConditionOperator ACondition,
                                       TConditionValueFlags AValueFlags) {
    Ref<TQueryWhere> child = Make<TQueryWhere>(_Query, this);
    SplitField(AField, child->_Table, child->_Field);
    child->_Bind = _NextBind;
    child->_Condition = ACondition;
    child->_ValueFlags = AValueFlags;
    _List.Add(child);
    return child.get();
}

Ref<IQueryWhere> TQueryWhere::Where(const String& AField, TConditionOperator ACondition,
                                    const Variant& AValue, TConditionValueFlags AValueFlags) {
    // The value is settled before the child is added, so a failing bound leaves no child.
    Variant value = AValue;
    TQueryParameter* param = ParameterOf(AValue);
    if (param) value = param->_Value;
    value = RelativeDateValue(ACondition, value);
    TQueryWhere* child = AddCondition(AField, ACondition, AValueFlags);
    if (param) {
        child->_QueryParameter = Ref<TQueryParameter>(param);
        param->_Setter = child;
    }
    child->_Value = std::move(value);
    return Ref<IQueryWhere>(this);
}

Ref<IQueryWhere> TQueryWhere::Having(const String& AField, TConditionOperator ACondition,
                                     const Variant& AValue, TConditionValueFlags AValueFlags) {
    AddCondition(AField, ACondition, AValueFlags)->_Value = AValue;
    return Ref<IQueryWhere>(this);
}

Ref<IQueryWhere> TQueryWhere::OpenBracket() {
    Ref<TQueryWhere> child = Make<TQueryWhere>(_Query, this);
    child->_Bind = _NextBind;
    _List.Add(child);
    return Ref<IQueryWhere>(child.get());
}

Ref<IQueryWhere> TQueryWhere::CloseBracket() {
    if (!_Parent)
        throw Exception(u"To Query.closeBracket in QueryWhere, you must call openBracket first");
    return Ref<IQueryWhere>(_Parent);
}

Ref<IQueryWhere> TQueryWhere::WhereExists(const Ref<IQuery>& AQuery) {
    if (!AQuery)
        throw Exception(
            u"Incorect subQuery parameter! Where.exists( subQuery ) cannot be called with "
            u"unassigned parameter.");
    auto* sub = dynamic_cast<TQuery*>(AQuery.get());
    if (!sub) throw Exception(u"Where.exists( subQuery ) needs a query made by this program");
    // A query that encloses this node would be written into itself without end.
    if (Encloses(sub, _Query))
        throw Exception(u"Where.exists( subQuery ) cannot take a query that encloses it");
    Ref<TQueryWhere> child = Make<TQueryWhere>(_Query, this);
    child->_Bind = _NextBind;
    child->_Exists = sub;
    child->_ExistsOwner = true;
    sub->_AddRef();
    _List.Add(child);
    return Ref<IQueryWhere>(this);
}

void TQueryWhere::PropSetHasExists(bool v) {
    if (!v || _Exists) return;
    Ref<TQuery> sub = Make<TQuery>();
    sub->SetParentQuery(_Query);
    if (_Query) sub->SetSecurity(_Query->GetSecurity());
    _Exists = sub.Detach();
    _ExistsOwner = true;
}

Ref<IWhereReader> TQueryWhere::ByIndex(std::int32_t AIndex) {
    return Ref<IWhereReader>(_List.GetObject(AIndex));
}

Ref<IQueryReader> TQueryWhere::Exists() {
    return Ref<IQueryReader>(_Exists);
}

TObject* TQueryWhere::_Add() {
    Ref<TQueryWhere> child = Make<TQueryWhere>(_Query, this);
    _List.Add(child);
    return child.get();
}

void TQueryWhere::TakeQueryOwnership() {
    if (_QueryOwner || !_Query) return;
    _Query->_AddRef();
    _QueryOwner = true;
    _Release();
}

}  // namespace qz
