/*
 * Turns the arguments of a script's constructor call into a query parameter and shows its name,
 * operator and value to scripts. _new first sorts the arguments into name, value, values and
 * operator, whichever form they came in, and only then resolves the name. A field object therefore
 * works the same as the first argument and as the "name" of a dictionary. After construction a
 * script can change the value alone, since the name and the operator are registered without
 * setters.
 */
#include "Client/Scripting/QueryParameterJS.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Scripting/DataClassJS.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/QueryParameter.h"

namespace qz {

Ref<TQueryParameter> TQueryParameterJS::_new(Tv8Context*, const String&, Tv8Handle,
                                             const TOpenArray<Variant>& AArgs) {
    Variant name, value, values;
    TConditionOperator op = coEqual;
    if (AArgs.size() > 0) {
        auto* dict = TTypeHelper::VariantAsObject<Tv8JsObject>(AArgs[0]);
        // The second test keeps a field object out of the dictionary branch. Without it the
        // field's own members would be read as "name" and "value", and the arguments after it
        // would be ignored.
        if (dict && dict->_v8_type == V8_TYPE_OBJECT_INTERNAL &&
            !TTypeHelper::VariantAsObject<TClassFieldJS>(AArgs[0])) {
            name = dict->Get<Variant>(u"name");
            value = dict->Get<Variant>(u"value");
            values = dict->Get<Variant>(u"values");
            const Variant given = dict->Get<Variant>(u"operator");
            if (!VarIsNullOrEmpty(given))
                op = static_cast<TConditionOperator>(V2Int(given, coEqual));
        } else {
            name = AArgs[0];
            if (AArgs.size() > 1) value = AArgs[1];
            if (AArgs.size() > 2) values = AArgs[2];
        }
    }
    Ref<IDataClass> dataClass;
    TClassField* field = nullptr;
    String text;
    if (TClassFieldJS* f = TTypeHelper::VariantAsObject<TClassFieldJS>(name)) {
        // The data class stays null when the field object has none, while the field definition and
        // the text are still taken. A name given as plain text, such as "Age", leaves both the
        // data class and the field null.
        if (f->DataClassJS()) dataClass = Ref<IDataClass>(f->DataClassJS()->DataClass());
        field = f->Field();
        text = f->sql_AliasOrName();
    } else if (!VarIsNullOrEmpty(name)) {
        text = V2Str(name);
    }
    return Make<TQueryParameter>(text, op, value, dataClass, field, values);
}

void TQueryParameterJS::DescribeScript(TClassTemplateT<TQueryParameter>& c) {
    c.NewWith<TOpenArray<Variant>>(
         &TQueryParameterJS::_new,
         u"constructor(fieldOrDict: string | __field | __class | QueryParameterIntf, value?: any, "
         u"values?: AttributeValueArray | (()=>AttributeValueArray))")
        .AddProperty<String>(
            u"name", [](Tv8Context*, TQueryParameter* p) { return p->Name(); }, {},
            u"readonly name: string")
        .AddProperty<std::int32_t>(
            u"operator",
            [](Tv8Context*, TQueryParameter* p) {
                return static_cast<std::int32_t>(p->Operator());
            },
            {}, u"readonly operator: WhereOperator")
        .AddProperty<Variant>(
            u"value", [](Tv8Context*, TQueryParameter* p) { return p->Value(); },
            [](Tv8Context*, TQueryParameter* p, const Variant& v) { p->SetValue(v); },
            u"value: any");
}

}  // namespace qz
