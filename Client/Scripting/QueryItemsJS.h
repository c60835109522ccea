// The small script classes that describe parts of queries and views: "Parameter" (a named
// value), "Sorting", "Grouping" and "Summary" (a sort key, group key and aggregate of a field)
// and "Filter" (a field, an operator and a value), over the data model's items. A field is a
// name or a script field object (its root class and query name, ScriptQueries.md).
//
// Main thread only.
#pragma once

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TParameter;
class TSortingItem;
class TGroupingItem;
class TSummaryItem;
class TFiltering;
template <class E>
struct TOpenArray;

struct TParameterJS {
    static Ref<TParameter> _new(Tv8Context*, const String&, Tv8Handle, const String& AName,
                                const Variant& AValue);
    static void DescribeScript(TClassTemplateT<TParameter>& c);
};

// Each constructor takes a field name, a field object, or an item of its class or a plain object
// describing one (which it gives back, its further arguments ignored); anything else is refused.
struct TSortingJS {
    static Ref<TSortingItem> _new(Tv8Context*, const String&, Tv8Handle,
                                  const TOpenArray<Variant>& AArgs);
    static void DescribeScript(TClassTemplateT<TSortingItem>& c);
};

struct TGroupingJS {
    static Ref<TGroupingItem> _new(Tv8Context*, const String&, Tv8Handle,
                                   const TOpenArray<Variant>& AArgs);
    static void DescribeScript(TClassTemplateT<TGroupingItem>& c);
};

struct TSummaryJS {
    static Ref<TSummaryItem> _new(Tv8Context*, const String&, Tv8Handle,
                                  const TOpenArray<Variant>& AArgs);
    static void DescribeScript(TClassTemplateT<TSummaryItem>& c);
};

// A plain object is read as {field, operator, value} and made again from those three.
struct TFilterJS {
    static Ref<TFiltering> _new(Tv8Context*, const String&, Tv8Handle,
                                const TOpenArray<Variant>& AArgs);
    static void DescribeScript(TClassTemplateT<TFiltering>& c);
};

}  // namespace qz
