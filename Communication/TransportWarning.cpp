#include "Communication/TransportWarning.h"

#include <cstdio>
#include <mutex>

namespace qz {
namespace {

std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

TTransportWarningHook& Hook() {  // guarded by HookLock()
    static TTransportWarningHook hook;
    return hook;
}

}  // namespace

TTransportWarningHook SetTransportWarningHook(TTransportWarningHook hook) {
    std::lock_guard<std::mutex> guard(HookLock());
    TTransportWarningHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

void TransportWarning(const String& message) {
    TTransportWarningHook hook;
    {
        std::lock_guard<std::mutex> guard(HookLock());
        hook = Hook();
    }
    try {
        if (hook) {
            hook(message);
        } else {
            std::fprintf(stderr, "Warning: %s\n", StringToUtf8(message).c_str());
        }
    } catch (...) {
        // A warning must never turn into a failure of the operation that reported it.
    }
}

}  // namespace qz
