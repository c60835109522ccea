// The query object: built with chained calls that answer the query as IQuery, derived from
// data-class metadata where one is given (QueryDataClass.cpp), written to the wire as JSON
// (QueryFormat.md) and executed once through seven virtual slots that the transport's query
// class implements.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Foundation/Interfaces/IQueryReader.h"
#include "Common/Foundation/Interfaces/ISession.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Serialization/SQLs.h"
#include "Common/Model/ClassDefinitionSQLs.h"
#include "Common/Model/IParameters.h"
#include "Common/Model/QueryParameter.h"
#include "Common/Model/QueryParts.h"
#include "Common/Model/QueryWhere.h"

namespace qz {

class TClassField;

// One selected field of a data class: the field, the table qualifier to select from, the
// column, its alias, the name scripts see it under and an aggregate (empty for none).
struct TQuerySelect {
    TClassField* Field = nullptr;  // owned by the class definition
    String FieldSource;
    String FieldName;
    String FieldAlias;
    String FieldAliasJS;
    String Function;
};

// A record of exactly these six values.
TQuerySelect Select(TClassField* AField, const String& ASource, const String& AName,
                    const String& AAlias, const String& AAliasJS, const String& AFunction);
// The records of a lookup field's displayed fields.
std::vector<TQuerySelect> SelectLookup(TClassField* AField, const String& ASource,
                                       const String& AName, const String& AAlias);
// Appends the records of every field of the class and its base classes (base classes first).
void SelectAll(std::vector<TQuerySelect>& AList, const Ref<IDataClass>& ADataClass,
               const String& ASourcePrefix, const String& AAliasPrefix);
// The first field of that name in the class or, failing that, in its base classes upwards.
TClassField* FindClassField(const Ref<IDataClass>& ADataClass, const String& AFieldName);

class TQuery : public Tv8Object,
               public TQueryPartSerialization,
               public IQueryReader,
               public IQuery {
    QZ_CLASSINFO(TQuery)
  public:
    // An empty query: security on, current where node = the where root.
    TQuery();
    // A query over a table: the driving from entry (table, alias) is current.
    TQuery(const Ref<ISession>& ASession, const TStorageArray& AStorages, const String& ATable,
           const String& AAlias, bool ACheckSecurity);
    // A query over a data class: the class chain's from entries and the rights and access
    // joins; a custom class only copies its SQL texts. Refuses a memory class.
    TQuery(const Ref<ISession>& ASession, const TStorageArray& AStorages,
           const Ref<IDataClass>& ADataClass, const String& AAlias, bool ACheckSecurity);
    // As above over the class's primary storage and, with ASearchArchive, its archives.
    TQuery(const Ref<ISession>& ASession, const Ref<IDataClass>& ADataClass, const String& AAlias,
           bool ASearchArchive, bool ACheckSecurity);
    ~TQuery() override;
    // Published: __sql, __fields, __distinct, __limit, __offset, __from, __tables, __where,
    // __order, __group, __having, __security.
    static void Describe(ClassBuilder<TQuery>& b);

    // ---- IQuery ----
    Ref<IQuery> Join(const String& ATable, const String& AAlias, const String& AJoinType) override;
    Ref<IQuery> Join(const Ref<IDataClass>& ADataClass, const String& AAlias,
                     const String& AJoinType) override;
    Ref<IQuery> On(const String& ALeft, const String& ARight, const String& ABind) override;
    Ref<IQuery> On(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, String());
    }
    Ref<IQuery> NotOn(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"not");
    }
    Ref<IQuery> AndOn(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"and");
    }
    Ref<IQuery> AndNotOn(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"and not");
    }
    Ref<IQuery> OrOn(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"or");
    }
    Ref<IQuery> OrNotOn(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"or not");
    }
    Ref<IQuery> Where(const String& AField, TConditionOperator ACondition, const Variant& AValue,
                      TConditionValueFlags AValueFlags) override;
    Ref<IQuery> Where(const Ref<ICondition>& ACondition) override;
    Ref<IQuery> WhereExists(const Ref<IQuery>& AQuery) override;
    Ref<IQuery> OpenBracket() override;
    Ref<IQuery> OpenBracket(const String& AField, TConditionOperator ACondition,
                            const Variant& AValue, TConditionValueFlags AValueFlags) override;
    Ref<IQuery> CloseBracket() override;
    Ref<IQuery> Not() override { return Bind(u"not"); }
    Ref<IQuery> Not(const String& AField, TConditionOperator ACondition, const Variant& AValue,
                    TConditionValueFlags AValueFlags) override;
    Ref<IQuery> And() override { return Bind(u"and"); }
    Ref<IQuery> And(const String& AField, TConditionOperator ACondition, const Variant& AValue,
                    TConditionValueFlags AValueFlags) override {
        return BindWhere(u"and", AField, ACondition, AValue, AValueFlags);
    }
    Ref<IQuery> AndNot() override { return Bind(u"and not"); }
    Ref<IQuery> AndNot(const String& AField, TConditionOperator ACondition, const Variant& AValue,
                       TConditionValueFlags AValueFlags) override {
        return BindWhere(u"and not", AField, ACondition, AValue, AValueFlags);
    }
    Ref<IQuery> Or() override { return Bind(u"or"); }
    Ref<IQuery> Or(const String& AField, TConditionOperator ACondition, const Variant& AValue,
                   TConditionValueFlags AValueFlags) override {
        return BindWhere(u"or", AField, ACondition, AValue, AValueFlags);
    }
    Ref<IQuery> OrNot() override { return Bind(u"or not"); }
    Ref<IQuery> OrNot(const String& AField, TConditionOperator ACondition, const Variant& AValue,
                      TConditionValueFlags AValueFlags) override {
        return BindWhere(u"or not", AField, ACondition, AValue, AValueFlags);
    }
    Ref<IQuery> GroupBy(const String& AField) override;
    Ref<IQuery> OrderBy(const String& AField, const String& ASort) override;
    Ref<IQuery> OrderBy(const Ref<ISorting>& ASorting) override;
    Ref<IQuery> Limit(std::int32_t ALimit) override;
    Ref<IQuery> Offset(std::int32_t AOffset) override;
    Ref<IQuery> Having(const String& AField, TConditionOperator ACondition, const Variant& AValue,
                       TConditionValueFlags AValueFlags) override;
    void PrepareSelect(const TStringArray& AFields) override;
    void PrepareSelect(const std::vector<TQuerySelect>& AFields) override;
    TDataArray Select(const TStringArray& AFields) override;
    TDataArray Select(const std::vector<TQuerySelect>& AFields) override;
    TDataArray SelectDistinct(const TStringArray& AFields) override;
    TDataArray SelectDistinct(const std::vector<TQuerySelect>& AFields) override;
    void Insert(const Ref<IParameters>& AParams) override;
    void Insert(const std::vector<TParameterRec>& AParams) override;
    void Update(const Ref<IParameters>& AParams) override;
    void Update(const std::vector<TParameterRec>& AParams) override;
    void Delete() override;
    TSQLs SQLs() override;
    // Sends the query's requests from now on in ATransaction, whatever transaction made it: a
    // query runs where it is run. A query bound to no transaction (this class) ignores it;
    // false where the transaction is none the query can send in.
    virtual bool RunIn(const Ref<ITransaction>& ATransaction) {
        (void)ATransaction;
        return false;
    }
    // The execution slots: each raises "TQuery.<slot> is not implemented in <class>" here.
    TSQLs ReadSQLs() override;
    Ref<IData> ReadData() override;
    TDataArray ReadDataMany() override;
    void UpdateData() override;
    void InsertData() override;
    void DeleteData() override;
    bool Exists() override;
    TStorageArray Storages() override { return _Storages; }
    // Reads the text into the query and replaces its storages (never part of the text).
    void FromString(const String& s, const TStorageArray& AStorages) override;
    // Compact JSON without defaults and empty values.
    String ToString() override;
    Ref<IDataClass> RootDataClass() override;
    TDataClassArray DataClasses() override { return _DataClasses; }
    Ref<IQueryParameters> Parameters() override;

    // ---- IQueryReader ----
    void Lock() override { _Lock.lock(); }
    void Unlock() override { _Lock.unlock(); }
    TClassDefinitionSQLs* Sql() override { return _Sql.get(); }
    bool Distinct() override { return _Distinct; }
    Ref<IQuerySelectFieldsReader> Fields() override;
    Ref<IQueryTablesReader> Tables() override;
    Ref<IQueryFromsReader> From() override;
    Ref<IWhereReader> Where() override;
    Ref<IWhereReader> Having() override;
    Ref<IQueryGroupByReader> GroupBy() override;
    Ref<IQueryOrderByReader> OrderBy() override;
    std::int32_t Limit() override { return _Limit; }
    std::int32_t Offset() override { return _Offset; }
    String KeyField() override { return u"ID"; }

    // ---- further operations ----
    bool IsExecuted() const { return _Executed; }
    bool HasJoins() const { return _HasJoins; }
    bool HasDataClasssJoins() const { return _DataClasses.size() > 1; }
    bool IsSubQuery() const { return !_Query.Empty(); }
    // Raises "A Query object can be executed only once. ..." after a successful execution.
    void CheckIfExecuted() const;
    void VerifyJoins();
    void VerifyWhere();
    void VerifySelect();
    bool GetVerifyQuery() const { return _VerifyQuery; }
    void SetVerifyQuery(bool AValue) { _VerifyQuery = AValue; }
    bool GetSecurity() const { return _Security; }
    void SetSecurity(bool AValue) { _Security = AValue; }
    // A query that scripts fill: its script flags and the script data-class object of the
    // records it answers.
    std::int32_t ScriptFlags() const { return _jsFlages; }
    void SetScriptFlags(std::int32_t AValue) { _jsFlages = AValue; }
    const Ref<IInterface>& ScriptDataClass() const { return _jsDataClass; }
    void SetScriptDataClass(Ref<IInterface> AValue) { _jsDataClass = std::move(AValue); }
    // The fields a script's update names, waiting for their values; none outside that wait.
    const Ref<IParameters>& ScriptParameters() const { return _jsParameters; }
    void SetScriptParameters(Ref<IParameters> AValue) { _jsParameters = std::move(AValue); }
    const Ref<ISession>& Session() const { return _Session; }
    // The enclosing query of a sub-query read from the wire; null otherwise, and once the
    // enclosing query has gone.
    TQuery* ParentQuery() const { return _Query.TryGet(); }
    void SetParentQuery(TQuery* AQuery) { _Query = WeakOf(AQuery); }
    // What the query's parts refer to it by: null once the query has gone.
    TWeakRef<TQuery> Weak() const { return fSelf.Weak(); }
    TQueryFroms& Froms() const { return *_Froms; }
    TQuerySelectFields& SelectFields() const { return *_Fields; }
    TQueryTables& WriteTables() const { return *_Tables; }
    TQueryWhere& WhereRoot() const { return *_Where; }
    TQueryWhere& HavingRoot() const { return *_Having; }
    TQueryWhere* CurrentWhere() const { return _CurrentWhere; }
    TQueryFrom* CurrentFrom() const { return _CurrentFrom; }

    // ---- data-class logic (QueryDataClass.cpp) ----
    // Refuses a memory class; null passes.
    static void CheckDataClass(const Ref<IDataClass>& ADataClass);
    // Adds the from entries of the class chain; answers the last, which becomes current.
    TQueryFrom* InternalJoin(const Ref<IDataClass>& ADataClass, const String& AAlias,
                             const String& AJoinType);
    TQueryFrom* InternalJoin(const String& ATable, const String& AAlias, const String& AJoinType);
    void ProcessSecurityAndAccess();
    void EnsureLookupJoins(TClassField* AField, const String& ASource, const String& AName,
                           const String& AAlias);
    void ProcessParameters(const std::vector<TParameterRec>& AParams, bool AAddClassTables);

  private:
    Ref<IQuery> Self() { return Ref<IQuery>(this); }
    Ref<IQuery> Bind(const String& ABind);
    Ref<IQuery> BindWhere(const String& ABind, const String& AField, TConditionOperator ACondition,
                          const Variant& AValue, TConditionValueFlags AValueFlags);
    // The missing-bind rule of Where and OpenBracket.
    bool MayAddCondition() const;
    void AddCondition(TQueryWhere* ANode, const Ref<ICondition>& ACondition);
    [[noreturn]] void NotImplemented(const char16_t* ASlot) const;
    void ProcessDataClassFields(const Ref<IDataClass>& ARoot);
    bool NamesFrom(const String& AQualifier) const;

    // Published accessors.
    TClassDefinitionSQLs* PropSql() const { return _Sql.get(); }
    TQuerySelectFields* PropFields() const { return _Fields.get(); }
    TQueryFroms* PropFroms() const { return _Froms.get(); }
    TQueryTables* PropTables() const { return _Tables.get(); }
    TQueryWhere* PropWhere() const { return _Where.get(); }
    TQueryOrderBy* PropOrderBy() const { return _OrderBy.get(); }
    TQueryGroupBy* PropGroupBy() const { return _GroupBy.get(); }
    TQueryWhere* PropHaving() const { return _Having.get(); }
    bool WhereStored() const { return _Where->Count() > 0; }
    bool OrderStored() const { return _OrderBy->Count() > 0; }
    bool GroupStored() const { return _GroupBy->Count() > 0; }
    bool HavingStored() const { return _Having->Count() > 0; }

    TWeakTarget<TQuery> fSelf{this};
    Ref<IInterface> _jsDataClass;
    Ref<IParameters> _jsParameters;
    std::int32_t _jsFlages = 0;
    TWeakRef<TQuery> _Query;
    Ref<ISession> _Session;
    std::unique_ptr<TClassDefinitionSQLs> _Sql;
    bool _Distinct = false;
    Ref<TQuerySelectFields> _Fields;
    Ref<TQueryFroms> _Froms;
    Ref<TQueryWhere> _Where;
    Ref<TQueryGroupBy> _GroupBy;
    Ref<TQueryOrderBy> _OrderBy;
    Ref<TQueryWhere> _Having;
    std::int32_t _Limit = 0;
    std::int32_t _Offset = 0;
    TStorageArray _Storages;
    bool _HasJoins = false;
    TDataClassArray _DataClasses;
    std::vector<String> _DataClassAliases;
    Ref<TQueryTables> _Tables;
    bool _VerifyQuery = false;
    Ref<TQueryParameters> _Parameters;
    bool _Security = true;
    TQueryFrom* _CurrentFrom = nullptr;          // not counted; held by the from list
    TQueryFromJoinOn* _CurrentJoinOn = nullptr;  // not counted; held by its from entry
    TQueryWhere* _CurrentWhere = nullptr;        // not counted; held by the where tree
    std::recursive_mutex _Lock;
    bool _Executed = false;
};

}  // namespace qz
