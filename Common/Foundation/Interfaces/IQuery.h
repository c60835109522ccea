// The query builder and the parts a query is made of. Builder operations answer the query (or
// the part) they were called on, so that calls chain. Implemented by TQuery and the query part
// classes of the data model.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// Declares the contract for building a query step by step, running it and reaching its parameters;
// these are abstract interfaces and hold no state. Joins, conditions, grouping, ordering and
// limits answer a query reference so that calls chain, while PrepareSelect, Insert, Update and
// Delete answer nothing and so end a chain. The parts of a query have interfaces of their own,
// several of them empty, and their contents are read through the separate reader interfaces.
class IQuery : public virtual IBaseInterface {
  public:
    virtual Ref<IQuery> Join(const String& ATable, const String& AAlias,
                             const String& AJoinType) = 0;
    // Differs from the overload above only in naming the joined table by its data class object
    // instead of by text.
    virtual Ref<IQuery> Join(const Ref<IDataClass>& ADataClass, const String& AAlias,
                             const String& AJoinType) = 0;
    // ABind is passed as text here; the shorter forms below leave it out and carry the connective
    // in their names instead.
    virtual Ref<IQuery> On(const String& ALeft, const String& ARight, const String& ABind) = 0;
    virtual Ref<IQuery> On(const String& ALeft, const String& ARight) = 0;
    // The "On" suffix keeps join conditions, which compare two sides given as text, apart from
    // Not, And and Or below, which take a field, an operator and a value.
    virtual Ref<IQuery> NotOn(const String& ALeft, const String& ARight) = 0;
    virtual Ref<IQuery> AndOn(const String& ALeft, const String& ARight) = 0;
    virtual Ref<IQuery> AndNotOn(const String& ALeft, const String& ARight) = 0;
    virtual Ref<IQuery> OrOn(const String& ALeft, const String& ARight) = 0;
    virtual Ref<IQuery> OrNotOn(const String& ALeft, const String& ARight) = 0;
    // The flags have no default, so each caller has to state how the value is to be taken.
    virtual Ref<IQuery> Where(const String& AField, TConditionOperator ACondition,
                              const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    virtual Ref<IQuery> Where(const Ref<ICondition>& ACondition) = 0;
    // The argument is a complete query of its own; on the reading side it comes back through
    // IWhereReader::Exists.
    virtual Ref<IQuery> WhereExists(const Ref<IQuery>& AQuery) = 0;
    // Brackets are opened and closed by separate calls, and the types do not enforce the balance.
    // Where(a), And(), OpenBracket(b), Or(c), CloseBracket() stands for a and (b or c).
    virtual Ref<IQuery> OpenBracket() = 0;
    virtual Ref<IQuery> OpenBracket(const String& AField, TConditionOperator ACondition,
                                    const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    virtual Ref<IQuery> CloseBracket() = 0;
    virtual Ref<IQuery> Not() = 0;
    virtual Ref<IQuery> Not(const String& AField, TConditionOperator ACondition,
                            const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    // The form without arguments carries no condition, so one must follow, for instance through
    // OpenBracket; the longer form supplies the condition in the same call.
    virtual Ref<IQuery> And() = 0;
    virtual Ref<IQuery> And(const String& AField, TConditionOperator ACondition,
                            const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    virtual Ref<IQuery> AndNot() = 0;
    virtual Ref<IQuery> AndNot(const String& AField, TConditionOperator ACondition,
                               const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    virtual Ref<IQuery> Or() = 0;
    virtual Ref<IQuery> Or(const String& AField, TConditionOperator ACondition,
                           const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    virtual Ref<IQuery> OrNot() = 0;
    virtual Ref<IQuery> OrNot(const String& AField, TConditionOperator ACondition,
                              const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    // Takes one field per call, so grouping by several fields needs several calls.
    virtual Ref<IQuery> GroupBy(const String& AField) = 0;
    virtual Ref<IQuery> OrderBy(const String& AField, const String& ASort) = 0;
    virtual Ref<IQuery> OrderBy(const Ref<ISorting>& ASorting) = 0;
    // Limit and offset are plain signed numbers, and the type does not keep negative ones out.
    virtual Ref<IQuery> Limit(std::int32_t ALimit) = 0;
    virtual Ref<IQuery> Offset(std::int32_t AOffset) = 0;
    // Takes the same arguments as Where, and readers see both clauses through the same
    // IWhereReader type.
    virtual Ref<IQuery> Having(const String& AField, TConditionOperator ACondition,
                               const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    // Answers no data, unlike Select below, which hands back its result sets directly.
    virtual void PrepareSelect(const TStringArray& AFields) = 0;
    virtual void PrepareSelect(const std::vector<TQuerySelect>& AFields) = 0;
    // The result is an array of data sets, not a single one, so callers must be ready to index or
    // loop over it.
    virtual TDataArray Select(const TStringArray& AFields) = 0;
    virtual TDataArray Select(const std::vector<TQuerySelect>& AFields) = 0;
    virtual TDataArray SelectDistinct(const TStringArray& AFields) = 0;
    virtual TDataArray SelectDistinct(const std::vector<TQuerySelect>& AFields) = 0;
    // No generated key or record count comes back from this call, nor from Update or Delete.
    virtual void Insert(const Ref<IParameters>& AParams) = 0;
    virtual void Insert(const std::vector<TParameterRec>& AParams) = 0;
    virtual void Update(const Ref<IParameters>& AParams) = 0;
    virtual void Update(const std::vector<TParameterRec>& AParams) = 0;
    // Takes no arguments, so what it covers is settled by the builder calls made before it.
    virtual void Delete() = 0;
    virtual TSQLs SQLs() = 0;
    virtual TSQLs ReadSQLs() = 0;
    // Answers one data set, where ReadDataMany answers an array of them.
    virtual Ref<IData> ReadData() = 0;
    virtual TDataArray ReadDataMany() = 0;
    virtual void UpdateData() = 0;
    virtual void InsertData() = 0;
    virtual void DeleteData() = 0;
    virtual bool Exists() = 0;
    virtual TStorageArray Storages() = 0;
    // The storages are passed beside the text, while ToString answers text alone; a caller that
    // saves and restores a query has to keep Storages() as well.
    virtual void FromString(const String& s, const TStorageArray& AStorages) = 0;
    virtual String ToString() = 0;
    virtual Ref<IDataClass> RootDataClass() = 0;
    virtual TDataClassArray DataClasses() = 0;
    virtual Ref<IQueryParameters> Parameters() = 0;
};

// Repeats the signatures of IQueryTableReader, so a class deriving from both can serve them with
// one set of overrides. Changing a return type in only one of them would break that.
class IQueryTable : public virtual IBaseInterface {
  public:
    virtual String Table() = 0;
    virtual String Alias() = 0;
    virtual Ref<IQueryValuesReader> Values() = 0;
};

// Has no operations of its own; counting and indexing tables is done through IQueryTablesReader.
class IQueryTables : public virtual IBaseInterface {};

class IQueryValue : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
    virtual Variant Value() = 0;
    virtual Variant PValue() = 0;
};

// Empty like IQueryTables: lookup by index or name is offered by IQueryValuesReader.
class IQueryValues : public virtual IBaseInterface {};

class IQuerySelectFields : public virtual IBaseInterface {};

class IQuerySelectField : public virtual IBaseInterface {};

class IQueryFrom : public virtual IBaseInterface {};

class IQueryFroms : public virtual IBaseInterface {};

// The join condition of one joined table.
class IQueryFromJoinOn : public virtual IBaseInterface {
  public:
    // Answers the join condition, not the query, so a chain started here stays within this one
    // join.
    virtual Ref<IQueryFromJoinOn> On(const String& ALeft, const String& ARight,
                                     const String& ABind) = 0;
    virtual Ref<IQueryFromJoinOn> Not(const String& ALeft, const String& ARight) = 0;
    virtual Ref<IQueryFromJoinOn> And(const String& ALeft, const String& ARight) = 0;
    virtual Ref<IQueryFromJoinOn> AndNot(const String& ALeft, const String& ARight) = 0;
    virtual Ref<IQueryFromJoinOn> Or(const String& ALeft, const String& ARight) = 0;
    virtual Ref<IQueryFromJoinOn> OrNot(const String& ALeft, const String& ARight) = 0;
};

class IQueryFromJoinOnPredicate : public virtual IBaseInterface {};

// A where or having clause being built.
class IQueryWhere : public virtual IBaseInterface {
  public:
    // The connectives here take no arguments: what IQuery::And does in one call with a condition
    // takes And() followed by Where or Having.
    virtual Ref<IQueryWhere> Not() = 0;
    virtual Ref<IQueryWhere> And() = 0;
    virtual Ref<IQueryWhere> AndNot() = 0;
    virtual Ref<IQueryWhere> Or() = 0;
    virtual Ref<IQueryWhere> OrNot() = 0;
    // Each opened group needs its own CloseBracket, as on IQuery.
    virtual Ref<IQueryWhere> OpenBracket() = 0;
    virtual Ref<IQueryWhere> CloseBracket() = 0;
    virtual Ref<IQueryWhere> Where(const String& AField, TConditionOperator ACondition,
                                   const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
    virtual Ref<IQueryWhere> WhereExists(const Ref<IQuery>& AQuery) = 0;
    virtual Ref<IQueryWhere> Having(const String& AField, TConditionOperator ACondition,
                                    const Variant& AValue, TConditionValueFlags AValueFlags) = 0;
};

class IQueryGroupByField : public virtual IBaseInterface {};

class IQueryGroupBy : public virtual IBaseInterface {};

class IQueryOrderByField : public virtual IBaseInterface {};

class IQueryOrderBy : public virtual IBaseInterface {};

// Told of a change of a query parameter: the parameter and the kind of change.
class TQueryParameterChange : public virtual IInterface {
  public:
    // Unlike TAttributeChange, this passes no earlier state, so a handler that needs the old value
    // must have kept it.
    virtual void Invoke(const Ref<IQueryParameter>& AParameter, std::int32_t AChange) = 0;
};

// A value of a query's conditions that can be changed before the query runs.
class IQueryParameter : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
    virtual Ref<IDataClass> DataClass() = 0;
    // Owned by the data class's definition; valid while it lives.
    virtual TClassField* Field() = 0;
    virtual TConditionOperator Operator() = 0;
    virtual Variant Value() = 0;
    virtual Variant PValue() = 0;
    // Also a single Variant, so several values have to travel inside it, not as a separate list
    // type.
    virtual Variant Values() = 0;
    // Registers a handler under the target (a key only, never dereferenced by the parameter).
    virtual void OnChange(void* ATarget, const Ref<TQueryParameterChange>& AHandler) = 0;
};

class IQueryParameters : public virtual IBaseInterface {
  public:
    virtual void Add(const Ref<IQueryParameter>& AParam) = 0;
    // Hands back a parameter reference where Add answers nothing, so the caller can go on with the
    // result.
    virtual Ref<IQueryParameter> AddSelf(const Ref<IQueryParameter>& AParam) = 0;
    virtual std::int32_t Count() = 0;
    virtual Ref<IQueryParameter> ByIndex(std::int32_t AIndex) = 0;
    // Answers a single parameter. Where several conditions use one field, as in a from-to range,
    // walk Count and ByIndex to reach them all.
    virtual Ref<IQueryParameter> ByName(const String& AField) = 0;
};

}  // namespace qz
