// Ordered lists of attributes, looked up by name without regard to the case of A to Z, with a
// read-only state, a modified flag and list watchers; and the attributes of one change-log entry
// with the entry's identifiers and label.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/Attribute.h"

namespace qz {

// Holds one reference per member; members point back without counting. Its text is its members
// alone (a bare JSON array of {"name", "value", "oldValue"}). Used on the main thread.
//
// Adding to a read-only list raises Exception "Cannot add attribute, Attributes list is in
// ReadOnly state" and leaves the list as it was before that add. Nothing prevents two members
// of the same name; every look-up by name finds the first.
class TAttributes : public Tv8Object, public IListSerialization, public virtual IAttributes {
    QZ_CLASSINFO(TAttributes)
  public:
    TAttributes();
    // Every attribute that still points to the list (member or not) answers an empty parent
    // from now on.
    ~TAttributes() override;

    // ---- IAttributes ----
    bool GetReadOnly() override { return fReadOnly; }
    void SetReadOnly(bool Value) override { fReadOnly = Value; }
    // The attribute that owns this list, or none.
    Ref<IAttribute> GetParent() override;
    // Appends the attribute (the list watchers are called), becomes its list, tells it kind 5
    // and the owning attribute kind 7.
    Ref<IAttribute> Add(const Ref<IAttribute>& attr) override;
    // Adds a new TAttribute of that name and value, typed by the value.
    Ref<IAttribute> Add(const String& name, const Variant& val) override;
    // The member of that name gets the value and then the old value; without one a new member
    // is added and given the old value.
    Ref<IAttribute> AddOrUpdate(const String& name, const Variant& val,
                                const Variant& oldVal) override;
    // Deleting tells the member kind 6 and the owning attribute kind 8, after the list has let
    // it go; the member lives until both are told and keeps pointing to the list.
    void Delete(const String& name) override;
    // Every entry that is that attribute; one report.
    void Delete(const Ref<IAttribute>& attribute) override;
    void Delete(std::int32_t index) override;
    // Takes the first entry that is that attribute out of the list; the list watchers are
    // called, the member is not told and keeps pointing to the list.
    void Detach(const Ref<IAttribute>& attribute) override;
    void Swap(std::int32_t idx1, std::int32_t idx2) override;
    // Both must be members (EArgumentOutOfRange otherwise).
    void Swap(const Ref<IAttribute>& attr1, const Ref<IAttribute>& attr2) override;
    std::int32_t Count() override { return fList.Count(); }
    // The list watchers are called once per member; members are not told.
    void Clear() override { fList.Clear(); }
    // Every member's SetValue with the empty value.
    void Empty() override;
    bool IsModified() override { return fIsModified; }
    // Stores the flag; true calls the list watchers.
    void IsModified(bool Value) override;
    // Clears, then reads the JSON text (members made by _Add, their values set by SetValue).
    void FromString(const String& s) override;
    String ToString() override;
    void Set(std::int32_t index, const Variant& Value) override;
    // The member's SetValue, or Add(name, value) when there is none.
    void Set(const String& Name, const Variant& Value) override;
    // Raises EArgumentOutOfRange outside 0 .. Count - 1.
    Ref<IAttribute> Get(std::int32_t index) override;
    Ref<IAttribute> Get(const String& Name) override;
    // A literal name too (the script look-up by name is not reachable here).
    Ref<IAttribute> Get(const char16_t* Name) { return Get(String(Name)); }
    Variant Value(const String& Name) override;
    std::int32_t IndexOf(const Ref<IAttribute>& attr) override;
    std::int32_t IndexOf(const String& name) override;

    // Registers a list watcher under the key, or removes the key when the callback is empty.
    void OnChange(void* ATarget, const Ref<TAttributesChange>& AHandler);
    // Clears, adds a copy of every source member (made by the member's own NewInstance, so the
    // read-only state of this list applies), then takes the source's modified flag and
    // read-only state. An empty source only clears.
    virtual void Assign(const Ref<IAttributes>& ASource);
    // The member's value, or the empty value outside the list.
    Variant Value(std::int32_t index);
    // Puts the attribute in place of the member at the index (below Count; nothing otherwise);
    // the list watchers are called for both; the new member's parent is not set.
    void Set(std::int32_t index, const Ref<IAttribute>& attr);
    // The attribute that owns this list (not counted); its owner clears it before it goes.
    void SetParent(TAttribute* AParent) { fParent = AParent; }
    TAttribute* Parent() const { return fParent; }
    // The first member whose name matches, or null.
    TAttribute* Find(const String& AName) const;
    // A reference that answers null once the list has gone (what members point back with).
    TWeakRef<TAttributes> Weak() const { return fSelf.Weak(); }

    // ---- IListSerialization ----
    // A new TAttribute added by Add, so a read-only list refuses it.
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return Count(); }
    void _Clear() override { Clear(); }
    bool _IsSimpleList() override { return true; }

  protected:
    [[noreturn]] static void ReadOnlyError();

  private:
    // The script property look-up stays reachable through IInvokable only: Get by name here
    // means a member.
    using Tv8Object::Get;

    // Steps of every deletion: the member is let go, then told, then the owner is told.
    void Deleted(const Ref<TAttribute>& member);
    void ListChanged();

    TWeakTarget<TAttributes> fSelf{this};
    TInterfacedObjectList<TAttribute> fList;
    TAttribute* fParent = nullptr;  // not counted
    bool fReadOnly = false;
    bool fIsModified = false;
    std::unique_ptr<TWatchers<TAttributesChange>> fOnChange;
};

// The attributes one change of a record touched, with the identifiers and label of its log
// entry. Written as {"items": [...], "masterLogID", "logID", "logLabel"}, or as the members
// alone when asked for only the attributes.
class TLogAttributes : public TAttributes, public ILogAttributes {
    QZ_CLASSINFO(TLogAttributes)
  public:
    // Published: masterLogID, logID, logLabel, in that order.
    static void Describe(ClassBuilder<TLogAttributes>& b);

    TLogAttributes() = default;

    // ---- ILogAttributes ----
    String GetLogID() override { return fLogID; }
    String GetLogLabel() override { return fLogLabel; }
    String GetMasterLogID() override { return fMasterLogID; }
    void SetLogID(const String& Value) override { fLogID = Value; }
    void SetLogLabel(const String& Value) override { fLogLabel = Value; }
    void SetMasterLogID(const String& Value) override { fMasterLogID = Value; }
    using TAttributes::ToString;
    String ToString(bool AOnlyAttributes) override;
    using TAttributes::FromString;
    void FromString(const String& s, bool AOnlyAttributes) override;

    bool _IsSimpleList() override { return fIsSimpleList; }

  private:
    String fMasterLogID;
    String fLogID;
    String fLogLabel;
    bool fIsSimpleList = false;
};

}  // namespace qz
