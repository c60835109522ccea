// What wrapping a native object for scripts needs of a script class: its name and the step that
// makes and binds the script object. The class registry's templates implement it.
#pragma once

#include "Common/Foundation/InterfacedObject.h"
#include "Common/Foundation/Text.h"

namespace qz {

class Tv8Context;
class Tv8Object;

class TClassTemplate : public TInterfacedObject {
  public:
    // The script name of the class.
    virtual String ScriptName() const = 0;
    // Creates the script object of `object` in `context` and stores its handle in the object
    // (js_instance). `strong`: the script object keeps the native one alive; `owner`: the script
    // side gives the object back when collected. Nothing for a null object.
    virtual void NewV8AndWrap(Tv8Context* context, Tv8Object* object, bool strong, bool owner) = 0;
};

}  // namespace qz
