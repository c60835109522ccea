// One element of a data class's form layout: an input bound by name to a field (kind 0) or a
// free element that arranges or decorates others (the kind classes). Almost every visual
// property is either a plain value or a script function that computes it on reading; further
// functions handle clicks and keys. Nothing draws a layout here: the model, its change
// notifications and its handler calls exist for a host to observe and drive. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Client/Applications/UIAttributeCommand.h"
#include "Client/Applications/UIAttributeInterfaces.h"
#include "Client/Applications/UIAttributeValue.h"
#include "Client/Applications/UIFont.h"
#include "Client/Applications/UIMargins.h"
#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/Attribute.h"
#include "Common/Model/Attributes.h"

namespace qz {

class TClassField;
class TUIAttributes;

// Tells whether a value is a data-class field object of scripts, with its field name and its
// definition (none when the object has lost it). The layout readers bind attributes to such
// fields; the script layer installs the reader.
using TLayoutFieldReader = bool (*)(const Variant& value, String& name, TClassField*& definition);
void SetLayoutFieldReader(TLayoutFieldReader reader);

// Change codes of layout attributes, beside those of TAttribute (1 to 8).
constexpr std::int32_t kUIAttributeVisibleChanged = 10;
constexpr std::int32_t kUIAttributeReadOnlyChanged = 11;
constexpr std::int32_t kUIAttributeBackgroundChanged = 12;
constexpr std::int32_t kUIAttributeForegroundChanged = 13;
constexpr std::int32_t kUIAttributeHintChanged = 14;
constexpr std::int32_t kUIAttributePossibleValuesChanged = 15;
constexpr std::int32_t kUIAttributeAttributesChanged = 16;
constexpr std::int32_t kUIAttributeSubAttributesChanged = 17;
constexpr std::int32_t kUIAttributeAlignmentChanged = 18;
constexpr std::int32_t kUIAttributeEnabledChanged = 19;
constexpr std::int32_t kUIAttributeFontChanged = 20;
constexpr std::int32_t kUIAttributeSizeChanged = 21;
constexpr std::int32_t kUIAttributeMarginsChanged = 22;
constexpr std::int32_t kUIAttributeIconChanged = 23;
constexpr std::int32_t kUIAttributeExpandedChanged = 25;

// What every way of putting an attribute into a list raises when the attribute would end up
// inside itself, directly or through a chain of lists (a layout is a tree).
inline constexpr const char16_t* kAttributeInsideItself =
    u"An attribute cannot be placed inside itself.";

// The kinds of element ("AttributeKind" in scripts).
enum TUIAttributeKind : std::int32_t {
    akField = 0,
    akPanel = 1,
    akSheet = 2,
    akSpace = 3,
    akButton = 4,
    akImage = 5,
    akHorizontalSplit = 6,
};

using TScriptFunction = Ref<Tv8Callable>;
using TOnCallSuccess = Ref<TSuccessCallback<Variant>>;
using TOnCallError = Ref<TErrorCallback>;

class TUIAttribute : public TAttribute, public IUIAttribute {
    QZ_CLASSINFO(TUIAttribute)
  public:
    // Published after those of TAttribute: every accessor under its name without the prefix.
    // Reading a computed one runs its getter; a script function reads as its object and is set
    // from a value holding one (anything else clears it). Font and Margins are objects reached
    // through the property; DataPtr and Commands hold nothing a value can carry.
    static void Describe(ClassBuilder<TUIAttribute>& b);

    TUIAttribute() = default;
    TUIAttribute(const String& name, const Variant& value, TFieldDataType type = dtSpec)
        : TAttribute(name, value, type) {}
    // Lists and possible values no longer point back to this attribute.
    ~TUIAttribute() override;

    Ref<TAttribute> NewInstance() const override;

