// Text cells of a result set read from the binary form or the JSON form, which the result set
// keeps in its own text arena: they read back unit for unit, write back byte for byte, and values
// taken out of the table stay intact after the table is reloaded or gone. The streams are put
// together by hand from the documented layout (ResultSetFormat.md, BinaryForm.md): int32
// little-endian counts, 00 opens a block, list or list element, 01 ends it, 02 starts a named
// value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Model/Data.h"

namespace qz {
namespace {

void Int32(std::string& out, std::int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Bytes(std::string& out, const std::string& s) {
    Int32(out, static_cast<std::int32_t>(s.size()));
    out += s;
}

void Units(std::string& out, const String& s) {
    Int32(out, static_cast<std::int32_t>(s.size()));
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
}

// Element `name` holding a text of the given code (8 or 258).
void TextElement(std::string& out, const std::string& name, std::uint16_t code, const String& s) {
    out.push_back('\x02');
    Bytes(out, name);
    out.push_back(static_cast<char>(code & 0xFF));
    out.push_back(static_cast<char>(code >> 8));
    Units(out, s);
}

struct Cell {
    std::uint16_t code;
    String text;
};

// Signature, meta (source "S", fields F0..Fn-1), then the records, each a row of text cells.
std::string Stream(const std::vector<std::vector<Cell>>& rows) {
    const std::size_t fields = rows.empty() ? 1 : rows[0].size();
    std::string out;
    Bytes(out, "4.0");
    Bytes(out, "TData");
    out.push_back('\x00');
    Bytes(out, "meta");
    Int32(out, 0);
    // The source is a plain UTF-16 string element, without a type word.
    out.push_back('\x02');
    Bytes(out, "source");
    Units(out, u"S");
    out.push_back('\x02');
    Bytes(out, "fields");
    out += std::string("\x0C\x20\x0C\x00", 4);
    Int32(out, static_cast<std::int32_t>(fields));
    for (std::size_t f = 0; f < fields; ++f)
        TextElement(out, "field" + std::to_string(f), varUString,
                    u"F" + String(1, static_cast<char16_t>(u'0' + f)));
    out.push_back('\x01');
    out.push_back('\x00');
    Bytes(out, "records");
    Int32(out, static_cast<std::int32_t>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out.push_back('\x00');
        Bytes(out, "r" + std::to_string(r));
        for (std::size_t f = 0; f < rows[r].size(); ++f)
            TextElement(out, "V" + std::to_string(f), rows[r][f].code, rows[r][f].text);
        out.push_back('\x01');
    }
    out.push_back('\x01');
    return out;
}

Ref<TData> Load(const std::string& bytes, Ref<TData> into = Ref<TData>()) {
    if (!into) into = Make<TData>();
    TMemoryStream m(bytes);
    into->LoadFromStream(m, dsfBinary);
    return into;
}

std::string Save(TData& d, TDataSerializationFormat format) {
    TMemoryStream m;
    d.SaveToStream(m, format);
    return m.Bytes();
}

// The written bytes, or the message of the error raised instead.
std::string SaveOrError(TData& d, TDataSerializationFormat format) {
    try {
        return Save(d, format);
    } catch (const Exception& e) {
        return "error: " + StringToUtf8(e.Message());
    }
}

void ExpectUnits(const Variant& v, std::uint16_t code, const String& want) {
    EXPECT_EQ(v.VarType(), code);
    const String got = v.AsString();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(static_cast<unsigned>(got[i]), static_cast<unsigned>(want[i])) << "unit " << i;
}

std::vector<Cell> Texts() {
    String nul(u"a");
    nul.push_back(u'\0');
    nul += u"b";
    String longText;
    for (int i = 0; i < 70000; ++i) longText.push_back(static_cast<char16_t>(0x4E00 + i % 500));
    return {
        {varUString, String()},
        {varOleStr, String()},
        {varUString, u"A somewhat longer title of the record"},
        {varOleStr, u"Record A"},
        {varUString, u"\U0001F600 and \U00010348"},
        {varUString, nul},
        {varOleStr, longText},
    };
}

TEST(DataTextCells, TextsComeBackUnitForUnitAndWriteBackByteForByte) {
    const std::vector<Cell> texts = Texts();
    std::vector<std::vector<Cell>> rows;
    // Every text in every column, over enough records to fill several arena blocks.
    for (std::size_t r = 0; r < 60; ++r) {
        std::vector<Cell> row;
        for (std::size_t f = 0; f < texts.size(); ++f) row.push_back(texts[(r + f) % texts.size()]);
        rows.push_back(row);
    }
    const std::string bytes = Stream(rows);
    Ref<TData> d = Load(bytes);
    ASSERT_EQ(d->GetRecordsCount(), 60);
    for (std::int32_t r = 0; r < 60; ++r) {
        for (std::int32_t f = 0; f < static_cast<std::int32_t>(texts.size()); ++f) {
            SCOPED_TRACE(testing::Message() << "record " << r << " field " << f);
            const Cell& c = rows[r][f];
            ExpectUnits(d->GetValue(r, f), c.code, c.text);
            EXPECT_EQ(d->GetValueByName(r, u"F" + String(1, static_cast<char16_t>(u'0' + f))),
                      d->GetValue(r, f));
        }
    }
    EXPECT_EQ(Save(*d, dsfBinary), bytes);
}

TEST(DataTextCells, TextsPassToTheTextForms) {
    const std::vector<Cell> texts = Texts();
    const std::string bytes = Stream({texts});
    Ref<TData> owned = Make<TData>();
    owned->SetFields({u"F0", u"F1", u"F2", u"F3", u"F4", u"F5", u"F6"});
    owned->SetSource(u"S");
    for (std::int32_t f = 0; f < static_cast<std::int32_t>(texts.size()); ++f)
        owned->SetValue(0, f,
                        texts[f].code == varOleStr ? Variant::FromOleStr(texts[f].text)
                                                   : Variant(texts[f].text));
    for (const TDataSerializationFormat format : {dsfJson, dsfXML}) {
        SCOPED_TRACE(format == dsfJson ? "JSON" : "XML");
        Ref<TData> d = Load(bytes);
        // XML refuses the embedded NUL, with the same message for both tables.
        EXPECT_EQ(SaveOrError(*d, format), SaveOrError(*owned, format));
        // Without it, both forms write every text the same way.
        d->SetValue(0, 5, Variant(u"no NUL"));
        Ref<TData> other = Make<TData>();
        other->Append(owned);
        other->SetSource(u"S");
        other->SetValue(0, 5, Variant(u"no NUL"));
        const std::string written = Save(*d, format);
        EXPECT_NE(written.find("A somewhat longer title of the record"), std::string::npos);
        EXPECT_EQ(written, Save(*other, format));
    }
}

TEST(DataTextCells, ValuesTakenOutOutliveReloadsAndTheTable) {
    const std::vector<Cell> texts = Texts();
    Ref<TData> d = Load(Stream({texts}));
    std::vector<Variant> taken;
    for (std::int32_t f = 0; f < static_cast<std::int32_t>(texts.size()); ++f)
        taken.push_back(d->GetValue(0, f));
    const Variant all = d->GetValues();

    // Reloading replaces the table and its texts; then the table goes.
    Load(Stream({{{varUString, u"x"}}}), d);
    EXPECT_EQ(d->GetValue(0, 0), Variant(u"x"));
    d.reset();
    for (std::size_t f = 0; f < texts.size(); ++f) {
        SCOPED_TRACE(f);
        ExpectUnits(taken[f], texts[f].code, texts[f].text);
        ExpectUnits(all.GetElement(static_cast<std::int32_t>(f)), texts[f].code, texts[f].text);
    }
}

TEST(DataTextCells, CellsReadFromTheStreamWorkLikeCellsSetByHand) {
    const std::vector<Cell> texts = Texts();
    Ref<TData> d = Load(Stream({texts, texts}));
    // Find compares arena texts with owned ones.
    EXPECT_EQ(d->Find(2, Variant(u"A somewhat longer title of the record")), 0);
    EXPECT_EQ(d->Find(3, Variant(u"Record A")), -1);  // code 8 there, 258 asked for
    EXPECT_EQ(d->Find(3, Variant::FromOleStr(u"Record A")), 0);
    // Overwriting a cell, growing the table and appending it to itself keep every text.
    d->SetValue(0, 2, Variant(u"changed"));
    d->SetRecordsCount(3);
    d->Append(d);
    ASSERT_EQ(d->GetRecordsCount(), 6);
    EXPECT_EQ(d->GetValue(0, 2), Variant(u"changed"));
    EXPECT_EQ(d->GetValue(3, 2), Variant(u"changed"));
    for (std::int32_t r : {1, 4}) {
        for (std::size_t f = 0; f < texts.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "record " << r << " field " << f);
            ExpectUnits(d->GetValue(r, static_cast<std::int32_t>(f)), texts[f].code, texts[f].text);
        }
    }
    EXPECT_TRUE(d->GetValue(2, 0).IsEmpty());
    EXPECT_TRUE(d->GetValue(5, 0).IsEmpty());
}

// The JSON form's text cells: plain ASCII, escaped, beyond ASCII (UTF-8 and \u escapes), empty
// and long, typed by hand, over enough records that the table is sized ahead and the texts span
// several arena blocks. Each comes back unit for unit; values taken out outlive a reload.
TEST(DataTextCells, JSONTextsComeBackUnitForUnitAndOutliveReloads) {
    struct JSONCell {
        const char* json;
        String text;
    };
    String longText;
    std::string longJSON = "\"";
    for (int i = 0; i < 40000; ++i) {
        longText.push_back(static_cast<char16_t>(u'a' + i % 26));
        longJSON.push_back(static_cast<char>('a' + i % 26));
    }
    longJSON += "\"";
    const std::vector<JSONCell> cells = {
        {"\"Record A\"", u"Record A"},
        {"\"\"", String()},
        {"\"a \\/ b \\\" c \\\\ d\\n\"", u"a / b \" c \\ d\n"},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", u"caf\u00E9 \U0001F600"},
        {"\"\\u00E9\\uD83D\\uDE00\\uDFFF\"", String(u"\u00E9\U0001F600\xDFFF")},
        {"\"A somewhat longer title of the record, and more\"",
         u"A somewhat longer title of the record, and more"},
        {longJSON.c_str(), longText},
    };
    const int records = 400;
    std::string json = "{\"meta\":{\"fields\":[\"F0\",\"F1\",\"F2\"]},\"records\":[";
    for (int r = 0; r < records; ++r) {
        if (r > 0) json += ",";
        json += "{";
        for (int f = 0; f < 3; ++f) {
            if (f > 0) json += ",";
            json += "\"F" + std::to_string(f) + "\":" + cells[(r + f) % cells.size()].json;
        }
        json += "}";
    }
    json += "]}";
    Ref<TData> d = Make<TData>();
    {
        TMemoryStream m(json);
        d->LoadFromStream(m, dsfJson);
    }
    ASSERT_EQ(d->GetRecordsCount(), records);
    std::vector<Variant> taken;
    for (std::int32_t r = 0; r < records; ++r) {
        for (std::int32_t f = 0; f < 3; ++f) {
            SCOPED_TRACE(testing::Message() << "record " << r << " field " << f);
            ExpectUnits(d->GetValue(r, f), varUString, cells[(r + f) % cells.size()].text);
        }
        taken.push_back(d->GetValue(r, 0));
    }
    // Reloading replaces the table and its texts; then the table goes.
    {
        TMemoryStream m(std::string("{\"records\":[{\"F0\":\"x\"}]}"));
        d->LoadFromStream(m, dsfJson);
    }
    EXPECT_EQ(d->GetValue(0, 0), Variant(u"x"));
    d.reset();
    for (std::int32_t r = 0; r < records; ++r) {
        SCOPED_TRACE(r);
        ExpectUnits(taken[static_cast<std::size_t>(r)], varUString, cells[r % cells.size()].text);
    }
}

}  // namespace
}  // namespace qz
