// The JSON form writes its text as the slots are called, without a document tree. Each case
// drives the same slot calls into the form and into a TJSONValue tree built by hand the way the
// slots describe it, and the tree's text (WriteJSON) must be the form's text byte for byte, in
// both the compact and the indented form.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Serialization/JSONValue.h"

namespace qz {
namespace {

constexpr TSerializationAtributes kValue{TSerializationAtribute::saValue};

struct Case {
    const char* name;
    // Drives the context.
    std::function<void(TJSONSerializationContext&)> slots;
    // Builds the tree the same calls stand for.
    std::function<void(TJSONValue&)> tree;
};

std::string Written(TJSONSerializationContext& ctx) {
    TMemoryStream s;
    ctx.Write(s, nullptr);
    return s.Bytes();
}

TEST(JSONStreamWriter, SlotCallsWriteTheTextOfTheSameTree) {
    const Case cases[] = {
        {"nothing written", [](TJSONSerializationContext&) {}, [](TJSONValue&) {}},
        {"values of every kind, escapes and non-ASCII text",
         [](TJSONSerializationContext& c) {
             c.WriteElementBoolean(nullptr, "b", true, kValue);
             c.WriteElementInt64(nullptr, "i", -9223372036854775807LL - 1, kValue);
             c.WriteElementUInt64(nullptr, "u", 18446744073709551615ULL, kValue);
             c.WriteElementString(nullptr, "s", u"a/\"\\\b\t\n\f\r\x01\u00e9\u20ac\U0001F600",
                                  kValue);
             c.WriteElementString(nullptr, "lone", String(1, char16_t(0xD800)) + u"x", kValue);
             c.WriteElementString(nullptr, "k\u00e9y/", u"v", kValue);
             c.WriteElementVariant(nullptr, "v", Variant(2.5), kValue);
             c.WriteElementVariant(nullptr, "n", Variant::Null(), kValue);
         },
         [](TJSONValue& r) {
             r.Add(u"b", TJSONValue::MakeBoolean(true));
             r.Add(u"i", TJSONValue::MakeNumber("-9223372036854775808"));
             r.Add(u"u", TJSONValue::MakeNumber("18446744073709551615"));
             r.Add(u"s", TJSONValue::MakeString(u"a/\"\\\b\t\n\f\r\x01\u00e9\u20ac\U0001F600"));
             r.Add(u"lone", TJSONValue::MakeString(String(1, char16_t(0xD800)) + u"x"));
             r.Add(u"k\u00e9y/", TJSONValue::MakeString(u"v"));
             r.Add(u"v", TJSONValue::MakeNumber("2.5"));
             r.Add(u"n", TJSONValue::MakeNull());
         }},
        {"an empty block deleted again, between two values",
         [](TJSONSerializationContext& c) {
             c.WriteElementInt32(nullptr, "a", 1, kValue);
             auto b = c.WriteBlockBegin(nullptr, "empty", 0, {});
             c.WriteBlockEnd(b, "empty");
             if (c.IsElementEmpty(b)) c.DeleteBlock(nullptr, "empty");
             c.WriteElementInt32(nullptr, "z", 2, kValue);
         },
         [](TJSONValue& r) {
             r.Add(u"a", TJSONValue::MakeNumber("1"));
             r.Add(u"z", TJSONValue::MakeNumber("2"));
         }},
        {"the only member deleted leaves an empty object",
         [](TJSONSerializationContext& c) {
             auto b = c.WriteBlockBegin(nullptr, "x", 0, {});
             auto l = c.WriteListBegin(b, "items", 0, {});
             c.WriteListEnd(l);
             if (c.IsElementEmpty(l)) c.DeleteBlock(b, "items");
             c.WriteBlockEnd(b, "x");
         },
         [](TJSONValue& r) { r.Add(u"x", TJSONValue::MakeObject()); }},
        {"a list of objects, one of them empty, and a block after it",
         [](TJSONSerializationContext& c) {
             auto l = c.WriteListBegin(nullptr, "rows", 2, {});
             auto e0 = c.WriteListElementBegin(l, "row", 0, {});
             c.WriteElementString(e0, "name", u"one", kValue);
             c.WriteListElementEnd(e0);
             auto e1 = c.WriteListElementBegin(l, "row", 1, {});
             c.WriteListElementEnd(e1);
             c.WriteListEnd(l);
             auto b = c.WriteBlockBegin(nullptr, "meta", 1, {});
             c.WriteElementVariant(b, "fields", VarArrayOf({Variant(u"A"), Variant(1)}), kValue);
             c.WriteBlockEnd(b, "meta");
         },
         [](TJSONValue& r) {
             TJSONValue* l = r.Add(u"rows", TJSONValue::MakeArray());
             l->Append(TJSONValue::MakeObject())->Add(u"name", TJSONValue::MakeString(u"one"));
             l->Append(TJSONValue::MakeObject());
             TJSONSerializationContext helper(TSerializationOptions::FromValue(33));
             r.Add(u"meta", TJSONValue::MakeObject())
                 ->Add(u"fields", helper.WriteVariant(VarArrayOf({Variant(u"A"), Variant(1)})));
         }},
        {"ends left out are closed by the next write into an outer block",
         [](TJSONSerializationContext& c) {
             auto b = c.WriteBlockBegin(nullptr, "outer", 1, {});
             auto inner = c.WriteBlockBegin(b, "inner", 1, {});
             c.WriteElementInt32(inner, "x", 1, kValue);
             c.WriteElementInt32(nullptr, "after", 2, kValue);
         },
         [](TJSONValue& r) {
             r.Add(u"outer", TJSONValue::MakeObject())
                 ->Add(u"inner", TJSONValue::MakeObject())
                 ->Add(u"x", TJSONValue::MakeNumber("1"));
             r.Add(u"after", TJSONValue::MakeNumber("2"));
         }},
    };
    for (const Case& c : cases) {
        for (bool indented : {false, true}) {
            TSerializationOptions options = TSerializationOptions::FromValue(33);
            if (indented)
                options = options + TSerializationOptions{TSerializationOption::soPrettyJSON};
            TJSONSerializationContext ctx(options);
            c.slots(ctx);
            auto root = TJSONValue::MakeObject();
            c.tree(*root);
            const std::string expected = WriteJSON(*root, indented);
            EXPECT_EQ(Written(ctx), expected) << c.name << (indented ? " (indented)" : "");
            // Writing leaves the document as it was: a second write gives the same bytes.
            EXPECT_EQ(Written(ctx), expected) << c.name << " written twice";
        }
    }
}

// Dates are spelled straight into the text; the form's general spelling is the oracle.
TEST(JSONStreamWriter, DatesAreSpelledAsTheGeneralDateText) {
    const TDateTime dates[] = {
        EncodeDateTime({2024, 3, 31, 2, 30, 0, 0}),
        EncodeDateTime({1, 1, 1, 0, 0, 0, 0}),
        EncodeDateTime({999, 12, 31, 23, 59, 59, 999}),
        EncodeDateTime({9999, 12, 31, 23, 59, 59, 7}),
        EncodeDateTime({1899, 12, 30, 0, 0, 0, 5}),
        EncodeDateTime({2024, 10, 27, 2, 59, 59, 50}),
        -693593.5,  // before year 1
    };
    for (TDateTime d : dates) {
        TJSONSerializationContext ctx(TSerializationOptions::FromValue(33));
        ctx.WriteElementDateTime(nullptr, "d", d, kValue);
        auto root = TJSONValue::MakeObject();
        root->Add(u"d", TJSONValue::MakeString(DateTimeToISO8601(SerializerLocalToUTC(d))));
        EXPECT_EQ(Written(ctx), WriteJSON(*root, false)) << d;
    }
}

TEST(JSONStreamWriter, ClearStartsANewDocument) {
    TJSONSerializationContext ctx(TSerializationOptions::FromValue(33));
    ctx.WriteElementInt32(nullptr, "a", 1, kValue);
    ctx.Clear();
    ctx.WriteElementInt32(nullptr, "b", 2, kValue);
    EXPECT_EQ(Written(ctx), "{\"b\":2}");
}

// A writer takes over the buffer the last one on its thread left: documents of very different
// sizes written one after another, and one written while another is open, each come out whole.
TEST(JSONStreamWriter, WritersOneAfterAnotherEachWriteTheirOwnText) {
    auto text = [](std::size_t units) {
        String s;
        for (std::size_t i = 0; i < units; ++i) s.push_back(static_cast<char16_t>(u'a' + i % 26));
        return s;
    };
    for (const std::size_t units : {100000, 3, 70000, 0, 300, 100000}) {
        SCOPED_TRACE(units);
        TJSONSerializationContext ctx(TSerializationOptions::FromValue(33));
        ctx.WriteElementString(nullptr, "s", text(units), kValue);
        // A second writer while the first is open starts from a buffer of its own.
        TJSONSerializationContext inner(TSerializationOptions::FromValue(33));
        inner.WriteElementString(nullptr, "t", text(units / 2), kValue);
        auto innerRoot = TJSONValue::MakeObject();
        innerRoot->Add(u"t", TJSONValue::MakeString(text(units / 2)));
        EXPECT_EQ(Written(inner), WriteJSON(*innerRoot, false));
        ctx.WriteElementInt32(nullptr, "n", static_cast<std::int32_t>(units), kValue);
        auto root = TJSONValue::MakeObject();
        root->Add(u"s", TJSONValue::MakeString(text(units)));
        root->Add(u"n", TJSONValue::MakeNumber(std::to_string(units)));
        EXPECT_EQ(Written(ctx), WriteJSON(*root, false));
    }
}

// An ended writer's buffer is kept for the next writer on its thread. A thread that ends gives
// it back, also when one of the thread's own objects ends a writer after the kept buffer has
// gone (the second row: such a writer used to leave its buffer in the freed keeper).
TEST(JSONStreamWriter, AThreadThatEndsKeepsNoWriterBuffer) {
    const struct {
        const char* name;
        std::function<void()> work;
    } rows[] = {
        {"writers ended on the thread",
         [] {
             for (int size : {10, 1000, 100}) {
                 TJSONTextWriter w(false);
                 w.Raw(std::string(static_cast<std::size_t>(size), 'x'));
             }
         }},
        {"a writer owned by the thread, ended after the kept buffer",
         [] {
             thread_local std::unique_ptr<TJSONTextWriter> owned;
             owned = std::make_unique<TJSONTextWriter>(false);
             TJSONTextWriter(false).Raw("[1]");
             owned->Raw(std::string(5000, 'y'));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::int64_t before = TJSONTextWriter::KeptBuffers();
        std::thread(row.work).join();
        EXPECT_EQ(TJSONTextWriter::KeptBuffers(), before);
    }
}

}  // namespace
}  // namespace qz
