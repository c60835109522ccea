/*
 * Builds the field objects that scripts and queries work with, and derives their SQL, script and
 * label texts. Script construction enters at _new, which resolves an index to a field definition
 * and passes it to Create; WithAggregate also goes through Create to copy a field. The text
 * methods recurse through _jsParentField up to the first field of the chain, whose class and
 * source supply the table part. The definition may be null, for the all-fields field, so code that
 * reads it tests it first.
 */
#include "Client/Scripting/ClassFieldJS.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFields.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassFieldJS, Tv8Object);

namespace {

// The class whose normalized fields an index of a field names: a sub-field of a lookup is
// generated with its index in the lookup class's list.
IDataClass* IndexedClass(TDataClassJS* ADataClass, TClassFieldJS* AParent) {
    // Both the parent's definition and the lookup's target class may be absent; either way the
    // index is resolved against the given class object instead, and the result is null when that
    // is missing too.
    if (AParent && AParent->Field() && AParent->Field()->IsLookup())
        if (IDataClass* target = AParent->Field()->GetLookUp()->GetDataClassObject()) return target;
    return ADataClass ? ADataClass->DataClass() : nullptr;
}

// The script type of a field data type (AttributeValueType).
std::int32_t ScriptFieldType(const TClassField* AField) {
    // The all-fields field has no definition and reports 0.
    if (!AField) return 0;
    const std::int32_t type = static_cast<std::int32_t>(AField->GetDataType());
    // Several data types share one script type: dtInteger and dtLargeint both give 2, and the five
    // decimal and floating types give 7.
    switch (AField->GetDataType()) {
        case dtBoolean:
            return 1;
        case dtInteger:
        case dtLargeint:
            return 2;
        case dtNumeric:
        case dtCurrency:
        case dtFloat:
        case dtDouble:
        case dtFMTBcd:
            return 7;
        case dtFixString:
        case dtVarString:
            return 13;
        // Listed on its own so that it gives 0 whatever its number is; the default branch would
        // pass a number up to 20 through.
        case dtSpec:
            return 0;
        default:
            // Types not listed above keep their own number up to 20, so the numbering of the data
            // type enumeration is visible to scripts. An unlisted type numbered 21 gives 0.
            return type <= 20 ? type : 0;
    }
}

}  // namespace

Ref<TClassFieldJS> TClassFieldJS::_new(Tv8Context* AContext, const String&, Tv8Handle,
                                       const Ref<TDataClassJS>& ADataClass,
                                       std::int32_t AFieldIndex, const String& ASource,
                                       const String& AName, const String& AJSName,
                                       const Ref<TClassFieldJS>& AParent, const String& AAlias) {
    TClassField* field = nullptr;
    // With -1 the search is skipped and field stays null on purpose. Any other negative index,
    // such as -2, enters the branch and fails the range test below.
    if (AFieldIndex != -1) {
        IDataClass* cls = IndexedClass(ADataClass.get(), AParent.get());
        TClassFields* fields = cls ? cls->GetNormalizedFields() : nullptr;
        // A missing class, a missing list and an index out of range all leave field null, so the
        // one assertion below covers the three cases. With 5 fields, index 4 is the last that
        // passes.
        if (fields && AFieldIndex >= 0 && AFieldIndex < fields->Count())
            field = fields->Get(AFieldIndex);
        QZ_SCRIPT_ASSERT_AT(field,
                            Format(u"Cannot find data class field at position %d in the data "
                                   u"class %s. Check data class JavaScript generation.!",
                                   {AFieldIndex, cls ? cls->GetJSName() : String()}),
                            kScriptWrappersPart1, 3076);
    }
    // This runs for index -1 as well, so the all-fields field of such a parent is refused too. A
    // parent without a definition is not tested and passes.
    if (AParent && AParent->Field() && AParent->Field()->IsLookupNotByReference()) {
        const String parent = AParent->FullNameJS();
        throw Exception(u"Cannot reach the field " + parent + u"." + AName +
                        u": the lookup field " + parent +
                        u" keeps its looked-up values in its own record, not by reference. Use " +
                        parent + AName + u" instead.");
    }
    return Create(AContext, ADataClass.get(), field, AFieldIndex, ASource, AName, AJSName, AAlias,
                  AParent.get());
}

Ref<TClassFieldJS> TClassFieldJS::Create(Tv8Context* AContext, TDataClassJS* ADataClass,
                                         TClassField* AField, std::int32_t AFieldIndex,
                                         const String& ASource, const String& AName,
                                         const String& AJSName, const String& AAlias,
                                         TClassFieldJS* AParent) {
    // A null context is allowed: the object is then made directly instead of through the context.
    Ref<TClassFieldJS> f = AContext ? AContext->New<TClassFieldJS>() : Make<TClassFieldJS>();
    f->_field = AField;
    f->_fieldIndex = AFieldIndex;
    // The raw pointers of class and parent are wrapped in counted references here, so the new
    // field keeps both alive; either may be null.
    f->_jsDataClass = Ref<TDataClassJS>(ADataClass);
    f->_source = ASource;
    f->_name = AName;
    f->_jsName = AJSName;
    f->_alias = AAlias;
    f->_jsParentField = Ref<TClassFieldJS>(AParent);
    return f;
}

