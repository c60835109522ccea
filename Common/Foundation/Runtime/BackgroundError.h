// Where errors go that no caller can receive: a timer handler's exception, a failed task of the
// task pool, a failed pass of the cache cleaner. The program points this at its log; until then
// they are written to standard error.
#pragma once

#include <exception>
#include <functional>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// source names the facility ("TThreadTimer"); text is the error's class name and message.
using TBackgroundErrorHandler = std::function<void(StringView source, StringView text)>;

// Installs the handler (an empty one restores the standard-error default). The handler may be
// called from any thread, also while another thread installs a new one.
void SetBackgroundErrorHandler(TBackgroundErrorHandler handler);

// Hands the error to the handler; never raises (an error of the handler itself is dropped).
void ReportBackgroundError(StringView source, std::exception_ptr error) noexcept;

// The text ReportBackgroundError gives for an error: "EClass: message" for our errors.
String DescribeError(std::exception_ptr error);

}  // namespace qz
