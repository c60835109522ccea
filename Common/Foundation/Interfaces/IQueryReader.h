// Read-only views of a built query, taken by the transaction that turns it into a request.
// The query is locked between Lock and Unlock while a reader walks it. Implemented by TQuery and
// the query part classes of the data model.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// One condition of a where or having clause, or a bracketed group of them (IsSubWhere).
class IWhereReader : public virtual IBaseInterface {
  public:
    virtual String Table() = 0;
    virtual String Field() = 0;
    // Has the same operator type that IQuery::Where accepts.
    virtual TConditionOperator Condition() = 0;
    virtual Variant Value() = 0;
    virtual Variant PValue() = 0;
    virtual String Bind() = 0;
    virtual bool IsValueCaseInsensitive() = 0;
    // Ask before using Value: a field name treated as literal data would compare against the text
    // of the name.
    virtual bool IsValueFieldName() = 0;
    // Test this first, since a single condition and a group share the type. A group is walked with
    // Count and ByIndex, and its members may be groups again, so a walker has to recurse.
    virtual bool IsSubWhere() = 0;
    virtual std::int32_t Count() = 0;
    virtual Ref<IWhereReader> ByIndex(std::int32_t AIndex) = 0;
    // Answers the reader of a nested query, not a yes or no as IQuery::Exists does.
    virtual Ref<IQueryReader> Exists() = 0;
};

// The root of the walk: each clause of the query is reached from here through its own reader.
class IQueryReader : public virtual IBaseInterface {
  public:
    // Lock and Unlock are separate calls with no guard object here, so a walk that raises must
    // still reach Unlock.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // The query's SQL texts, owned by the query.
    virtual TClassDefinitionSQLs* Sql() = 0;
    virtual bool Distinct() = 0;
    virtual Ref<IQuerySelectFieldsReader> Fields() = 0;
    virtual Ref<IQueryTablesReader> Tables() = 0;
    virtual Ref<IQueryFromsReader> From() = 0;
    // Shares its type with Having, so one recursive walker can handle both clauses.
    virtual Ref<IWhereReader> Where() = 0;
    virtual Ref<IWhereReader> Having() = 0;
    virtual Ref<IQueryGroupByReader> GroupBy() = 0;
    virtual Ref<IQueryOrderByReader> OrderBy() = 0;
    // A bare number, with no separate call here to tell whether a limit was set; the same goes for
    // Offset.
    virtual std::int32_t Limit() = 0;
    virtual std::int32_t Offset() = 0;
    virtual String KeyField() = 0;
};

class IQueryTableReader : public virtual IBaseInterface {
  public:
    virtual String Table() = 0;
    virtual String Alias() = 0;
    virtual Ref<IQueryValuesReader> Values() = 0;
};

class IQueryTablesReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IQueryTableReader> ByIndex(std::int32_t AIndex) = 0;
};

class IQueryValueReader : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
    virtual Variant Value() = 0;
    virtual Variant PValue() = 0;
};

class IQueryValuesReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IQueryValueReader> ByIndex(std::int32_t AIndex) = 0;
    // Looks a value up by name, where ByIndex serves a walk over all of them.
    virtual Ref<IQueryValueReader> ByName(const String& AField) = 0;
};

class IQuerySelectFieldsReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IQuerySelectFieldReader> ByIndex(std::int32_t AIndex) = 0;
};

class IQuerySelectFieldReader : public virtual IBaseInterface {
  public:
    virtual String Table() = 0;
    virtual String Name() = 0;
    virtual String Alias() = 0;
    virtual String Aggregate() = 0;
};

class IQueryFromReader : public virtual IBaseInterface {
  public:
    virtual String Table() = 0;
    virtual String Alias() = 0;
    // Gives only the condition of the join; its kind is read separately as text from JoinType.
    virtual Ref<IQueryFromJoinOnReader> Join() = 0;
    virtual String JoinType() = 0;
};

class IQueryFromsReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IQueryFromReader> ByIndex(std::int32_t Index) = 0;
};

class IQueryFromJoinOnReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    // Named Get, where the other list readers here use ByIndex.
    virtual Ref<IQueryFromJoinOnPredicateReader> Get(std::int32_t AIndex) = 0;
};

class IQueryFromJoinOnPredicateReader : public virtual IBaseInterface {
  public:
    // The three texts match the arguments of IQuery::On: ABind, ALeft and ARight.
    virtual String Bind() = 0;
    virtual String Left() = 0;
    virtual String Right() = 0;
};

class IQueryGroupByReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IQueryGroupByFieldReader> ByIndex(std::int32_t AIndex) = 0;
};

class IQueryGroupByFieldReader : public virtual IBaseInterface {
  public:
    virtual String Field() = 0;
};

class IQueryOrderByReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    // Order matters to whoever writes the SQL: in an ORDER BY list the first field ranks highest,
    // and later ones only break ties.
    virtual Ref<IQueryOrderByFieldReader> ByIndex(std::int32_t AIndex) = 0;
};

class IQueryOrderByFieldReader : public virtual IBaseInterface {
  public:
    virtual String Field() = 0;
    // Text, like the ASort argument of IQuery::OrderBy, not an enumeration.
    virtual String Sort() = 0;
};

}  // namespace qz
