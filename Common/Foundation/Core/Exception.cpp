#include "Common/Foundation/Core/Exception.h"

namespace qz {

Exception::Exception(String message)
    : message_(std::move(message)), utf8_(StringToUtf8(message_)) {}

Exception::Exception(std::string_view message) : message_(Utf8ToString(message)), utf8_(message) {}

Exception::~Exception() = default;

void Exception::SetMessage(String message) {
    message_ = std::move(message);
    utf8_ = StringToUtf8(message_);
}

EAssertionFailed::EAssertionFailed(String message, const char* file, int line)
    : Exception(message + u" (" + Utf8ToString(file) + u", line " + Ascii(std::to_string(line)) +
                u")"),
      file_(file),
      line_(line) {}

void AssertFailed(const String& message, const char* file, int line) {
    throw EAssertionFailed(message, file, line);
}

}  // namespace qz
