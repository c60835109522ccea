/*
 * Keeps a set of right codes as one comma-separated text and does the set arithmetic on that text,
 * with no parsed form stored beside it. Tests scan it entry by entry through Have. Removal and
 * intersection split it with ToArray, filter the codes and join them again, while addition appends
 * to the text as it stands. A group such as "Full" is a plain entry here: nothing expands it, so a
 * set holding just "Full" does not hold "c". Access-control lists are searched from the front for
 * an exact name.
 */
#include "Common/Model/Rights.h"

namespace qz {

const String TRights::Full = u"Full";
const String TRights::Create = u"c";
const String TRights::Change = u"w";
const String TRights::Delete = u"d";
const String TRights::Finalize = u"f";
const String TRights::Execute = u"x";
const String TRights::Sql = u"sql";
const String TRights::Manage = u"m";
const String TRights::Ownership = u"o";
const String TRights::FileAccess = u"fa";
const String TRights::FileCreate = u"fc";
const String TRights::FileChange = u"fw";
const String TRights::FileDelete = u"fd";
const String TRights::FileExport = u"fe";
const String TRights::FileImport = u"fi";
const String TRights::FilePrint = u"fp";
const String TRights::Password = u"p";
const String TRights::StorageManage = u"s";

const TRights TRights::None;
const TRights TRights::All(u"Full");

namespace {

// Every piece between commas, empty pieces included.
TStringArray SplitAtCommas(StringView text) {
    TStringArray out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(u',', start);
        if (comma == StringView::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

String Join(const TStringArray& codes) {
    String out;
    for (const String& code : codes) {
        if (!out.empty()) out += u',';
        out += code;
    }
    return out;
}

}  // namespace

TRights TRights::FromAnsi(std::string_view text) {
    return TRights(AnsiToString(text));
}

bool TRights::Have(StringView code) const {
    if (code.empty()) return true;
    const StringView text = _Rights;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(u',', start);
        const std::size_t end = comma == StringView::npos ? text.size() : comma;
        // Whole entries are compared, so "s" is not found in "sql,w".
        if (text.substr(start, end - start) == code) return true;
        if (comma == StringView::npos) return false;
        start = comma + 1;
    }
}

// An empty list answers false, but an empty code in the list answers true, because Have counts it
// as held.
bool TRights::CheckAny(const TStringArray& codes) const {
    for (const String& code : codes)
        if (Have(code)) return true;
    return false;
}

TStringArray TRights::ToArray() const {
    StringView text = _Rights;
    while (!text.empty() && text.front() == u',') text.remove_prefix(1);
    while (!text.empty() && text.back() == u',') text.remove_suffix(1);
    // SplitAtCommas answers one empty piece for an empty text, so the empty set has to leave here
    // to give no codes.
    if (text.empty()) return {};
    return SplitAtCommas(text);
}

TRights TRights::FromArray(const TStringArray& codes) {
    if (codes.empty()) return TRights();
    TRights out(codes.front());
    // Going through operator+ drops later repeats and empty codes: {"c", "w", "c"} gives "c,w".
    for (std::size_t i = 1; i < codes.size(); ++i) out = out + StringView(codes[i]);
    return out;
}

TRights TRights::operator+(StringView code) const {
    if (code.empty() || Have(code)) return *this;
    TRights out(_Rights);
    // A text that already ends in a comma gets no second one, so "c," plus "w" is "c,w".
    if (!out._Rights.empty() && out._Rights.back() != u',') out._Rights += u',';
    out._Rights.append(code);
    return out;
}

TRights TRights::operator+(const TRights& other) const {
    TRights out(*this);
    for (const String& code : other.ToArray()) out = out + StringView(code);
    return out;
}

// The codes that stay keep their order: "c,w,d" less "d,c" is "w".
TRights TRights::operator-(const TRights& other) const {
    TStringArray kept;
    for (String& code : ToArray())
        if (!code.empty() && !other.Have(code)) kept.push_back(std::move(code));
    return TRights(Join(kept));
}

TRights TRights::operator-(StringView code) const {
    TStringArray kept;
    for (String& c : ToArray())
        if (!c.empty() && c != code) kept.push_back(std::move(c));
    return TRights(Join(kept));
}

TRights TRights::Intersect(const TRights& other) const {
    TStringArray kept;
    for (String& code : ToArray())
        if (!code.empty() && other.Have(code)) kept.push_back(std::move(code));
    return TRights(Join(kept));
}

bool TRights::operator==(const TRights& other) const {
    if (_Rights.size() != other._Rights.size()) return false;
    for (const String& code : other.ToArray())
        if (!Have(code)) return false;
    return true;
}

bool TRights::IsRightsGroup(StringView code) {
    // The first character alone decides, and just A to Z count: "Full" is a group, "fa" is not.
    return !code.empty() && code.front() >= u'A' && code.front() <= u'Z';
}

TAce* TAclUtils::AceFind(TAcl& acl, std::string_view grantee) {
    for (TAce& ace : acl)
        if (ace.Grantee == grantee) return &ace;
    return nullptr;
}

TAce& TAclUtils::AceAdd(TAcl& acl, std::string_view grantee) {
    TAce ace;
    ace.Grantee = std::string(grantee);
    acl.push_back(std::move(ace));
    // The reference is taken after push_back, since growing the vector can move its entries.
    return acl.back();
}

}  // namespace qz
