// The values an input of a layout offers: one value with its label and icon, the design
// values that also name themselves by a script expression, and the list of them that an
// attribute owns. All script-visible; used on the main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Client/Applications/UIAttributeInterfaces.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

class TUIAttribute;

class TUIAttributeValue : public Tv8Object, public virtual IUIAttributeValue {
    QZ_CLASSINFO(TUIAttributeValue)
  public:
    // Published: Value, Label, Icon.
    static void Describe(ClassBuilder<TUIAttributeValue>& b);

    TUIAttributeValue() = default;
    // `valueOrDictionary` holding a plain script object: its "value", "label" and "icon" are
    // stored as texts and the other arguments ignored. Otherwise the three are stored as given.
    TUIAttributeValue(const Variant& valueOrDictionary, const String& label = String(),
                      const String& icon = String());

    Variant GetValue() const { return fValue; }
    void SetValue(const Variant& value) { fValue = value; }
    String GetLabel() const { return fLabel; }
    void SetLabel(const String& value) { fLabel = value; }
    String GetIcon() const { return fIcon; }
    void SetIcon(const String& value) { fIcon = value; }

    // Copies value, label and icon when the source is a value (or derived); else nothing.
    virtual void Assign(const Tv8Object* source);
    // "new AttributeValue( value, 'label', 'icon' )".
    String JavascriptCode() const;
    // A native value; a plain script object with "value"; or a text. New values are made in
    // the session's script context.
    static bool IsAttributeValueObject(const TSessionHandle& session, const Variant& value,
                                       Ref<TUIAttributeValue>& result);

  protected:
    Variant fValue;
    String fLabel;
    String fIcon;
};

// A value of a design property, named in layout scripts by an expression such as
// "ImageKind.Binary".
class TUIDesignPropertyValue : public TUIAttributeValue, public IUIDesignPropertyValue {
    QZ_CLASSINFO(TUIDesignPropertyValue)
  public:
    TUIDesignPropertyValue() = default;
    TUIDesignPropertyValue(const Variant& valueOrDictionary, const String& label,
                           const String& icon, const String& jsIdentifier)
        : TUIAttributeValue(valueOrDictionary, label, icon), fJSIdentifier(jsIdentifier) {}

    String GetJSIdentifier() const { return fJSIdentifier; }
    void SetJSIdentifier(const String& value) { fJSIdentifier = value; }

    // As the base, and the identifier too when the source is a design value.
    void Assign(const Tv8Object* source) override;
    // A native design value, or a plain script object with "value" and "label".
    static bool IsDesignPropertyValueObject(const TSessionHandle& session, const Variant& value,
                                            Ref<TUIDesignPropertyValue>& result);

  private:
    String fJSIdentifier;
};

class TUIAttributeValues : public Tv8Object, public IUIAttributeValues {
    QZ_CLASSINFO(TUIAttributeValues)
  public:
    TUIAttributeValues() = default;
    explicit TUIAttributeValues(Tv8Context* jsContext) : Tv8Object(jsContext, nullptr) {}

    std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }
    TUIAttributeValue* Get(std::int32_t index) const;
    bool GetReadOnly() const { return fReadOnly; }
    void SetReadOnly(bool value) { fReadOnly = value; }
    // The owning attribute (not counted), or null.
    TUIAttribute* GetParent() const { return fParent; }
    void SetParent(TUIAttribute* parent) { fParent = parent; }

    // Appends and tells the owner (code 15). A read-only list raises Exception "Cannot add new
    // value, AttributeValues list is in ReadOnly state" and stays as it was.
    Ref<TUIAttributeValue> Add(const Ref<TUIAttributeValue>& value);
    // A new value in the list's script context, added as above.
    Ref<TUIAttributeValue> Add(const Variant& value, const String& label);
    // These ignore the read-only flag and tell the owner (code 15).
    void Delete(std::int32_t index);
    // The first element whose value is the same (nothing when none is).
    void Delete(const Variant& value);
    void Clear();

    // "[", one value per line indented by the owner's depth, "]"; empty for no values.
    String JavascriptCode() const;

    // A script array (elements IsAttributeValueObject refuses are skipped) or a native list.
    static bool IsAttributeValuesObject(const TSessionHandle& session, const Variant& value,
                                        Ref<TUIAttributeValues>& result);

    bool HaveLabels() const;
    bool HaveIcons() const;

    // Clears (telling the owner), appends a plain copy of every source value in order and takes
    // the source's read-only flag. None leaves the list empty.
    void Assign(const TUIAttributeValues* source);

    // Raises Exception "AttributeValue `%s` type is invalid. ..." naming the first value that is
    // neither null nor empty and whose type is not `type`.
    void CheckValuesType(const String& attributeName, TFieldDataType type) const;

  private:
    void Changed();

    TUIAttribute* fParent = nullptr;  // not counted; cleared by the owner before it goes
    std::vector<Ref<TUIAttributeValue>> fList;
    bool fReadOnly = false;
};

}  // namespace qz
