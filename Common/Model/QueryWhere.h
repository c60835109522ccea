// The where and having trees of a query. Every node is a TQueryWhere: a root (children only), a
// condition (bind, table, field, operator, value, flags), a group made by OpenBracket (children
// are the bracket's contents) or an exists node holding a sub-query. A node refers to its query
// and its parent node weakly: kept after its query was released, it raises "The query of this
// part has been released" on every operation that builds, writes or reaches the query.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Foundation/Interfaces/IQueryReader.h"
#include "Common/Model/QueryParts.h"

namespace qz {

class TQuery;
class TQueryParameter;

class TQueryWhere : public Tv8Object,
                    public TQueryPartSerialization,
                    public IListSerialization,
                    public IQueryWhere,
                    public IWhereReader {
    QZ_CLASSINFO(TQueryWhere)
  public:
    // AIsRootWhere: the where root, written as a bare array; the having root and every other
    // node are written as objects.
    TQueryWhere(TWeakRef<TQuery> AQuery, TWeakRef<TQueryWhere> AParent, bool AIsRootWhere = false);
    ~TQueryWhere() override;
    // Published: __bind, __table, __field, __condition (not coEqual), __value, __flags,
    // __hasExists, __exists.
    static void Describe(ClassBuilder<TQueryWhere>& b);

    // "T.F" into table and field at the first "."; no "." gives an empty table.
    static void SplitField(const String& AText, String& ATable, String& AField);

    // Renames as every query part does; an orphaned node refuses to be written or read.
    String _MapProperty(const String& name, bool writing) override;

    // ---- IQueryWhere ----
    // The binds set the next bind of this node and answer it.
    Ref<IQueryWhere> Not() override { return SetNextBind(u"not"); }
    Ref<IQueryWhere> And() override { return SetNextBind(u"and"); }
    Ref<IQueryWhere> AndNot() override { return SetNextBind(u"and not"); }
    Ref<IQueryWhere> Or() override { return SetNextBind(u"or"); }
    Ref<IQueryWhere> OrNot() override { return SetNextBind(u"or not"); }
    // Answers the new group node.
    Ref<IQueryWhere> OpenBracket() override;
    // Answers the parent; raises at a root.
    Ref<IQueryWhere> CloseBracket() override;
    // Adds a condition child and answers this node. A TQueryParameter as value is bound.
    Ref<IQueryWhere> Where(const String& AField, TConditionOperator ACondition,
                           const Variant& AValue, TConditionValueFlags AValueFlags) override;
    Ref<IQueryWhere> WhereExists(const Ref<IQuery>& AQuery) override;
    // As Where, with the value stored unchanged (no binding, no relative dates).
    Ref<IQueryWhere> Having(const String& AField, TConditionOperator ACondition,
                            const Variant& AValue, TConditionValueFlags AValueFlags) override;

    // ---- IWhereReader ----
    String Table() override { return _Table; }
    String Field() override { return _Field; }
    TConditionOperator Condition() override { return _Condition; }
    Variant Value() override { return _Value; }
    Variant PValue() override { return _Value; }
    String Bind() override { return _Bind; }
    bool IsValueCaseInsensitive() override {
        return _ValueFlags.Contains(TConditionValueFlag::CaseInsensitive);
    }
    bool IsValueFieldName() override { return _ValueFlags.Contains(TConditionValueFlag::Field); }
    bool IsSubWhere() override { return !_Parent.Empty(); }
    std::int32_t Count() override { return _List.Count(); }
    Ref<IWhereReader> ByIndex(std::int32_t AIndex) override;
    Ref<IQueryReader> Exists() override;

    // ---- IListSerialization ----
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return _isRootWhere; }

    // ---- further operations ----
    // The owning query; null for a node made without one; raises once it has gone.
    TQuery* Query() const { return LiveOwner(_Query); }
    // The parent node; null at a root; raises once it has gone.
    TQueryWhere* Parent() const { return LiveOwner(_Parent); }
    TWeakRef<TQueryWhere> Weak() const { return fSelf.Weak(); }
    TQueryWhere* Item(std::int32_t AIndex) const { return _List.GetObject(AIndex); }
    const String& NextBind() const { return _NextBind; }
    TConditionValueFlags ValueFlags() const { return _ValueFlags; }
    TQuery* ExistsQuery() const { return _Exists; }
    TQueryParameter* BoundParameter() const { return _QueryParameter.get(); }
    // The node takes a counted reference to its query and gives up one on itself; the query
    // then no longer releases this node when it goes.
    void TakeQueryOwnership();
    bool OwnsQuery() const { return _QueryOwner; }
    // The setter a bound parameter calls: stores the value unchanged.
    void SetValueFromParameter(const Variant& AValue) { _Value = AValue; }

    // Sets the bind the next child gets (any text, the empty one included).
    Ref<IQueryWhere> SetNextBind(const String& ABind);

    // Sub-queries nested in one another, at most, when a query is written.
    static constexpr int kMaxNestedSubQueries = 64;

  private:
    TQueryWhere* AddCondition(const String& AField, TConditionOperator ACondition,
                              TConditionValueFlags AValueFlags);
    // A new child node of this node's query (raises for an orphaned node), not yet added.
    Ref<TQueryWhere> NewChild();
    // Drops a bound parameter: its setter is cleared when it is still this node's.
    void DetachParameter();
    void ReleaseExists();

    // Published accessors.
    String PropBind() const { return _Bind; }
    void PropSetBind(const String& v) { _Bind = v; }
    String PropTable() const { return _Table; }
    void PropSetTable(const String& v) { _Table = v; }
    String PropField() const { return _Field; }
    void PropSetField(const String& v) { _Field = v; }
    TConditionOperator PropCondition() const { return _Condition; }
    void PropSetCondition(TConditionOperator v) { _Condition = v; }
    bool PropConditionStored() const { return _Condition != coEqual; }
    Variant PropValue() const { return _Value; }
    void PropSetValue(const Variant& v) { _Value = v; }
    TConditionValueFlags PropFlags() const { return _ValueFlags; }
    void PropSetFlags(TConditionValueFlags v) { _ValueFlags = v; }
    bool PropHasExists() const { return _Exists != nullptr; }
    // True makes an empty sub-query (before "exists" is read into it).
    void PropSetHasExists(bool v);
    TQuery* PropExists() const;

    TWeakTarget<TQueryWhere> fSelf{this};
    TWeakRef<TQuery> _Query;
    bool _QueryOwner = false;  // this node holds a counted reference to _Query
    TWeakRef<TQueryWhere> _Parent;
    TInterfacedObjectList<TQueryWhere> _List;
    TQuery* _Exists = nullptr;
    bool _ExistsOwner = false;
    String _Table;
    String _Field;
    Variant _Value;
    TConditionValueFlags _ValueFlags;
    String _NextBind;
    String _Bind;
    TConditionOperator _Condition = coEqual;
    Ref<TQueryParameter> _QueryParameter;
    bool _isRootWhere;
};

}  // namespace qz
