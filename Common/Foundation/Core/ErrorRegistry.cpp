/*
 * Turns error text back into a typed exception. The text is split into lines, the lines name a
 * class, and that class's factory builds the exception from them; RaiseException then throws the
 * result. All functions share one registry, so a class must be registered before text naming it
 * arrives, or the error comes back as a plain Exception.
 */
#include "Common/Foundation/Core/ErrorRegistry.h"

#include <vector>

namespace qz {

namespace {

struct TRegisteredError {
    String name;
    TErrorFactory factory;
};

struct TRegistry {
    bool started = false;
    std::vector<TRegisteredError> classes;
};

// Built on first call, so registering works even from another file's static initialiser.
TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

}  // namespace

void RegisterException(StringView className, TErrorFactory factory) {
    QZ_ASSERT(factory != nullptr, u"RegisterException needs a factory");
    Registry().classes.push_back({String(className), factory});
}

std::vector<String> RegisteredErrorClasses() {
    std::vector<String> names;
    for (const TRegisteredError& entry : Registry().classes) names.push_back(entry.name);
    return names;
}

std::exception_ptr ExceptionFromData(const TErrorLines& data, StringView lineSeparator) {
    const String className = ErrorDataValue(data, u"ExceptionClass");
    if (!className.empty()) {
        for (const TRegisteredError& entry : Registry().classes)
            if (SameText(entry.name, className)) return entry.factory(data);
    }
    String message;
    // The separator follows the last line too: "a" and "b" become "a\r\nb\r\n".
    for (const String& line : data) {
        message += line;
        message += lineSeparator;
    }
    return std::make_exception_ptr(Exception(std::move(message)));
}

TErrorLines SplitErrorText(StringView text) {
    TErrorLines lines;
    std::size_t start = 0;
    // For "a###\r\nb" the separator is found at 1, so start moves to 6 and "b" is the last line.
    // Two separators in a row give an empty line between them; empty text gives no lines.
    while (start < text.size()) {
        const std::size_t sep = text.find(kErrorLineSeparator, start);
        if (sep == StringView::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, sep - start));
        start = sep + kErrorLineSeparator.size();
    }
    return lines;
}

std::exception_ptr ExceptionFromText(StringView text) {
    return ExceptionFromData(SplitErrorText(text), u"\r\n");
}

void RaiseException(const TErrorLines& data, StringView lineSeparator) {
    std::rethrow_exception(ExceptionFromData(data, lineSeparator));
}

void RaiseException(StringView text) {
    std::rethrow_exception(ExceptionFromText(text));
}

void RegisterErrorClasses() {
    TRegistry& registry = Registry();
    // Tests the flag rather than an empty list, so classes registered earlier by others don't
    // suppress these three.
    if (registry.started) return;
    registry.started = true;
    RegisterException<EBaseError>();
    RegisterException<EClientError>();
    RegisterException<EServerError>();
}

void ClearErrorClasses() {
    TRegistry& registry = Registry();
    registry.classes.clear();
    // Without this reset a later RegisterErrorClasses would return at once and leave the registry
    // empty.
    registry.started = false;
}

}  // namespace qz
