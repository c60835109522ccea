// The root counted interface. Interfaces derive from it virtually so that one object can
// implement several of them with a single count (its class's _AddRef/_Release).
#pragma once

#include <cstdint>

namespace qz {

class TObject;

class IInterface {
  public:
    // Both return the new count; objects that are not counted answer -1.
    virtual std::int32_t _AddRef() noexcept = 0;
    virtual std::int32_t _Release() noexcept = 0;
    virtual ~IInterface() = default;
};

// Every system interface derives from this one; _obj gives the object behind it.
class IBaseInterface : public virtual IInterface {
  public:
    virtual TObject* _obj() = 0;
};

}  // namespace qz
