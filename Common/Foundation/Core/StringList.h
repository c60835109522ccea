// Lists of texts with an optional object per entry: line text with a settable separator,
// name=value entries, comma text with the runtime's quoting rules, and (TStringList) sorting
// with a duplicates policy. Objects attached to entries are never owned.
#pragma once

#include <functional>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class TStream;

// "List index out of bounds (%d)", "String list does not allow duplicates", "Operation not
// allowed on sorted list".
class EStringListError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EStringListError"; }
};

class TStrings : public TObject {
  public:
    TStrings() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    const String& Get(int index) const;
    String operator[](int index) const { return Get(index); }
    virtual void Put(int index, const String& s);
    TObject* Objects(int index) const;
    void Objects(int index, TObject* obj);

    // Appends (TStringList when sorted: inserts in order); answers the index.
    virtual int Add(const String& s) { return AddObject(s, nullptr); }
    virtual int AddObject(const String& s, TObject* obj);
    virtual void Insert(int index, const String& s) { InsertObject(index, s, nullptr); }
    virtual void InsertObject(int index, const String& s, TObject* obj);
    void Delete(int index);
    void Clear() { items_.clear(); }
    void Exchange(int a, int b);
    void Move(int from, int to);
    void AddStrings(const TStrings& other);
    void AddStrings(const std::vector<String>& texts);
    void Assign(const TStrings& other);
    std::vector<String> ToStringArray() const;

    // First index of s (compared as CaseSensitive says), -1 when absent.
    virtual int IndexOf(StringView s) const;
    int IndexOfObject(const TObject* obj) const;

    // Name=value entries split at the first NameValueSeparator.
    char16_t NameValueSeparator = u'=';
    String Names(int index) const;  // "" for an entry without the separator
    String ValueFromIndex(int index) const;
    void ValueFromIndex(int index, StringView value);
    int IndexOfName(StringView name) const;
    String Values(StringView name) const;  // "" when absent
    // Sets the value of name, appending "name=value" when absent; an empty value deletes it.
    void Values(StringView name, StringView value);

    // Every entry followed by LineBreak. Setting splits at LineBreak; with the default
    // "\r\n" it splits at CR, LF and CR LF alike. A final separator adds no empty entry.
    String LineBreak = u"\r\n";
    String Text() const;
    void Text(StringView text);

    // Delimited text. Reading: an entry holding a blank or control character, the quote or
    // the delimiter is quoted, inner quotes doubled (with StrictDelimiter only the quote and
    // the delimiter count); a list of one empty entry is written as two quotes. Writing:
    // outside quotes, blanks and the delimiter both separate entries (with StrictDelimiter
    // only the delimiter); a quoted part ends at its closing quote; a trailing delimiter adds
    // an empty entry.
    char16_t Delimiter = u',';
    char16_t QuoteChar = u'"';
    bool StrictDelimiter = false;
    String DelimitedText() const;
    void DelimitedText(StringView text);
    // DelimitedText with ',' and '"' whatever Delimiter, QuoteChar and StrictDelimiter say.
    String CommaText() const;
    void CommaText(StringView text);

    // Text as UTF-8 (a UTF-8 byte-order mark is skipped when reading).
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const String& fileName);
    void SaveToFile(const String& fileName) const;

    // Comparison of entries and names: exact, or ignoring the case of A to Z (the default).
    bool CaseSensitive() const { return caseSensitive_; }
    virtual void CaseSensitive(bool value) { caseSensitive_ = value; }
    int CompareStrings(StringView a, StringView b) const;

  protected:
    struct Item {
        String text;
        TObject* object = nullptr;
    };
    void CheckIndex(int index) const;
    std::vector<Item> items_;
    bool caseSensitive_ = false;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
  public:
    // Kept sorted when Sorted; adding then inserts in order and Insert raises.
    bool Sorted() const { return sorted_; }
    void Sorted(bool value);
    // What Add does with a text already present in a sorted list (unsorted lists accept all).
    TDuplicates Duplicates = TDuplicates::dupIgnore;

    void CaseSensitive(bool value) override;
    using TStrings::CaseSensitive;

    int AddObject(const String& s, TObject* obj) override;
    void InsertObject(int index, const String& s, TObject* obj) override;
    void Put(int index, const String& s) override;
    int IndexOf(StringView s) const override;

    // Binary search of a sorted list: true when found; index is where s is or would go.
    bool Find(StringView s, int& index) const;
    void Sort();
    // Stable sort by a comparison answering <0, 0, >0.
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

  private:
    bool sorted_ = false;
};

}  // namespace qz
