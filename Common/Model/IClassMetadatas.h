// The metadata texts of data classes as the server sends them (the answer "meta"): per class its
// record identifier, its definition's text form, its attribute layout script and its script.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class TClassMetadata;

class IClassMetadatas : public virtual IBaseInterface {
  public:
    // Appends a new empty entry and answers it (owned by the list).
    virtual TClassMetadata* Add() = 0;
    // Raises EArgumentOutOfRange for a position outside 0 .. Count - 1.
    virtual TClassMetadata* Get(std::int32_t AIndex) = 0;
    virtual void Delete(std::int32_t AIndex) = 0;
    virtual std::int32_t Count() = 0;
    virtual void Clear() = 0;
    // Empties the list, then reads the JSON array.
    virtual void FromString(const String& AText) = 0;
    virtual String ToString() = 0;
};

}  // namespace qz
