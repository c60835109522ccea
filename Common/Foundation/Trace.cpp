/*
 * Lets a text past an atomic switch, quotes it and hands the line to the sink under one lock.
 */
#include "Common/Foundation/Trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace qz {

namespace {

std::atomic<bool> gEnabled{false};
std::mutex gSinkLock;
TTraceSink gSink;  // guarded by gSinkLock

String Quoted(StringView text) {
    String out;
    out.reserve(text.size() + 2);
    out += u'\'';
    for (char16_t c : text) {
        // The text it's comes out as 'it''s'.
        if (c == u'\'') out += u'\'';
        out += c;
    }
    out += u'\'';
    return out;
}

}  // namespace

void Trace(StringView text) {
    if (!gEnabled.load()) return;
    const String line = Quoted(text);
    // Held while the sink runs, so lines of different threads do not mix; a sink must therefore
    // not call Trace or SetTraceSink itself.
    std::lock_guard<std::mutex> lock(gSinkLock);
    if (gSink) {
        gSink(line);
    } else {
        const std::string utf8 = StringToUtf8(line) + "\n";
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    }
}

void SetTraceEnabled(bool enabled) {
    gEnabled.store(enabled);
}

bool TraceEnabled() {
    return gEnabled.load();
}

TTraceSink SetTraceSink(TTraceSink sink) {
    std::lock_guard<std::mutex> lock(gSinkLock);
    std::swap(gSink, sink);
    return sink;
}

}  // namespace qz
