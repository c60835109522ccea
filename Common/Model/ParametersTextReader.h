// The bag's text read in one pass: the parser's events make the entries and fill their name,
// value and kind directly, with no document and no property walker in between. It reads exactly
// what the serializer's road reads for a bare array; whatever it is not sure of (another shape,
// deep nesting, names that are not ASCII, an error of any kind) it leaves to that road, which then
// reads the text from the start, so every accepted text and every error stays as it was. The bag
// is changed only once the whole text has been read (Commit).
//
// TParameters::_ReadJSONArrayText runs it over an array's own text; the one-pass reader of an
// enclosing text (a response's) hands it the events of the bag's array, from its opening bracket
// to its closing one, while parsing the whole, so the array is not parsed twice. Any exception
// it throws means: leave the text to the serializer's road.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Serialization/JSONParser.h"
#include "Common/Foundation/Serialization/JSONVariantReader.h"
#include "Common/Model/JSONOnePassEvents.h"
#include "Common/Model/Parameters.h"

namespace qz {

namespace parameters_text {

struct Abandon {};

// The serializer reads a bare array wrapped in an object, one level deeper than it stands here:
// deep texts are left to it, so that its nesting limit holds exactly.
constexpr int kMaxOpen = 400;

// An ASCII name equal to word (lower case) ignoring the case of A-Z.
template <class Text>
bool NameIs(const Text& key, std::string_view word) {
    if (key.size() != word.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char16_t c = static_cast<char16_t>(key[i]);
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != static_cast<char16_t>(word[i])) return false;
    }
    return true;
}

}  // namespace parameters_text

// Fills new entries from the parser's events (a friend of TParameter and TParameters).
class TParametersTextReader : public TJSONOnePassEvents<TParametersTextReader> {
    friend class TJSONOnePassEvents<TParametersTextReader>;

  public:
    TParametersTextReader(std::string_view input, TParameters* bag)
        : TJSONOnePassEvents(input), bag_(bag) {}

    std::vector<Ref<TParameter>> entries;

    // The entries read replace the bag's.
    void Commit() {
        bag_->fList.Clear();
        bag_->fList.Reserve(static_cast<std::int32_t>(entries.size()));
        for (Ref<TParameter>& entry : entries) bag_->fList.Add(std::move(entry));
        entries.clear();
    }

    String& StringTarget() {
        if (skip_ == 0) {
            if (capturing_) return variants_.StringTarget();
            if (next_ != Next::Skip) {
                // Decoded into a buffer kept from string to string, then copied at its length.
                decoded_ = true;
                decodeBuffer_.clear();
                return decodeBuffer_;
            }
        }
        scratch_.clear();
        return scratch_;
    }
    String& KeyTarget() {
        if (skip_ == 0 && capturing_) return variants_.KeyTarget();
        key_.clear();
        return key_;
    }
    void KeyDone() {
        if (skip_ > 0) return;
        if (capturing_) {
            variants_.KeyDone();
            return;
        }
        next_ = Next::Skip;
        if (where_ != Where::Entry) return;
        for (char16_t c : key_)
            if (c >= 0x80)
                throw parameters_text::Abandon{};  // the walker looks such names up its own way
        Member(key_);
    }
    void PlainKey(std::string_view text) {
        if (skip_ > 0) return;
        if (capturing_) {
            variants_.PlainKey(text);
            return;
        }
        next_ = Next::Skip;
        if (where_ == Where::Entry) Member(text);
    }
    void PlainString(std::string_view text) {
        if (Forwarded()) {
            if (capturing_) variants_.PlainString(text);
            return;
        }
        if (next_ != Next::Skip) {
            decoded_ = false;
            text_ = JSONPlainText(text);
        }
        Scalar(TJSONKind::String, false, std::string_view());
    }

  private:
    enum class Where : std::uint8_t { Top, Items, Entry, Done };
    enum class Next : std::uint8_t { Skip, Name, Value, Kind };

    // The property a member of an entry sets, its name compared as the walker compares it.
    template <class Text>
    void Member(const Text& key) {
        if (parameters_text::NameIs(key, "name"))
            next_ = Next::Name;
        else if (parameters_text::NameIs(key, "value"))
            next_ = Next::Value;
        else if (parameters_text::NameIs(key, "kind"))
            next_ = Next::Kind;
    }

    TParameter& Current() { return *entries.back(); }

    // The string just read.
    String TakeText() {
        if (decoded_) return String(decodeBuffer_);
        return std::move(text_);
    }

    // A name or kind is read as text: a number's characters, "true", "false", "null".
    String Text(TJSONKind kind, bool boolean, std::string_view number) {
        if (kind == TJSONKind::String) return TakeText();
        return JSONScalarText(kind, boolean, number);
    }

    void Scalar(TJSONKind kind, bool boolean, std::string_view number) {
        const Next next = next_;
        next_ = Next::Skip;
        switch (where_) {
            case Where::Top:
                throw parameters_text::Abandon{};
            case Where::Items:
                NewEntry();
                break;
            case Where::Entry:
                switch (next) {
                    case Next::Name:
                        Current().fName = Text(kind, boolean, number);
                        break;
                    case Next::Kind:
                        Current().fKind = Text(kind, boolean, number);
                        break;
                    case Next::Value:
                        switch (kind) {
                            case TJSONKind::String:
                                Current().fValue = JSONStringVariant(TakeText());
                                break;
                            case TJSONKind::Number:
                                Current().fValue = JSONNumberVariant(number);
                                break;
                            case TJSONKind::Boolean:
                                Current().fValue = Variant(boolean);
                                break;
                            default:
                                Current().fValue = Variant::Null();
                                break;
                        }
                        break;
                    case Next::Skip:
                        break;
                }
                break;
            case Where::Done:
                break;
        }
    }

    void Open(bool isObject, std::size_t at) {
        if (open_++ >= parameters_text::kMaxOpen) throw parameters_text::Abandon{};
        if (ForwardedOpen()) return;
        const Next next = next_;
        next_ = Next::Skip;
        switch (where_) {
            case Where::Top:
                if (isObject) throw parameters_text::Abandon{};
                where_ = Where::Items;
                return;
            case Where::Items:
                NewEntry();
                if (isObject) {
                    where_ = Where::Entry;
                    return;
                }
                break;
            case Where::Entry:
                if (next == Next::Name) {
                    Current().fName.clear();  // an object or array reads as the empty text
                } else if (next == Next::Kind) {
                    Current().fKind.clear();
                } else if (next == Next::Value) {
                    // Dates come only inside such values: they are converted against one look
                    // at the time zone, taken at the first of them rather than for every text.
                    if (!zone_) zone_.emplace();
                    capturing_ = true;
                    variants_.Begin(isObject, at);
                    return;
                }
                break;
            case Where::Done:
                break;
        }
        skip_ = 1;
    }

    void Captured(Variant&& v) { Current().fValue = std::move(v); }
    void Close(std::size_t end) {
        --open_;
        if (ForwardedClose(end)) return;
        where_ = where_ == Where::Entry ? Where::Items : Where::Done;
    }

    void NewEntry() { entries.push_back(Make<TParameter>(bag_)); }

    TParameters* bag_;
    std::optional<TLocalZoneScope> zone_;
    Where where_ = Where::Top;
    Next next_ = Next::Skip;
    int open_ = 0;
    String key_;
    String text_;
    bool decoded_ = false;  // the string just read is in decodeBuffer_, not in text_
    String decodeBuffer_;
    String scratch_;
};

}  // namespace qz
