/*
 * Registers the attribute model of the UI with the script engine: each DescribeScript fills a
 * class template with a constructor, properties and methods, whose lambdas convert script values
 * and forward them to the native object. Arguments mostly arrive as Variants and go through reader
 * functions that answer true and fill a Ref, or answer false; the caller then throws, falls back
 * to an empty object, clears the member or leaves it alone. The members common to attributes are
 * described once, in DescribeAttribute, and the kinds add their own. Handlers and getter functions
 * are stored on the attribute as callables, and assigning certain plain values drops the matching
 * getter function.
 */
#include "Client/Scripting/AttributeClassesJS.h"

#include <vector>

#include "Client/Applications/UIAttribute.h"
#include "Client/Applications/UIAttributeCommand.h"
#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Applications/UIAttributeValue.h"
#include "Client/Applications/UIFont.h"
#include "Client/Applications/UIMargins.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Eval.h"
#include "Client/Engine/Binding/v8Exception.h"
#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

namespace {

// Script error kinds of the refusals: a range error for indexes, a syntax error for
// constructors called with arguments they cannot take.
constexpr std::int32_t kRangeError = 1;
constexpr std::int32_t kSyntaxError = 3;

// The readers and the command constructor want a session, while the script callbacks receive a
// context, so the lambdas come through here before they parse a value.
TSessionHandle SessionOf(Tv8Context* AContext) {
    return AContext->Session();
}

// A new native bound to the calling context.
template <class T>
Ref<T> NewIn(Tv8Context* AContext) {
    // The context is set before the object is handed out, so callers can fill in its fields or
    // return it to script without a binding step of their own.
    Ref<T> made = Make<T>();
    made->js_context(AContext);
    return made;
}

// A null pointer gives an empty Variant, which lets getters pass on an unset member without
// testing it first. For a real object the Variant holds a counted reference, and the cast through
// IInvokable picks the base by which the object is converted to IInterface.
Variant ObjectVariant(Tv8Object* AObject) {
    if (!AObject) return Variant();
    return Variant(Ref<IInterface>(static_cast<IInvokable*>(AObject)));
}

// A value that is no callable comes out as a null Ref. Callers rely on that twice over: as the
// test for whether a function was passed, and as the value that empties a handler or getter slot.
Ref<Tv8Callable> AsFunction(const Variant& AValue) {
    return Ref<Tv8Callable>(TTypeHelper::VariantAsObject<Tv8Callable>(AValue));
}

// The counterpart of AsFunction: an empty slot reads as an empty Variant, so a script can store
// the answer, put another function in place and later assign the old answer back.
Variant FunctionVariant(Tv8Callable* AFunction) {
    return ObjectVariant(AFunction);
}

// Both the wrapper class and its type tag have to match. The test does not by itself single out a
// plain dictionary: the split constructor excludes arrays and the command constructor excludes
// functions with checks of their own.
bool IsScriptObject(const Variant& AValue) {
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(AValue);
    return object && object->_v8_type == V8_TYPE_OBJECT_INTERNAL;
}

// Null and empty Variants count alike, so an argument left empty and an explicit null take the
// same path wherever this is asked.
bool IsGiven(const Variant& AValue) {
    return !VarIsNullOrEmpty(AValue);
}

// Evaluates a small function text under its pseudo file name and calls it with the arguments.
Variant CallSnippet(Tv8Context* AContext, const String& AFileName, const String& ACode,
                    const std::vector<Variant>& AArgs) {
    // The Variant has to stay in scope until the call below is done, because function is a raw
    // pointer to the object it holds.
    const Variant made = Make<Tv8Eval<Variant>>(AContext)->Run(AFileName, ACode);
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(made);
    // A text that does not evaluate to a function gives an empty Variant here instead of an error.
    if (!function) return Variant();
    return Make<Tv8Eval<Variant>>(AContext)->FunctionCall(nullptr, function, AArgs, nullptr,
                                                          nullptr);
}

// A new script array of the values in order.
Variant ScriptArray(Tv8Context* AContext, const std::vector<Variant>& AValues) {
    // The rest parameter gathers the call's arguments into a fresh array: two values come back as
    // an array of length 2, and an empty vector as an array of length 0.
    return CallSnippet(AContext, u"__array.js", u"(...a) => a", AValues);
}

// The design properties of an attribute class: "(obj)=>[]" under the class's pseudo file name,
// called with the attribute.
const char16_t* DesignFileName(std::int32_t AKind) {
    // Kinds without a case of their own share the default name; akField and akSpace are registered
    // below and end up there.
    switch (AKind) {
        case akPanel:
            return u"__attributePanel.__DesignProperties.js";
        case akSheet:
            return u"__attributeSheet.__DesignProperties.js";
        case akButton:
            return u"__attributeButton.__DesignProperties.js";
        case akImage:
            return u"__attributeImage.__DesignProperties.js";
        default:
            return u"__attribute.__DesignProperties.js";
    }
}

// The kind is a template argument and not a parameter, so that each instance is a plain function
// taking just a context and an object, the shape in which it is registered. The snippet ignores
// its argument and builds a new empty array on each call.
template <class T, std::int32_t Kind>
Variant DesignPropertiesOf(Tv8Context* AContext, T* AAttribute) {
    return CallSnippet(AContext, DesignFileName(Kind), u"(obj)=>[]", {ObjectVariant(AAttribute)});
}

// T is deduced from the class template, so a caller names the kind alone, as in
// DesignProperties<akPanel>(c).
template <std::int32_t Kind, class T>
void DesignProperties(TClassTemplateT<T>& c) {
    c.Function(u"__designProperties", &DesignPropertiesOf<T, Kind>);
}

// ---- label visibility

Variant ShownLabel(TUIAttribute* AAttribute) {
    // A hidden label reads as an empty Variant even when the attribute still holds a text for it.
    if (!AAttribute->GetShowLabel()) return Variant();
    return Variant(AAttribute->GetLabel());
}

// The type of the value decides whether the label shows, and its content what is stored. The text
// "Name" is stored and shown, and an empty text is shown too. The number 5 is stored as "5" but
// hidden, so reading the property back gives an empty Variant. Null stores an empty label and
// hides it.
void SetShownLabel(TUIAttribute* AAttribute, const Variant& AValue) {
    const bool isText = VarTypeIsStr(AValue.VarType());
    AAttribute->SetLabel(isText || IsGiven(AValue) ? V2Str(AValue) : String());
    AAttribute->SetShowLabel(isText);
}

// Offers the same stored label and visibility under the name a class uses for it: label on
// attributes, caption on panels and buttons, text on spaces. Code that changes ShownLabel or
// SetShownLabel therefore changes these properties together.
template <class T>
void LabelProperty(TClassTemplateT<T>& c, const char16_t* AName, const char16_t* ADesc) {
    c.template AddProperty<Variant>(
        AName, [](Tv8Context*, T* a) { return ShownLabel(a); },
        [](Tv8Context*, T* a, const Variant& v) { SetShownLabel(a, v); }, ADesc);
}

// ---- handlers

// With a function: the handler stored so far, and the function stored. Without: the stored
// handler runs with the attribute as an emitter's listener (its answer, a promise too, is not
// waited for; what it throws goes on to the caller, and nothing more runs here).
Variant SetOrFire(TUIAttribute* AAttribute, const Variant& AHandler,
                  Tv8Callable* (TUIAttribute::*AGet)() const,
                  void (TUIAttribute::*ASet)(const TScriptFunction&)) {
    // The argument alone chooses the mode. Null or another value that is not a function counts as
    // no handler, so it fires the stored one and does not empty the slot.
    if (Ref<Tv8Callable> handler = AsFunction(AHandler)) {
        // Read before the new handler goes in, since afterwards the slot would answer the new one.
        // The result lets a script chain to the earlier handler or restore it.
        Variant previous = FunctionVariant((AAttribute->*AGet)());
        (AAttribute->*ASet)(handler);
        return previous;
    }
    // The local Ref keeps the handler alive while it runs, even if the handler puts another
    // function in its own slot. With an empty slot nothing runs.
    if (Ref<Tv8Callable> stored = Ref<Tv8Callable>((AAttribute->*AGet)()))
        TUIAttribute::EmitClick(stored.get(), AAttribute, Variant());
    // Firing answers an empty Variant whether or not a handler was stored; the handler's own
    // result does not reach the script through this call.
    return Variant();
}

// A getter or setter function kept by the attribute.
template <class T>
void FunctionProperty(TClassTemplateT<T>& c, const char16_t* AName,
                      Tv8Callable* (TUIAttribute::*AGet)() const,
                      void (TUIAttribute::*ASet)(const TScriptFunction&), const char16_t* ADesc) {
    // Reading gives the stored function itself and does not call it; assigning something that is
    // not a function empties the slot. The lambdas capture the member pointers by value because
    // they are used long after this call has returned.
    c.template AddProperty<Variant>(
        AName, [AGet](Tv8Context*, T* a) { return FunctionVariant((a->*AGet)()); },
        [ASet](Tv8Context*, T* a, const Variant& v) { (a->*ASet)(AsFunction(v)); }, ADesc);
}

// ---- margins

void SetMargins(Tv8Context* AContext, TUIAttribute* AAttribute, const Variant& AValue) {
    // A margins object is handed to the attribute whole, and the function ends here. The Report at
    // the bottom serves the other paths, which edit the margins the attribute already has.
    if (auto* margins = TTypeHelper::VariantAsObject<TUIMargins>(AValue)) {
        AAttribute->SetMargins(Ref<TUIMargins>(margins));
        return;
    }
    Ref<TUIMargins> margins = AAttribute->GetMargins();
    // A dictionary changes just the sides it names: {left: 4} sets the left margin and leaves top,
    // right and bottom as they were.
    if (IsScriptObject(AValue)) {
        auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(AValue);
        // Pairs each script key with the setter of its side, so the four sides share one loop and
        // one rule for missing keys.
        const std::pair<const char16_t*, void (TUIMargins::*)(const Variant&)> sides[] = {
            {u"left", &TUIMargins::SetLeft},
            {u"top", &TUIMargins::SetTop},
            {u"right", &TUIMargins::SetRight},
            {u"bottom", &TUIMargins::SetBottom}};
        for (const auto& [key, set] : sides) {
            const Variant side = object->Get<Variant>(key);
            // A key that is missing or null is skipped; passing it on would hand an empty value to
            // that side's setter.
            if (IsGiven(side)) ((*margins).*set)(side);
        }
    } else {
        // A single value goes to all four sides, so assigning 8 sets left, top, right and bottom
        // to 8. Texts take this path too, and so does null.
        margins->SetLeft(AValue);
        margins->SetTop(AValue);
        margins->SetRight(AValue);
        margins->SetBottom(AValue);
    }
    (void)AContext;
    // The sides were changed through the margins object and not through the attribute, so the
    // change is reported here, once, after the last side has been set.
    AAttribute->Report(kUIAttributeMarginsChanged);
}

// ---- list access

[[noreturn]] void OutOfBounds(std::int32_t AIndex) {
    // Index 5 gives the message "Attribute index 5 is out of bounds." The function does not
    // return, so code that follows a call to it can count on the index having been refused.
    throw Tv8Exception(kRangeError, u"Attribute index %d is out of bounds.", {AIndex});
}

// Accepts 0 up to ACount - 1. With a count of 3, index 2 passes while 3 and -1 throw; an empty
// list refuses every index.
void CheckIndex(std::int32_t AIndex, std::int32_t ACount) {
    if (AIndex < 0 || AIndex >= ACount) OutOfBounds(AIndex);
}

// A list index from a script number; texts are names, anything else is refused.
enum class TAccess { byName, byIndex };

// Sorts a script key into a name or an index for the methods of Attributes, and fills just the
// output that belongs to the answer. For a list of three, the number 2 gives byIndex with 2, the
// number 3 throws, and the text "2" is a name, not an index.
TAccess AccessOf(const Variant& AKey, String& AName, std::int32_t& AIndex, std::int32_t ACount) {
    if (VarTypeIsStr(AKey.VarType())) {
        AName = V2Str(AKey);
        return TAccess::byName;
    }
    // Booleans are kept out by name so that true or false is refused below and not taken for a
    // position in the list.
    if (VarTypeIsNumeric(AKey.VarType()) && AKey.BaseType() != varBoolean) {
        // The fallback of -1 lies outside every valid range, so a number that cannot be converted
        // is refused by the check that follows.
        AIndex = V2Int(AKey, -1);
        CheckIndex(AIndex, ACount);
        return TAccess::byIndex;
    }
    // Reached by null, booleans, objects and whatever else is neither text nor number. Since it
    // throws, callers never go on with the initial index of -1.
    throw Tv8Exception(kRangeError,
                       u"Unsupported parameter. Attribute can be accessed by index or name.");
}

// Answers an empty Variant for an index outside the list and does not throw, which suits bracket
// reads and an active page index that points at no page. The list stores interfaces, so the
// dynamic_cast is needed to get at the script object; an entry that is none also gives an empty
// Variant.
Variant AttributeAt(TUIAttributes* AList, std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= AList->Count()) return Variant();
    return ObjectVariant(dynamic_cast<Tv8Object*>(AList->Get(AIndex).get()));
}