    // ---- script function calls ----
    // The receiver of every call is the subject itself. A getter whose result is a promise
    // raises Exception "Value getter cannot return a promise.".
    static Variant CallGetter(Tv8Callable* function, Tv8Object* subject);
    static Variant CallSetter(Tv8Callable* function, Tv8Object* subject, const Variant& value);
    static Variant CallClick(Tv8Callable* function, Tv8Object* subject, const Variant& value);
    static Variant CallKeyDown(Tv8Callable* function, Tv8Object* subject, std::int32_t key,
                               bool shift, bool alt, bool ctrl);
    // Fires a click handler for a script that asked for it (`click()` without a function), as an
    // event emitter calls its listener: its answer is left to the script (an async handler's
    // rejection is an unhandled rejection unless the script handles it), and what it throws goes
    // on to that script, the very value, which the member returns to at once.
    static void EmitClick(Tv8Callable* function, Tv8Object* subject, const Variant& value);
    // With continuations: given an `onSuccess` the call completes later (a promise's settled
    // value reaches it) and the empty value is returned at once; a script error reaches
    // `onError`, once, and is not raised. Without either the call is the plain one above.
    static Variant CallSetter(Tv8Callable* function, Tv8Object* subject, const Variant& value,
                              TOnCallSuccess onSuccess, TOnCallError onError);
    static Variant CallClick(Tv8Callable* function, Tv8Object* subject, const Variant& value,
                             TOnCallSuccess onSuccess, TOnCallError onError);
    static Variant CallKeyDown(Tv8Callable* function, Tv8Object* subject, std::int32_t key,
                               bool shift, bool alt, bool ctrl, TOnCallSuccess onSuccess,
                               TOnCallError onError);
    // A subject given as a value (an attribute or a record when a host evaluates a layout for
    // one record): it is passed as it is, and the receiver is the script object it holds, or
    // none when it holds no object.
    static Variant CallGetter(Tv8Callable* function, const Variant& subject);
    static Variant CallSetter(Tv8Callable* function, const Variant& subject, const Variant& value,
                              TOnCallSuccess onSuccess = nullptr, TOnCallError onError = nullptr);
    static Variant CallClick(Tv8Callable* function, const Variant& subject, const Variant& value,
                             TOnCallSuccess onSuccess = nullptr, TOnCallError onError = nullptr);

    // ---- value ----
    // With a value getter: its answer, not stored.
    Variant GetValue() override;
    // Without a value getter the plain store (code 4 on a change); with a value setter that
    // setter is called with (attribute, value) and code 4 told again. A value getter without a
    // setter makes the attribute ignore new values.
    void SetValue(const Variant& value) override;
    // Copies everything of a layout attribute, lists, font and margins as own copies.
    void Assign(const Ref<IAttribute>& source) override;

    std::int32_t GetKind() const { return fKind; }
    Variant GetData() const { return fData; }
    void SetData(const Variant& value) { fData = value; }
    void* GetDataPtr() const { return fDataPtr; }
    void SetDataPtr(void* value) { fDataPtr = value; }

    // Computed flags and colours: a getter, when set, is called and its answer kept.
    bool GetReadOnly();
    void SetReadOnly(bool value);
    bool GetVisible();
    void SetVisible(bool value);
    bool GetEnabled();
    void SetEnabled(bool value);
    String GetBackground();
    void SetBackground(const String& value);
    String GetForeground();
    void SetForeground(const String& value);

