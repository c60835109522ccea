// Number generators kept on the server. Implemented by the generator objects of the documents
// subsystem.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

class IGenerator : public virtual IBaseInterface {
  public:
    virtual String GetID() = 0;
    virtual String GetName() = 0;
    virtual void SetName(const String& Value) = 0;
    virtual String GetCode() = 0;
    virtual void SetCode(const String& Value) = 0;
    virtual std::int32_t GetStart() = 0;
    virtual void SetStart(std::int32_t Value) = 0;
    virtual std::int32_t GetIncrement() = 0;
    virtual void SetIncrement(std::int32_t Value) = 0;
    // Draws the next number from the server.
    virtual Variant NextValue() = 0;
};

class IGenerators : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IGenerator> Get(std::int32_t index) = 0;
    virtual Ref<IGenerator> GetByID(const String& AId) = 0;
    virtual Ref<IGenerator> GetByName(const String& AName) = 0;
};

}  // namespace qz