// Shared by append and by bracket assignment on Attributes, so both take the same inputs and
// refuse with the same error. The list is not yet touched when this throws.
Ref<TUIAttribute> ReadAttribute(Tv8Context* AContext, const Variant& AValue) {
    Ref<TUIAttribute> attribute;
    if (!TUIAttribute::IsAttributeObject(SessionOf(AContext), AValue, attribute))
        throw Exception(u"Attribute expected.");
    return attribute;
}

// The reader's form of a kind; a refused argument makes an empty one.
template <class T>
Ref<T> KindOrNew(Tv8Context* AContext, const Variant& AValue) {
    // Used by the constructors of panel, sheet, space and button, for which a missing or
    // unreadable dictionary is no error. The constructors of Attribute and AttributeImage throw in
    // that case and call the reader directly.
    Ref<T> attribute;
    if (TUIAttribute::IsKindObject<T>(SessionOf(AContext), AValue, attribute)) return attribute;
    return NewIn<T>(AContext);
}

// False covers both a missing value and one that the reader refuses. A missing value returns
// before the reader is called, so AList then keeps what it held. Constructors take false as a
// reason to leave the list alone; the subattributes setter takes it as a reason to clear.
bool ReadList(Tv8Context* AContext, const Variant& AValue, Ref<TUIAttributes>& AList) {
    if (!IsGiven(AValue)) return false;
    return TUIAttributes::IsAttributesObject(SessionOf(AContext), AValue, AList);
}

