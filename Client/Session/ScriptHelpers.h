// Generic helpers through which the session makes script objects for other subsystems.
#pragma once

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

// A new native object of class T bound to AContext (no script object yet). Without a context
// there is nothing to bind it to: a failed assertion rather than an object that scripts never
// see.
template <class T>
Ref<T> NewV8Object(Tv8Context* AContext) {
    QZ_ASSERT(AContext, u"Cannot create V8Object without JSContext!");
    return AContext->New<T>();
}

}  // namespace qz
