/*
 * Pins down what a login token holds and when it is accepted: a token encoded under one clock is
 * decoded under another, so its age is chosen by the test and no time has to pass. The plaintext
 * is name, password and stamp joined by '#'. Where decoding answers false, the tests also check
 * that the caller's two strings kept their old text. The stamp's own writing and reading are
 * tested apart, at the end.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Crypto/LoginToken.h"

namespace qz {
namespace {

constexpr double kSecond = 1.0 / 86400.0;
// 2024-03-05 14:07:09 as days since 1899-12-30 (45356 days and 50829 seconds).
constexpr TDateTime kMade = 45356.0 + 50829.0 * kSecond;

// A clock that stands still at t. The value is captured by copy, so the clock outlives this call.
TLocalClock At(TDateTime t) {
    return [t] { return t; };
}

TEST(LoginToken, CarriesCredentialsAndAFixedFormStamp) {
    const String token = EncodeLoginToken(u"jdoe", u"s3cret", At(kMade));
    // Deciphers the token directly rather than through DecodeLoginToken, so a change made alike to
    // encoder and decoder would still show here.
    EXPECT_EQ(DecryptPassword(token), u"jdoe#s3cret#2024-03-05 14:07:09");
}

// 59 and 61 seconds bracket the limit from both sides. Exactly 60 is not pinned: the times are
// doubles counting days, in which a second has no exact value.
TEST(LoginToken, AcceptedOnlyWithinOneMinuteEitherSide) {
    const String token = EncodeLoginToken(u"jdoe", u"pa ss wörd", At(kMade));
    struct Case {
        double offsetSeconds;  // of the decoding clock against the stamp
        bool valid;
    } cases[] = {{0, true},   {30, true},   {-30, true},  {59, true},    {-59, true},
                 {61, false}, {-61, false}, {600, false}, {-3600, false}};
    for (const auto& c : cases) {
        String user = u"unchanged", password = u"unchanged";
        EXPECT_EQ(DecodeLoginToken(token, user, password, At(kMade + c.offsetSeconds * kSecond)),
                  c.valid)
            << c.offsetSeconds;
        EXPECT_EQ(user, c.valid ? u"jdoe" : u"unchanged") << c.offsetSeconds;
        EXPECT_EQ(password, c.valid ? u"pa ss wörd" : u"unchanged") << c.offsetSeconds;
    }
}

// A '#' inside a credential makes the fields ambiguous: name "#" with an empty password and an
// empty name with password "#" both give "###" and the stamp, so no decoder could tell them apart.
// The clock is the encoding one, so age cannot be the cause of the refusal.
TEST(LoginToken, HashInNameOrPasswordNeverGivesAValidToken) {
    struct Case {
        String user, password;
    } cases[] = {{u"jo#e", u"pw"}, {u"joe", u"p#w"}, {u"#", u""}, {u"", u"#"}, {u"a#b", u"c#d"}};
    for (const auto& c : cases) {
        const String token = EncodeLoginToken(c.user, c.password, At(kMade));
        String user = u"unchanged", password = u"unchanged";
        EXPECT_FALSE(DecodeLoginToken(token, user, password, At(kMade)))
            << StringToUtf8(c.user) << "/" << StringToUtf8(c.password);
        EXPECT_EQ(user, u"unchanged");
        EXPECT_EQ(password, u"unchanged");
    }
}

TEST(LoginToken, AnythingThatDoesNotDecipherOrParseIsFalse) {
    const String bad[] = {
        u"",
        u"*** not base64 ***",
        u"AAAAAAAAAAAAAAAAAAAAAA==",  // a block that is not a ciphertext of the password key
        Encrypt(u"jdoe#pw#2024-03-05 14:07:09", cFileEncryptKey, cFileEncryptIV),
        CryptPassword(u"jdoe#pw"),
        CryptPassword(u"jdoe#pw#"),
        CryptPassword(u"jdoe#pw#yesterday"),
        CryptPassword(u"jdoe#pw#05.03.2024 14:07:09"),
        CryptPassword(u"jdoe#pw#2024-03-05"),
        CryptPassword(u"jdoe#pw#2024-03-05 14:07:09 "),
        CryptPassword(u"jdoe#pw#2024-02-30 14:07:09"),
        CryptPassword(u"jdoe#pw#2024-03-05 24:07:09"),
    };
    for (const auto& token : bad) {
        String user = u"unchanged", password = u"unchanged";
        // The clock equals the stamp of the nearly good entries, so what refuses them is their
        // form and not their age.
        EXPECT_FALSE(DecodeLoginToken(token, user, password, At(kMade))) << StringToUtf8(token);
        EXPECT_EQ(user, u"unchanged");
        EXPECT_EQ(password, u"unchanged");
    }
}

TEST(LoginToken, LongCredentialsGiveALineBreakAndStillDecode) {
    const String user = u"administrator.of.the.records.department";
    const String token = EncodeLoginToken(user, u"correct horse", At(kMade));
    // 39 characters of name, 13 of password, 19 of stamp and two '#' make 73, enough for the
    // encoded text to wrap. Without this check the decoding below could pass with no break in the
    // token.
    EXPECT_NE(token.find(u"\r\n"), String::npos);
    String u, p;
    EXPECT_TRUE(DecodeLoginToken(token, u, p, At(kMade + 30 * kSecond)));
    EXPECT_EQ(u, user);
    EXPECT_EQ(p, u"correct horse");
}

TEST(LoginToken, RealClockAcceptsAFreshToken) {
    String u, p;
    EXPECT_TRUE(DecodeLoginToken(EncodeLoginToken(u"a", u"b"), u, p));
    EXPECT_EQ(u, u"a");
}

TEST(TokenStamp, WritesAndReadsTheFixedForm) {
    struct Case {
        TDateTime value;
        String text;
    } cases[] = {
        {0.0, u"1899-12-30 00:00:00"},     {2.75, u"1900-01-01 18:00:00"},
        {-1.25, u"1899-12-29 06:00:00"},  // days count back, the time of day forward
        {36526.0, u"2000-01-01 00:00:00"}, {45351.0 + 86399.0 * kSecond, u"2024-02-29 23:59:59"},
        {kMade, u"2024-03-05 14:07:09"},
    };
    // The fraction counts forward from midnight even below zero: -1.25 is one day back and then
    // six hours on, where plain subtraction would give 1899-12-28 18:00:00.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTokenStamp(c.value), c.text) << c.value;
        TDateTime back = -1;
        ASSERT_TRUE(TryParseTokenStamp(c.text, back)) << StringToUtf8(c.text);
        // 1e-9 of a day is about 0.09 milliseconds, so a stamp read one second off fails.
        EXPECT_NEAR(back, c.value, 1e-9) << StringToUtf8(c.text);
    }
    // Rounds to the nearest second rather than cutting 23:59:59.9996 down.
    EXPECT_EQ(FormatTokenStamp(1.0 - 0.0004 * kSecond), u"1899-12-31 00:00:00");
}

}  // namespace
}  // namespace qz
