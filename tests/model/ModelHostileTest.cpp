// The data model's readers fed hostile input: result sets announcing more than their bytes can
// hold and class definitions nested beyond reason fail with the project's own error, in bounded
// memory and time.
#include <gtest/gtest.h>

#include <string>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/Data.h"
#include "tests/support/BoundedRun.h"

namespace qz {
namespace {

TStringArray Fields(int count) {
    TStringArray names;
    for (int i = 0; i < count; ++i) names.push_back(u"F" + Ascii(std::to_string(i)));
    return names;
}

std::string Int32Le(std::int32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return out;
}

// 10,000 fields and 20,000 records announced, each an empty element: about half a megabyte.
std::string BinaryAnnouncingMoreThanItHolds() {
    auto data = Make<TData>();
    data->SetFields(Fields(10000));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    std::string bytes = out.Bytes();
    // The records list is last: its header (type 0, name "records", count 0), then its end.
    const std::string header = std::string(1, '\0') + Int32Le(7) + "records";
    const std::size_t at = bytes.rfind(header);
    EXPECT_NE(at, std::string::npos);
    bytes.resize(at + header.size());
    bytes += Int32Le(20000);
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "r" + std::to_string(i);
        bytes += std::string(1, '\0') + Int32Le(static_cast<std::int32_t>(name.size())) + name;
        bytes += '\x01';
    }
    return bytes + '\x01';
}

// 10,000 fields and 100,000 empty record objects.
std::string JsonOfEmptyRecords() {
    auto data = Make<TData>();
    data->SetFields(Fields(10000));
    data->SetRecordsCount(1);
    TMemoryStream out;
    data->SaveToStream(out, dsfJson);
    std::string json = out.Bytes();
    const std::size_t at = json.find("[{}]");
    EXPECT_NE(at, std::string::npos);
    std::string records = "[";
    for (int i = 0; i < 100000; ++i) records += i ? ",{}" : "{}";
    return json.replace(at, 4, records + "]");
}

TEST(ModelHostile, ReadersFailWithTheirOwnErrorInBoundedMemory) {
    const std::string binary = BinaryAnnouncingMoreThanItHolds();
    const std::string json = JsonOfEmptyRecords();
    std::string deep = "<object className=\"TClassDefinition\"><name>X</name>";
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    for (int i = 0; i < 200000; ++i) deep += "</a>";
    deep += "</object>";
    struct {
        const char* name;
        std::function<void()> read;
        std::string error, message;
    } const rows[] = {
        {"binary result set",
         [&] {
             TMemoryStream in(binary);
             Make<TData>()->LoadFromStream(in, dsfBinary);
         },
         "Exception",
         "The result set announces 20000 records, but only " +
             std::to_string(binary.size() - binary.find("records") - 11) + " bytes follow"},
        {"JSON result set of empty records",
         [&] {
             TMemoryStream in(json);
             Make<TData>()->LoadFromStream(in, dsfJson);
         },
         "Exception",
         "The result set announces 100000 records, but only " + std::to_string(json.size()) +
             " bytes follow"},
        {"class definition nested 200,000 deep",
         [&] {
             TMemoryStream in(deep);
             Make<TClassDefinition>()->LoadFromStream(in);
         },
         "ESerializationError", "XML nesting exceeds 512 levels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const test::TBoundedOutcome outcome = test::RunBounded(row.read);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.message, row.message);
    }
    EXPECT_LT(binary.size(), 600u * 1024);  // half a megabyte would have asked for gigabytes
}

TEST(ModelHostile, RunningOutOfMemoryIsTheReadersOwnError) {
    // Within the limits, but more than a child allowed 16 MiB more can hold: 16 million cells
    // from 6 MB, whichever reader reads them.
    std::string json =
        "{\"meta\":{\"fields\":[\"A\",\"B\",\"C\",\"D\",\"E\",\"F\",\"G\",\"H\"]},"
        "\"records\":[";
    for (int i = 0; i < 2000000; ++i) json += i ? ",{}" : "{}";
    json += "]}";
    const test::TBoundedOutcome outcome = test::RunBounded(
        [&] {
            TMemoryStream in(json);
            Make<TData>()->LoadFromStream(in, dsfJson);
        },
        16u * 1024 * 1024);
    ASSERT_TRUE(outcome.finished);
    if (!test::kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under the sanitizer";
    EXPECT_EQ(outcome.error, "Exception");
    EXPECT_EQ(outcome.message, "The result set does not fit in memory");
}

TEST(ModelHostile, AResultSetThatFitsItsBytesIsRead) {
    auto data = Make<TData>();
    data->SetFields(Fields(3));
    data->SetRecordsCount(2);
    data->SetValue(1, 2, Variant(7));
    for (TDataSerializationFormat format : {dsfBinary, dsfJson, dsfXML}) {
        TMemoryStream out;
        data->SaveToStream(out, format);
        out.Position(0);
        auto back = Make<TData>();
        back->LoadFromStream(out, format);
        EXPECT_EQ(back->GetRecordsCount(), 2);
        EXPECT_EQ(back->GetValue(1, 2).AsInt64(), 7);
    }
}

}  // namespace
}  // namespace qz
