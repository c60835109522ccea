// Root of the class hierarchy: every object with a run-time class name derives from TObject.
#pragma once

#include "Common/Foundation/Core/Text.h"

namespace qz {

class ClassInfo;

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    // The class name as the system spells it ("TData"): the published class name when the class
    // has type information, else the C++ class name.
    virtual String ClassName() const;

    // Published properties of the object's class (the root class has none).
    static const ClassInfo& StaticClassInfo();
    virtual const ClassInfo* ClassType() const;
};

}  // namespace qz
