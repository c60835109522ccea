// The layout readers: script values handed to the layout constructors turned into native
// attributes, lists, possible values, fonts and margins.
#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassField.h"

namespace qz {
namespace {

// Gives null once the session is gone; objects are then still made, but without a script context.
Tv8Context* ContextOf(const TSessionHandle& session) {
    TSessionBase* s = session.TryGet();
    return s ? s->_js_context : nullptr;
}

// Made "through the session": bound to its script context.
template <class T, class... A>
Ref<T> NewIn(const TSessionHandle& session, A&&... args) {
    Ref<T> made = Make<T>(std::forward<A>(args)...);
    made->js_context(ContextOf(session));
    return made;
}

Tv8JsObject* PlainObject(const Variant& v) {
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(v);
    return object && object->_v8_type == V8_TYPE_OBJECT_INTERNAL ? object : nullptr;
}

Ref<Tv8Callable> Function(const Variant& v) {
    return Ref<Tv8Callable>(TTypeHelper::VariantAsObject<Tv8Callable>(v));
}

// Booleans are turned down explicitly, so `margins: true` or `kind: true` is not read as a number.
bool IsNumber(const Variant& v) {
    return !v.IsArray() && VarTypeIsNumeric(v.VarType()) && v.BaseType() != varBoolean;
}

// The elements of a script array, from its low bound up; none for anything else.
bool ArrayElements(const Variant& v, std::vector<Variant>& out) {
    if (auto* array = TTypeHelper::VariantAsObject<TV8Array>(v)) {
        for (std::int32_t i = 0; i < array->Count(); ++i) out.push_back(array->Get<Variant>(i));
        return true;
    }
    // The result tells an empty array from no array: `attributes: []` returns true with nothing
    // appended and still makes a list, while a missing key returns false.
    if (!v.IsArray()) return false;
    const std::int32_t low = v.ArrayLowBound();
    const std::int32_t count = VarArrayElementCount(v);
    for (std::int32_t i = 0; i < count; ++i) out.push_back(v.GetElement(low + i));
    return true;
}

// A Boolean, or one of the texts "T", "F", "True", "False", that reads true.
bool ReadsTrue(const Variant& v) {
    return VarIsBool(v, true) && V2Bool(v, false);
}

// One of these keys with a value is enough to take a plain object for an attribute. Keys read
// later but not listed, such as kind, width or commands, do not count by themselves.
const char16_t* const kRecognised[] = {
    u"name",        u"caption",    u"text",          u"label",   u"labelWidth",
    u"hint",        u"type",       u"readOnly",      u"visible", u"enabled",
    u"alignment",   u"background", u"foreground",    u"value",   u"values",
    u"setValue",    u"attributes", u"subattributes", u"click",   u"doubleClick",
    u"buttonClick", u"keyDown",    u"font",          u"margins", u"activePageIndex",
    u"pages",       u"border",     u"borderColor",   u"header",  u"headerBackground"};

Ref<TUIAttribute> NewOfKind(const TSessionHandle& session, std::int32_t kind) {
    switch (kind) {
        case akField:
            return NewIn<TUIAttribute>(session);
        case akPanel:
            return NewIn<TUIAttributePanel>(session);
        case akSheet:
            return NewIn<TUIAttributeSheet>(session);
        case akSpace:
            return NewIn<TUIAttributeSpace>(session);
        case akButton:
            return NewIn<TUIAttributeButton>(session);
        case akImage:
            return NewIn<TUIAttributeImage>(session);
        case akHorizontalSplit:
            return NewIn<TUIAttributeHorizontalSplit>(session);
        default:
            throw Exception(u"Attribute's 'kind' property type is invalid.");
    }
}

// Null until SetLayoutFieldReader is called. Its users test it first, so without a reader field
// objects are simply not recognised.
TLayoutFieldReader gFieldReader = nullptr;

}  // namespace

void SetLayoutFieldReader(TLayoutFieldReader reader) {
    gFieldReader = reader;
}

// ---- attributes ----

bool TUIAttribute::IsAttributeObject(const TSessionHandle& session, const Variant& value,
                                     Ref<TUIAttribute>& attribute) {
    // A native attribute is handed back as it is, not copied, so changes made through the layout
    // reach the script's own object.
    if (TUIAttribute* native = TTypeHelper::VariantAsObject<TUIAttribute>(value)) {
        attribute = Ref<TUIAttribute>(native);
        return true;
    }
    Tv8JsObject* object = PlainObject(value);
    if (!object) return false;
    bool recognised = false;
    for (const char16_t* key : kRecognised)
        if (!object->Get<Variant>(key).IsEmpty()) {
            recognised = true;
            break;
        }
    if (!recognised) return false;
    // The factory is a fallback: ReadObject uses it when the object has no numeric "kind".
    attribute = ReadObject(session, object, [session] { return NewIn<TUIAttribute>(session); });
    return true;
}

// Builds one attribute in a fixed order: create the object, fill gaps from a bound field, settle
// the type, store the common keys, then read what belongs to sheets, panels, buttons and images.
// The later steps depend on the kind chosen at the start. `object` must not be null.
Ref<TUIAttribute> TUIAttribute::ReadObject(const TSessionHandle& session, Tv8JsObject* object,
                                           const std::function<Ref<TUIAttribute>()>& own) {
    auto key = [object](const char16_t* name) { return object->Get<Variant>(name); };
    const Variant kind = key(u"kind");
    Ref<TUIAttribute> a;
    if (IsNumber(kind)) {
        // A numeric kind takes precedence over the caller's factory, and a number without a case
        // in NewOfKind raises.
        a = NewOfKind(session, V2Int(kind, -1));
    } else {
        a = own();
        // NewIn has already bound the objects made by kind; one from the caller's factory is bound
        // here.
        a->js_context(ContextOf(session));
    }

    Variant name = key(u"name"), label = key(u"label"), value = key(u"value"), type = key(u"type"),
            values = key(u"values"), defaultValue = key(u"defaultValue"), width = key(u"width"),
            height = key(u"height");
    Ref<Tv8Callable> valueFunction = Function(value);
    Ref<TUIAttributeValues> possible;
    // Read this early because the type may have to be taken from the first possible value. Stays
    // null when "values" is absent or a function.
    TUIAttributeValues::IsAttributeValuesObject(session, values, possible);

    // A data-class field object in "name" binds the attribute to that field: what the layout
    // leaves out comes from the field's definition.
    String fieldName;
    TClassField* definition = nullptr;
    // A true result does not promise a definition: it may still be null, which is why each use
    // below has a fallback or a test.
    const bool bound = gFieldReader && gFieldReader(name, fieldName, definition);
    if (bound) {
        name = Variant(fieldName);
        // An absent label and `label: true` both mean the field's own label; a text or `label:
        // false` is left as the script gave it.
        if (label.IsEmpty() || ReadsTrue(label))
            label = Variant(definition ? definition->GetLabel() : String());
        if (defaultValue.IsEmpty())
            defaultValue = Variant(definition ? V2Str(definition->GetDefaultValue()) : String());
        // Width and height are filled in when the field defines them and stay empty otherwise,
        // unlike label and default value, which become empty texts.
        if (width.IsEmpty() && definition && !definition->GetDisplayWidth().empty())
            width = Variant(definition->GetDisplayWidth());
        if (height.IsEmpty() && definition && !definition->GetDisplayHeight().empty())
            height = Variant(definition->GetDisplayHeight());
        if (type.IsEmpty())
            type = Variant(
                static_cast<std::int32_t>(definition ? definition->GetDataType() : dtVarString));
    }

    Variant typeValue = type;
    // Guesses a type for an unbound attribute. `value: 5` gives the type of 5; with no value, or a
    // function whose result is not known yet, the first possible value decides. If neither helps,
    // typeValue stays empty and the fallback number below is stored.
    if (typeValue.IsEmpty() && !bound) {
        if (valueFunction || value.IsEmpty()) {
            if (possible && possible->Count() > 0)
                typeValue = Variant(static_cast<std::int32_t>(
                    TAttribute::TypeFromVariant(possible->Get(0)->GetValue())));
        } else {
            typeValue = Variant(static_cast<std::int32_t>(TAttribute::TypeFromVariant(value)));
        }
    }

    // Fields are written directly: no setter runs and nothing is told while the object is
    // built.
    a->StoreName(V2Str(name));
    a->StoreType(static_cast<TFieldDataType>(V2Int(typeValue, 13)));
    a->fData = key(u"data");
    // A value function is also the stored value, as given; an attribute still without a type
    // takes the one of what it stores (an object for a function).
    a->StoreValue(value);
    if (a->GetType() == dtSpec) a->StoreType(TAttribute::TypeFromVariant(value));
    a->fValueGetter = valueFunction;
    a->fValueSetter = Function(key(u"setValue"));
    a->fDefaultValue = defaultValue;

    a->fPossibleValues = possible;
    // One key serves two fields: an array of values fills the list above, a function fills this
    // getter.
    a->fPossibleValuesGetter = Function(values);

    Ref<TUIAttributes> list;
    if (TUIAttributes::IsAttributesObject(session, key(u"attributes"), list)) {
        a->fAttributes = list;
        // A ready-made list is used without copying, so this sets the parent on the script's own
        // list object.
        list->SetParent(a.get());
    }
    const Variant subattributes = key(u"subattributes");
    list.reset();
    if (TUIAttributes::IsAttributesObject(session, subattributes, list)) {
        a->fSubAttributes = list;
        list->SetParent(a.get());
    }
    a->fSubAttributesGetter = Function(subattributes);

    const Variant readOnly = key(u"readOnly"), visible = key(u"visible"), enabled = key(u"enabled");
    // Each state is stored twice over: a fixed value, with false for readOnly and true for visible
    // and enabled when the key is absent, and a getter that is null unless the key holds a
    // function.
    a->fReadOnly = V2Bool(readOnly, false);
    a->fReadOnlyGetter = Function(readOnly);
    a->fVisible = V2Bool(visible, true);
    a->fVisibleGetter = Function(visible);
    a->fEnabled = V2Bool(enabled, true);
    a->fEnabledGetter = Function(enabled);
    a->fExpanded = V2Bool(key(u"expanded"), false);
    // The local copy, which may by now hold the bound field's display width instead of the
    // script's value.
    a->fWidth = width;
    a->fHeight = height;

    Variant labelSource = label;
    // Panels and buttons prefer "caption" and spaces prefer "text"; "label" serves when the
    // preferred key has no value.
    if (a->fKind == akPanel || a->fKind == akButton) {
        const Variant caption = key(u"caption");
        if (VarHasValue(caption)) labelSource = caption;
    } else if (a->fKind == akSpace) {
        const Variant text = key(u"text");
        if (VarHasValue(text)) labelSource = text;
    }
    // The label shows when it is a text or reads true. `label: "Name"` shows, `label: false` does
    // not, and neither does an unbound attribute without a label. A bound one without a label
    // shows, because the field's text was filled in above.
    a->fShowLabel = (!labelSource.IsArray() && labelSource.IsText()) || ReadsTrue(labelSource);
    a->StoreLabel(V2Str(labelSource));
    a->fLabelWidth = key(u"labelWidth");

    a->fHint = V2Str(key(u"hint"));
    a->fAlignment = V2Int(key(u"alignment"), -1);
    const Variant background = key(u"background"), foreground = key(u"foreground");
    a->fBackground = V2Str(background);
    a->fBackgroundGetter = Function(background);
    a->fForeground = V2Str(foreground);
    a->fForegroundGetter = Function(foreground);
    a->fClick = Function(key(u"click"));
    a->fDoubleClick = Function(key(u"doubleClick"));
    a->fButtonClick = Function(key(u"buttonClick"));
    a->fKeyDown = Function(key(u"keyDown"));
    const Variant format = key(u"format"), formatDisplay = key(u"formatDisplay"),
                  formatEdit = key(u"formatEdit");
    // "format" stands in for whichever of the two is missing: format "0.00" with formatEdit "0"
    // displays by "0.00" and edits by "0".
    a->fFormatDisplay = V2Str(VarHasValue(formatDisplay) ? formatDisplay : format);
    a->fFormatEdit = V2Str(VarHasValue(formatEdit) ? formatEdit : format);

    if (auto* sheet = dynamic_cast<TUIAttributeSheet*>(a.get())) {
        list.reset();
        // "pages" is read after "attributes" and replaces that list when a sheet gives both.
        if (TUIAttributes::IsAttributesObject(session, key(u"pages"), list)) {
            a->fAttributes = list;
            list->SetParent(a.get());
        }
        // Accepts an index or a page object. The object is looked up among the pages, so they must
        // have been read first; a page that is not found leaves the active page unchanged.
        const Variant active = key(u"activePageIndex");
        if (IsNumber(active)) {
            sheet->SetActivePage(V2Int(active, 0));
        } else if (a->fAttributes) {
            if (auto* page = TTypeHelper::VariantAsObject<TUIAttribute>(active)) {
                const std::int32_t at = a->fAttributes->IndexOf(Ref<IAttribute>(page));
                if (at >= 0) sheet->SetActivePage(at);
            }
        }
        sheet->SetBorderColor(V2Str(key(u"borderColor")));
    }
    if (auto* panel = dynamic_cast<TUIAttributePanel*>(a.get())) {
        // Border and header are on unless switched off, so a panel with neither key has both.
        panel->SetBorder(V2Bool(key(u"border"), true));
        panel->SetBorderColor(V2Str(key(u"borderColor")));
        panel->SetHeader(V2Bool(key(u"header"), true));
        panel->SetHeaderBackground(V2Str(key(u"headerBackground")));
    }

    const Variant font = key(u"font"), margins = key(u"margins");
    Ref<TUIFont> readFont;
    if (TUIFont::IsFontObject(session, font, readFont)) a->fFont = readFont;
    Ref<TUIMargins> readMargins;
    if (TUIMargins::IsMarginsObject(session, margins, readMargins)) {
        a->fMargins = readMargins;
    } else if (IsNumber(margins)) {
        // A single number stands for all four sides: `margins: 8` sets left, top, right and bottom
        // to 8.
        const Variant side(V2Int(margins, 0));
        Ref<TUIMargins> m = a->GetMargins();
        m->SetLeft(side);
        m->SetTop(side);
        m->SetRight(side);
        m->SetBottom(side);
    }

    if (auto* button = dynamic_cast<TUIAttributeButton*>(a.get())) {
        // Shortcut and icon are read for buttons alone; on other kinds these keys are passed over.
        a->fShortcut = V2Str(key(u"shortcut"));
        button->SetIcon(V2Str(key(u"icon")));
    }
    if (auto* image = dynamic_cast<TUIAttributeImage*>(a.get())) {
        image->SetImageKind(V2Int(key(u"imageKind"), ikIcon));
        image->SetProportional(V2Bool(key(u"proportional"), false));
        image->SetStretch(V2Bool(key(u"stretch"), false));
        image->SetTransparent(V2Bool(key(u"transparent"), false));
        TAttribute& base = *a;
        // "image" is the fallback for an image that got nothing from "value". The qualified calls
        // run TAttribute's own GetValue and SetValue even where a derived class overrides them.
        if (!VarHasValue(base.TAttribute::GetValue())) base.TAttribute::SetValue(key(u"image"));
    }

    // Comes last because the attribute itself is passed along, by now with its other keys filled
    // in.
    a->fCommands = TUIAttributeCommand::From(session, a.get(), key(u"commands"));
    return a;
}

// Elements that are neither attributes nor fields are dropped, so [attribute, 5, attribute] gives
// a list of two and later positions shift. Nested "attributes" keys lead back here through
// ReadObject.
bool TUIAttributes::IsAttributesObject(const TSessionHandle& session, const Variant& value,
                                       Ref<TUIAttributes>& list) {
    if (TUIAttributes* native = TTypeHelper::VariantAsObject<TUIAttributes>(value)) {
        list = Ref<TUIAttributes>(native);
        return true;
    }
    std::vector<Variant> elements;
    if (!ArrayElements(value, elements)) return false;
    list = NewIn<TUIAttributes>(session);
    for (const Variant& element : elements) {
        Ref<TUIAttribute> a;
        String fieldName;
        TClassField* definition = nullptr;
        if (TUIAttribute::IsAttributeObject(session, element, a)) {
            list->Add(Ref<IAttribute>(a.get()));
        } else if (gFieldReader && gFieldReader(element, fieldName, definition)) {
            // A field alone stands for an input of that field, as wide as the field holds.
            a = NewIn<TUIAttribute>(session);
            TAttribute& base = *a;
            base.TAttribute::SetName(fieldName);
            base.TAttribute::SetType(definition ? definition->GetDataType() : dtVarString);
            base.TAttribute::SetLabel(definition ? definition->GetLabel() : String());
            a->SetDefaultValue(
                Variant(definition ? V2Str(definition->GetDefaultValue()) : String()));
            // Here the width comes from the field's size, not from its display width as in
            // ReadObject: a size of 50 gives a width of 50, and a size of 0 sets none.
            if (definition && definition->GetSize() > 0)
                a->SetWidth(Variant(static_cast<std::int32_t>(definition->GetSize())));
            list->Add(Ref<IAttribute>(a.get()));
        }
    }
    return true;
}

// ---- possible values ----

bool TUIAttributeValue::IsAttributeValueObject(const TSessionHandle& session, const Variant& value,
                                               Ref<TUIAttributeValue>& result) {
    if (auto* native = TTypeHelper::VariantAsObject<TUIAttributeValue>(value)) {
        result = Ref<TUIAttributeValue>(native);
        return true;
    }
    if (Tv8JsObject* object = PlainObject(value)) {
        const Variant v = object->Get<Variant>(u"value");
        // "value" is the one required key. Without it the object is refused, while a missing label
        // or icon is accepted.
        if (v.IsEmpty()) return false;
        result = NewIn<TUIAttributeValue>(session);
        result->fValue = v;
        result->fLabel = V2Str(object->Get<Variant>(u"label"));
        result->fIcon = V2Str(object->Get<Variant>(u"icon"));
        return true;
    }
    // A bare text is its own value, and no label is set: 'red' gives the value "red".
    if (!value.IsArray() && value.IsText()) {
        result = NewIn<TUIAttributeValue>(session);
        result->fValue = value;
        return true;
    }
    // Bare numbers and Booleans end up here too; to be taken they must be wrapped as { value: 5 }.
    return false;
}

bool TUIDesignPropertyValue::IsDesignPropertyValueObject(const TSessionHandle& session,
                                                         const Variant& value,
                                                         Ref<TUIDesignPropertyValue>& result) {
    if (auto* native = TTypeHelper::VariantAsObject<TUIDesignPropertyValue>(value)) {
        result = Ref<TUIDesignPropertyValue>(native);
        return true;
    }
    Tv8JsObject* object = PlainObject(value);
    if (!object) return false;
    const Variant v = object->Get<Variant>(u"value"), label = object->Get<Variant>(u"label");
    // Stricter than an ordinary possible value: a label is required as well, and a bare text is
    // not accepted.
    if (v.IsEmpty() || label.IsEmpty()) return false;
    result = NewIn<TUIDesignPropertyValue>(session);
    result->fValue = v;
    result->fLabel = V2Str(label);
    result->fIcon = V2Str(object->Get<Variant>(u"icon"));
    result->fJSIdentifier = V2Str(object->Get<Variant>(u"identifier"));
    return true;
}

bool TUIAttributeValues::IsAttributeValuesObject(const TSessionHandle& session,
                                                 const Variant& value,
                                                 Ref<TUIAttributeValues>& result) {
    std::vector<Variant> elements;
    if (ArrayElements(value, elements)) {
        result = NewIn<TUIAttributeValues>(session);
        for (const Variant& element : elements) {
            Ref<TUIAttributeValue> v;
            // Elements that cannot be read are skipped, so the list can be shorter than the array
            // or even empty. That is why ReadObject checks Count before it takes the first value.
            if (TUIAttributeValue::IsAttributeValueObject(session, element, v)) result->Add(v);
        }
        return true;
    }
    if (auto* native = TTypeHelper::VariantAsObject<TUIAttributeValues>(value)) {
        result = Ref<TUIAttributeValues>(native);
        return true;
    }
    return false;
}

// ---- font and margins ----

bool TUIFont::IsFontObject(const TSessionHandle& session, const Variant& value,
                           Ref<TUIFont>& font) {
    if (auto* native = TTypeHelper::VariantAsObject<TUIFont>(value)) {
        font = Ref<TUIFont>(native);
        return true;
    }
    Tv8JsObject* object = PlainObject(value);
    if (!object) return false;
    const Variant name = object->Get<Variant>(u"name"), size = object->Get<Variant>(u"size"),
                  style = object->Get<Variant>(u"style");
    // Any one of the three keys makes the object a font; an object with none of them is refused.
    if (name.IsEmpty() && size.IsEmpty() && style.IsEmpty()) return false;
    font = NewIn<TUIFont>(session);
    font->SetName(V2Str(name));
    // A font given without a size gets 10.
    font->SetSize(V2Int(size, 10));
    Ref<TUIFontStyle> readStyle;
    // A style that cannot be read leaves the font with the one it was constructed with; the font
    // is still accepted.
    if (TUIFontStyle::IsFontStyleObject(session, style, readStyle)) font->_style = readStyle;
    return true;
}

bool TUIMargins::IsMarginsObject(const TSessionHandle& session, const Variant& value,
                                 Ref<TUIMargins>& margins) {
    if (auto* native = TTypeHelper::VariantAsObject<TUIMargins>(value)) {
        margins = Ref<TUIMargins>(native);
        return true;
    }
    Tv8JsObject* object = PlainObject(value);
    // Unlike fonts, any plain object will do, even {}, since no key is required.
    if (!object) return false;
    margins = NewIn<TUIMargins>(session);
    const Variant left = object->Get<Variant>(u"left"), top = object->Get<Variant>(u"top"),
                  right = object->Get<Variant>(u"right"), bottom = object->Get<Variant>(u"bottom");
    // Sides without a value keep what the constructor gave them: { left: 4 } changes the left
    // margin and leaves the other three.
    if (VarHasValue(left)) margins->SetLeft(left);
    if (VarHasValue(top)) margins->SetTop(top);
    if (VarHasValue(right)) margins->SetRight(right);
    if (VarHasValue(bottom)) margins->SetBottom(bottom);
    return true;
}

}  // namespace qz