// The common members of attributes and their kinds.
void DescribeAttribute(TClassTemplateT<TUIAttribute>& c) {
    using A = TUIAttribute;
    // An empty setter, written {}, goes with the members declared readonly in their type text,
    // such as kind, parent, children and commands.
    c.AddProperty<std::int32_t>(
         u"kind", [](Tv8Context*, A* a) { return a->GetKind(); }, {},
         u"readonly kind: AttributeKind")
        .AddProperty<Variant>(
            u"name", [](Tv8Context*, A* a) { return Variant(a->GetName()); },
            [](Tv8Context*, A* a, const Variant& v) {
                // A field object stands for its name, so a script can assign the field itself in
                // place of a text. Null gives an empty name, and other values are converted to
                // text.
                if (auto* field = TTypeHelper::VariantAsObject<TClassFieldJS>(v))
                    a->SetName(field->Name());
                else
                    a->SetName(IsGiven(v) ? V2Str(v) : String());
            },
            u"name: string | __field");
    LabelProperty(c, u"label", u"label: string");
    c.AddProperty<Variant>(
         u"labelWidth", [](Tv8Context*, A* a) { return a->GetLabelWidth(); },
         [](Tv8Context*, A* a, const Variant& v) { a->SetLabelWidth(v); },
         u"labelWidth: number | string")
        .AddProperty<String>(
            u"hint", [](Tv8Context*, A* a) { return a->GetHint(); },
            [](Tv8Context*, A* a, const String& v) { a->SetHint(v); }, u"hint: string")
        .AddProperty<std::int32_t>(
            u"type", [](Tv8Context*, A* a) { return static_cast<std::int32_t>(a->GetType()); },
            [](Tv8Context*, A* a, const std::int32_t& v) {
                a->SetType(static_cast<TFieldDataType>(v));
            },
            u"type: AttributeValueType")
        .AddProperty<Variant>(
            u"width", [](Tv8Context*, A* a) { return a->GetWidth(); },
            [](Tv8Context*, A* a, const Variant& v) { a->SetWidth(v); }, u"width: number | string")
        .AddProperty<Variant>(
            u"height", [](Tv8Context*, A* a) { return a->GetHeight(); },
            [](Tv8Context*, A* a, const Variant& v) { a->SetHeight(v); },
            u"height: number | string")
        .AddProperty<Variant>(
            u"margins", [](Tv8Context*, A* a) { return ObjectVariant(a->GetMargins().get()); },
            [](Tv8Context* x, A* a, const Variant& v) { SetMargins(x, a, v); },
            u"get margins(): Margins")
        .TypeDefine(u"set margins(m: Margins | number | string): void")
        .AddProperty<Variant>(
            u"value", [](Tv8Context*, A* a) { return a->GetValue(); },
            [](Tv8Context*, A* a, const Variant& v) { a->SetValue(v); }, u"value: any");
    // These two properties hold functions, not values: reading getValue gives the function back
    // and leaves calling it to others.
    FunctionProperty(c, u"getValue", &A::GetValueGetter, &A::SetValueGetter,
                     u"getValue: (a: any /*Attribute | __record*/)=>any");
    FunctionProperty(c, u"setValue", &A::GetValueSetter, &A::SetValueSetter,
                     u"setValue: (a: any /*Attribute | __record*/, value: any)=>any");
    c.AddProperty<Variant>(
         u"oldValue", [](Tv8Context*, A* a) { return a->GetOldValue(); },
         [](Tv8Context*, A* a, const Variant& v) { a->SetOldValue(v); }, u"oldValue: any")
        .AddProperty<Variant>(
            u"defaultValue", [](Tv8Context*, A* a) { return a->GetDefaultValue(); },
            [](Tv8Context*, A* a, const Variant& v) { a->SetDefaultValue(v); },
            u"defaultValue: any")
        .AddProperty<Variant>(
            u"values",
            [](Tv8Context*, A* a) { return ObjectVariant(a->GetPossibleValues().get()); },
            [](Tv8Context* x, A* a, const Variant& v) {
                Ref<TUIAttributeValues> list;
                // The list passes through the reader, so a script array will do as well as an
                // AttributeValues object. A null or refused value clears the list and does not
                // keep the old one.
                if (IsGiven(v) &&
                    TUIAttributeValues::IsAttributeValuesObject(SessionOf(x), v, list)) {
                    a->SetPossibleValues(list);
                } else {
                    a->SetPossibleValues(nullptr);
                }
                // A fixed list and a getter function are two sources for the same values. The
                // getter goes in both cases above, so assigning null to values removes both
                // sources.
                a->SetPossibleValuesGetter(nullptr);
            },
            u"get values(): AttributeValues")
        .TypeDefine(u"set values(m: AttributeValueArray | any[] ): void");
    FunctionProperty(c, u"getValues", &A::GetPossibleValuesGetter, &A::SetPossibleValuesGetter,
                     u"getValues: (a: any /*Attribute | __record*/)=>AttributeValues");
    c.AddProperty<Variant>(
         u"attributes", [](Tv8Context*, A* a) { return ObjectVariant(a->GetAttributes().get()); },
         [](Tv8Context*, A* a, const Variant& v) {
             a->SetAttributes(Ref<TUIAttributes>(TTypeHelper::VariantAsObject<TUIAttributes>(v)));
         },
         u"get attributes(): Attributes")
        .TypeDefine(u"set attributes(m: Attributes | AttributeArray): void")
        .AddProperty<Variant>(
            u"subattributes",
            [](Tv8Context*, A* a) { return ObjectVariant(a->GetSubAttributes().get()); },
            [](Tv8Context* x, A* a, const Variant& v) {
                Ref<TUIAttributes> list;
                // A null or unreadable value clears the subattributes; there is no error and the
                // former list is not kept.
                a->SetSubAttributes(ReadList(x, v, list) ? list : nullptr);
                // As with values, an assigned list replaces the getter function, which would
                // otherwise remain as a second source.
                a->SetSubAttributesGetter(nullptr);
            },
            u"get subattributes(): Attributes")
        .TypeDefine(u"set subattributes(m: Attributes | AttributeArray): void");
    FunctionProperty(c, u"getSubattributes", &A::GetSubAttributesGetter, &A::SetSubAttributesGetter,
                     u"getSubattributes: (a: any /*Attribute|__record*/)=>Attributes");
    c.AddProperty<bool>(
        u"readOnly", [](Tv8Context*, A* a) { return a->GetReadOnly(); },
        [](Tv8Context*, A* a, const bool& v) {
            // The getter function is dropped before the plain value is stored, so that the value
            // is not left competing with a function set earlier. The setters of visible, enabled,
            // background and foreground follow the same order. A script that wants the function
            // back has to assign it again after the plain value.
            a->SetReadOnlyGetter(nullptr);
            a->SetReadOnly(v);
        },
        u"readOnly: boolean");
    FunctionProperty(c, u"getReadOnly", &A::GetReadOnlyGetter, &A::SetReadOnlyGetter,
                     u"getReadOnly: (a: any /*Attribute | __record*/)=>boolean");
    c.AddProperty<bool>(
        u"visible", [](Tv8Context*, A* a) { return a->GetVisible(); },
        [](Tv8Context*, A* a, const bool& v) {
            a->SetVisibleGetter(nullptr);
            a->SetVisible(v);
        },
        u"visible: boolean");
    FunctionProperty(c, u"getVisible", &A::GetVisibleGetter, &A::SetVisibleGetter,
                     u"getVisible: (a: any /*Attribute | __record*/)=>boolean");
    c.AddProperty<bool>(
        u"enabled", [](Tv8Context*, A* a) { return a->GetEnabled(); },
        [](Tv8Context*, A* a, const bool& v) {
            a->SetEnabledGetter(nullptr);
            a->SetEnabled(v);
        },
        u"enabled: boolean");
    FunctionProperty(c, u"getEnabled", &A::GetEnabledGetter, &A::SetEnabledGetter,
                     u"getEnabled: (a: any /*Attribute | __record*/)=>boolean");
    c.AddProperty<bool>(
         u"expanded", [](Tv8Context*, A* a) { return a->GetExpanded(); },
         [](Tv8Context*, A* a, const bool& v) { a->SetExpanded(v); }, u"expanded: boolean")
        .AddProperty<String>(
            u"background", [](Tv8Context*, A* a) { return a->GetBackground(); },
            [](Tv8Context*, A* a, const String& v) {
                a->SetBackgroundGetter(nullptr);
                a->SetBackground(v);
            },
            u"background: string");
    FunctionProperty(c, u"getBackground", &A::GetBackgroundGetter, &A::SetBackgroundGetter,
                     u"getBackground: (a: any /*Attribute | __record*/)=>string");
    c.AddProperty<String>(
        u"foreground", [](Tv8Context*, A* a) { return a->GetForeground(); },
        [](Tv8Context*, A* a, const String& v) {
            a->SetForegroundGetter(nullptr);
            a->SetForeground(v);
        },
        u"foreground: string");
    FunctionProperty(c, u"getForeground", &A::GetForegroundGetter, &A::SetForegroundGetter,
                     u"getForeground: (a: any /*Attribute | __record*/)=>string");
    c.AddProperty<std::int32_t>(
         u"alignment", [](Tv8Context*, A* a) { return a->GetAlignment(); },
         [](Tv8Context*, A* a, const std::int32_t& v) { a->SetAlignment(v); },
         u"alignment: Alignment")
        .AddProperty<Variant>(
            u"font", [](Tv8Context*, A* a) { return ObjectVariant(a->GetFont().get()); },
            [](Tv8Context* x, A* a, const Variant& v) {
                Ref<TUIFont> font;
                // A value that cannot be read as a font is ignored and the current font stays,
                // unlike values and subattributes, where such a value clears the member.
                if (TUIFont::IsFontObject(SessionOf(x), v, font)) a->SetFont(font);
            },
            u"font: Font")
        .AddProperty<String>(
            u"formatDisplay", [](Tv8Context*, A* a) { return a->GetFormatDisplay(); },
            [](Tv8Context*, A* a, const String& v) { a->SetFormatDisplay(v); },
            u"formatDisplay: string")
        .AddProperty<String>(
            u"formatEdit", [](Tv8Context*, A* a) { return a->GetFormatEdit(); },
            [](Tv8Context*, A* a, const String& v) { a->SetFormatEdit(v); }, u"formatEdit: string")
        .Function(
            u"delete", +[](Tv8Context*, A* a) { a->Delete(); }, u"delete(): void")
        .AddProperty<Variant>(
            u"parent", [](Tv8Context*, A* a) { return ObjectVariant(a->GetParentAttribute()); }, {},
            u"readonly parent: Attribute")
        .AddProperty<Variant>(
            u"children",
            [](Tv8Context*, A* a) { return ObjectVariant(a->GetSubAttributes().get()); }, {},
            u"readonly children: Attributes")
        .Function(
            u"invalidate",
            +[](Tv8Context*, A* a, const Variant& AWithChildren) {
                // Called without an argument, or with null, this passes false. The second argument
                // of V2Bool is the fallback for a value that does not convert.
                a->Invalidate(IsGiven(AWithChildren) && V2Bool(AWithChildren, false));
            },
            u"invalidate( withChildren?: boolean ): void")
        .Function(
            u"click",
            +[](Tv8Context*, A* a, const Variant& h) {
                // Called with a function, click stores it and answers the previous one; called
                // without, it fires the stored one. The double click and button click methods
                // share this rule through SetOrFire and differ in the slot they name.
                return SetOrFire(a, h, &A::GetClick, &A::SetClick);
            },
            u"click( handler?: (()=> boolean | any) ): any")
        .Function(
            u"dblClick",
            +[](Tv8Context*, A* a, const Variant& h) {
                // The same slot as doubleClick below, so a handler stored under one name is
                // returned, replaced or fired under the other. This spelling is registered without
                // a type text.
                return SetOrFire(a, h, &A::GetDoubleClick, &A::SetDoubleClick);
            })
        .Function(
            u"doubleClick",
            +[](Tv8Context*, A* a, const Variant& h) {
                return SetOrFire(a, h, &A::GetDoubleClick, &A::SetDoubleClick);
            },
            u"doubleClick( handler?: (()=> boolean | any) ): any")
        .Function(
            u"buttonClick",
            +[](Tv8Context*, A* a, const Variant& h) {
                return SetOrFire(a, h, &A::GetButtonClick, &A::SetButtonClick);
            },
            u"buttonClick( handler?: ((attrOrRecord: any, button: string)=> boolean | any) ): "
            u"any")
        .Function(
            u"keyDown",
            +[](Tv8Context*, A* a, const Variant& h) {
                // Unlike click, this method swaps handlers and does not fire, as it has no key or
                // modifier values to pass on. A call without a function empties the slot and still
                // answers the handler that was there.
                Variant previous = FunctionVariant(a->GetKeyDown());
                a->SetKeyDown(AsFunction(h));
                return previous;
            },
            u"keyDown( handler: (attrOrRecord: any, key: number, shift: boolean, alt: boolean, "
            u"ctrl: boolean)=> any): any")
        .AddProperty<Variant>(
            u"commands",
            [](Tv8Context* x, A* a) {
                // The array is built anew on each read, so a script that adds to it or removes
                // from it changes its own copy and not the attribute's commands.
                std::vector<Variant> commands;
                for (const Ref<TUIAttributeCommand>& command : a->GetCommands())
                    commands.push_back(ObjectVariant(command.get()));
                return ScriptArray(x, commands);
            },
            {}, u"readonly commands: AttributeCommand[]")
        .AddProperty<Variant>(
            u"data", [](Tv8Context*, A* a) { return a->GetData(); },
            [](Tv8Context*, A* a, const Variant& v) { a->SetData(v); }, u"data: any");
    DesignProperties<akField>(c);
}

}  // namespace