    Tv8Callable* GetReadOnlyGetter() const { return fReadOnlyGetter.get(); }
    void SetReadOnlyGetter(const TScriptFunction& f) { fReadOnlyGetter = f; }
    Tv8Callable* GetVisibleGetter() const { return fVisibleGetter.get(); }
    void SetVisibleGetter(const TScriptFunction& f) { fVisibleGetter = f; }
    Tv8Callable* GetEnabledGetter() const { return fEnabledGetter.get(); }
    void SetEnabledGetter(const TScriptFunction& f) { fEnabledGetter = f; }
    Tv8Callable* GetBackgroundGetter() const { return fBackgroundGetter.get(); }
    void SetBackgroundGetter(const TScriptFunction& f) { fBackgroundGetter = f; }
    Tv8Callable* GetForegroundGetter() const { return fForegroundGetter.get(); }
    void SetForegroundGetter(const TScriptFunction& f) { fForegroundGetter = f; }
    Tv8Callable* GetPossibleValuesGetter() const { return fPossibleValuesGetter.get(); }
    void SetPossibleValuesGetter(const TScriptFunction& f) { fPossibleValuesGetter = f; }
    Tv8Callable* GetSubAttributesGetter() const { return fSubAttributesGetter.get(); }
    void SetSubAttributesGetter(const TScriptFunction& f) { fSubAttributesGetter = f; }
    Tv8Callable* GetValueGetter() const { return fValueGetter.get(); }
    void SetValueGetter(const TScriptFunction& f) { fValueGetter = f; }
    Tv8Callable* GetValueSetter() const { return fValueSetter.get(); }
    void SetValueSetter(const TScriptFunction& f) { fValueSetter = f; }
    Tv8Callable* GetClick() const { return fClick.get(); }
    void SetClick(const TScriptFunction& f) { fClick = f; }
    Tv8Callable* GetDoubleClick() const { return fDoubleClick.get(); }
    void SetDoubleClick(const TScriptFunction& f) { fDoubleClick = f; }
    Tv8Callable* GetButtonClick() const { return fButtonClick.get(); }
    void SetButtonClick(const TScriptFunction& f) { fButtonClick = f; }
    Tv8Callable* GetKeyDown() const { return fKeyDown.get(); }
    void SetKeyDown(const TScriptFunction& f) { fKeyDown = f; }

    bool GetShowLabel() const { return fShowLabel; }
    void SetShowLabel(bool value);  // code 2
    Variant GetLabelWidth() const { return fLabelWidth; }
    void SetLabelWidth(const Variant& value);  // code 21
    Variant GetDefaultValue() const { return fDefaultValue; }
    void SetDefaultValue(const Variant& value) { fDefaultValue = value; }
    bool GetExpanded() const { return fExpanded; }
    void SetExpanded(bool value);  // code 25
    String GetShortcut() const { return fShortcut; }
    void SetShortcut(const String& value) { fShortcut = value; }
    String GetHint() const { return fHint; }
    void SetHint(const String& value);  // code 14
    Variant GetWidth() const { return fWidth; }
    void SetWidth(const Variant& value);  // code 21
    Variant GetHeight() const { return fHeight; }
    void SetHeight(const Variant& value);  // code 21
    std::int32_t GetAlignment() const { return fAlignment; }
    void SetAlignment(std::int32_t value);  // code 18
    const TUIAttributeCommands& GetCommands() const { return fCommands; }
    void SetCommands(const TUIAttributeCommands& value) { fCommands = value; }
    String GetFormatDisplay() const { return fFormatDisplay; }
    void SetFormatDisplay(const String& value) { fFormatDisplay = value; }
    String GetFormatEdit() const { return fFormatEdit; }
    void SetFormatEdit(const String& value) { fFormatEdit = value; }

    // The possible values, from the getter when one is set. Setting a list checks its values
    // against the attribute's type (Exception from CheckValuesType; the list stays set).
    Ref<TUIAttributeValues> GetPossibleValues();
    void SetPossibleValues(const Ref<TUIAttributeValues>& values);
    // A list that holds this attribute, at any depth, is refused (Exception
    // kAttributeInsideItself) by the setters and by the answer of the sub-attributes getter,
    // as every list refuses a member that holds it; nothing changes then.
    Ref<TUIAttributes> GetAttributes() const { return fAttributes; }
    void SetAttributes(const Ref<TUIAttributes>& list);  // code 16
    Ref<TUIAttributes> GetSubAttributes();
    // The stored sub-attributes, without asking their getter.
    TUIAttributes* StoredSubAttributes() const { return fSubAttributes.get(); }
    void SetSubAttributes(const Ref<TUIAttributes>& list);  // code 17

