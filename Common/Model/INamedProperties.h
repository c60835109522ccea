// A small list of named values with a display label and integer flags: the additional
// properties of a lookup definition and the server information. Names compare exactly, case
// included.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class INamedProperty : public virtual IBaseInterface {
  public:
    virtual std::int32_t GetFlags() = 0;
    virtual String GetLabel() = 0;
    virtual String GetName() = 0;
    virtual Variant GetValue() = 0;
    virtual void SetFlags(std::int32_t AFlags) = 0;
    virtual void SetLabel(const String& ALabel) = 0;
    virtual void SetName(const String& AName) = 0;
    virtual void SetValue(const Variant& AValue) = 0;
    // Copies name, label, value and flags; a null source empties them (flags 0).
    virtual void Assign(const Ref<INamedProperty>& ASource) = 0;
};

class INamedProperties : public virtual IBaseInterface {
  public:
    // Replaces the properties with copies of the source's (a null source empties the list).
    virtual void Assign(const Ref<INamedProperties>& ASource) = 0;
    virtual void Clear() = 0;
    // Always appends a new property (flags 0), even when the name exists.
    virtual Ref<INamedProperty> Add(const String& AProperty, const Variant& AValue,
                                    const String& ALabel) = 0;
    virtual bool Exists(const String& AProperty) = 0;
    // Raises EArgumentOutOfRange for a position outside 0 .. Count - 1.
    virtual Ref<INamedProperty> Get(std::int32_t AIndex) = 0;
    // The first property of exactly that name, or none.
    virtual Ref<INamedProperty> Get(const String& AProperty) = 0;
    // Copies Value's four fields into the first property named AProperty, appending one when
    // there is none; the property then carries Value's name.
    virtual void Set(const String& AProperty, const Ref<INamedProperty>& AValue) = 0;
    virtual std::int32_t Count() = 0;
    // Replaces the properties with those of the JSON text.
    virtual void FromString(const String& s) = 0;
    // JSON array of {"name", "label", "value", "flags"}, empty members left out.
    virtual String ToString() = 0;
};

}  // namespace qz
