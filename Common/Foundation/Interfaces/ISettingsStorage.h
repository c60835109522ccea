// A key-value settings store of the user interface (per machine, or per session), which a
// graphical host supplies; scripts reach it as localStorage and sessionStorage.
#pragma once

#include <vector>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

class ISettingsStorage : public virtual IBaseInterface {
  public:
    virtual void Clear() = 0;
    virtual Variant GetValue(const String& AKey) = 0;
    virtual void SetValue(const String& AKey, const Variant& AValue) = 0;
    virtual void DeleteValue(const String& AKey) = 0;
    virtual std::vector<String> Identifiers() = 0;
    virtual bool ValueExists(const String& AKey) = 0;
    // The value of the key, or ADefault when it has none.
    virtual Variant ValueDefault(const String& AKey, const Variant& ADefault) = 0;
};

}  // namespace qz