    // Made with their defaults on first read.
    Ref<TUIFont> GetFont();
    void SetFont(const Ref<TUIFont>& font);  // code 20
    Ref<TUIMargins> GetMargins();
    void SetMargins(const Ref<TUIMargins>& margins);  // code 22

    // The attribute owning the list that holds this one, or null.
    TUIAttribute* GetParentAttribute() const;
    // Steps up the chain of parent attributes (0 in a top-level list); a chain that comes
    // round ends there.
    std::int32_t Level() const;
    // Leaves the list that holds it.
    void Delete();

    // Whether `attribute` or `list` is `fromAttribute` or `fromList` or lies below them in the
    // stored layout (getters are not asked). Bounded by the layout's size, without recursion.
    static bool Below(TUIAttribute* fromAttribute, TUIAttributes* fromList,
                      const TUIAttribute* attribute, const TUIAttributes* list);

    // ---- layout reader (LayoutReader.cpp) ----
    // Reads a layout element: a native attribute is taken as it is; a plain script object with
    // at least one of the recognised keys gives a new attribute (of the class its numeric
    // "kind" names) in the session's script context. A "kind" outside 0..6 raises Exception
    // "Attribute's 'kind' property type is invalid.".
    static bool IsAttributeObject(const TSessionHandle& session, const Variant& value,
                                  Ref<TUIAttribute>& attribute);
    // The element reader of one class: natives of that class, and every plain script object.
    template <class T>
    static bool IsKindObject(const TSessionHandle& session, const Variant& value,
                             Ref<T>& attribute);

    // ---- layout script (format in LayoutScript.md) ----
    // The attribute's items "key: value", joined by ", "; mostly only what differs from the
    // defaults. Reading font and margins makes them.
    virtual String JavascriptProperites();
    // The attribute's constructor call.
    virtual String JavascriptCode();
    bool HasHandlers() const;
    void Expand(bool recursive);
    void Collapse(bool recursive);
    // Tells 4, 10 and 19; with children, every element of both stored lists too.
    void Invalidate(bool withChildren);

  protected:
    std::int32_t fKind = akField;

  private:
    // Raises kAttributeInsideItself when this attribute lies in `list` or below it.
    void RefuseToHold(TUIAttributes* list) const;
    // Reads a plain script object into a new attribute; `own` makes the reader's own class.
    static Ref<TUIAttribute> ReadObject(const TSessionHandle& session, Tv8JsObject* object,
                                        const std::function<Ref<TUIAttribute>()>& own);
    static Variant CallFunction(Tv8Callable* function, Tv8Object* subject,
                                const TVariantArray& args);
    static Variant CallFunction(Tv8Callable* function, Tv8Object* subject,
                                const TVariantArray& args, TOnCallSuccess onSuccess,
                                TOnCallError onError);
    // Accessors of the published properties.
    template <TScriptFunction TUIAttribute::*F>
    Tv8Callable* PublishedFunction() const {
        return (this->*F).get();
    }
    template <TScriptFunction TUIAttribute::*F>
    void PublishFunction(const Variant& value) {
        this->*F = TScriptFunction(TTypeHelper::VariantAsObject<Tv8Callable>(value));
    }
    // Reading a property of a const object still asks the getter, as reading it in code does.
    template <class R, R (TUIAttribute::*G)()>
    R Computed() const {
        return (const_cast<TUIAttribute*>(this)->*G)();
    }
    TUIFont* PublishedFont() const { return const_cast<TUIAttribute*>(this)->GetFont().get(); }
    TUIMargins* PublishedMargins() const {
        return const_cast<TUIAttribute*>(this)->GetMargins().get();
    }

