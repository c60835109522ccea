/*
 * Turns an exception that has no caller into text and passes it to one process-wide handler, or to
 * standard error when none is set. The handler is guarded by a lock, but only while it is replaced
 * or copied. Whatever fails on the way is swallowed, so reporting can be done from a catch block
 * or a thread's end.
 */
#include "Common/Foundation/Runtime/BackgroundError.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "Common/Foundation/Core/Exception.h"

namespace qz {
namespace {

std::mutex gHandlerLock;
TBackgroundErrorHandler gHandler;  // guarded by gHandlerLock; empty: standard error

void WriteToStdErr(StringView source, StringView text) {
    std::ostringstream tid;
    tid << std::this_thread::get_id();
    std::string line =
        "[" + tid.str() + "] ERROR: " + StringToUtf8(source) + ": " + StringToUtf8(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

void SetBackgroundErrorHandler(TBackgroundErrorHandler handler) {
    std::lock_guard<std::mutex> guard(gHandlerLock);
    gHandler = std::move(handler);
}

String DescribeError(std::exception_ptr error) {
    // Rethrowing a null pointer is undefined, so it is answered before the try.
    if (!error) return u"unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.ClassName() + u": " + e.Message();
    } catch (const std::exception& e) {
        return Utf8ToString(e.what());
    } catch (...) {
        return u"unknown error";
    }
}

void ReportBackgroundError(StringView source, std::exception_ptr error) noexcept {
    try {
        TBackgroundErrorHandler handler;
        {
            std::lock_guard<std::mutex> guard(gHandlerLock);
            // Calling a copy after the lock is released lets the handler install another one
            // without deadlock. A replaced handler may thus still be running when
            // SetBackgroundErrorHandler returns.
            handler = gHandler;
        }
        const String text = DescribeError(error);
        if (handler)
            handler(source, text);
        else
            WriteToStdErr(source, text);
    } catch (...) {
        // Nowhere left to report to.
    }
}

}  // namespace qz
