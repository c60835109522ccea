// The script face of queries: "__query" over the data model's TQuery, and the steps that
// "__class" shares with it. Scripts build a query by chaining members on it, then run it: select
// and selectDistinct read records (as a record list of the class, or of a temporary class for a
// projection or a join), update and values change rows, delete removes rows, exists asks. The
// arguments become the clause texts TQuery takes (ScriptQueries.md beside this file gives the
// texts, the transaction rule and the asynchronous stages).
//
// Main thread, except the exchange stage of the asynchronous selects.
#pragma once

#include <cstdint>
#include <vector>

#include "Client/Engine/Binding/Async.h"
#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TDataClassJS;
class TDataRecords;
class ITransaction;
class TQuery;

class TQueryJS {
  public:
    // A new query of the class object: in a new transaction until it runs, over the class's
    // working storages, under the object's alias, with record security unless the logged-in
    // user is an administrator; the object becomes the query's script data class.
    static Ref<TQuery> Start(Tv8Context* AContext, TDataClassJS* AClass);
    // Before a run (select, update's values, delete, exists): the query's requests go in the
    // transaction of the scope current where it runs, or in a new one with none, whatever
    // scope was current where it was made; answers that transaction. Raises in a scope whose
    // transaction another level rolled back.
    static Ref<ITransaction> RunInScope(Tv8Context* AContext, TQuery* AQuery);
    // Sends, here, the asynchronous selects still on their way in the transaction (those the
    // pool runs already are waited for), before a scope ends it: afterwards they would carry a
    // finished transaction. Main thread.
    static void FinishSelectsIn(const ITransaction* ATransaction);

    // The clauses; each answers the query. AField is a text or a field object.
    static Ref<TQuery> _where(TQuery* AQuery, const Variant& AField, std::int32_t AOperator,
                              const Variant& AValue, bool ACaseInsensitive);
    static Ref<TQuery> _having(TQuery* AQuery, const Variant& AField, std::int32_t AOperator,
                               const Variant& AValue, bool ACaseInsensitive);
    static Ref<TQuery> _where_exists(TQuery* AQuery, const Variant& ASubQuery);
    static Ref<TQuery> _order(TQuery* AQuery, const Variant& AField, const Variant& AOrder);
    static Ref<TQuery> _group(TQuery* AQuery, const Variant& AField);
    // AKind: "inner join", "left outer join", "right outer join" or "full join".
    static Ref<TQuery> _join(TQuery* AQuery, const Variant& AClass, const String& AKind);
    // ABind: empty, "not", "and", "and not", "or" or "or not".
    static Ref<TQuery> _join_on(TQuery* AQuery, const Variant& ALeft, const Variant& ARight,
                                const String& ABind);

    // Runs a select and shapes its result; all stages at once.
    static Ref<TDataRecords> _select(Tv8Context* AContext, TQuery* AQuery,
                                     const std::vector<Variant>& AFields, bool ADistinct);
    // The same in the stages of an asynchronous member: the select list is built now, the
    // server reads it on the task pool, the list is made on the main thread.
    static TAsyncStages<Ref<TDataRecords>> _select_staged(Tv8Context* AContext, TQuery* AQuery,
                                                          const std::vector<Variant>& AFields,
                                                          bool ADistinct);
    static Ref<TQuery> _update(TQuery* AQuery, const std::vector<Variant>& AFields);
    static void _values(TQuery* AQuery, const std::vector<Variant>& AValues);
    static void _delete(TQuery* AQuery);

    // The column text of a field object in the query: its source (with the class prefix forced
    // when the field's root class is not the query's) + "." + its database name; the ordering
    // text uses its alias-or-name in place of the name.
    static String ColumnText(TQuery* AQuery, const class TClassFieldJS* AField);
    static String OrderText(TQuery* AQuery, const class TClassFieldJS* AField);
    // The lookup joins a field's parent chain needs, from the root outwards.
    static void EnsureLookupJoins(TQuery* AQuery, const class TClassFieldJS* AField);

    // The script face ("__query", a row of the export table): declared on TQuery's template.
    static void DescribeScript(TClassTemplateT<TQuery>& c);
};

}  // namespace qz