    Variant fData;
    void* fDataPtr = nullptr;  // not owned
    bool fReadOnly = false;
    TScriptFunction fReadOnlyGetter;
    bool fVisible = true;
    TScriptFunction fVisibleGetter;
    bool fEnabled = true;
    TScriptFunction fEnabledGetter;
    bool fShowLabel = true;
    Variant fLabelWidth;
    bool fExpanded = false;
    Variant fDefaultValue;
    Ref<TUIAttributeValues> fPossibleValues;
    TScriptFunction fPossibleValuesGetter;
    Ref<TUIAttributes> fAttributes;
    Ref<TUIAttributes> fSubAttributes;
    TScriptFunction fSubAttributesGetter;
    TScriptFunction fValueGetter;
    TScriptFunction fValueSetter;
    TScriptFunction fClick;
    TScriptFunction fDoubleClick;
    TScriptFunction fButtonClick;
    TScriptFunction fKeyDown;
    String fShortcut;
    Ref<TUIFont> fFont;
    Ref<TUIMargins> fMargins;
    TUIAttributeCommands fCommands;
    String fBackground;
    TScriptFunction fBackgroundGetter;
    String fForeground;
    TScriptFunction fForegroundGetter;
    String fHint;
    Variant fWidth;
    Variant fHeight;
    std::int32_t fAlignment = -1;
    String fFormatDisplay;
    String fFormatEdit;
};

// A list of layout attributes, owned by an attribute (its children or sub-items) or standing
// alone as a whole layout.
class TUIAttributes : public TAttributes {
    QZ_CLASSINFO(TUIAttributes)
  public:
    TUIAttributes() = default;
    // Adds every element in order.
    explicit TUIAttributes(const std::vector<Ref<TUIAttribute>>& attributes);

    // Stores the flag; true also marks the list that holds the owning attribute, so a change
    // anywhere in a layout marks every enclosing list up to the top.
    void IsModified(bool value) override;
    using TAttributes::IsModified;
    // Both refuse a layout attribute that holds this list at any depth, the list's own
    // attribute among them (Exception kAttributeInsideItself); the list stays as it was.
    Ref<IAttribute> Add(const Ref<IAttribute>& attribute) override;
    using TAttributes::Add;
    void Set(std::int32_t index, const Ref<IAttribute>& attribute);
    using TAttributes::Set;
    // Depth first in list order: an element, then its attributes, then its sub-attributes
    // (read through their getter). Null when nothing matches.
    TUIAttribute* Find(const std::function<bool(TUIAttribute*)>& test);
    // Calls the getter with the subject as receiver and argument; its answer as a list, or
    // null. A promise raises Exception "Attributes getter cannot return a promise.".
    static Ref<TUIAttributes> CallAttributesGetter(Tv8Callable* function, Tv8Object* subject);

    // The layout element at the index, or null when the member is no layout attribute.
    TUIAttribute* Element(std::int32_t index) const;
    // Whether any element has handlers.
    bool HasHandlers() const;
    // "[", one element per line indented by the owner's depth, "]"; empty for no elements.
    String JavascriptCode();
    // A native list as it is, or a script array whose elements the attribute reader accepts
    // (others skipped) as a new list in the session's script context.
    static bool IsAttributesObject(const TSessionHandle& session, const Variant& value,
                                   Ref<TUIAttributes>& list);
};

template <class T>
bool TUIAttribute::IsKindObject(const TSessionHandle& session, const Variant& value,
                                Ref<T>& attribute) {
    if (T* native = TTypeHelper::VariantAsObject<T>(value)) {
        attribute = Ref<T>(native);
        return true;
    }
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(value);
    if (!object || object->_v8_type != V8_TYPE_OBJECT_INTERNAL) return false;
    Ref<TUIAttribute> made =
        ReadObject(session, object, [] { return Ref<TUIAttribute>(Make<T>()); });
    // A numeric "kind" naming another class makes that class; the caller asked for T.
    attribute = Ref<T>(dynamic_cast<T*>(made.get()));
    if (!attribute) throw Exception(u"Attribute's 'kind' property type is invalid.");
    return true;
}

}  // namespace qz
