// One attribute: a named value with a data type, a display label and the value it had before,
// whose changes can be watched. Lists of them are TAttributes (Attributes.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/InterfacedObjectDictionary.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Core/WeakRef.h"
#include "Common/Foundation/Interfaces/IAttributes.h"

namespace qz {

class TAttributes;

// The kinds of change told to the watchers of an attribute. Layout attributes of the UI model
// add their own from 10 upward.
constexpr std::int32_t kAttributeNameChanged = 1;
constexpr std::int32_t kAttributeLabelChanged = 2;
constexpr std::int32_t kAttributeTypeChanged = 3;
constexpr std::int32_t kAttributeValueChanged = 4;
constexpr std::int32_t kAttributeAdded = 5;    // the attribute was added to a list
constexpr std::int32_t kAttributeDeleted = 6;  // the attribute was deleted from a list
// Told to the attribute that owns a list, with the member as the second attribute.
constexpr std::int32_t kAttributeMemberAdded = 7;
constexpr std::int32_t kAttributeMemberDeleted = 8;

// Watchers keyed by an address that is only a key, never dereferenced. One reference per
// callback.
template <class Callback>
using TWatchers = TInterfacedObjectDictionary<void*, Callback>;

namespace detail {
// Registers or (with an empty callback) removes a watcher; the dictionary is made at the first
// registration. A key registered twice raises EDictionaryError and keeps the first callback.
template <class Callback>
void SetWatcher(std::unique_ptr<TWatchers<Callback>>& watchers, void* key,
                const Ref<Callback>& callback) {
    if (callback) {
        if (!watchers) watchers = std::make_unique<TWatchers<Callback>>();
        watchers->Add(key, callback);
    } else if (watchers) {
        watchers->Remove(key);
    }
}
// Calls every watcher registered when the walk starts, each kept alive for its call; a watcher
// may register or remove watchers while it runs.
template <class Callback, class Call>
void CallWatchers(const std::unique_ptr<TWatchers<Callback>>& watchers, Call call) {
    if (!watchers) return;
    std::vector<Ref<Callback>> snapshot;
    for (const auto& entry : *watchers) snapshot.push_back(entry.second);
    for (const Ref<Callback>& callback : snapshot) call(*callback);
}
}  // namespace detail

// Script-visible. Only name, value and old value are published; label, type and parent never
// travel in a serialized form. Used on the main thread.
class TAttribute : public Tv8Object, public virtual IAttribute {
    QZ_CLASSINFO(TAttribute)
  public:
    // Published: name, value, oldValue, in that order, through the setters.
    static void Describe(ClassBuilder<TAttribute>& b);

    // Empty name and label, type dtSpec, empty values.
    TAttribute() = default;
    // The type given, or the value's own type when it is dtSpec.
    TAttribute(const String& AName, const Variant& AValue, TFieldDataType AType = dtSpec);
    ~TAttribute() override;

    // The data type of a variant by its full type word (arrays and by-reference values are
    // dtSpec, as are empty, null and date-time values).
    static TFieldDataType TypeFromVariant(const Variant& AValue);

    // ---- IAttribute ----
    TFieldDataType GetType() override { return fType; }
    // A different type is stored and told as kind 3.
    void SetType(TFieldDataType Value) override;
    String GetName() override { return fName; }
    // A name that differs other than in the case of A to Z is stored and told as kind 1; a
    // change of case alone is ignored.
    void SetName(const String& Value) override;
    String GetLabel() override { return fLabel; }
    // A different label (case included) is stored and told as kind 2.
    void SetLabel(const String& Value) override;
    Variant GetValue() override { return fValue; }
    // A value that is not the same (type word and value) is stored; a dtSpec attribute takes
    // the value's type; the list holding the attribute is marked modified; kind 4 is told.
    void SetValue(const Variant& NewValue) override;
    Variant GetOldValue() override { return fOldValue; }
    // Stores; tells nobody.
    void SetOldValue(const Variant& Value) override { fOldValue = Value; }
    // The list holding the attribute, or empty once that list has gone.
    Ref<IAttributes> GetParent() override;
    // Copies type, name, label, value and old value (an empty source clears them), telling
    // nobody.
    void Assign(const Ref<IAttribute>& source) override;
    // Registers the callback under the key, or removes the key when the callback is empty.
    void OnChange(void* ATarget, const Ref<TAttributeChange>& AHandler) override;

    // A new attribute of this object's own class, made without arguments: copies of a list
    // keep the classes of its members.
    virtual Ref<TAttribute> NewInstance() const;

    // Tells every watcher (this attribute, AChange, AOther).
    void Report(std::int32_t AChange, const Ref<IAttribute>& AOther = Ref<IAttribute>());

    const String& Name() const { return fName; }
    const Variant& Value() const { return fValue; }
    const Variant& OldValue() const { return fOldValue; }
    // The list that last added the attribute while that list lives, or null.
    TAttributes* Parent() const { return fParent.TryGet(); }

  protected:
    // For readers building a new attribute: the fields as given, with no watcher told, no list
    // marked and no type taken from the value.
    void StoreName(const String& AName) { fName = AName; }
    void StoreType(TFieldDataType AType) { fType = AType; }
    void StoreLabel(const String& ALabel) { fLabel = ALabel; }
    void StoreValue(const Variant& AValue) { fValue = AValue; }

  private:
    friend class TAttributes;

    TFieldDataType fType = dtSpec;
    String fName;
    String fLabel;
    Variant fValue;
    Variant fOldValue;
    std::unique_ptr<TWatchers<TAttributeChange>> fOnChange;
    // Set by the list that adds the attribute. Weak: deleting, detaching and clearing keep it,
    // and the attribute may outlive the list, which it must then neither reach nor keep alive.
    TWeakRef<TAttributes> fParent;
};

}  // namespace qz
