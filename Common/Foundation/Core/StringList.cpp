/*
 * Keeps the entries in one vector of text and object pairs and converts them to and from line
 * text, delimited text and UTF-8 streams. The parsers and the bulk adders pass their entries
 * through the virtual AddObject(), so a sorted TStringList places or filters them without parsing
 * code of its own. Its sorted mode rests on items_ being ordered by CompareStrings(): Find()
 * halves that range, IndexOf() and AddObject() build on Find(), and Put() and InsertObject()
 * refuse to disturb the order. Loading decodes bytes to text and splits it into entries; saving
 * joins the entries and encodes the result.
 */
#include "Common/Foundation/Core/StringList.h"

#include <algorithm>
#include <numeric>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {

void TStrings::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EStringListError(Format("List index out of bounds (%d)", {index}));
}

// The reference points into items_, so it holds only until entries are added, inserted or removed.
const String& TStrings::Get(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].text;
}

void TStrings::Put(int index, const String& s) {
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].text = s;
}

TObject* TStrings::Objects(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].object;
}

void TStrings::Objects(int index, TObject* obj) {
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].object = obj;
}

int TStrings::AddObject(const String& s, TObject* obj) {
    items_.push_back({s, obj});
    return Count() - 1;
}

// Count() itself is a valid index here and appends, which is why CheckIndex(), which rejects it,
// is not used.
void TStrings::InsertObject(int index, const String& s, TObject* obj) {
    if (index < 0 || index > Count())
        throw EStringListError(Format("List index out of bounds (%d)", {index}));
    items_.insert(items_.begin() + index, Item{s, obj});
}

void TStrings::Delete(int index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
}

void TStrings::Exchange(int a, int b) {
    CheckIndex(a);
    CheckIndex(b);
    std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

// The target index counts after the removal: moving 0 to 2 in A B C D gives B C A D. The entry is
// copied first because Delete() destroys it.
void TStrings::Move(int from, int to) {
    if (from == to) return;
    CheckIndex(from);
    CheckIndex(to);
    Item item = items_[static_cast<std::size_t>(from)];
    Delete(from);
    InsertObject(to, item.text, item.object);
}

void TStrings::AddStrings(const TStrings& other) {
    const std::vector<Item> copy = other.items_;  // other may be this list
    for (const Item& item : copy) AddObject(item.text, item.object);
}

void TStrings::AddStrings(const std::vector<String>& texts) {
    for (const String& s : texts) Add(s);
}

// Assigning a list to itself must stop here, since Clear() would empty the source. The separators
// and quoting settings are taken over, but case sensitivity, sorting and the duplicates policy
// stay those of this list and govern how the entries are added.
void TStrings::Assign(const TStrings& other) {
    if (&other == this) return;
    Clear();
    NameValueSeparator = other.NameValueSeparator;
    LineBreak = other.LineBreak;
    Delimiter = other.Delimiter;
    QuoteChar = other.QuoteChar;
    StrictDelimiter = other.StrictDelimiter;
    AddStrings(other);
}

std::vector<String> TStrings::ToStringArray() const {
    std::vector<String> out;
    out.reserve(items_.size());
    for (const Item& item : items_) out.push_back(item.text);
    return out;
}

int TStrings::CompareStrings(StringView a, StringView b) const {
    if (!caseSensitive_) return CompareText(a, b);
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

int TStrings::IndexOf(StringView s) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(items_[static_cast<std::size_t>(i)].text, s) == 0) return i;
    return -1;
}

int TStrings::IndexOfObject(const TObject* obj) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)].object == obj) return i;
    return -1;
}

// Only the first separator splits: "a=b=c" has the name "a" and the value "b=c".
String TStrings::Names(int index) const {
    const String& s = Get(index);
    const std::size_t at = s.find(NameValueSeparator);
    return at == String::npos ? String() : s.substr(0, at);
}

String TStrings::ValueFromIndex(int index) const {
    const String& s = Get(index);
    const std::size_t at = s.find(NameValueSeparator);
    return at == String::npos ? String() : s.substr(at + 1);
}

void TStrings::ValueFromIndex(int index, StringView value) {
    String name = Names(index);
    Put(index, name + NameValueSeparator + String(value));
}

// Searches entry by entry even in a sorted list; entries without a separator have no name and are
// passed over, even when name is empty.
int TStrings::IndexOfName(StringView name) const {
    for (int i = 0; i < Count(); ++i) {
        const String& s = items_[static_cast<std::size_t>(i)].text;
        const std::size_t at = s.find(NameValueSeparator);
        if (at != String::npos && CompareStrings(StringView(s).substr(0, at), name) == 0) return i;
    }
    return -1;
}

