/*
 * Pins down how TStringList turns text into entries and back: delimited text with quotes, lines,
 * name=value pairs, sorted adding and UTF-8 streams. CommaText, DelimitedText, Text and Values
 * each read or write depending on whether a new value is passed. The table tests build a fresh
 * list for each row, so no setting carries over. The other tests change one list step by step, so
 * their checks depend on the order of the lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/StringList.h"

namespace qz {
namespace {

// Gives the entries as a vector, so that one comparison covers their number, order and text.
std::vector<String> Items(const TStrings& s) {
    return s.ToStringArray();
}

TEST(StringList, CommaTextReading) {
    struct Case {
        const char16_t* text;
        std::vector<String> items;
    } cases[] = {
        {u"a,b,c", {u"a", u"b", u"c"}},
        {u"a b,c", {u"a", u"b", u"c"}},  // blanks separate too
        {u"  a ,  b  ", {u"a", u"b"}},
        {u"\"a b\",c", {u"a b", u"c"}},
        {u"\"say \"\"hi\"\"\",x", {u"say \"hi\"", u"x"}},
        {u"a,,b", {u"a", u"", u"b"}},
        {u",a", {u"", u"a"}},
        {u"a,", {u"a", u""}},  // a trailing delimiter adds an empty entry
        {u"\"\"", {u""}},
        {u"\"a\"b", {u"a", u"b"}},  // a quoted part ends at its quote
        {u"\"open", {u"open"}},     // an unclosed quote takes the rest
        {u"", {}},
        {u"a\0b", {u"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        TStringList l;
        l.CommaText(c.text);
        EXPECT_EQ(Items(l), c.items);
    }
    TStringList nul;
    // The explicit length of 3 carries the NUL and the b into the list. The row in the table above
    // is a bare pointer, so its text already ends at the NUL.
    nul.CommaText(String(u"a\0b", 3));
    EXPECT_EQ(Items(nul), std::vector<String>{u"a"});
}

TEST(StringList, CommaTextWriting) {
    struct Case {
        std::vector<String> items;
        const char16_t* text;
    } cases[] = {
        {{u"a", u"b"}, u"a,b"},
        {{u"a b", u"c"}, u"\"a b\",c"},
        {{u"x,y"}, u"\"x,y\""},
        {{u"say \"hi\""}, u"\"say \"\"hi\"\"\""},
        {{u""}, u"\"\""},
        {{u"a", u""}, u"a,"},
        {{u"tab\there"}, u"\"tab\there\""},
        {{}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        TStringList l;
        l.AddStrings(c.items);
        EXPECT_EQ(l.CommaText(), c.text);
        TStringList back;
        // What was written must read back as the same entries. That is why x,y needs quotes, and
        // why a single empty entry is written as a pair of quotes: empty text would read back as
        // no entries.
        back.CommaText(l.CommaText());
        EXPECT_EQ(Items(back), c.items);
    }
}

TEST(StringList, StrictDelimiterAndOtherDelimiter) {
    TStringList l;
    l.Delimiter = u';';
    l.StrictDelimiter = true;
    // With StrictDelimiter only the semicolon separates, so the blanks stay part of the first
    // entry and no quotes are needed to write it.
    l.DelimitedText(u" a b ;c");
    EXPECT_EQ(Items(l), (std::vector<String>{u" a b ", u"c"}));
    EXPECT_EQ(l.DelimitedText(), u" a b ;c");
    // Blanks separate again from here on, so the same entry now has to be quoted to survive
    // reading.
    l.StrictDelimiter = false;
    EXPECT_EQ(l.DelimitedText(), u"\" a b \";c");
    // CommaText uses a comma although Delimiter is still a semicolon.
    EXPECT_EQ(l.CommaText(), u"\" a b \",c");
}

TEST(StringList, TextWithLineSeparators) {
    TStringList l;
    // CRLF, LF and CR each end a line, even when mixed. The final CRLF closes "four" and adds no
    // fifth, empty entry.
    l.Text(u"one\r\ntwo\nthree\rfour\r\n");
    EXPECT_EQ(Items(l), (std::vector<String>{u"one", u"two", u"three", u"four"}));
    EXPECT_EQ(l.Text(), u"one\r\ntwo\r\nthree\r\nfour\r\n");
    l.LineBreak = u"\n";
    EXPECT_EQ(l.Text(), u"one\ntwo\nthree\nfour\n");
    l.LineBreak = u"||";
    // Only the custom break splits now, so the CRLF stays inside the second entry.
    l.Text(u"a||b\r\nc||");
    EXPECT_EQ(Items(l), (std::vector<String>{u"a", u"b\r\nc"}));
    l.Text(u"");
    EXPECT_EQ(l.Count(), 0);
}

TEST(StringList, NameValueEntries) {
    TStringList l;
    l.Text(u"Server=alpha\r\nport=443\r\nnovalue\r\nempty=");
    EXPECT_EQ(l.Names(0), u"Server");
    // An entry without an equals sign has an empty name.
    EXPECT_EQ(l.Names(2), u"");
    EXPECT_EQ(l.Values(u"SERVER"), u"alpha");  // names ignore A-Z case by default
    EXPECT_EQ(l.Values(u"missing"), u"");
    EXPECT_EQ(l.ValueFromIndex(1), u"443");
    EXPECT_EQ(l.IndexOfName(u"empty"), 3);
    // A known name is changed in place and keeps its index 1.
    l.Values(u"port", u"8443");
    EXPECT_EQ(l.Get(1), u"port=8443");
    // An unknown name is appended, here as index 4. The name ends at the first equals sign, so the
    // value may contain another.
    l.Values(u"new", u"x=y");
    EXPECT_EQ(l.Get(4), u"new=x=y");
    EXPECT_EQ(l.Values(u"new"), u"x=y");
    l.Values(u"server", u"");  // an empty value removes the entry
    EXPECT_EQ(l.IndexOfName(u"Server"), -1);
    l.CaseSensitive(true);
    EXPECT_EQ(l.IndexOfName(u"PORT"), -1);
}

TEST(StringList, SortedWithDuplicatePolicies) {
    struct Case {
        TDuplicates policy;
        std::vector<String> items;
        bool raises;
    } cases[] = {
        {TDuplicates::dupIgnore, {u"a", u"B", u"c"}, false},
        {TDuplicates::dupAccept, {u"a", u"B", u"b", u"c"}, false},
        {TDuplicates::dupError, {}, true},
    };
    for (const Case& c : cases) {
        TStringList l;
        l.Sorted(true);
        l.Duplicates = c.policy;
        l.Add(u"c");
        l.Add(u"B");
        l.Add(u"a");
        if (c.raises) {
            try {
                l.Add(u"b");
                ADD_FAILURE() << "duplicate accepted";
            } catch (const EStringListError& e) {
                EXPECT_EQ(e.Message(), u"String list does not allow duplicates");
            }
            continue;
        }
        // b equals the stored B when case is ignored: dupIgnore keeps the three entries, dupAccept
        // makes four. In both cases the returned index must point at an existing entry.
        const int at = l.Add(u"b");
        EXPECT_EQ(Items(l), c.items);
        EXPECT_EQ(l.Get(at).size(), 1u);
        // c sorts last under both policies, so it is found at index 2 or 3, and the capital C
        // shows that the search ignores case.
        EXPECT_EQ(l.IndexOf(u"C"), static_cast<int>(c.items.size()) - 1);
    }
    TStringList l;
    l.Sorted(true);
    // A sorted list picks the place of an entry itself, so inserting at an index is refused even
    // when the list is empty.
    EXPECT_THROW(l.Insert(0, u"x"), EStringListError);
    TStringList u;
    u.AddStrings(std::vector<String>{u"b", u"a", u"B"});
    // Set before Sort, since it decides the order: with case counted, capital B comes before a.
    u.CaseSensitive(true);
    u.Sort();
    EXPECT_EQ(Items(u), (std::vector<String>{u"B", u"a", u"b"}));
    try {
        u.Get(3);
        ADD_FAILURE();
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), u"List index out of bounds (3)");
    }
}

TEST(StringList, StreamRoundTripIsUtf8) {
    TStringList l;
    l.Add(u"caf\u00e9");
    l.Add(u"x");
    TMemoryStream m;
    l.SaveToStream(m);
    // The accented letter takes two bytes, each entry ends with CRLF, the last included, and no
    // byte order mark is written.
    EXPECT_EQ(m.Bytes(), "caf\xC3\xA9\r\nx\r\n");
    // The byte order mark must not end up in the first entry, and the last line counts although no
    // break follows it.
    TMemoryStream withBom(std::string("\xEF\xBB\xBFone\ntwo"));
    TStringList back;
    back.LoadFromStream(withBom);
    EXPECT_EQ(Items(back), (std::vector<String>{u"one", u"two"}));
}

}  // namespace
}  // namespace qz
