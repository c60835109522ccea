#include "Common/Model/QueryWhere.h"

#include <algorithm>
#include <set>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Condition.h"
#include "Common/Model/Query.h"
#include "Common/Model/QueryParameter.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TQueryWhere, TObject);

namespace {

// A plain number: the numeric variant types without boolean, never an array.
bool IsNumber(const Variant& v) {
    return !v.IsArray() && v.BaseType() != varBoolean && VarTypeIsNumeric(v.BaseType());
}

// The day count of "last n days" and "next n days": the value itself when it is a number, else
// the last element of the [low, high, n] array that a condition item holds, else 0.
std::int32_t DayCount(const Variant& value) {
    if (IsNumber(value)) return static_cast<std::int32_t>(value.AsInt64());
    if (value.IsArray() && value.ArrayCount() == 3) {
        const Variant n = value.GetElement(value.ArrayHighBound());
        if (IsNumber(n)) return static_cast<std::int32_t>(n.AsInt64());
    }
    return 0;
}

// Relative-date operators store their bounds instead of the caller's value.
Variant RelativeDateValue(TConditionOperator op, const Variant& value) {
    if ((op >= coYesterday && op <= coNextYear) || op == coLastNDays || op == coNextNDays) {
        const std::int32_t n = (op == coLastNDays || op == coNextNDays) ? DayCount(value) : 0;
        return VarArrayOf(
            {Variant::FromDate(GetDateTimeLow(op, n)), Variant::FromDate(GetDateTimeHi(op, n))});
    }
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

constexpr char16_t kEnclosingSubQuery[] =
    u"Where.exists( subQuery ) cannot take a query that encloses it";

// The exists sub-queries held anywhere in a query's where tree.
void ExistsOf(TQuery* AQuery, std::vector<TQuery*>& out) {
    std::vector<TQueryWhere*> nodes{&AQuery->WhereRoot()};
    while (!nodes.empty()) {
        TQueryWhere* node = nodes.back();
        nodes.pop_back();
        if (node->ExistsQuery()) out.push_back(node->ExistsQuery());
        for (std::int32_t i = 0; i < node->Count(); ++i) nodes.push_back(node->Item(i));
    }
}

// True when `AFrom`, or a query reached from it through exists sub-queries, is `AQuery` or one
// of the queries enclosing it. Walked without recursion, each query once.
bool ReachesEnclosing(TQuery* AFrom, TQuery* AQuery) {
    std::set<TQuery*> seen;
    std::vector<TQuery*> todo{AFrom};
    while (!todo.empty()) {
        TQuery* q = todo.back();
        todo.pop_back();
        if (!seen.insert(q).second) continue;
        if (Encloses(q, AQuery)) return true;
        ExistsOf(q, todo);
    }
    return false;
}

// The longest chain of exists sub-queries below `AQuery`, counted up to `limit` + 1 (a chain
// that leads round in a circle counts as too long).
int ExistsDepth(TQuery* AQuery, int limit) {
    int deepest = 0;
    std::vector<std::pair<TQuery*, int>> todo{{AQuery, 0}};
    while (!todo.empty()) {
        auto [q, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        if (deepest > limit) return deepest;
        std::vector<TQuery*> subs;
        ExistsOf(q, subs);
        for (TQuery* sub : subs) todo.emplace_back(sub, depth + 1);
    }
    return deepest;
}

}  // namespace

TQueryWhere::TQueryWhere(TWeakRef<TQuery> AQuery, TWeakRef<TQueryWhere> AParent, bool AIsRootWhere)
    : _Query(std::move(AQuery)), _Parent(std::move(AParent)), _isRootWhere(AIsRootWhere) {}

TQueryWhere::~TQueryWhere() {
    fSelf.Clear();
    DetachParameter();
    // Alive: this node holds a counted reference to it. The flag stays set, so the query, going
    // now, leaves this node to finish its own destruction.
    if (_QueryOwner)
        if (TQuery* q = _Query.TryGet()) q->_Release();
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

String TQueryWhere::_MapProperty(const String& name, bool writing) {
    LiveOwner(_Query);
    return TQueryPartSerialization::_MapProperty(name, writing);
}

Ref<TQueryWhere> TQueryWhere::NewChild() {
    LiveOwner(_Query);
    return Make<TQueryWhere>(_Query, Weak());
}

Ref<IQueryWhere> TQueryWhere::SetNextBind(const String& ABind) {
    _NextBind = ABind;
    return Ref<IQueryWhere>(this);
}

TQueryWhere* TQueryWhere::AddCondition(const String& AField, TConditionOperator ACondition,
                                       TConditionValueFlags AValueFlags) {
    Ref<TQueryWhere> child = NewChild();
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
    LiveOwner(_Query);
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
    Ref<TQueryWhere> child = NewChild();
    child->_Bind = _NextBind;
    _List.Add(child);
    return Ref<IQueryWhere>(child.get());
}

Ref<IQueryWhere> TQueryWhere::CloseBracket() {
    LiveOwner(_Query);
    if (_Parent.Empty())
        throw Exception(u"To Query.closeBracket in QueryWhere, you must call openBracket first");
    return Ref<IQueryWhere>(LiveOwner(_Parent));
}

Ref<IQueryWhere> TQueryWhere::WhereExists(const Ref<IQuery>& AQuery) {
    if (!AQuery)
        throw Exception(
            u"Incorect subQuery parameter! Where.exists( subQuery ) cannot be called with "
            u"unassigned parameter.");
    TQuery* own = LiveOwner(_Query);
    auto* sub = dynamic_cast<TQuery*>(AQuery.get());
    if (!sub) throw Exception(u"Where.exists( subQuery ) needs a query made by this program");
    // A query that encloses this node, or leads back to one through its own sub-queries, would
    // be written into itself without end.
    if (own && ReachesEnclosing(sub, own)) throw Exception(String(kEnclosingSubQuery));
    Ref<TQueryWhere> child = NewChild();
    child->_Bind = _NextBind;
    child->_Exists = sub;
    child->_ExistsOwner = true;
    sub->_AddRef();
    _List.Add(child);
    return Ref<IQueryWhere>(this);
}

void TQueryWhere::PropSetHasExists(bool v) {
    if (!v || _Exists) return;
    TQuery* own = LiveOwner(_Query);
    Ref<TQuery> sub = Make<TQuery>();
    sub->SetParentQuery(own);
    if (own) sub->SetSecurity(own->GetSecurity());
    _Exists = sub.Detach();
    _ExistsOwner = true;
}

Ref<IWhereReader> TQueryWhere::ByIndex(std::int32_t AIndex) {
    return Ref<IWhereReader>(_List.GetObject(AIndex));
}

TQuery* TQueryWhere::PropExists() const {
    // The writer nests each sub-query inside its node: past this many levels (or in a circle
    // that reading could not have made but a caller might) it stops.
    if (_Exists && ExistsDepth(_Exists, kMaxNestedSubQueries) >= kMaxNestedSubQueries)
        throw Exception(String(kEnclosingSubQuery));
    return _Exists;
}

Ref<IQueryReader> TQueryWhere::Exists() {
    return Ref<IQueryReader>(_Exists);
}

TObject* TQueryWhere::_Add() {
    Ref<TQueryWhere> child = NewChild();
    _List.Add(child);
    return child.get();
}

void TQueryWhere::TakeQueryOwnership() {
    TQuery* own = LiveOwner(_Query);
    if (_QueryOwner || !own) return;
    own->_AddRef();
    _QueryOwner = true;
    _Release();
}

}  // namespace qz
