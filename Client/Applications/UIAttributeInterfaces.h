// What a host sees of a layout attribute and its possible values: counted interfaces that the
// attribute classes implement, so that a host can hold and drive a layout without knowing the
// classes behind it. Main thread only.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Interfaces/IAttributes.h"

namespace qz {

// Forward declarations are enough because the interfaces name these classes only through Ref or
// raw pointers. Code that calls into one of them has to include that class's own header.
class TUIAttribute;
class TUIAttributes;
class TUIAttributeValue;
class TUIAttributeValues;
class TUIFont;
class TUIMargins;
class Tv8Callable;
using TScriptFunction = Ref<Tv8Callable>;

// One possible value of an attribute.
class IUIAttributeValue : public virtual IBaseInterface {
  public:
    virtual String GetLabel() const = 0;
    // Returned by value: assigning to the result leaves the stored value alone, and a change has
    // to go through SetValue.
    virtual Variant GetValue() const = 0;
    virtual void SetLabel(const String& value) = 0;
    virtual void SetValue(const Variant& value) = 0;
    virtual String GetIcon() const = 0;
    virtual void SetIcon(const String& value) = 0;
    virtual String JavascriptCode() const = 0;
};

// A value of a design property, with the script expression that names it.
class IUIDesignPropertyValue : public virtual IUIAttributeValue {
  public:
    virtual String GetJSIdentifier() const = 0;
    virtual void SetJSIdentifier(const String& value) = 0;
};

// The possible values of an attribute.
class IUIAttributeValues : public virtual IBaseInterface {
  public:
    // TUIAttributeValues stores the given reference itself, not a copy, and returns it. It raises
    // Exception while the list is read-only.
    virtual Ref<TUIAttributeValue> Add(const Ref<TUIAttributeValue>& value) = 0;
    // When the value is a plain script object, TUIAttributeValue takes the label from that object
    // and the label passed here is not used.
    virtual Ref<TUIAttributeValue> Add(const Variant& value, const String& label) = 0;
    // The argument's type picks the overload: Delete(2) removes the entry at index 2, while
    // Delete(Variant(2)) looks for an entry whose value is 2. Wrap a number in a Variant to delete
    // by value.
    virtual void Delete(const Variant& value) = 0;
    virtual void Delete(std::int32_t index) = 0;
    virtual void Clear() = 0;
    virtual std::int32_t Count() const = 0;
    // The pointer carries no count, so Delete or Clear can end the object's life; take a Ref to
    // keep it beyond such a call. TUIAttributeValues raises EArgumentOutOfRange for an index
    // outside 0 to Count() - 1.
    virtual TUIAttributeValue* Get(std::int32_t index) const = 0;
    virtual bool GetReadOnly() const = 0;
    virtual void SetReadOnly(bool value) = 0;
    // Can be null for a list without an attribute, so test it before use.
    virtual TUIAttribute* GetParent() const = 0;
    // One labelled value is enough for true in TUIAttributeValues; an empty list answers false.
    // HaveIcons follows the same rule.
    virtual bool HaveLabels() const = 0;
    virtual bool HaveIcons() const = 0;
    virtual String JavascriptCode() const = 0;
};

// A layout attribute: the data attribute with its visual properties, their getters, its lists
// and its handlers.
class IUIAttribute : public virtual IAttribute {
  public:
    // There is no setter to go with it: the element classes choose their kind in their
    // constructors, as TUIAttributePanel does with akPanel.
    virtual std::int32_t GetKind() const = 0;
    virtual Variant GetData() const = 0;
    virtual void SetData(const Variant& value) = 0;
    // An untyped pointer: the interface neither counts nor frees what it points to, so whoever
    // sets it must keep the target alive and know its real type.
    virtual void* GetDataPtr() const = 0;
    virtual void SetDataPtr(void* value) = 0;
    // Not const, unlike GetShowLabel: the state has a script getter beside it, and an
    // implementation is free to run it here. The same holds for GetVisible, GetEnabled,
    // GetPossibleValues, GetSubAttributes, GetBackground and GetForeground, so do not assume that
    // reading them is cheap or free of side effects.
    virtual bool GetReadOnly() = 0;
    virtual void SetReadOnly(bool value) = 0;
    // The function pairs below share this shape: the setter takes a counted reference, the getter
    // lends a raw pointer. Wrap the pointer in a Ref before running script that might replace the
    // function.
    virtual Tv8Callable* GetReadOnlyGetter() const = 0;
    virtual void SetReadOnlyGetter(const TScriptFunction& f) = 0;
    virtual bool GetShowLabel() const = 0;
    virtual void SetShowLabel(bool value) = 0;
    // A Variant rather than a number, so that a width can also be left empty; check what it holds
    // before converting. GetWidth and GetHeight work the same way.
    virtual Variant GetLabelWidth() const = 0;
    virtual void SetLabelWidth(const Variant& value) = 0;
    virtual Variant GetDefaultValue() const = 0;
    virtual void SetDefaultValue(const Variant& value) = 0;
    virtual Ref<TUIAttributeValues> GetPossibleValues() = 0;
    virtual void SetPossibleValues(const Ref<TUIAttributeValues>& values) = 0;
    virtual Tv8Callable* GetPossibleValuesGetter() const = 0;
    virtual void SetPossibleValuesGetter(const TScriptFunction& f) = 0;
    // Holds the children of a panel, the pages of a sheet or the parts of a split. It is separate
    // from the sub-attributes below, which can also come from a script function.
    virtual Ref<TUIAttributes> GetAttributes() const = 0;
    virtual void SetAttributes(const Ref<TUIAttributes>& list) = 0;
    virtual Ref<TUIAttributes> GetSubAttributes() = 0;
    virtual void SetSubAttributes(const Ref<TUIAttributes>& list) = 0;
    virtual Tv8Callable* GetSubAttributesGetter() const = 0;
    virtual void SetSubAttributesGetter(const TScriptFunction& f) = 0;
    virtual bool GetVisible() = 0;
    virtual void SetVisible(bool value) = 0;
    virtual Tv8Callable* GetVisibleGetter() const = 0;
    virtual void SetVisibleGetter(const TScriptFunction& f) = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool value) = 0;
    virtual Tv8Callable* GetEnabledGetter() const = 0;
    virtual void SetEnabledGetter(const TScriptFunction& f) = 0;
    virtual std::int32_t GetAlignment() const = 0;
    virtual void SetAlignment(std::int32_t value) = 0;
    virtual Tv8Callable* GetValueGetter() const = 0;
    virtual void SetValueGetter(const TScriptFunction& f) = 0;
    virtual Tv8Callable* GetValueSetter() const = 0;
    virtual void SetValueSetter(const TScriptFunction& f) = 0;
    // Not const, which lets an implementation create the font on first use; GetMargins has the
    // same form.
    virtual Ref<TUIFont> GetFont() = 0;
    virtual void SetFont(const Ref<TUIFont>& font) = 0;
    virtual Ref<TUIMargins> GetMargins() = 0;
    virtual void SetMargins(const Ref<TUIMargins>& margins) = 0;
    virtual Tv8Callable* GetClick() const = 0;
    virtual void SetClick(const TScriptFunction& f) = 0;
    virtual Tv8Callable* GetDoubleClick() const = 0;
    virtual void SetDoubleClick(const TScriptFunction& f) = 0;
    virtual Tv8Callable* GetButtonClick() const = 0;
    virtual void SetButtonClick(const TScriptFunction& f) = 0;
    virtual Tv8Callable* GetKeyDown() const = 0;
    virtual void SetKeyDown(const TScriptFunction& f) = 0;
    virtual String GetShortcut() const = 0;
    virtual void SetShortcut(const String& value) = 0;
    // A raw pointer that does not keep the parent alive; store a Ref if it has to outlast the
    // current call.
    virtual TUIAttribute* GetParentAttribute() const = 0;
    virtual bool GetExpanded() const = 0;
    virtual void SetExpanded(bool value) = 0;
    virtual String GetFormatDisplay() const = 0;
    virtual void SetFormatDisplay(const String& value) = 0;
    virtual String GetFormatEdit() const = 0;
    virtual void SetFormatEdit(const String& value) = 0;
    virtual String GetBackground() = 0;
    virtual void SetBackground(const String& value) = 0;
    virtual Tv8Callable* GetBackgroundGetter() const = 0;
    virtual void SetBackgroundGetter(const TScriptFunction& f) = 0;
    virtual String GetForeground() = 0;
    virtual void SetForeground(const String& value) = 0;
    virtual Tv8Callable* GetForegroundGetter() const = 0;
    virtual void SetForegroundGetter(const TScriptFunction& f) = 0;
    virtual String GetHint() const = 0;
    virtual void SetHint(const String& value) = 0;
    virtual Variant GetWidth() const = 0;
    virtual void SetWidth(const Variant& value) = 0;
    virtual Variant GetHeight() const = 0;
    virtual void SetHeight(const Variant& value) = 0;
    virtual void Delete() = 0;
    virtual String JavascriptCode() = 0;
    virtual bool HasHandlers() const = 0;
    virtual void Expand(bool recursive) = 0;
    virtual void Collapse(bool recursive) = 0;
    virtual void Invalidate(bool withChildren) = 0;
};

}  // namespace qz