Ref<TClassFieldJS> TClassFieldJS::WithAggregate(Tv8Context* AContext,
                                                const String& AAggregate) const {
    // The aggregate of this field is not copied, so a second word replaces the first: MAX taken
    // from a COUNT field carries only "MAX". This field itself stays unchanged.
    Ref<TClassFieldJS> f = Create(AContext, _jsDataClass.get(), _field, _fieldIndex, _source, _name,
                                  _jsName, _alias, _jsParentField.get());
    f->_aggregate = AAggregate;
    return f;
}

// ---- SQL texts -----------------------------------------------------------------------------

String TClassFieldJS::sql_SourceRoot(bool AForceClassAlias) const {
    // For a sub-field only the first field of the chain counts; its own class and source are not
    // used here, and sql_Source adds the source afterwards.
    if (_jsParentField) return _jsParentField->sql_SourceRoot(AForceClassAlias);
    if (!_jsDataClass) return _source;
    // With the source "ORDERS" and the class alias "o" the result is "o_ORDERS" in both modes.
    // Without an alias, the forced mode puts the class name in front and the other returns plain
    // "ORDERS".
    String prefix = AForceClassAlias ? _jsDataClass->sql_AliasOrName() : _jsDataClass->Alias();
    if (!prefix.empty()) prefix += u"_";
    return prefix + _source;
}

String TClassFieldJS::sql_FieldPath() const {
    // Aliases play no part in the path: the names A, B and C along a chain give "A_B_C" even when
    // one of them has an alias.
    if (_jsParentField) return _jsParentField->sql_FieldPath() + u"_" + _name;
    return _name;
}

String TClassFieldJS::sql_Source(bool AForceClassAlias) const {
    String s = sql_SourceRoot(AForceClassAlias);
    // Only the first and last sources of the chain appear, with the parents' names between them. A
    // first field with source "ORDERS", name "CUSTOMER" and class alias "o", and a sub-field with
    // source "CUST", give "o_ORDERS_CUSTOMER_CUST".
    if (_jsParentField) s += u"_" + _jsParentField->sql_FieldPath() + u"_" + _source;
    return s;
}

String TClassFieldJS::sql_AliasOrName() const {
    // An alias ends the walk and stands alone, without any parent prefix. For the name "CITY"
    // under a parent with alias "c", the result is "c_CITY", but with its own alias "town" it is
    // just "town".
    if (!_alias.empty()) return _alias;
    if (_jsParentField) return _jsParentField->sql_AliasOrName() + u"_" + _name;
    return _name;
}

String TClassFieldJS::sql_Name() const {
    // The field's own alias is ignored while those of its parents still count: "CITY" with alias
    // "town" under a parent with alias "c" gives "c_CITY".
    if (_jsParentField) return _jsParentField->sql_AliasOrName() + u"_" + _name;
    return _name;
}

String TClassFieldJS::FullName() const {
    // Unlike in sql_AliasOrName, an alias replaces only this field's part and the parents stay in
    // front: "town" under "c" gives "c_town".
    const String own = _alias.empty() ? _name : _alias;
    return _jsParentField ? _jsParentField->FullName() + u"_" + own : own;
}

String TClassFieldJS::FullNameJS() const {
    const String own = _alias.empty() ? _jsName : _alias;
    return _jsParentField ? _jsParentField->FullNameJS() + u"." + own : own;
}

String TClassFieldJS::FullLabel() const {
    // A field without a definition adds an empty part, so under a parent labelled "Customer" the
    // result is "Customer/".
    const String own = _field ? _field->GetLabel() : String();
    return _jsParentField ? _jsParentField->FullLabel() + u"/" + own : own;
}

TDataClassJS* TClassFieldJS::RootDataClassJS() const {
    // The class object held by a sub-field is passed over in favour of the first field's, which
    // may be null.
    return _jsParentField ? _jsParentField->RootDataClassJS() : _jsDataClass.get();
}

TDataClass* TClassFieldJS::RootDataClass() const {
    TDataClassJS* root = RootDataClassJS();
    return root ? root->DataClass() : nullptr;
}

// ---- script face -----------------------------------------------------------------------------