// ---- AttributeValue ----------------------------------------------------------------------------

void TUIAttributeValueJS::DescribeScript(TClassTemplateT<TUIAttributeValue>& c) {
    c.NewWith<Variant, String, String>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant AValue, String ALabel, String AIcon) {
             // The first argument is tried as a dictionary only when label and icon are both
             // empty. {value: 1, label: "a"} on its own is read into its parts, whereas the same
             // object followed by a label is stored whole as the value.
             if (ALabel.empty() && AIcon.empty()) {
                 Ref<TUIAttributeValue> read;
                 // Only an existing AttributeValue or a script object is offered to the reader.
                 // Numbers, texts and the like go straight to the code below, and so does an
                 // object that the reader refuses.
                 if ((TTypeHelper::VariantAsObject<TUIAttributeValue>(AValue) ||
                      IsScriptObject(AValue)) &&
                     TUIAttributeValue::IsAttributeValueObject(SessionOf(x), AValue, read))
                     return read;
             }
             // The value as it is, even when it is a dictionary.
             Ref<TUIAttributeValue> made = NewIn<TUIAttributeValue>(x);
             made->SetValue(AValue);
             made->SetLabel(ALabel);
             made->SetIcon(AIcon);
             return made;
         },
         u"constructor( valueOrDict: any | AttributeValueIntf, label?: string, icon?: string )")
        .NewAnswersExisting()
        .Property(u"label", &TUIAttributeValue::GetLabel, &TUIAttributeValue::SetLabel,
                  u"label: string")
        .Property(u"value", &TUIAttributeValue::GetValue, &TUIAttributeValue::SetValue,
                  u"value: any")
        .Property(u"icon", &TUIAttributeValue::GetIcon, &TUIAttributeValue::SetIcon,
                  u"icon: string");
}

