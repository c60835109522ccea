// The registry of error classes that can be rebuilt from their text form, and the operations
// that turn a server's error text back into an exception. The registry is filled once during
// start-up (RegisterErrorClasses, called from FoundationStartUp; the transport adds its own
// class from its start-up) before other threads run, and only read afterwards, so it takes
// no lock.
#pragma once

#include <exception>
#include <vector>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Builds the exception of one registered class from text-form lines.
using TErrorFactory = std::exception_ptr (*)(const TErrorLines& data);

// Appends a class to the registry. Duplicates are not checked: the first registered class of a
// name wins when rebuilding.
void RegisterException(StringView className, TErrorFactory factory);

template <class E>
void RegisterException() {
    RegisterException(E::kClassName,
                      [](const TErrorLines& data) { return std::make_exception_ptr(E(data)); });
}

// The registered class names in registration order.
std::vector<String> RegisteredErrorClasses();

// The exception the lines name: the first registered class whose name equals the value of the
// line named "ExceptionClass" (ignoring case) is built from the lines. With no such class, or
// no class named, a plain Exception whose message is every line followed by `lineSeparator`.
std::exception_ptr ExceptionFromData(const TErrorLines& data, StringView lineSeparator = u"\r\n");

// Splits a text at each exact "###\r\n" (line breaks inside a description stay in its line; a
// separator at the very end only ends the last line) and builds as ExceptionFromData with the
// lines joined by CR LF in the fallback.
std::exception_ptr ExceptionFromText(StringView text);

// The same, raised.
[[noreturn]] void RaiseException(const TErrorLines& data, StringView lineSeparator = u"\r\n");
[[noreturn]] void RaiseException(StringView text);

// The lines of an error text, split as ExceptionFromText does.
TErrorLines SplitErrorText(StringView text);

// Start-up: registers EBaseError, EClientError and EServerError in this order. Runs once
// however often it is called until ClearErrorClasses.
void RegisterErrorClasses();
// Shut-down: empties the registry.
void ClearErrorClasses();

}  // namespace qz
