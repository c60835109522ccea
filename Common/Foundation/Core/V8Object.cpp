/*
 * Passes script-style member reads and calls on a native object to the hooks that the script
 * engine binding has set on it. Call0 to Call5 pack their arguments in order into one array and go
 * through Call, so the test for a missing call hook stands in one place.
 */
#include "Common/Foundation/Core/V8Object.h"

#include "Common/Foundation/Core/Format.h"

namespace qz {

// Shared failure path of Get and Call. It is declared [[noreturn]], so both callers can use their
// hook straight after the test without an else branch.
void Tv8Object::NotInvokable() const {
    throw Exception(
        Format("Object of class %s do not support IInvokable interface calls", {ClassName()}));
}

Variant Tv8Object::Get(StringView name) {
    if (!_js_invoke_get) NotInvokable();
    // Held for the call so that a hook replaced during it stays alive until it returns.
    const Ref<Tv8InvokeGetProc> hook = _js_invoke_get;
    return hook->Invoke(this, String(name));
}

Variant Tv8Object::Call(StringView name, const TVariantArray& args) {
    if (!_js_invoke_call) NotInvokable();
    const Ref<Tv8InvokeCallProc> hook = _js_invoke_call;
    return hook->Invoke(this, String(name), args);
}

Variant Tv8Object::Call0(StringView name) {
    return Call(name, TVariantArray());
}

Variant Tv8Object::Call1(StringView name, const Variant& a1) {
    return Call(name, {a1});
}

Variant Tv8Object::Call2(StringView name, const Variant& a1, const Variant& a2) {
    return Call(name, {a1, a2});
}

Variant Tv8Object::Call3(StringView name, const Variant& a1, const Variant& a2, const Variant& a3) {
    return Call(name, {a1, a2, a3});
}

Variant Tv8Object::Call4(StringView name, const Variant& a1, const Variant& a2, const Variant& a3,
                         const Variant& a4) {
    return Call(name, {a1, a2, a3, a4});
}

Variant Tv8Object::Call5(StringView name, const Variant& a1, const Variant& a2, const Variant& a3,
                         const Variant& a4, const Variant& a5) {
    return Call(name, {a1, a2, a3, a4, a5});
}

}  // namespace qz