// Works like the AttributeValue constructor with an identifier added, except that the first
// argument is tried as an object or dictionary whatever the other arguments are. When that
// succeeds, the label, icon and identifier arguments are not used; they apply when the first
// argument is taken as a plain value.
void TUIDesignPropertyValueJS::DescribeScript(TClassTemplateT<TUIDesignPropertyValue>& c) {
    c.NewWith<Variant, String, String, String>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant AValue, String ALabel, String AIcon,
            String AIdentifier) {
             Ref<TUIDesignPropertyValue> read;
             if ((TTypeHelper::VariantAsObject<TUIDesignPropertyValue>(AValue) ||
                  IsScriptObject(AValue)) &&
                 TUIDesignPropertyValue::IsDesignPropertyValueObject(SessionOf(x), AValue, read))
                 return read;
             Ref<TUIDesignPropertyValue> made = NewIn<TUIDesignPropertyValue>(x);
             made->SetValue(AValue);
             made->SetLabel(ALabel);
             made->SetIcon(AIcon);
             made->SetJSIdentifier(AIdentifier);
             return made;
         },
         u"constructor( valueOrDict: any | DesignPropertyValueIntf, label?: string, icon?: "
         u"string, identifier?: string )")
        .NewAnswersExisting()
        .Property(u"identifier", &TUIDesignPropertyValue::GetJSIdentifier,
                  &TUIDesignPropertyValue::SetJSIdentifier, u"identifier: string");
}

