// The face of the script engine binding: the one header through which the subsystems above the
// engine reach it. It gives the engine and its contexts (v8Engine.h, v8Context.h), the native
// side of script values and the script-object operations of native objects (v8JsObject.h), the
// value cells (v8Arg.h), evaluation with callbacks (v8Eval.h), evaluation that waits until a
// promise settles (EvaluateAndWait.h), asynchronous native work (Async.h), the binding's script
// errors (v8Exception.h) and the error records of the engine (v8ErrorData.h).
//
// A class that scripts see declares itself with `static void DescribeScript(TClassTemplateT<T>&)`
// in its header, forward-declaring the builder; only its source includes the builder,
// v8ClassTemplateT.h.
#pragma once

#include "Client/Engine/Binding/Async.h"
#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8Arg.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Engine/Binding/v8Eval.h"
#include "Client/Engine/Binding/v8Exception.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Client/Engine/Binding/v8TypeHelper.h"
#include "Client/Engine/Library/v8ErrorData.h"

namespace qz {
template <class T>
class TClassTemplateT;
}  // namespace qz
