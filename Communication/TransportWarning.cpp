#include "Communication/TransportWarning.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "Common/Foundation/Runtime/Log.h"

namespace qz {
namespace {

std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

TTransportWarningHook& WarningHook() {  // guarded by HookLock()
    static TTransportWarningHook hook;
    return hook;
}

TTransportWarningHook& NoticeHook() {  // guarded by HookLock()
    static TTransportWarningHook hook;
    return hook;
}

TTransportWarningHook Replace(TTransportWarningHook& installed, TTransportWarningHook hook) {
    std::lock_guard<std::mutex> guard(HookLock());
    TTransportWarningHook previous = std::move(installed);
    installed = std::move(hook);
    return previous;
}

void Hand(const TTransportWarningHook& installed, const std::string& prefix,
          const String& message) {
    TTransportWarningHook hook;
    {
        std::lock_guard<std::mutex> guard(HookLock());
        hook = installed;
    }
    try {
        if (hook) {
            hook(message);
        } else {
            // Queued for standard error: a stream nobody reads never holds the connection.
            WriteConsole(STDERR_FILENO, prefix + StringToUtf8(message) + "\n");
        }
    } catch (...) {
        // A warning must never turn into a failure of the operation that reported it.
    }
}

}  // namespace

TTransportWarningHook SetTransportWarningHook(TTransportWarningHook hook) {
    return Replace(WarningHook(), std::move(hook));
}

void TransportWarning(const String& message) {
    Hand(WarningHook(), "Warning: ", message);
}

TTransportWarningHook SetTransportNoticeHook(TTransportWarningHook hook) {
    return Replace(NoticeHook(), std::move(hook));
}

void TransportNotice(const String& message) {
    Hand(NoticeHook(), "", message);
}

}  // namespace qz
