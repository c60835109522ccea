// Singles in the text forms: written so that they read back as the same single, the edges of the
// single's range among them (15 digits round FLT_MAX up past the range, which the reader refuses).
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <string>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "tests/support/KitchenSink.h"

namespace qz::test {
namespace {

std::uint32_t Bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

struct SingleRow {
    const char* name;
    float value;
    const char* text;  // worked out by hand from the value's double
};

// FLT_MAX is 340282346638528859811704183484516925440 exactly: 15 digits round it up to
// 3.40282346638529E38, above the range; 17 digits give 3.4028234663852886E38, which is it.
// FLT_MIN and the smallest denormal read back from their 15 digits, as ordinary values do.
const SingleRow kRows[] = {
    {"Max", FLT_MAX, "3.4028234663852886E38"},
    {"MinusMax", -FLT_MAX, "-3.4028234663852886E38"},
    {"Min", FLT_MIN, "1.17549435082229E-38"},
    {"SmallestDenormal", std::numeric_limits<float>::denorm_min(), "1.40129846432482E-45"},
    {"OneAndAHalf", 1.5f, "1.5"},
    {"OneTenth", 0.1f, "0.100000001490116"},
    {"BelowMax", 3.4e38f, "3.39999995214436E38"},
};

TEST(SingleText, TheTextIsTheShortestOfFifteenAndSeventeenDigitsThatReadsBack) {
    for (const SingleRow& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StringToUtf8(SingleToStrG(row.value)), row.text);
    }
}

// Written by the form, the single property carries the row's text, and read back it is the same
// single, bit for bit.
TEST(SingleText, EachTextFormReadsBackWhatItWrote) {
    const struct {
        const char* name;
        TSerializationOption form;
        std::string before, after;  // around the text in the written bytes
    } forms[] = {
        {"JSON", TSerializationOption::soJSON, "\"Sgl\":\"", "\""},
        {"XML", TSerializationOption::soXML, "<Sgl>", "</Sgl>"},
    };
    for (const auto& form : forms) {
        for (const SingleRow& row : kRows) {
            SCOPED_TRACE(std::string(form.name) + " " + row.name);
            TKitchenSink in;
            in.Sgl = row.value;
            TMemoryStream out;
            TWriter(TSerializationOptions{form.form}).WriteObject(&in, out);
            const std::string bytes = out.Bytes();
            EXPECT_NE(bytes.find(form.before + row.text + form.after), std::string::npos) << bytes;
            TKitchenSink back;
            TMemoryStream stream(bytes);
            TReader(TSerializationOptions{form.form}).ReadObject(&back, stream);
            EXPECT_EQ(Bits(back.Sgl), Bits(row.value));
        }
    }
}

}  // namespace
}  // namespace qz::test