String TStrings::Values(StringView name) const {
    const int i = IndexOfName(name);
    return i < 0 ? String() : ValueFromIndex(i);
}

void TStrings::Values(StringView name, StringView value) {
    const int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    const String entry = String(name) + NameValueSeparator + String(value);
    // Replacing through Put() keeps the entry's index and its object; a sorted list raises there.
    if (i >= 0)
        Put(i, entry);
    else
        Add(entry);
}

String TStrings::Text() const {
    String out;
    for (const Item& item : items_) {
        out += item.text;
        out += LineBreak;
    }
    return out;
}

void TStrings::Text(StringView text) {
    Clear();
    if (LineBreak == u"\r\n") {
        std::size_t start = 0, i = 0;
        while (i < text.size()) {
            if (text[i] == u'\r' || text[i] == u'\n') {
                Add(String(text.substr(start, i - start)));
                // CR LF counts as one break, so the LF is stepped over: "a\r\n\nb" gives "a", ""
                // and "b".
                if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
                start = ++i;
            } else {
                ++i;
            }
        }
        if (start < text.size()) Add(String(text.substr(start)));
        return;
    }
    // An empty separator would be found at start again and again without advancing, so the whole
    // text becomes one entry instead.
    if (LineBreak.empty()) {
        if (!text.empty()) Add(String(text));
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(LineBreak, start);
        if (at == StringView::npos) {
            if (start < text.size()) Add(String(text.substr(start)));
            return;
        }
        Add(String(text.substr(start, at - start)));
        start = at + LineBreak.size();
    }
}

namespace {

String Quoted(StringView s, char16_t quote) {
    String out(1, quote);
    for (char16_t c : s) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

// NUL is left out on purpose; both users of this test treat it as the end of the text.
bool IsBlankOrControl(char16_t c) {
    return c >= 1 && c <= u' ';
}

}  // namespace

String TStrings::DelimitedText() const {
    // Without the quotes this list would be written as an empty text, which reads back as no
    // entries. Longer lists need none: two empty entries are written as one delimiter and read
    // back as two.
    if (Count() == 1 && items_[0].text.empty()) return String(2, QuoteChar);
    String out;
    for (int i = 0; i < Count(); ++i) {
        const String& s = items_[static_cast<std::size_t>(i)].text;
        bool quote = false;
        for (char16_t c : s) {
            // A NUL ends the runtime's scan, so what follows it never forces quotes.
            if (c == 0) break;
            if (c == QuoteChar || c == Delimiter || (!StrictDelimiter && IsBlankOrControl(c))) {
                quote = true;
                break;
            }
        }
        if (i > 0) out += Delimiter;
        out += quote ? Quoted(s, QuoteChar) : s;
    }
    return out;
}

// With the default settings, the text a b, "c,d", gives four entries: a, then b (parted by the
// blank), then c,d from the quotes, and an empty one for the final comma.
void TStrings::DelimitedText(StringView text) {
    Clear();
    // A NUL ends the text, as it ends the runtime's scan.
    text = text.substr(0, text.find(u'\0'));
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        if (!StrictDelimiter)
            while (i < n && IsBlankOrControl(text[i])) ++i;
    };
    skipBlanks();
    while (i < n) {
        String s;
        // A quote is special only as the first character of an entry; further on in an unquoted
        // entry it is plain text. Without a closing quote the entry runs to the end of the text.
        if (text[i] == QuoteChar) {
            ++i;
            while (i < n) {
                if (text[i] == QuoteChar) {
                    if (i + 1 < n && text[i + 1] == QuoteChar) {
                        s += QuoteChar;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += text[i++];
            }
        } else {
            // The blank test below also matches NUL, which skipBlanks() does not pass. Cutting the
            // text at the first NUL above is what keeps the loop from standing still on one and
            // adding empty entries forever.
            const std::size_t start = i;
            while (i < n && text[i] != Delimiter && (StrictDelimiter || !(text[i] <= u' '))) ++i;
            s = String(text.substr(start, i - start));
        }
        Add(s);
        skipBlanks();
        if (i < n && text[i] == Delimiter) {
            // The loop ends right after this delimiter, so the empty entry behind it has to be
            // added here.
            if (i + 1 == n) Add(String());
            ++i;
            skipBlanks();
        }
    }
}

String TStrings::CommaText() const {
    // The temporary list has StrictDelimiter off and its own separators, so this list's settings
    // neither matter nor change.
    TStrings view;
    view.Delimiter = u',';
    view.QuoteChar = u'"';
    view.items_ = items_;
    return view.DelimitedText();
}

void TStrings::CommaText(StringView text) {
    TStrings parsed;
    parsed.Delimiter = u',';
    parsed.QuoteChar = u'"';
    parsed.DelimitedText(text);
    Clear();
    // Add() lets a sorted list order the parsed entries and apply its duplicates policy.
    for (const Item& item : parsed.items_) Add(item.text);
}

void TStrings::LoadFromStream(TStream& stream) {
    std::string bytes = stream.ReadToEnd();
    // compare() clamps the length, so input shorter than three bytes simply does not match.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    Text(Utf8ToString(bytes));
}

void TStrings::SaveToStream(TStream& stream) const {
    stream.WriteBytes(StringToUtf8(Text()));
}

void TStrings::LoadFromFile(const String& fileName) {
    TFileStream f(fileName, TFileMode::fmOpenRead);
    LoadFromStream(f);
}

void TStrings::SaveToFile(const String& fileName) const {
    TFileStream f(fileName, TFileMode::fmCreate);
    SaveToStream(f);
    // A failed write must surface here as EWriteError, because the destructor cannot report it.
    f.Flush();
}

// ---- TStringList ----

void TStringList::Sorted(bool value) {
    // Sorting happens only on the change from unsorted to sorted; equal entries already present
    // are kept whatever Duplicates says.
    if (value && !sorted_) Sort();
    sorted_ = value;
}

void TStringList::CaseSensitive(bool value) {
    if (value == caseSensitive_) return;
    caseSensitive_ = value;
    // The order depends on the comparison, and Find() would miss entries if the old order stayed.
    if (sorted_) Sort();
}

// Needs a list in CompareStrings() order. Entries before lo are less than s and entries after hi
// are not, so lo ends at the first entry not less than s. In a, b, b, c a search for b hits index
// 1, goes on left and answers 1; d is absent and answers 4, the place to append.
bool TStringList::Find(StringView s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareStrings(items_[static_cast<std::size_t>(mid)].text, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Keep going left so the first equal entry is found (dupAccept lists).
            }
        }
    }
    index = lo;
    return found;
}

