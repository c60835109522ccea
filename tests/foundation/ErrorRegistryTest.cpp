/*
 * Checks how an error sent as text becomes a C++ exception again. The text is split into lines,
 * the ExceptionClass line is looked up in a registry of class names, and the matching factory
 * builds the exception from the lines; without a match a plain Exception carries the whole text.
 * The registry is shared by the whole process, and the first test expects start-up to have filled
 * it already. Later tests add to it, and the last one empties and refills it, so the order of the
 * tests matters.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Core/ErrorRegistry.h"
#include "Common/Foundation/Runtime/StartUp.h"

namespace qz {
namespace {

// What an exception_ptr holds, seen through the root of the family.
struct Raised {
    String className;
    String message;
    // True when the error arrived as an EBaseError with its lines, false for the plain fallback,
    // which leaves data empty.
    bool structured = false;
    TErrorLines data;
};

Raised Inspect(std::exception_ptr p) {
    Raised r;
    try {
        // The pointer must not be null, as rethrowing a null exception_ptr is undefined. Handlers
        // are tried in order, so the one for structured errors stands before the general one. An
        // exception of another type leaves this function and fails the test.
        std::rethrow_exception(p);
    } catch (const EBaseError& e) {
        r = {e.ClassName(), e.Message(), true, e.Data()};
    } catch (const Exception& e) {
        r = {e.ClassName(), e.Message(), false, {}};
    }
    return r;
}

// A server text written by hand; `cls` is the ExceptionClass value.
String ServerText(StringView cls) {
    // Puts the name in unchanged, so a test can pass odd spelling or an unknown class. The result
    // has seven lines, each ended by ### and CR LF.
    return u"ExceptionClass=" + String(cls) +
           u"###\r\n"
           u"Module=C:\\Quorvane\\Server\\qzserver.exe###\r\n"
           u"Class=TRecordService###\r\n"
           u"Method=RecordRead###\r\n"
           u"ErrorCode=1205###\r\n"
           u"Severity=esCritical###\r\n"
           u"Description=Record not found###\r\n";
}

TEST(ErrorRegistry, StartUpRegistersTheFoundationClassesOnce) {
    const std::vector<String> first = RegisteredErrorClasses();
    // Stops the test here if the list is too short, since the next lines index into it. More than
    // three classes are accepted, as other code may register its own.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], u"EBaseError");
    EXPECT_EQ(first[1], u"EClientError");
    EXPECT_EQ(first[2], u"EServerError");

    FoundationStartUp();  // a second start-up must not register again
    EXPECT_EQ(RegisteredErrorClasses(), first);
}

TEST(ErrorRegistry, RebuildsTheClassTheTextNamesIgnoringCase) {
    struct Case {
        const char16_t* exceptionClass;
        const char16_t* expectedClass;
    };
    const Case cases[] = {
        {u"EServerError", u"EServerError"},
        {u"eservererror", u"EServerError"},
        {u"ECLIENTERROR", u"EClientError"},
        {u"EBaseError", u"EBaseError"},
    };
    for (const Case& c : cases) {
        const Raised r = Inspect(ExceptionFromText(ServerText(c.exceptionClass)));
        EXPECT_TRUE(r.structured) << StringToUtf8(c.exceptionClass);
        EXPECT_EQ(r.className, c.expectedClass);
        EXPECT_EQ(r.message, u"Record not found");
        // Guards the two index accesses below. ErrorCode is the fifth line of the server text,
        // hence index 4.
        ASSERT_EQ(r.data.size(), 7u);
        // The rebuilt error keeps the lines as sent, the class name's spelling included.
        EXPECT_EQ(r.data[0], u"ExceptionClass=" + String(c.exceptionClass));
        EXPECT_EQ(r.data[4], u"ErrorCode=1205");
    }
}

TEST(ErrorRegistry, LowerCaseServerErrorIsRaisedAsEServerError) {
    try {
        // Must throw the registered class itself: the handler below takes EServerError, so a plain
        // Exception would escape it and fail the test.
        RaiseException(ServerText(u"eservererror"));
        FAIL() << "RaiseException returned";
    } catch (const EServerError& e) {
        EXPECT_EQ(e.Message(), u"Record not found");
        EXPECT_EQ(e.Class_(), u"TRecordService");
        EXPECT_EQ(e.Method(), u"RecordRead");
        EXPECT_EQ(e.ErrorCode(), u"1205");
        EXPECT_EQ(e.Severity(), esCritical);
        EXPECT_EQ(e.Module(), u"C:\\Quorvane\\Server\\qzserver.exe");
    }
}

// In the fallback the separators are replaced by CR LF and nothing is parsed out. "Access
// violation" has no separator and counts as one line, so it gains a CR LF, while an empty text has
// no lines and gives an empty message.
TEST(ErrorRegistry, UnregisteredOrMissingClassFallsBackToPlainException) {
    struct Case {
        String text;
        String message;
    };
    const Case cases[] = {
        // Not registered on purpose: arrives as the whole text, lines joined by CR LF.
        {ServerText(u"EExclusivelyLockError"),
         u"ExceptionClass=EExclusivelyLockError\r\n"
         u"Module=C:\\Quorvane\\Server\\qzserver.exe\r\n"
         u"Class=TRecordService\r\n"
         u"Method=RecordRead\r\n"
         u"ErrorCode=1205\r\n"
         u"Severity=esCritical\r\n"
         u"Description=Record not found\r\n"},
        {ServerText(u"ENoSuchError"),
         u"ExceptionClass=ENoSuchError\r\nModule=C:\\Quorvane\\Server\\qzserver.exe\r\n"
         u"Class=TRecordService\r\nMethod=RecordRead\r\nErrorCode=1205\r\n"
         u"Severity=esCritical\r\nDescription=Record not found\r\n"},
        // An empty class name, and no class line at all.
        {u"ExceptionClass=###\r\nDescription=x###\r\n", u"ExceptionClass=\r\nDescription=x\r\n"},
        {u"Description=only###\r\n", u"Description=only\r\n"},
        // Not an error text at all: one line.
        {u"Access violation", u"Access violation\r\n"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        const Raised r = Inspect(ExceptionFromText(c.text));
        EXPECT_FALSE(r.structured) << StringToUtf8(c.text);
        EXPECT_EQ(r.className, u"Exception");
        EXPECT_EQ(r.message, c.message) << StringToUtf8(c.text);
    }
}

TEST(ErrorRegistry, ListFormJoinsFallbackWithTheListsSeparator) {
    const TErrorLines data = {u"ExceptionClass=EUnknown", u"Description=d"};
    EXPECT_EQ(Inspect(ExceptionFromData(data, u"###\r\n")).message,
              u"ExceptionClass=EUnknown###\r\nDescription=d###\r\n");
    EXPECT_EQ(Inspect(ExceptionFromData(data)).message,
              u"ExceptionClass=EUnknown\r\nDescription=d\r\n");
}

// A line ends at ### directly followed by CR LF and nowhere else. In "a####" plus CR LF the match
// starts at the second #, which leaves "a#". A separator at the very end adds no empty line, but
// two in a row give two empty ones.
TEST(ErrorRegistry, SplitsOnlyAtTheExactSeparator) {
    struct Case {
        String text;
        TErrorLines lines;
    };
    const Case cases[] = {
        {u"a###\r\nb###\r\n", {u"a", u"b"}},
        {u"a###\r\nb", {u"a", u"b"}},  // no separator after the last line
        {u"Description=one\r\ntwo###\r\n", {u"Description=one\r\ntwo"}},
        {u"a##\r\nb###\nc###\r\n", {u"a##\r\nb###\nc"}},
        {u"###\r\n###\r\n", {u"", u""}},
        {u"a####\r\n", {u"a#"}},
        {u"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitErrorText(c.text), c.lines) << StringToUtf8(c.text);
}

TEST(ErrorRegistry, DescriptionWithLineBreaksRoundTripsThroughText) {
    // The line break inside the description has no ### before it, so splitting the text again
    // leaves the description whole.
    EServerError sent(u"TService", u"Run", 5, esError, u"first line\r\nsecond line");
    try {
        RaiseException(sent.DataText());
        FAIL() << "RaiseException returned";
    } catch (const EServerError& e) {
        EXPECT_EQ(e.Message(), u"first line\r\nsecond line");
        EXPECT_EQ(e.Data(), sent.Data());
    }
}

// Stands for a class another subsystem registers from its own start-up.
QZ_DECLARE_ERROR_CLASS(ETestTransferError, EBaseError);
// Exists to show which factory ran: if the second registration below were chosen, the class name
// would be ETestShadowError.
QZ_DECLARE_ERROR_CLASS(ETestShadowError, EBaseError);

TEST(ErrorRegistry, LaterRegistrationsTakePartAndTheFirstOfANameWins) {
    RegisterException<ETestTransferError>();
    // A second registration under the same name is kept but never chosen.
    RegisterException(u"ETestTransferError", [](const TErrorLines& d) {
        return std::make_exception_ptr(ETestShadowError(d));
    });
    const Raised r = Inspect(ExceptionFromText(ServerText(u"etesttransfererror")));
    EXPECT_EQ(r.className, u"ETestTransferError");
    EXPECT_EQ(r.message, u"Record not found");
}

TEST(ErrorRegistry, ShutDownEmptiesTheRegistryAndStartUpRefillsIt) {
    ClearErrorClasses();
    EXPECT_TRUE(RegisteredErrorClasses().empty());
    EXPECT_FALSE(Inspect(ExceptionFromText(ServerText(u"EServerError"))).structured);

    // Brings back just the three foundation classes. ETestTransferError, added by the test before,
    // is gone after the clearing, so the list can be compared exactly here.
    RegisterErrorClasses();
    EXPECT_EQ(RegisteredErrorClasses(),
              (std::vector<String>{u"EBaseError", u"EClientError", u"EServerError"}));
    EXPECT_EQ(Inspect(ExceptionFromText(ServerText(u"EServerError"))).className, u"EServerError");
}

}  // namespace
}  // namespace qz
