// A list of named values with labels and flags: the additional properties of a lookup
// definition, and the server information ("systemInfo"). Names compare exactly, case included.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/INamedProperties.h"
#include "Common/Model/NamedProperty.h"

namespace qz {

// Holds one reference per property. No published properties of its own: its text form is a
// bare JSON array of its properties. Used on one thread at a time.
class TNamedProperties : public TInterfacedObject,
                         public IListSerialization,
                         public INamedProperties {
    QZ_CLASSINFO(TNamedProperties)
  public:
    TNamedProperties() = default;

    // ---- INamedProperties ----
    void Assign(const Ref<INamedProperties>& ASource) override;
    void Clear() override { fList.Clear(); }
    Ref<INamedProperty> Add(const String& AProperty, const Variant& AValue,
                            const String& ALabel) override;
    bool Exists(const String& AProperty) override { return Find(AProperty) != nullptr; }
    Ref<INamedProperty> Get(std::int32_t AIndex) override;
    Ref<INamedProperty> Get(const String& AProperty) override;
    void Set(const String& AProperty, const Ref<INamedProperty>& AValue) override;
    std::int32_t Count() override { return fList.Count(); }
    void FromString(const String& s) override;
    String ToString() override;

    // ---- IListSerialization ----
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

    // The first property of exactly that name, or null.
    TNamedProperty* Find(const String& AProperty) const;

  private:
    TInterfacedObjectList<TNamedProperty> fList;
};

}  // namespace qz