void TClassFieldJS::DescribeScript(TClassTemplateT<TClassFieldJS>& c) {
    using F = TClassFieldJS;
    // The parameter is a plain function pointer, so the lambdas given to text below must not
    // capture anything.
    auto text = [](String (*get)(const F*)) {
        return [get](Tv8Context*, F* f) -> String { return get(f); };
    };
    auto flag = [](bool (TClassField::*test)() const) {
        // Without a definition each of these flags reads as false.
        return [test](Tv8Context*, F* f) -> bool { return f->_field && (f->_field->*test)(); };
    };
    auto aggregate = [&c](const char16_t* word) {
        // The word is copied into the getter, which runs long after this call has returned; c is
        // used only while registering. Each read of such a property makes a new field object.
        const String w(word);
        c.AddProperty<Ref<F>>(
            w, [w](Tv8Context* ctx, F* f) { return f->WithAggregate(ctx, w); }, {},
            u"readonly " + w + u": __field");
    };
    // The template arguments must keep the order and types of the parameters of _new that follow
    // the object handle, with the alias last.
    c.NewWith<Ref<TDataClassJS>, std::int32_t, String, String, String, Ref<F>, String>(
         &F::_new,
         u"constructor( dataClass, fieldIndex, fieldSource, fieldName, fieldJSname, parent )")
        .AddProperty<Ref<TDataClassJS>>(
            u"dataClass", [](Tv8Context*, F* f) { return f->_jsDataClass; }, {},
            u"readonly dataClass: __class");
    aggregate(u"COUNT");
    aggregate(u"MAX");
    aggregate(u"MIN");
    aggregate(u"AVG");
    aggregate(u"SUM");
    // Scripts see the script name as fieldName; the name used in the SQL texts is
    // fieldDatabaseName.
    c.AddProperty<String>(u"fieldName", text([](const F* f) { return f->_jsName; }), {},
                          u"readonly fieldName: string")
        .AddProperty<String>(u"fieldFullName", text([](const F* f) { return f->FullNameJS(); }), {},
                             u"readonly fieldFullName: string")
        .AddProperty<String>(u"fieldDatabaseName", text([](const F* f) { return f->_name; }), {},
                             u"readonly fieldDatabaseName: string")
        .AddProperty<String>(u"fieldLabel", text([](const F* f) {
                                 return f->_field ? f->_field->GetLabel() : String();
                             }),
                             {}, u"readonly fieldLabel: string")
        .AddProperty<String>(u"fieldHint", text([](const F* f) {
                                 return f->_field ? f->_field->GetHint() : String();
                             }),
                             {}, u"readonly fieldHint: string")
        .AddProperty<String>(u"fieldDefaultValue", text([](const F* f) {
                                 // The default reaches scripts as text whatever the type of the
                                 // field.
                                 return f->_field ? f->_field->GetDefaultValue().AsString()
                                                  : String();
                             }),
                             {}, u"readonly fieldDefaultValue: any")
        .AddProperty<std::int32_t>(
            u"fieldType", [](Tv8Context*, F* f) { return ScriptFieldType(f->_field); }, {},
            u"readonly fieldType: AttributeValueType")
        .AddProperty<std::int32_t>(
            u"fieldIndex", [](Tv8Context*, F* f) { return f->_fieldIndex; }, {},
            u"readonly fieldIndex: number")
        .AddProperty<String>(u"fieldSource", text([](const F* f) { return f->_source; }), {},
                             u"readonly fieldSource: string")
        .AddProperty<String>(u"fieldAlias", text([](const F* f) { return f->_alias; }), {},
                             u"readonly fieldAlias: string")
        .AddProperty<Ref<F>>(
            u"fieldParent", [](Tv8Context*, F* f) { return f->_jsParentField; }, {},
            u"readonly fieldParent: __field")
        .AddProperty<std::vector<String>>(
            u"fieldVisibility",
            [](Tv8Context*, F* f) {
                std::vector<String> names;
                // Without a definition the list is empty, not null, so scripts can loop over it
                // unchecked.
                if (!f->_field) return names;
                const TFieldVisibility v = f->_field->GetVisibilityFlags();
                // The flags are independent, so a field may give several words, and they come in
                // this fixed order: search, result, attribute.
                if (v.Contains(TFieldVisibilityFlag::inSearch)) names.push_back(u"search");
                if (v.Contains(TFieldVisibilityFlag::inResult)) names.push_back(u"result");
                if (v.Contains(TFieldVisibilityFlag::inAttribute)) names.push_back(u"attribute");
                return names;
            },
            {}, u"readonly fieldVisibility: ClassFieldVisibility[]")
        .AddProperty<bool>(u"isLookup", flag(&TClassField::IsLookup), {},
                           u"readonly isLookup: boolean")
        .AddProperty<bool>(u"isStaticLookup", flag(&TClassField::IsStaticLookup), {},
                           u"readonly isStaticLookup: boolean")
        .AddProperty<bool>(u"isCalculated", flag(&TClassField::IsCalculated), {},
                           u"readonly isCalculated: boolean")
        .AddProperty<bool>(u"isAutoGenerated", flag(&TClassField::IsAutoGenerated), {},
                           u"readonly isAutoGenerated: boolean")
        .AddProperty<bool>(
            u"isOptional",
            [](Tv8Context*, F* f) { return f->_field != nullptr && !f->_field->GetMust(); }, {},
            u"readonly isOptional: boolean");
}

}  // namespace qz
