// Script values straight into value cells, for the tests of cells and wrappers.
#pragma once

#include "Client/Engine/Binding/v8Arg.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"

namespace qz::test {

// Evaluates `code` and reads its completion value into a cell of `type`; a script error raises
// with the engine's text.
template <class T>
T EvalAs(Tv8Context* context, const String& code, std::int32_t type = TTypeHelper::GetV8Type<T>()) {
    TCallContext call;
    call.Init(context->Engine()->Isolate(), context->Handle(), false, nullptr, nullptr, nullptr);
    TArg<T> cell;
    cell.init(context, type, true);
    v8_eval_script(&call, u"values.js", code.c_str(), &cell);
    call.CheckError();
    cell.get(context);
    return cell._v;
}

}  // namespace qz::test
