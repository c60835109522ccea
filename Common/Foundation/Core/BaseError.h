// Structured errors: the exceptions that carry where they arose and how grave they are. Their
// data travel as text (seven name=value lines, see ErrorRegistry.h for the reverse direction),
// so the server's errors can be raised again on the client as the class they name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// How grave an error is; written in the text form by value name ("esError").
enum TErrorSeverity : std::int8_t {
    esInfo = 0,
    esWarning = 1,
    esError = 2,
    esCritical = 3,
};

// What Severity() answers when the severity line is missing or is not a value name.
inline constexpr TErrorSeverity esUnknownSeverity = static_cast<TErrorSeverity>(-1);

// "esInfo" .. "esCritical"; the empty text for any other value.
String ErrorSeverityName(TErrorSeverity severity);
// The severity whose value name equals the text ignoring the case of A-Z, else
// esUnknownSeverity.
TErrorSeverity ErrorSeverityFromName(StringView name);

// The lines of an error's text form, each "name=value".
using TErrorLines = std::vector<String>;

// The value (after the first "=") of the first line whose name equals `name` ignoring the case
// of A-Z; empty when no line has that name.
String ErrorDataValue(const TErrorLines& data, StringView name);

// Line separator of the error text form: the three characters ### and CR LF.
inline constexpr StringView kErrorLineSeparator = u"###\r\n";

// Positions of the lines in the text form. Properties read by position, not by name, so a text
// whose lines come in another order still rebuilds but reads the values at these positions.
enum TErrorDataIndex : int {
    edExceptionClass = 0,
    edModule = 1,
    edClass = 2,
    edMethod = 3,
    edErrorCode = 4,
    edSeverity = 5,
    edDescription = 6,
};

// The full path of the running program file, written as the Module line of new errors.
const String& ErrorModulePath();

// Root of the structured errors. The message is always the description. An error made from a
// plain message carries no data; reading its properties answers the empty text (and
// esUnknownSeverity), as does reading a line the data does not have.
class EBaseError : public Exception {
  public:
    static constexpr StringView kClassName = u"EBaseError";

    // Plain message, no data.
    explicit EBaseError(String message);
    // Rebuilds from text-form lines: the message is the value of the line named "Description"
    // (found by name ignoring case; empty when absent) and all lines are copied in order.
    explicit EBaseError(const TErrorLines& data);
    // Structured: writes the seven lines with this object's class name, the program path, the
    // given class and method, the code in decimal, the severity's value name and the
    // description.
    EBaseError(String className, String method, std::int32_t errorCode, TErrorSeverity severity,
               String description);
    // As above with the description formatted from a template (%s, %d ... as Format takes them).
    EBaseError(String className, String method, std::int32_t errorCode, TErrorSeverity severity,
               StringView format, std::initializer_list<TFormatArg> args);
    ~EBaseError() override;

    String ClassName() const override { return String(kClassName); }

    // The value part (after the first "=") of line `index`; empty when there is no such line,
    // no data at all, or the line has no "=".
    String GetDataByIndex(int index) const;

    String ExceptionClass() const { return GetDataByIndex(edExceptionClass); }
    String Module() const { return GetDataByIndex(edModule); }
    String Class_() const { return GetDataByIndex(edClass); }
    String Method() const { return GetDataByIndex(edMethod); }
    // The decimal error code as written in the data.
    String ErrorCode() const { return GetDataByIndex(edErrorCode); }
    // The severity line read by value name; esUnknownSeverity (-1) for any other text.
    TErrorSeverity GetSeverity() const { return ErrorSeverityFromName(GetDataByIndex(edSeverity)); }
    TErrorSeverity Severity() const { return GetSeverity(); }
    String Description() const { return GetDataByIndex(edDescription); }

    bool HasData() const { return data_.has_value(); }
    // The lines themselves; an empty list when the error carries no data.
    const TErrorLines& Data() const;
    // The text form: every line followed by "###\r\n"; empty without data.
    String DataText() const;

  protected:
    // Subclasses name themselves in the ExceptionClass line through these.
    struct TOwnClass {
        StringView name;
    };
    EBaseError(TOwnClass own, String className, String method, std::int32_t errorCode,
               TErrorSeverity severity, String description);
    EBaseError(TOwnClass own, String className, String method, std::int32_t errorCode,
               TErrorSeverity severity, StringView format, std::initializer_list<TFormatArg> args);

  private:
    std::optional<TErrorLines> data_;
};

}  // namespace qz

// Declares an error class that adds nothing to its parent but its name. The name is written in
// the ExceptionClass line by the structured constructors and is the name the registry matches.
#define QZ_DECLARE_ERROR_CLASS(Name, Parent)                                                    \
    class Name : public Parent {                                                                \
      public:                                                                                   \
        static constexpr ::qz::StringView kClassName = u"" #Name;                               \
        using Parent::Parent;                                                                   \
        Name(::qz::String className, ::qz::String method, std::int32_t errorCode,               \
             ::qz::TErrorSeverity severity, ::qz::String description)                           \
            : Parent(TOwnClass{kClassName}, std::move(className), std::move(method), errorCode, \
                     severity, std::move(description)) {}                                       \
        Name(::qz::String className, ::qz::String method, std::int32_t errorCode,               \
             ::qz::TErrorSeverity severity, ::qz::StringView format,                            \
             std::initializer_list<::qz::TFormatArg> args)                                      \
            : Parent(TOwnClass{kClassName}, std::move(className), std::move(method), errorCode, \
                     severity, format, args) {}                                                 \
        ::qz::String ClassName() const override { return ::qz::String(kClassName); }            \
    }

namespace qz {

// Errors found on the client.
QZ_DECLARE_ERROR_CLASS(EClientError, EBaseError);

// Errors reported by the server.
QZ_DECLARE_ERROR_CLASS(EServerError, EBaseError);

// A record is locked exclusively by someone else. Deliberately not registered for rebuilding:
// a server text naming it arrives as a plain Exception with the whole text as its message.
QZ_DECLARE_ERROR_CLASS(EExclusivelyLockError, EClientError);

}  // namespace qz