int TStringList::AddObject(const String& s, TObject* obj) {
    if (!sorted_) return TStrings::AddObject(s, obj);
    int index;
    if (Find(s, index)) {
        switch (Duplicates) {
            case TDuplicates::dupIgnore:
                // The existing entry stays as it is, and obj is not attached to it.
                return index;
            case TDuplicates::dupError:
                throw EStringListError("String list does not allow duplicates");
            case TDuplicates::dupAccept:
                // Stepping past the equal entries keeps them in order of arrival: adding b to a,
                // b, b, c moves index from 1 to 3.
                while (index < Count() &&
                       CompareStrings(items_[static_cast<std::size_t>(index)].text, s) == 0)
                    ++index;
                break;
        }
    }
    // The base method is named outright because this class's own InsertObject() raises on a sorted
    // list.
    TStrings::InsertObject(index, s, obj);
    return index;
}

void TStringList::InsertObject(int index, const String& s, TObject* obj) {
    if (sorted_) throw EStringListError("Operation not allowed on sorted list");
    TStrings::InsertObject(index, s, obj);
}

// A new text in place could break the order Find() depends on. Objects play no part in the order
// and may still be replaced.
void TStringList::Put(int index, const String& s) {
    if (sorted_) throw EStringListError("Operation not allowed on sorted list");
    TStrings::Put(index, s);
}

int TStringList::IndexOf(StringView s) const {
    if (!sorted_) return TStrings::IndexOf(s);
    int index;
    return Find(s, index) ? index : -1;
}

// Being stable, the sort leaves texts that differ only in case in their former order when case is
// ignored. It does not switch sorted mode on.
void TStringList::Sort() {
    std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
        return CompareStrings(a.text, b.text) < 0;
    });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
    // The comparison receives positions in this list, so items_ must stay put while sorting; only
    // the indexes are sorted. For c, a, b in alphabetical order they become 1, 2, 0, and the
    // entries are then copied in that sequence.
    std::vector<int> order(items_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(*this, a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(items_.size());
    for (int i : order) sorted.push_back(items_[static_cast<std::size_t>(i)]);
    items_ = std::move(sorted);
    // The new order need not agree with CompareStrings(), so binary search no longer applies and
    // later additions append.
    sorted_ = false;
}

}  // namespace qz
