#include "Common/Foundation/Core/Trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qz {

namespace {

// -1 until the first use reads QZ_TRACE.
std::atomic<int> gEnabled{-1};
std::mutex gSinkLock;
TTraceSink gSink;  // guarded by gSinkLock

String Quoted(StringView text) {
    String out;
    out.reserve(text.size() + 2);
    out += u'\'';
    for (char16_t c : text) {
        if (c == u'\'') out += u'\'';
        out += c;
    }
    out += u'\'';
    return out;
}

}  // namespace

bool TraceEnabled() {
    int on = gEnabled.load();
    if (on < 0) {
        const char* variable = std::getenv("QZ_TRACE");
        int fromVariable = variable && *variable ? 1 : 0;
        // A switch made meanwhile wins over the variable.
        gEnabled.compare_exchange_strong(on, fromVariable);
        on = gEnabled.load();
    }
    return on > 0;
}

void SetTraceEnabled(bool enabled) {
    gEnabled.store(enabled ? 1 : 0);
}

void Trace(StringView text) noexcept {
    if (!TraceEnabled()) return;
    try {
        const String line = Quoted(text);
        std::lock_guard<std::mutex> lock(gSinkLock);
        if (gSink) {
            gSink(line);
        } else {
            const std::string utf8 = StringToUtf8(line) + "\n";
            std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        }
    } catch (...) {
        // Tracing is best effort: a failing sink must not break the caller's failure path.
    }
}

TTraceSink SetTraceSink(TTraceSink sink) {
    std::lock_guard<std::mutex> lock(gSinkLock);
    std::swap(gSink, sink);
    return sink;
}

}  // namespace qz
