#include <gtest/gtest.h>

#include "Client/Session/SessionResources.h"

namespace qz {
namespace {

// What the replacement must answer, by the plain library search.
String Reference(StringView text, StringView from, StringView to) {
    if (from.empty()) return String(text);
    String out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != StringView::npos; pos = hit + from.size())
        out.append(text.substr(pos, hit - pos)).append(to);
    return out.append(text.substr(pos));
}

TEST(ReplaceAllText, TableOfPlacesAndOverlaps) {
    struct Case {
        String text, from, to;
    } cases[] = {
        {u"", u"{X}", u"y"},
        {u"{X}", u"{X}", u""},
        {u"a{X}b{X}", u"{X}", u"Name"},
        {u"{{X}}", u"{X}", u"{X}"},  // the replacement is not searched again
        {u"aaaa", u"aa", u"b"},      // hits do not overlap
        {u"{X", u"{X}", u"y"},       // cut at the end
        {u"abc", u"", u"z"},
        {u"\u00E9{CLASS}\U0001F600", u"{CLASS}", u"Docs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAllText(c.text, c.from, c.to), Reference(c.text, c.from, c.to))
            << StringToUtf8(c.text);
}

// A token, and a near miss sharing its first unit, at every place across the first blocks.
TEST(ReplaceAllText, TokenAtEveryOffset) {
    for (std::size_t at = 0; at <= 40; ++at) {
        for (std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{30}}) {
            const String text = String(at, u'a') + u"{CLASS}" + String(tail, u'b') + u"{CLASs}";
            const String got = ReplaceAllText(text, u"{CLASS}", u"Invoices");
            EXPECT_EQ(got, String(at, u'a') + u"Invoices" + String(tail, u'b') + u"{CLASs}")
                << at << " " << tail;
        }
        const String missing = String(at, u'{');
        EXPECT_EQ(ReplaceAllText(missing, u"{CLASS}", u"x"), missing) << at;
    }
}

}  // namespace
}  // namespace qz
