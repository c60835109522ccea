// Root of the class hierarchy: every object with a run-time class name derives from TObject.
#pragma once

#include "Common/Foundation/Text.h"

namespace qz {

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    // The class name as the system spells it ("TData"); by default the C++ class name.
    virtual String ClassName() const;
};

}  // namespace qz
