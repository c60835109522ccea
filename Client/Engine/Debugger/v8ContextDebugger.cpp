// The debugger members of Tv8Context: the context itself sits below the debugger layer, so the
// members that create and free its debugger are defined here.
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Debugger/v8Debugger.h"

namespace qz {

void Tv8Context::TDebuggerDeleter::operator()(Tv8Debugger* debugger) const {
    delete debugger;
}

Tv8Debugger* Tv8Context::DebuggerStart(std::int32_t wait_timeout) {
    if (!_debugger) _debugger.reset(new Tv8Debugger(this));
    _debugger->Start(wait_timeout);
    return _debugger.get();
}

void Tv8Context::DebuggerStop() {
    _debugger.reset();
}

}  // namespace qz
