// The administration script classes: "Management" (static only: the session's storages, users,
// groups and number generators), "Generators" and "Generator" (the session's number generators,
// the native catalogue itself). Scripts never construct the lists; `new` of a class derived from
// Generator (the classes the generators script publishes under `generators`) makes a generator
// object of that class's name, whose nextValue asks the server.
//
// Main thread only.
#pragma once

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TSystemGenerator;
class TSystemGenerators;

class TManagementJS : public Tv8BoundObject {
    QZ_CLASSINFO(TManagementJS)
  public:
    static void DescribeScript(TClassTemplateT<TManagementJS>& c);
};

class TGeneratorsJS {
  public:
    static void DescribeScript(TClassTemplateT<TSystemGenerators>& c);
};

class TGeneratorJS {
  public:
    static void DescribeScript(TClassTemplateT<TSystemGenerator>& c);
};

}  // namespace qz
