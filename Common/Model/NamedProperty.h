// One named value of a named-property list, with a display label and integer flags.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Model/INamedProperties.h"

namespace qz {

// Created empty (flags 0).
class TNamedProperty : public TInterfacedObject, public INamedProperty {
    QZ_CLASSINFO(TNamedProperty)
  public:
    // Published: name, label, value, flags (declared default 0), in that order.
    static void Describe(ClassBuilder<TNamedProperty>& b);

    std::int32_t GetFlags() override { return fFlags; }
    String GetLabel() override { return fLabel; }
    String GetName() override { return fName; }
    Variant GetValue() override { return fValue; }
    void SetFlags(std::int32_t AFlags) override { fFlags = AFlags; }
    void SetLabel(const String& ALabel) override { fLabel = ALabel; }
    void SetName(const String& AName) override { fName = AName; }
    void SetValue(const Variant& AValue) override { fValue = AValue; }
    void Assign(const Ref<INamedProperty>& ASource) override;

    const String& Name() const { return fName; }

  private:
    String fName;
    Variant fValue;
    String fLabel;
    std::int32_t fFlags = 0;
};

}  // namespace qz