// ---- AttributeValues ---------------------------------------------------------------------------

void TUIAttributeValuesJS::DescribeScript(TClassTemplateT<TUIAttributeValues>& c) {
    using L = TUIAttributeValues;
    // Answers the list the reader produced, or an empty one when the argument is missing or
    // refused; a bad argument raises no error here.
    c.NewWith<Variant>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant AValues) {
             Ref<L> list;
             if (IsGiven(AValues) && L::IsAttributeValuesObject(SessionOf(x), AValues, list))
                 return list;
             return NewIn<L>(x);
         },
         u"constructor( values: AttributeValueArray | any[] )")
        .NewAnswersExisting()
        .Function(
            u"append",
            +[](Tv8Context* x, L* l, const Variant& AValue) {
                Ref<TUIAttributeValue> value;
                // The value is read before the list is touched, so a refused argument throws and
                // leaves the list as it was. The answer is the object that Add returns, so a
                // script can go on working with the stored entry.
                if (!TUIAttributeValue::IsAttributeValueObject(SessionOf(x), AValue, value))
                    throw Exception(u"AttributeValue expected.");
                return ObjectVariant(l->Add(value).get());
            },
            u"append( attributeValue: AttributeValue ): AttributeValue")
        .Function(
            u"delete", +[](Tv8Context*, L* l, const Variant& AValue) { l->Delete(AValue); },
            u"delete( value: any )")
        .Function(
            u"get",
            +[](Tv8Context*, L* l, const Variant& AValue) {
                // Searches from the front and compares stored values, not labels or positions. If
                // two entries hold the same value, the one with the lower index is answered; if
                // none does, the result is an empty Variant.
                for (std::int32_t i = 0; i < l->Count(); ++i)
                    if (TVarUtils::IsSame(l->Get(i)->GetValue(), AValue))
                        return ObjectVariant(l->Get(i));
                return Variant();
            },
            u"get( value: any ): AttributeValue")
        .Function(
            u"clear", +[](Tv8Context*, L* l) { l->Clear(); }, u"clear(): void");
    // The four functions serve reading, assigning, counting and deleting by index. Assigning
    // throws at any index, in range or not, so values[0] = v is refused and entries come in
    // through append. Reading outside the range is no error and gives an empty Variant.
    c.IndexedProperty<Variant>(
        [](Tv8Context*, L* l, std::int32_t i) {
            return i >= 0 && i < l->Count() ? ObjectVariant(l->Get(i)) : Variant();
        },
        [](Tv8Context*, L*, std::int32_t i, const Variant&) { OutOfBounds(i); },
        [](Tv8Context*, L* l) { return l->Count(); },
        [](Tv8Context*, L* l, std::int32_t i) {
            // Deleting is stricter than reading: an index outside the list throws before anything
            // is removed.
            CheckIndex(i, l->Count());
            l->Delete(i);
        },
        u"[Symbol.iterator](): Iterator<AttributeValue>");
    c.TypeDefine(u"readonly length: number");
}

// ---- Attribute and its kinds -------------------------------------------------------------------

void TUIAttributeJS::DescribeScript(TClassTemplateT<TUIAttribute>& c) {
    // A dictionary the reader refuses is a syntax error here, as there is no empty attribute to
    // fall back on. The second argument is applied last, so a list passed there takes the place of
    // subattributes that came with the dictionary; when it is missing or unreadable, those stay.
    c.NewWith<Variant, Variant>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant ADict, Variant ASubattributes) {
             Ref<TUIAttribute> attribute;
             if (!TUIAttribute::IsAttributeObject(SessionOf(x), ADict, attribute))
                 throw Tv8Exception(kSyntaxError,
                                    u"new Attribute(...) cannot be called with these arguments.");
             Ref<TUIAttributes> list;
             if (ReadList(x, ASubattributes, list)) attribute->SetSubAttributes(list);
             return attribute;
         },
         u"constructor( dict: AttributeIntf, subattributes?: Attributes | AttributeArray )")
        .NewAnswersExisting();
    DescribeAttribute(c);
}

// An unreadable dictionary still yields a panel, an empty one, and the second argument can then
// supply its attributes. Where both bring attributes, the second argument wins because it is set
// last. The caption property reaches the same stored label as an attribute's label.
void TUIAttributePanelJS::DescribeScript(TClassTemplateT<TUIAttributePanel>& c) {
    using P = TUIAttributePanel;
    c.NewWith<Variant, Variant>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant ADict, Variant AAttributes) {
             Ref<P> panel = KindOrNew<P>(x, ADict);
             Ref<TUIAttributes> list;
             if (ReadList(x, AAttributes, list)) panel->SetAttributes(list);
             return panel;
         },
         u"constructor( dict: AttributePanelIntf, attributes?: Attributes | AttributeArray )")
        .NewAnswersExisting();
    LabelProperty(c, u"caption", u"caption: string");
    c.Property(u"header", &P::GetHeader, &P::SetHeader, u"header: boolean")
        .Property(u"headerBackground", &P::GetHeaderBackground, &P::SetHeaderBackground,
                  u"headerBackground: string")
        .Property(u"border", &P::GetBorder, &P::SetBorder, u"border: boolean")
        .Property(u"borderColor", &P::GetBorderColor, &P::SetBorderColor, u"borderColor: string");
    DesignProperties<akPanel>(c);
}

