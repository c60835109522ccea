// Opaque handles of the engine library. Native code stores and passes them; only the library
// looks inside.
#pragma once

#include <cstdint>
#include <vector>

namespace qz {

struct Tv8IsolateRec;
struct Tv8ContextRec;
struct Tv8ObjectTemplateRec;
struct Tv8ClassTemplateRec;
struct Tv8HandleRec;
struct Tv8InspectorRec;

using Tv8Isolate = Tv8IsolateRec*;
using Tv8ContextHandle = Tv8ContextRec*;
using Tv8ObjectTemplate = Tv8ObjectTemplateRec*;
using Tv8ClassTemplate = Tv8ClassTemplateRec*;
// A class template is a function template with an instance side: one record serves both, and
// v8_class_template_free releases either.
using Tv8FunctionTemplate = Tv8ClassTemplateRec*;
// A script value held by native code (a persistent handle); released with v8_value_clear.
using Tv8Handle = Tv8HandleRec*;
// An inspector attached to a context (the DevTools debugger's side of the library).
using Tv8Inspector = Tv8InspectorRec*;
// The call information of a native callback; valid only while the callback runs.
using Tv8CallbackInfo = const void*;

}  // namespace qz
