// Attributes: named, typed values with an old value and change notification, kept in ordered
// lists (a record's or a change log's attributes). Implemented by TAttribute, TAttributes and
// TLogAttributes.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// Told of a change of one attribute: the attribute, the kind of change and the attribute
// before it.
class TAttributeChange : public virtual IInterface {
  public:
    virtual void Invoke(const Ref<IAttribute>& AAttribute, std::int32_t AChange,
                        const Ref<IAttribute>& AOld) = 0;
};

// Told of a change of a list of attributes.
class TAttributesChange : public virtual IInterface {
  public:
    virtual void Invoke(const Ref<IAttributes>& AAttributes) = 0;
};

class IAttribute : public virtual IBaseInterface {
  public:
    virtual TFieldDataType GetType() = 0;
    virtual void SetType(TFieldDataType Value) = 0;
    virtual String GetName() = 0;
    virtual void SetName(const String& Value) = 0;
    virtual String GetLabel() = 0;
    virtual void SetLabel(const String& Value) = 0;
    virtual Variant GetValue() = 0;
    virtual void SetValue(const Variant& NewValue) = 0;
    virtual Variant GetOldValue() = 0;
    virtual void SetOldValue(const Variant& Value) = 0;
    // The list holding the attribute, or none.
    virtual Ref<IAttributes> GetParent() = 0;
    virtual void Assign(const Ref<IAttribute>& source) = 0;
    // Registers a handler under the target (a key only, never dereferenced by the attribute).
    virtual void OnChange(void* ATarget, const Ref<TAttributeChange>& AHandler) = 0;
};

class IAttributes : public virtual IBaseInterface {
  public:
    virtual bool GetReadOnly() = 0;
    virtual void SetReadOnly(bool Value) = 0;
    virtual Ref<IAttribute> GetParent() = 0;
    virtual Ref<IAttribute> Add(const Ref<IAttribute>& attr) = 0;
    virtual Ref<IAttribute> Add(const String& name, const Variant& val) = 0;
    virtual Ref<IAttribute> AddOrUpdate(const String& name, const Variant& val,
                                        const Variant& oldVal) = 0;
    virtual void Delete(const String& name) = 0;
    virtual void Delete(const Ref<IAttribute>& attribute) = 0;
    virtual void Delete(std::int32_t index) = 0;
    virtual void Detach(const Ref<IAttribute>& attribute) = 0;
    virtual void Swap(std::int32_t idx1, std::int32_t idx2) = 0;
    virtual void Swap(const Ref<IAttribute>& attr1, const Ref<IAttribute>& attr2) = 0;
    virtual std::int32_t Count() = 0;
    virtual void Clear() = 0;
    virtual void Empty() = 0;
    virtual bool IsModified() = 0;
    virtual void IsModified(bool Value) = 0;
    virtual void FromString(const String& s) = 0;
    virtual String ToString() = 0;
    virtual void Set(std::int32_t index, const Variant& Value) = 0;
    virtual void Set(const String& Name, const Variant& Value) = 0;
    virtual Ref<IAttribute> Get(std::int32_t index) = 0;
    virtual Ref<IAttribute> Get(const String& Name) = 0;
    virtual Variant Value(const String& Name) = 0;
    virtual std::int32_t IndexOf(const Ref<IAttribute>& attr) = 0;
    virtual std::int32_t IndexOf(const String& name) = 0;
};

// The attributes of one change-log entry, with the log's identifiers. Derives virtually, so that
// its implementer shares the IAttributes of the attribute list it extends.
class ILogAttributes : public virtual IAttributes {
  public:
    virtual String GetLogID() = 0;
    virtual String GetLogLabel() = 0;
    virtual String GetMasterLogID() = 0;
    virtual void SetLogID(const String& Value) = 0;
    virtual void SetLogLabel(const String& Value) = 0;
    virtual void SetMasterLogID(const String& Value) = 0;
    using IAttributes::ToString;
    virtual String ToString(bool AOnlyAttributes) = 0;
    using IAttributes::FromString;
    virtual void FromString(const String& s, bool AOnlyAttributes) = 0;
};

}  // namespace qz
