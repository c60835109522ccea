// The script class "QueryParameter" over the data model's TQueryParameter: a named value a
// query's condition reads (a where on a field object binds it), so a script can change the
// value and run the query again.
//
// Main thread only.
#pragma once

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TQueryParameter;
template <class E>
struct TOpenArray;

class TQueryParameterJS {
  public:
    // Script `new QueryParameter(fieldOrDict, value?, values?)`: without arguments everything is
    // empty; a plain object gives "name", "value", "values" and "operator" (the operator only
    // when it is neither null, undefined nor empty; else equal); otherwise the arguments in
    // order. A field object as the name gives the data class, the field definition and, as the
    // name, the field's alias-or-name.
    static Ref<TQueryParameter> _new(Tv8Context* AContext, const String& AClassName,
                                     Tv8Handle AObject, const TOpenArray<Variant>& AArgs);

    static void DescribeScript(TClassTemplateT<TQueryParameter>& c);
};

}  // namespace qz
