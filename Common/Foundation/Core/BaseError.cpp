/*
 * Builds structured errors as name=value lines and reads them back. The structured constructors
 * all end in the one taking TOwnClass and a plain description, where MakeData writes the lines;
 * rebuilding from received lines copies them instead. Properties are read by position through
 * GetDataByIndex, but a rebuilt message is found by name, so the two can differ when lines are
 * reordered.
 */
#include "Common/Foundation/Core/BaseError.h"

#include <unistd.h>

#include <array>
#include <string>

namespace qz {

namespace {

constexpr std::array<StringView, 4> kSeverityNames = {u"esInfo", u"esWarning", u"esError",
                                                      u"esCritical"};

String ReadProgramPath() {
    std::string buf(4096, '\0');
    // readlink writes no terminating zero, so only the returned length tells where the path ends.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return String();
    buf.resize(static_cast<std::size_t>(n));
    return Utf8ToString(buf);
}

}  // namespace

String ErrorDataValue(const TErrorLines& data, StringView name) {
    for (const String& line : data) {
        // Only the first = splits a line: for "Description=a=b" eq is 11 and the value is "a=b". A
        // line without = is passed over.
        const std::size_t eq = line.find(u'=');
        if (eq != String::npos && SameText(StringView(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return String();
}

namespace {

TErrorLines MakeData(StringView ownClass, const String& className, const String& method,
                    std::int32_t errorCode, TErrorSeverity severity, const String& description) {
    // The order must match TErrorDataIndex, since the properties read by position: the severity,
    // say, is taken from index 5.
    return TErrorLines{
        u"ExceptionClass=" + String(ownClass),
        u"Module=" + ErrorModulePath(),
        u"Class=" + className,
        u"Method=" + method,
        u"ErrorCode=" + Ascii(std::to_string(errorCode)),
        u"Severity=" + ErrorSeverityName(severity),
        u"Description=" + description,
    };
}

}  // namespace

String ErrorSeverityName(TErrorSeverity severity) {
    // As an int, esUnknownSeverity stays -1 and fails the lower bound instead of turning into a
    // huge index.
    const int v = static_cast<int>(severity);
    if (v < 0 || v >= static_cast<int>(kSeverityNames.size())) return String();
    return String(kSeverityNames[static_cast<std::size_t>(v)]);
}

TErrorSeverity ErrorSeverityFromName(StringView name) {
    for (std::size_t i = 0; i < kSeverityNames.size(); ++i)
        if (SameText(kSeverityNames[i], name)) return static_cast<TErrorSeverity>(i);
    return esUnknownSeverity;
}

const String& ErrorModulePath() {
    // Read on the first call and kept until the process ends; a failed read is kept as the empty
    // text too.
    static const String path = ReadProgramPath();
    return path;
}

EBaseError::EBaseError(String message) : Exception(std::move(message)) {}

EBaseError::EBaseError(const TErrorLines& data)
    : Exception(ErrorDataValue(data, u"Description")), data_(data) {}

EBaseError::EBaseError(String className, String method, std::int32_t errorCode,
                       TErrorSeverity severity, String description)
    : EBaseError(TOwnClass{kClassName}, std::move(className), std::move(method), errorCode,
                 severity, std::move(description)) {}

EBaseError::EBaseError(String className, String method, std::int32_t errorCode,
                       TErrorSeverity severity, StringView format,
                       std::initializer_list<TFormatArg> args)
    : EBaseError(TOwnClass{kClassName}, std::move(className), std::move(method), errorCode,
                 severity, format, args) {}

// The description is copied into the base, not moved, because MakeData needs it again when data_
// is initialised afterwards.
EBaseError::EBaseError(TOwnClass own, String className, String method, std::int32_t errorCode,
                       TErrorSeverity severity, String description)
    : Exception(description),
      data_(MakeData(own.name, className, method, errorCode, severity, description)) {}

EBaseError::EBaseError(TOwnClass own, String className, String method, std::int32_t errorCode,
                       TErrorSeverity severity, StringView format,
                       std::initializer_list<TFormatArg> args)
    : EBaseError(own, std::move(className), std::move(method), errorCode, severity,
                 Format(format, args)) {}

EBaseError::~EBaseError() = default;

String EBaseError::GetDataByIndex(int index) const {
    if (!data_ || index < 0 || static_cast<std::size_t>(index) >= data_->size()) return String();
    const String& line = (*data_)[static_cast<std::size_t>(index)];
    const std::size_t eq = line.find(u'=');
    return eq == String::npos ? String() : line.substr(eq + 1);
}

const TErrorLines& EBaseError::Data() const {
    // A static list, so that the returned reference stays valid for errors without data.
    static const TErrorLines empty;
    return data_ ? *data_ : empty;
}

String EBaseError::DataText() const {
    String text;
    for (const String& line : Data()) {
        text += line;
        text += kErrorLineSeparator;
    }
    return text;
}

}  // namespace qz
