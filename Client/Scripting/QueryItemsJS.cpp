/*
 * Turns script constructor calls into native sort, group, summary, filter and parameter items, and
 * exposes their values as script properties. Sorting, grouping and summary share ItemForField,
 * which makes a new item from a name or field object, or hands back the native item the argument
 * already is; in that case the further arguments are not read. Filters take their own path through
 * MakeFilter, which also accepts a native field definition and unwraps a plain object once.
 * Parameter properties can be written from script, while the other items are registered without
 * setters. No state is kept between calls.
 */
#include "Client/Scripting/QueryItemsJS.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/ScriptItems.h"
#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Scripting/DataClassJS.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/Filtering.h"
#include "Common/Model/Grouping.h"
#include "Common/Model/Parameter.h"
#include "Common/Model/Sorting.h"
#include "Common/Model/Summary.h"

namespace qz {

namespace {

Variant Arg(const TOpenArray<Variant>& AArgs, std::size_t AIndex) {
    // An index past the end reads as an empty Variant, so constructors can ask for optional
    // arguments without checking the count: with two arguments passed, index 2 gives Variant().
    return AIndex < AArgs.size() ? AArgs[AIndex] : Variant();
}

// The root class's NAME and the query name of a field object.
void FieldNames(TClassFieldJS* AField, String& ADataClass, String& AName) {
    TDataClassJS* root = AField->RootDataClassJS();
    // Three cases: no root object gives an empty string, a root with a native class gives that
    // class's name, and a root without one falls back to the script object's own name.
    ADataClass = !root ? String() : root->DataClass() ? root->DataClass()->GetName() : root->Name();
    AName = AField->sql_AliasOrName();
}

// The item a constructor's field argument names: a new one for a name or a field object (the
// field set through ASetField), or the native item the argument already is (AExisting set).
// Anything else throws AError.
template <class TItem, class IItem, class TSetField>
Ref<TItem> ItemForField(const Variant& AField, TSetField ASetField,
                        bool (*AIsItem)(const Variant&, Ref<IItem>&), const char16_t* AError,
                        bool& AExisting) {
    // Cleared before anything else, so callers may pass an uninitialised flag and still read a
    // definite value after any return.
    AExisting = false;
    auto item = Make<TItem>();
    // A bare name sets only the field. The item's data class is filled in the field object branch
    // alone, because text says nothing about a class.
    if (AField.IsText()) {
        ASetField(*item, V2Str(AField));
    } else if (TClassFieldJS* f = TTypeHelper::VariantAsObject<TClassFieldJS>(AField)) {
        String cls, name;
        FieldNames(f, cls, name);
        item->SetDataClass(cls);
        ASetField(*item, name);
    } else {
        Ref<IItem> described;
        // AIsItem may recognise an argument and still yield an item of another native type. The
        // cast filters that out, and the call then falls through to the exception.
        if (AIsItem(AField, described))
            if (auto* native = dynamic_cast<TItem*>(described.get())) {
                // Tells the caller that the item belongs to someone else already, so it must not
                // write defaults over its settings.
                AExisting = true;
                return Ref<TItem>(native);
            }
        throw Exception(String(AError));
    }
    return item;
}

// A whole number (scripts' numbers arrive as integers or doubles).
bool IsOrdinal(const Variant& AValue) {
    // Arrays are refused before their base type is looked at, so an array of integers does not
    // count as a number.
    if (AValue.IsArray() || !VarTypeIsNumeric(AValue.BaseType())) return false;
    // A double passes when converting it to an integer loses nothing: 2.0 equals its integer 2 and
    // is accepted, while no integer equals 2.5, so that is refused.
    return VarTypeIsOrdinal(AValue.BaseType()) ||
           static_cast<double>(V2Int(AValue, 0)) == AValue.AsDouble();
}

// A plain script object (no native object behind it).
Tv8JsObject* PlainObject(const Variant& AValue) {
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(AValue);
    // The type tag is what separates a plain object from other script objects that share the
    // wrapper class. Callers get null for both a wrong type and a wrong tag.
    return object && object->_v8_type == V8_TYPE_OBJECT_INTERNAL ? object : nullptr;
}

}  // namespace

// ---- Parameter -------------------------------------------------------------------------------

Ref<TParameter> TParameterJS::_new(Tv8Context*, const String&, Tv8Handle, const String& AName,
                                   const Variant& AValue) {
    Ref<TParameter> p = Make<TParameter>();
    p->SetName(AName);
    p->SetValue(AValue);
    return p;
}

void TParameterJS::DescribeScript(TClassTemplateT<TParameter>& c) {
    // Both properties have a setter, so a script can rename a parameter or change its value after
    // constructing it.
    c.NewWith<String, Variant>(&TParameterJS::_new, u"constructor(name: string, value: any)")
        .AddProperty<String>(
            u"name", [](Tv8Context*, TParameter* p) { return p->GetName(); },
            [](Tv8Context*, TParameter* p, const String& v) { p->SetName(v); }, u"name: string")
        .AddProperty<Variant>(
            u"value", [](Tv8Context*, TParameter* p) { return p->GetValue(); },
            [](Tv8Context*, TParameter* p, const Variant& v) { p->SetValue(v); }, u"value: any");
}

// ---- Sorting, Grouping, Summary --------------------------------------------------------------

Ref<TSortingItem> TSortingJS::_new(Tv8Context*, const String&, Tv8Handle,
                                   const TOpenArray<Variant>& AArgs) {
    bool existing;
    auto item = ItemForField<TSortingItem>(
        Arg(AArgs, 0), [](TSortingItem& i, const String& v) { i.SetField(v); }, &IsSortingItem,
        u"Invalid ...field parameter! Sort( field, sorting ) can be called with "
        u"field as data class field object or name string!",
        existing);
    // Returning here keeps the order of an item passed in: new Sorting(item, "desc") gives back
    // the same item with its own sort unchanged.
    if (existing) return item;
    const Variant sort = Arg(AArgs, 1);
    // Only text is taken as an order; a missing or non-text argument becomes "asc". Text is stored
    // as given, including an empty one.
    item->SetSort(sort.IsText() ? V2Str(sort) : String(u"asc"));
    return item;
}

void TSortingJS::DescribeScript(TClassTemplateT<TSortingItem>& c) {
    c.NewWith<TOpenArray<Variant>>(&TSortingJS::_new,
                                   u"constructor( field: string|__field, sort?: SortingOrder  )")
        .AddProperty<String>(
            u"field", [](Tv8Context*, TSortingItem* i) { return i->GetField(); }, {},
            u"readonly field: string")
        .AddProperty<String>(
            u"sorting", [](Tv8Context*, TSortingItem* i) { return i->GetSort(); }, {},
            u"readonly sorting: SortingOrder");
}

Ref<TGroupingItem> TGroupingJS::_new(Tv8Context*, const String&, Tv8Handle,
                                     const TOpenArray<Variant>& AArgs) {
    bool existing;
    // The flag is not read afterwards, since a grouping has no further arguments that could
    // overwrite an existing item.
    return ItemForField<TGroupingItem>(
        Arg(AArgs, 0), [](TGroupingItem& i, const String& v) { i.SetFieldName(v); },
        &IsGroupingItem,
        u"Invalid ...field parameter! group( field ) can be called with field as "
        u"data class field object or name string!",
        existing);
}

void TGroupingJS::DescribeScript(TClassTemplateT<TGroupingItem>& c) {
    c.NewWith<TOpenArray<Variant>>(&TGroupingJS::_new, u"constructor( field: string | __field )")
        .AddProperty<String>(
            u"field", [](Tv8Context*, TGroupingItem* i) { return i->GetFieldName(); }, {},
            u"readonly field: string");
}

Ref<TSummaryItem> TSummaryJS::_new(Tv8Context*, const String&, Tv8Handle,
                                   const TOpenArray<Variant>& AArgs) {
    bool existing;
    auto item = ItemForField<TSummaryItem>(
        Arg(AArgs, 0), [](TSummaryItem& i, const String& v) { i.SetField(v); }, &IsSummaryItem,
        u"Invalid field parameter! Summary( field, kind, position ) can be called "
        u"with field as data class field object or name string!",
        existing);
    // As with sorting, an item passed in is returned before the defaults below could replace its
    // kind, position and format.
    if (existing) return item;
    const Variant kind = Arg(AArgs, 1), position = Arg(AArgs, 2), format = Arg(AArgs, 3);
    // Anything that is not a whole number falls back to skSum, so a missing kind, a text or 2.5
    // all give a sum instead of an error.
    item->SetKind(static_cast<TSummaryKind>(IsOrdinal(kind) ? V2Int(kind, skSum) : skSum));
    // Follows the same rule as the kind, with 3 as the fallback.
    item->SetPosition(static_cast<TSummaryPosition>(IsOrdinal(position) ? V2Int(position, 3) : 3));
    // Null and empty values become an empty string here and do not go through the text conversion.
    item->SetFormat(VarIsNullOrEmpty(format) ? String() : V2Str(format));
    return item;
}

void TSummaryJS::DescribeScript(TClassTemplateT<TSummaryItem>& c) {
    // Kind and position are handed out as 32-bit integers, so scripts see them as numbers rather
    // than as native enum values.
    c.NewWith<TOpenArray<Variant>>(&TSummaryJS::_new,
                                   u"constructor( field: string | __field, kind?: SummaryKind, "
                                   u"pos?: SummaryPosition, format?: string | '' )")
        .AddProperty<String>(
            u"field", [](Tv8Context*, TSummaryItem* i) { return i->GetField(); }, {},
            u"readonly field: string")
        .AddProperty<std::int32_t>(
            u"kind",
            [](Tv8Context*, TSummaryItem* i) { return static_cast<std::int32_t>(i->GetKind()); },
            {}, u"readonly kind: SummaryKind")
        .AddProperty<std::int32_t>(
            u"position",
            [](Tv8Context*, TSummaryItem* i) {
                return static_cast<std::int32_t>(i->GetPosition());
            },
            {}, u"readonly position: number")
        .AddProperty<String>(
            u"format", [](Tv8Context*, TSummaryItem* i) { return i->GetFormat(); }, {},
            u"readonly format: string");
}

// ---- Filter ----------------------------------------------------------------------------------

namespace {

Ref<TFiltering> MakeFilter(const Variant& AField, const Variant& AOperator, const Variant& AValue,
                           int ADepth) {
    // The operator and value are set before the kind of field is known. In the plain object case
    // this filter is dropped and the nested call builds another from the object's members.
    auto filter = Make<TFiltering>();
    // coEqual is the fallback, so new Filter("a", null, 5) is meant as an equality test.
    filter->SetOperator(static_cast<TConditionOperator>(V2Int(AOperator, coEqual)));
    filter->SetValue(AValue);
    if (auto* definition = TTypeHelper::VariantAsObject<TClassField>(AField)) {
        filter->SetField(definition->GetName());
    } else if (TClassFieldJS* f = TTypeHelper::VariantAsObject<TClassFieldJS>(AField)) {
        // Takes the name from the field's definition, not its alias or query name as the sort and
        // group items do. A field object without a definition gives an empty field name.
        filter->SetField(f->Field() ? f->Field()->GetName() : String());
    } else if (AField.IsText()) {
        filter->SetField(V2Str(AField));
    } else if (Tv8JsObject* dict = PlainObject(AField); dict && ADepth == 0) {
        // For {field: "a", operator: 2, value: 5} the nested call receives "a", 2 and 5, and the
        // outer operator and value are ignored. The depth test allows one unwrapping only, so a
        // plain object inside "field" is refused and the recursion is bounded.
        return MakeFilter(dict->Get<Variant>(u"field"), dict->Get<Variant>(u"operator"),
                          dict->Get<Variant>(u"value"), ADepth + 1);
    } else {
        throw Exception(
            u"new Filter(field, operator, value) is called with unsupported \"field\" "
            u"value. Use data class field object or field name for \"field\" "
            u"parameter.");
    }
    return filter;
}

}  // namespace

Ref<TFiltering> TFilterJS::_new(Tv8Context*, const String&, Tv8Handle,
                                const TOpenArray<Variant>& AArgs) {
    // Depth 0 is what permits the first argument to be a plain object.
    return MakeFilter(Arg(AArgs, 0), Arg(AArgs, 1), Arg(AArgs, 2), 0);
}

void TFilterJS::DescribeScript(TClassTemplateT<TFiltering>& c) {
    // The empty setters make a filter read-only for scripts; a different condition needs a new
    // Filter.
    c.NewWith<TOpenArray<Variant>>(&TFilterJS::_new,
                                   u"constructor( fieldOrDict: string | __field | FilterIntf, "
                                   u"operator?: WhereOperator, value?: any )")
        .AddProperty<String>(
            u"field", [](Tv8Context*, TFiltering* f) { return f->GetField(); }, {},
            u"readonly field: string")
        .AddProperty<std::int32_t>(
            u"operator",
            [](Tv8Context*, TFiltering* f) { return static_cast<std::int32_t>(f->GetOperator()); },
            {}, u"readonly operator: WhereOperator")
        .AddProperty<Variant>(
            u"value", [](Tv8Context*, TFiltering* f) { return f->GetValue(); }, {},
            u"readonly value: any");
}

}  // namespace qz
