// The administration script classes: "Management" (static only: the session's storages, users,
// groups and number generators), "Storages", "Storage", "DataStorage" and "FileStorage" (the
// storage records and their connection views themselves), "Generators" and "Generator" (the
// session's number generators, the native catalogue itself). Scripts never construct the lists;
// `new` of a class derived from Generator (the classes the generators script publishes under
// `generators`) makes a generator object of that class's name, whose nextValue asks the server.
//
// Main thread only.
#pragma once

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TDataClassStorage;
class TDataClassStorages;
class TDataStorage;
class TFileStorage;
class TSystemGenerator;
class TSystemGenerators;

class TManagementJS : public Tv8BoundObject {
    QZ_CLASSINFO(TManagementJS)
  public:
    static void DescribeScript(TClassTemplateT<TManagementJS>& c);
};

class TStoragesJS {
  public:
    static void DescribeScript(TClassTemplateT<TDataClassStorages>& c);
};

class TStorageJS {
  public:
    static void DescribeScript(TClassTemplateT<TDataClassStorage>& c);
};

class TDataStorageJS {
  public:
    static void DescribeScript(TClassTemplateT<TDataStorage>& c);
};

class TFileStorageJS {
  public:
    static void DescribeScript(TClassTemplateT<TFileStorage>& c);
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
