// Root of the error family. Every error the system raises carries a UTF-16 message; what()
// gives it as UTF-8 for the C++ side (test output, terminate handlers).
#pragma once

#include <exception>
#include <string>

#include "Common/Foundation/Core/Text.h"

namespace qz {

class Exception : public std::exception {
  public:
    explicit Exception(String message);
    explicit Exception(std::string_view asciiOrUtf8Message);
    ~Exception() override;

    const String& Message() const { return message_; }
    void SetMessage(String message);
    const char* what() const noexcept override { return utf8_.c_str(); }

    // The runtime's class name of the error, used when an error is logged or turned into text.
    virtual String ClassName() const { return u"Exception"; }

  private:
    String message_;
    std::string utf8_;
};

// Raised by the abort path of an operation the user cancelled; carries no error to report.
class EAbort : public Exception {
  public:
    using Exception::Exception;
    EAbort() : Exception(u"Operation aborted") {}
    String ClassName() const override { return u"EAbort"; }
};

// Argument out of the valid range of a container or a conversion.
class EArgumentOutOfRange : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EArgumentOutOfRangeException"; }
};

// An argument the routine cannot work with (a path holding characters no path may hold).
class EArgumentException : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EArgumentException"; }
};

// A conversion between text and a value failed.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EConvertError"; }
};

// A counted object freed while references to it remain.
class EInvalidPointer : public Exception {
  public:
    EInvalidPointer() : Exception(u"Invalid pointer operation") {}
    String ClassName() const override { return u"EInvalidPointer"; }
};

// Our own invariants: carries the source file and line of the failed check.
class EAssertionFailed : public Exception {
  public:
    EAssertionFailed(String message, const char* file, int line);
    String ClassName() const override { return u"EAssertionFailed"; }
    const char* File() const { return file_; }
    int Line() const { return line_; }

  private:
    const char* file_;
    int line_;
};

[[noreturn]] void AssertFailed(const String& message, const char* file, int line);

}  // namespace qz

// Checks an invariant of our own code; raises EAssertionFailed "message (file, line N)".
#define QZ_ASSERT(cond, message)                                        \
    do {                                                                \
        if (!(cond)) ::qz::AssertFailed((message), __FILE__, __LINE__); \
    } while (0)
