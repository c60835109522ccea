/*
 * Pins how an error object carries its details: as seven "Name=value" lines in a fixed order,
 * built from class, method, code, severity and description, or handed over ready-made as a list.
 * Reading back goes two ways, and the tests keep them apart: the message is looked up by line
 * name, the properties by position in the list. An error made from a message alone has no lines,
 * and its properties then answer empty text or the unknown severity.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Common/Foundation/Core/BaseError.h"

namespace qz {
namespace {

// The program path as the operating system reports it, read independently of the error code.
String ThisProgram() {
    // On Linux this link points at the running executable; read_symlink throws if it cannot be
    // read, so the test fails instead of comparing with an empty path.
    return Utf8ToString(std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(BaseError, ClientErrorWritesTheSevenLinesInOrder) {
    EClientError e(u"TDataRecord", u"Save", -1, esWarning, u"Record is read-only");

    const String module = ThisProgram();
    const TErrorLines expected = {
        u"ExceptionClass=EClientError",
        u"Module=" + module,
        u"Class=TDataRecord",
        u"Method=Save",
        u"ErrorCode=-1",
        u"Severity=esWarning",
        u"Description=Record is read-only",
    };
    EXPECT_EQ(e.Data(), expected);
    EXPECT_EQ(e.Message(), u"Record is read-only");
    // The separator "###" plus CR LF follows each line, the last one too, so the text ends with
    // it.
    EXPECT_EQ(e.DataText(),
              u"ExceptionClass=EClientError###\r\n"
              u"Module=" +
                  module +
                  u"###\r\n"
                  u"Class=TDataRecord###\r\n"
                  u"Method=Save###\r\n"
                  u"ErrorCode=-1###\r\n"
                  u"Severity=esWarning###\r\n"
                  u"Description=Record is read-only###\r\n");

    EXPECT_EQ(e.ExceptionClass(), u"EClientError");
    EXPECT_EQ(e.Module(), module);
    EXPECT_EQ(e.Class_(), u"TDataRecord");
    EXPECT_EQ(e.Method(), u"Save");
    EXPECT_EQ(e.ErrorCode(), u"-1");
    EXPECT_EQ(e.Severity(), esWarning);
    EXPECT_EQ(e.Description(), u"Record is read-only");
    EXPECT_EQ(e.ClassName(), u"EClientError");
    EXPECT_STREQ(e.what(), "Record is read-only");
}

TEST(BaseError, EachClassWritesItsOwnNameAndKeepsItsParent) {
    EBaseError base(u"C", u"M", 0, esInfo, u"d");
    EServerError server(u"C", u"M", 17, esError, u"d");
    EExclusivelyLockError lock(u"TDataRecord", u"Lock", -1, esError, u"Locked by Anna");

    EXPECT_EQ(base.Data()[0], u"ExceptionClass=EBaseError");
    EXPECT_EQ(server.Data()[0], u"ExceptionClass=EServerError");
    EXPECT_EQ(server.ErrorCode(), u"17");
    EXPECT_EQ(lock.Data()[0], u"ExceptionClass=EExclusivelyLockError");
    EXPECT_EQ(lock.ClassName(), u"EExclusivelyLockError");

    // The lock error is a client error to anyone catching those.
    try {
        // The throw copies the object and the handler sees it through its parent type; the name
        // has to survive both, which shows that nothing is cut down to EClientError.
        throw lock;
    } catch (const EClientError& e) {
        EXPECT_EQ(e.ClassName(), u"EExclusivelyLockError");
        EXPECT_EQ(e.Message(), u"Locked by Anna");
    }
}

TEST(BaseError, FormattedDescriptionFillsPlaceholders) {
    // Arguments fill the placeholders from left to right: %s takes the text 0001 with its zeros
    // kept, %d takes the number 3.
    EServerError e(u"TSession", u"RecordRead", 404, esCritical,
                   u"Record %s not found in %d storages", {u"0001", 3});
    EXPECT_EQ(e.Message(), u"Record 0001 not found in 3 storages");
    EXPECT_EQ(e.Description(), u"Record 0001 not found in 3 storages");
    EXPECT_EQ(e.ExceptionClass(), u"EServerError");
    EXPECT_EQ(e.ErrorCode(), u"404");
    EXPECT_EQ(e.Data()[5], u"Severity=esCritical");
}

TEST(BaseError, DescriptionWithLineBreaksStaysOneLine) {
    EClientError e(u"C", u"M", -1, esError, u"first\r\nsecond");
    // The CR LF inside the description does not split it into a further entry; position 6 holds
    // both halves.
    ASSERT_EQ(e.Data().size(), 7u);
    EXPECT_EQ(e.Data()[6], u"Description=first\r\nsecond");
    EXPECT_EQ(e.Description(), u"first\r\nsecond");
}

TEST(BaseError, ErrorWithoutDataAnswersEmptyPropertiesAndUnknownSeverity) {
    // The explicit String makes the argument a plain message, not a list of data lines.
    EClientError e(String(u"plain message"));
    EXPECT_FALSE(e.HasData());
    EXPECT_EQ(e.Message(), u"plain message");
    EXPECT_TRUE(e.Data().empty());
    EXPECT_EQ(e.DataText(), u"");
    EXPECT_EQ(e.ExceptionClass(), u"");
    EXPECT_EQ(e.Module(), u"");
    EXPECT_EQ(e.Class_(), u"");
    EXPECT_EQ(e.Method(), u"");
    EXPECT_EQ(e.ErrorCode(), u"");
    EXPECT_EQ(e.Description(), u"");
    EXPECT_EQ(e.Severity(), esUnknownSeverity);
    EXPECT_EQ(static_cast<int>(e.Severity()), -1);
    // -1 and 7 lie just outside the seven positions 0 to 6; without data the inner ones answer
    // empty text as well.
    for (int i : {-1, 0, 6, 7}) EXPECT_EQ(e.GetDataByIndex(i), u"") << i;
}

TEST(BaseError, DataConstructorFindsMessageByNameAndPropertiesByPosition) {
    struct Case {
        TErrorLines data;
        String message;
        String exceptionClassProperty;  // whatever sits at position 0
        String descriptionProperty;     // whatever sits at position 6
    };
    // Short and reordered lists show the two lookups drifting apart: with "Description=D" at
    // position 0, the message is D, ExceptionClass() also answers D, and Description() finds no
    // position 6 and stays empty.
    const Case cases[] = {
        // Lines in another order: the message is found by name, properties by position.
        {{u"Description=D", u"ExceptionClass=EClientError"}, u"D", u"D", u""},
        // Names compare without case; the first line of a name wins.
        {{u"description=lower", u"Description=upper"}, u"lower", u"lower", u""},
        // No Description line at all.
        {{u"ExceptionClass=EClientError", u"Module=m"}, u"", u"EClientError", u""},
        // The value is everything after the first "=".
        {{u"ExceptionClass=a=b", u"", u"", u"", u"", u"", u"Description=x=y"},
         u"x=y",
         u"a=b",
         u"x=y"},
        // A line without "=" has no value.
        {{u"ExceptionClass", u"", u"", u"", u"", u"", u"Description"}, u"", u"", u""},
        {{}, u"", u"", u""},
    };
    for (const Case& c : cases) {
        EBaseError e(c.data);
        // Holds for the empty list as well: being built from a list is what counts, not having
        // lines in it.
        EXPECT_TRUE(e.HasData());
        EXPECT_EQ(e.Data(), c.data);
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(e.ExceptionClass(), c.exceptionClassProperty);
        EXPECT_EQ(e.Description(), c.descriptionProperty);
    }
}

TEST(BaseError, SeverityIsLookedUpByValueName) {
    struct Case {
        const char16_t* line;
        int expected;
    };
    const Case cases[] = {
        {u"Severity=esInfo", 0},     {u"Severity=esWarning", 1},  {u"Severity=esError", 2},
        {u"Severity=esCritical", 3}, {u"Severity=ESCRITICAL", 3}, {u"Severity=esFatal", -1},
        {u"Severity=2", -1},         {u"Severity=", -1},          {u"Severity=esError ", -1},
    };
    for (const Case& c : cases) {
        // Severity is read from position 5, so the other six lines can stay empty.
        EBaseError e(TErrorLines{u"", u"", u"", u"", u"", c.line, u""});
        // Letter case is ignored, but the number 2 and a name with a trailing blank match nothing
        // and give -1.
        EXPECT_EQ(static_cast<int>(e.Severity()), c.expected) << StringToUtf8(c.line);
        EXPECT_EQ(static_cast<int>(e.GetSeverity()), c.expected) << StringToUtf8(c.line);
    }
    EXPECT_EQ(ErrorSeverityName(esCritical), u"esCritical");
    EXPECT_EQ(ErrorSeverityName(esUnknownSeverity), u"");
}

}  // namespace
}  // namespace qz