void TUIAttributeHorizontalSplitJS::DescribeScript(
    TClassTemplateT<TUIAttributeHorizontalSplit>& c) {
    using S = TUIAttributeHorizontalSplit;
    // The first argument may be a split, a dictionary or a list, and the code tries them in that
    // order. For [a, b] the array test makes readable false, so a new split is made and the array
    // becomes its attributes. The second argument is optional and is applied after the first.
    c.NewWith<Variant, Variant>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant AFirst, Variant AAttributes) {
             Ref<S> split;
             Ref<TUIAttributes> list;
             // A split itself or a dictionary goes to the reader; an array is a list.
             const bool readable =
                 TTypeHelper::VariantAsObject<S>(AFirst) ||
                 (IsScriptObject(AFirst) && !TTypeHelper::VariantAsObject<TV8Array>(AFirst));
             // The reader is skipped for arrays and is otherwise given the first try. If it
             // refuses, the object built here replaces whatever the Ref held, so split is not null
             // from this point on.
             if (!readable || !TUIAttribute::IsKindObject<S>(SessionOf(x), AFirst, split)) {
                 split = NewIn<S>(x);
                 // An argument that is no list either leaves the new split without attributes and
                 // raises no error.
                 if (ReadList(x, AFirst, list)) split->SetAttributes(list);
             }
             // Runs for a split that was read as well as for a new one, so a list in the second
             // argument replaces attributes taken from the first. Without a second argument
             // ReadList answers false and the split is left alone.
             if (ReadList(x, AAttributes, list)) split->SetAttributes(list);
             return split;
         },
         u"constructor( attributesOrDict: AttributeHorizontalSplitIntf | Attributes | "
         u"AttributeArray, attributes?: Attributes | AttributeArray )")
        .NewAnswersExisting();
}

void TUIAttributeSheetJS::DescribeScript(TClassTemplateT<TUIAttributeSheet>& c) {
    using S = TUIAttributeSheet;
    c.NewWith<Variant, Variant>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant ADict, Variant APages) {
             // Follows the panel constructor: a refused dictionary gives an empty sheet. The pages
             // are the sheet's attributes, so the second argument and the pages property both work
             // on the list behind attributes.
             Ref<S> sheet = KindOrNew<S>(x, ADict);
             Ref<TUIAttributes> list;
             if (ReadList(x, APages, list)) sheet->SetAttributes(list);
             return sheet;
         },
         u"constructor( dict: AttributeSheetIntf, sheetPages?: Attributes | AttributeArray )")
        .NewAnswersExisting()
        .AddProperty<Variant>(
            u"pages", [](Tv8Context*, S* s) { return ObjectVariant(s->GetAttributes().get()); },
            [](Tv8Context*, S* s, const Variant& v) {
                s->SetAttributes(
                    Ref<TUIAttributes>(TTypeHelper::VariantAsObject<TUIAttributes>(v)));
            },
            u"get pages(): Attributes")
        .TypeDefine(u"set pages(m: Attributes | AttributeArray): void")
        .AddProperty<Variant>(
            u"activePage",
            [](Tv8Context*, S* s) {
                // The page is looked up on each read from the stored index and is not kept as an
                // object. With two pages, index 1 gives the second one, and index 2 or -1 gives an
                // empty Variant, as does a sheet without a list.
                Ref<TUIAttributes> pages = s->GetAttributes();
                return pages ? AttributeAt(pages.get(), s->GetActivePage()) : Variant();
            },
            {}, u"readonly activePage: Attribute")
        .Property(u"activePageIndex", &S::GetActivePage, &S::SetActivePage,
                  u"activePageIndex: number");
    DesignProperties<akSheet>(c);
}

// The dictionary is optional: without one the result is an empty space bound to the calling
// context. Its text property is the attribute's label under another name, with the same rule for
// showing and hiding it.
void TUIAttributeSpaceJS::DescribeScript(TClassTemplateT<TUIAttributeSpace>& c) {
    c.NewWith<Variant>([](Tv8Context* x, const String&, Tv8Handle,
                          Variant ADict) { return KindOrNew<TUIAttributeSpace>(x, ADict); },
                       u"constructor( dict?: AttributeSpaceIntf )")
        .NewAnswersExisting();
    LabelProperty(c, u"text", u"text: string");
    DesignProperties<akSpace>(c);
}

// A missing or refused dictionary gives an empty button. The caption shares storage with the
// attribute's label, so a caption that is not a text is stored but hidden.
void TUIAttributeButtonJS::DescribeScript(TClassTemplateT<TUIAttributeButton>& c) {
    using B = TUIAttributeButton;
    c.NewWith<Variant>([](Tv8Context* x, const String&, Tv8Handle,
                          Variant ADict) { return KindOrNew<B>(x, ADict); },
                       u"constructor( dict: AttributeButtonIntf )")
        .NewAnswersExisting()
        .Property(u"icon", &B::GetIcon, &B::SetIcon, u"icon: string");
    LabelProperty(c, u"caption", u"caption: string");
    DesignProperties<akButton>(c);
}

void TUIAttributeImageJS::DescribeScript(TClassTemplateT<TUIAttributeImage>& c) {
    using I = TUIAttributeImage;
    c.NewWith<Variant>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant ADict) {
             Ref<I> image;
             // The other kinds in this group fall back to an empty object; an image that cannot be
             // read from its argument is an error, so the constructor never answers a blank one.
             if (!TUIAttribute::IsKindObject<I>(SessionOf(x), ADict, image))
                 throw Tv8Exception(
                     kSyntaxError,
                     u"new AttributeImage(...) cannot be called with these arguments.");
             return image;
         },
         u"constructor( dict: AttributeImageIntf )")
        .NewAnswersExisting()
        .AddProperty<Variant>(
            u"image", [](Tv8Context*, I* i) { return i->GetImage(); },
            [](Tv8Context*, I* i, const Variant& v) { i->SetImage(v); }, u"image: any")
        .Property(u"imageKind", &I::GetImageKind, &I::SetImageKind, u"imageKind: ImageKind")
        .Property(u"proportional", &I::GetProportional, &I::SetProportional,
                  u"proportional: boolean")
        .Property(u"stretch", &I::GetStretch, &I::SetStretch, u"stretch: boolean")
        .Property(u"transparent", &I::GetTransparent, &I::SetTransparent, u"transparent: boolean");
    DesignProperties<akImage>(c);
}

// ---- AttributeCommand --------------------------------------------------------------------------

void TUIAttributeCommandJS::DescribeScript(TClassTemplateT<TUIAttributeCommand>& c) {
    using C = TUIAttributeCommand;
    c.NewWith<Variant, String, String, Variant>(
         [](Tv8Context* x, const String&, Tv8Handle, Variant ALabelOrDict, String AIcon,
            String AShortcut, Variant ACommand) {
             // With a dictionary the command is built from that alone, and the icon, shortcut and
             // command arguments are not used. A function is kept out of this branch even if it
             // passes as a script object, since it is no set of named parts.
             if (IsScriptObject(ALabelOrDict) && !AsFunction(ALabelOrDict))
                 return Make<C>(SessionOf(x), nullptr, ALabelOrDict);
             Ref<Tv8Callable> command = AsFunction(ACommand);
             // Outside the dictionary form the function is required, although the type text marks
             // it as optional: a call with just a label throws.
             if (!command)
                 throw Tv8Exception(kSyntaxError,
                                    u"Cannot create AttributeCommand with these arguments. Use "
                                    u"new AttributeCommand( labelOrDict, icon, command ) "
                                    u"instead.");
             // A null label becomes an empty text, and other values are converted. The properties
             // below have no setters, so what is passed here is what scripts will read from the
             // command.
             return Make<C>(SessionOf(x), nullptr,
                            IsGiven(ALabelOrDict) ? V2Str(ALabelOrDict) : String(), AIcon,
                            AShortcut, command);
         },
         u"constructor( labelOrDict: string | AttributeCommandIntf, icon?: string, shortcut?: "
         u"string, command?: ()=>any )")
        .Property(u"name", &C::Name, u"readonly name: string")
        .Property(u"label", &C::Label, u"readonly label: string")
        .Property(u"icon", &C::Icon, u"readonly icon: string")
        .Property(u"shortcut", &C::Shortcut, u"readonly shortcut: string")
        .AddProperty<Variant>(
            u"command", [](Tv8Context*, C* c) { return FunctionVariant(c->Command()); }, {},
            u"readonly command: (a: any /*Attribute | __record*/)=> any");
}

// ---- Attributes --------------------------------------------------------------------------------

void TUIAttributesJS::DescribeScript(TClassTemplateT<TUIAttributes>& c) {
    using L = TUIAttributes;
    c.NewWith<TOpenArray<Variant>>(
         [](Tv8Context* x, const String&, Tv8Handle, const TOpenArray<Variant>& AArgs) {
             Ref<L> list;
             // The size is tested first because a call without arguments has no element 0. Such a
             // call makes an empty list, as does a first argument that the reader refuses.
             if (AArgs.size() > 0 && ReadList(x, AArgs[0], list)) return list;
             return NewIn<L>(x);
         },
         u"constructor( ...attrs: AttributeArray )")
        .NewAnswersExisting()
        .Function(
            u"append",
            +[](Tv8Context* x, L* l, const Variant& AAttribute) {
                // A dictionary is turned into an attribute here. The answer is the object that was
                // added, so a script that passed a dictionary gets hold of the attribute made from
                // it.
                Ref<TUIAttribute> attribute = ReadAttribute(x, AAttribute);
                l->Add(Ref<IAttribute>(attribute.get()));
                return ObjectVariant(attribute.get());
            },
            u"append( a: Attribute ): Attribute")
        .Function(
            u"delete",
            +[](Tv8Context*, L* l, const Variant& AKey) {
                String name;
                std::int32_t index = -1;
                // The kind of key selects the overload: a text deletes by name, a number by index.
                // A key of another type or an index outside the list throws in AccessOf, before
                // the list changes.
                if (AccessOf(AKey, name, index, l->Count()) == TAccess::byName)
                    l->Delete(name);
                else
                    l->Delete(index);
            },
            u"delete( index: number ): void")
        .Function(
            u"get",
            +[](Tv8Context*, L* l, const Variant& AKey) {
                String name;
                std::int32_t index = -1;
                // If the lookup by name gives a null interface, the cast keeps it null and the
                // script sees an empty Variant.
                if (AccessOf(AKey, name, index, l->Count()) == TAccess::byName)
                    return ObjectVariant(dynamic_cast<Tv8Object*>(l->Get(name).get()));
                // The index has already passed the check in AccessOf, so get is stricter than
                // brackets: on a list of two, get(2) throws while list[2] gives an empty Variant.
                return AttributeAt(l, index);
            },
            u"get( indexOrName: number | string ): Attribute")
        .Function(
            u"value",
            +[](Tv8Context*, L* l, const Variant& AKey) {
                String name;
                std::int32_t index = -1;
                // Follows the same key rules as get, but answers the value and not the attribute
                // object.
                if (AccessOf(AKey, name, index, l->Count()) == TAccess::byName)
                    return l->Value(name);
                return l->Value(index);
            },
            u"value( indexOrName: number | string ): any")
        .Function(
            u"clear", +[](Tv8Context*, L* l) { l->Clear(); }, u"clear(): void");
    c.IndexedProperty<Variant>([](Tv8Context*, L* l, std::int32_t i) { return AttributeAt(l, i); },
                               [](Tv8Context* x, L* l, std::int32_t i, const Variant& v) {
                                   // Assignment can only replace an existing entry. On a list of
                                   // two, index 2 throws, so the list does not grow this way and
                                   // append is needed. The index is checked before the value is
                                   // read, so a wrong index is reported first.
                                   CheckIndex(i, l->Count());
                                   l->Set(i, Ref<IAttribute>(ReadAttribute(x, v).get()));
                               },
                               [](Tv8Context*, L* l) { return l->Count(); },
                               [](Tv8Context*, L* l, std::int32_t i) {
                                   // Checked in the same way as assignment, so deleting outside
                                   // the list throws, whereas reading there does not.
                                   CheckIndex(i, l->Count());
                                   l->Delete(i);
                               });
    // Adds the type texts of the array manipulation methods, generated with Attribute as the
    // element type; the functions behind methods such as append and delete are registered above.
    c.TypeDefines(JSGenerate_ClassArrayManipulationMethodsTypeDefines(u"Attribute", {}));
}

}  // namespace qz
