// The JSON form of a result set read in one pass: the parser's events fill the field list and
// the table directly, with no document in between. It reads exactly what LoadFrom's road through
// the serializer reads; whatever it is not sure of (a document out of the usual order, an error of
// any kind) it leaves to that road, which then reads the text from the start, so every accepted
// text and every error stays as it was. The result set is changed only once the whole text has
// been read.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/TextArena.h"
#include "Common/Foundation/Serialization/JSONParser.h"
#include "Common/Foundation/Serialization/JSONVariantReader.h"
#include "Common/Model/Data.h"
#include "Common/Model/JSONOnePassEvents.h"

namespace qz {

namespace {

// The input is left to the serializer's road.
struct Abandon {};

// As LoadFrom bounds a text result set: 64 cells per input byte plus 1 Mi cells.
constexpr std::int64_t kMaxCellsPerByte = 64;
constexpr std::int64_t kCellAllowance = 1024 * 1024;
// Member names are compared as the serializer hands them over: UTF-8, at most 255 bytes.
constexpr std::size_t kMaxNameBytes = 255;

String MemberName(const String& key) {
    bool plain = key.size() <= kMaxNameBytes;
    for (std::size_t i = 0; plain && i < key.size(); ++i) plain = key[i] < 0x80;
    if (plain) return key;
    std::string utf8 = StringToUtf8(key);
    if (utf8.size() > kMaxNameBytes) utf8.resize(kMaxNameBytes);
    return Utf8ToString(utf8);
}

class ResultSetReader : public TJSONOnePassEvents<ResultSetReader> {
    friend class TJSONOnePassEvents<ResultSetReader>;

  public:
    using NamesFn = void (*)(const Variant&, TStrings&);

    ResultSetReader(std::string_view input, const TStringList& held, std::int64_t cellLimit,
                    NamesFn names)
        : TJSONOnePassEvents(input),
          held_(held),
          cellLimit_(cellLimit),
          names_(names),
          inputSize_(input.size()) {}

    // ---- what was read ----
    // The texts of the cells (declared before them, so that it outlives them).
    TTextArena texts;
    bool metaSeen = false;
    bool hasFields = false;
    String source;
    Variant fields;
    bool recordsSeen = false;
    std::int32_t count = 0;
    std::vector<Variant> values;
    // The field list the records are read against.
    const TStrings& FieldList() const {
        return metaSeen && hasFields ? static_cast<const TStrings&>(read_) : held_;
    }

    // ---- parser events ----
    String& StringTarget() {
        if (skip_ == 0) {
            if (capturing_) return variants_.StringTarget();
            if (where_ == Where::Meta && next_ == Next::Source) {
                source.clear();
                return source;
            }
            if (next_ == Next::Fields || next_ == Next::Cell) {
                text_.clear();
                return text_;
            }
        }
        scratch_.clear();
        return scratch_;
    }
    void PlainString(std::string_view text) {
        if (Forwarded()) {
            if (capturing_) variants_.PlainString(text);
            return;
        }
        if (where_ == Where::Record && next_ == Next::Cell) {
            // The usual cell text, widened straight into the table's texts.
            texts.AssignAscii(values[cell_], varUString, text);
            next_ = Next::Skip;
            return;
        }
        if (where_ == Where::Meta && next_ == Next::Source)
            source = JSONPlainText(text);
        else if (next_ == Next::Fields || next_ == Next::Cell)
            text_ = JSONPlainText(text);
        Scalar(TJSONKind::String, false, std::string_view());
    }
    String& KeyTarget() {
        if (skip_ == 0 && capturing_) return variants_.KeyTarget();
        key_.clear();
        return key_;
    }
    void PlainKey(std::string_view text) {
        if (skip_ > 0) return;
        if (capturing_) {
            variants_.PlainKey(text);
            return;
        }
        if (where_ == Where::Record) {
            // The usual member of a record: found by its bytes, without decoding it.
            next_ = Next::Skip;
            SetCell(PlainFieldOf(text));
            return;
        }
        key_.clear();
        AppendJSONPlain(text, key_);
        KeyDone();
    }
    void KeyDone() {
        if (skip_ > 0) return;
        if (capturing_) {
            variants_.KeyDone();
            return;
        }
        next_ = Next::Skip;
        switch (where_) {
            case Where::Root:
                // The first member of each name counts, as the serializer finds them.
                if (key_ == u"meta" && !metaKey_) {
                    metaKey_ = true;
                    next_ = Next::Meta;
                } else if (key_ == u"records" && !recordsKey_) {
                    recordsKey_ = true;
                    next_ = Next::Records;
                }
                break;
            case Where::Meta: {
                const String name = MemberName(key_);
                if (SameText(name, u"source"))
                    next_ = Next::Source;
                else if (SameText(name, u"fields"))
                    next_ = Next::Fields;
                break;
            }
            case Where::Record:
                SetCell(FieldList().IndexOf(MemberName(key_)));
                break;
            default:
                break;
        }
    }

  private:
    enum class Where : std::uint8_t { Top, Root, Meta, Records, Record, Done };
    // What the next value at the current place is.
    enum class Next : std::uint8_t { Skip, Meta, Records, Source, Fields, Cell };

    Variant ScalarVariant(TJSONKind kind, bool boolean, std::string_view number) {
        switch (kind) {
            case TJSONKind::String:
                return JSONStringVariant(std::move(text_));
            case TJSONKind::Number:
                return JSONNumberVariant(number);
            case TJSONKind::Boolean:
                return Variant(boolean);
            default:
                return Variant::Null();
        }
    }

    void Scalar(TJSONKind kind, bool boolean, std::string_view number) {
        switch (where_) {
            case Where::Top:
                throw Abandon{};  // not an object: the serializer's road says so
            case Where::Root:
                if (next_ == Next::Meta) StartMeta();
                if (next_ == Next::Records) StartRecords(false);
                break;
            case Where::Meta:
                if (next_ == Next::Source) {
                    if (kind != TJSONKind::String) source = JSONScalarText(kind, boolean, number);
                } else if (next_ == Next::Fields) {
                    hasFields = true;
                    fields = ScalarVariant(kind, boolean, number);
                }
                break;
            case Where::Records:
                NewRow();
                break;
            case Where::Record:
                if (next_ == Next::Cell) {
                    // A text as the string variant reads it (code 258), kept with the others.
                    if (kind == TJSONKind::String)
                        texts.Assign(values[cell_], varUString, text_);
                    else
                        values[cell_] = ScalarVariant(kind, boolean, number);
                }
                break;
            case Where::Done:
                break;
        }
        next_ = Next::Skip;
    }

    void Open(bool isObject, std::size_t at) {
        if (ForwardedOpen()) return;
        const Next next = next_;
        next_ = Next::Skip;
        switch (where_) {
            case Where::Top:
                if (!isObject) throw Abandon{};
                where_ = Where::Root;
                return;
            case Where::Root:
                if (next == Next::Meta) {
                    StartMeta();
                    if (isObject) {
                        where_ = Where::Meta;
                        return;
                    }
                } else if (next == Next::Records) {
                    StartRecords(!isObject);
                    if (!isObject) {
                        where_ = Where::Records;
                        return;
                    }
                }
                break;
            case Where::Meta:
                if (next == Next::Source) {
                    source.clear();  // an object or array reads as the empty text
                } else if (next == Next::Fields) {
                    hasFields = true;
                    Capture(isObject, at, &fields);
                    return;
                }
                break;
            case Where::Records:
                if (isObject) Foresee(at);
                NewRow();
                if (isObject) {
                    where_ = Where::Record;
                    return;
                }
                break;
            case Where::Record:
                if (next == Next::Cell) {
                    Capture(isObject, at, &values[cell_]);
                    return;
                }
                break;
            case Where::Done:
                break;
        }
        skip_ = 1;
    }

    void Captured(Variant&& v) {
        // A cell is found again by its index: the table does not move while a value of one
        // record is read.
        if (target_ == &fields)
            fields = std::move(v);
        else
            values[cell_] = std::move(v);
    }
    void Close(std::size_t end) {
        if (ForwardedClose(end)) return;
        switch (where_) {
            case Where::Record:
                where_ = Where::Records;
                break;
            case Where::Records:
            case Where::Meta:
                if (where_ == Where::Meta && hasFields) {
                    read_.Clear();
                    names_(fields, read_);
                }
                where_ = Where::Root;
                break;
            default:
                where_ = Where::Done;
                break;
        }
    }

    void Capture(bool isObject, std::size_t at, Variant* target) {
        capturing_ = true;
        target_ = target;
        variants_.Begin(isObject, at);
    }

    void StartMeta() {
        // A meta block after the records would change the field list they were read against.
        if (recordsStarted_) throw Abandon{};
        metaSeen = true;
        source.clear();
        fields = Variant();
        hasFields = false;
    }

    void StartRecords(bool isArray) {
        recordsSeen = true;
        count = 0;
        values.clear();
        if (!isArray) return;
        recordsStarted_ = true;
        fieldCount_ = static_cast<std::size_t>(FieldList().Count());
    }

    void NewRow() {
        const std::int64_t cells =
            (static_cast<std::int64_t>(count) + 1) * static_cast<std::int64_t>(fieldCount_);
        if (cells > cellLimit_ || count == INT32_MAX) throw Abandon{};
        rowStart_ = values.size();
        values.resize(rowStart_ + fieldCount_);
        ++count;
    }

    // Records are alike: once the first one has been read, the table is sized for as many as
    // the rest of the text would hold at its length, so that it is not moved as it grows. At
    // most one cell per four bytes of text is set aside (a cell takes more than that).
    void Foresee(std::size_t at) {
        if (count == 0) {
            firstAt_ = at;
        } else if (count == 1 && at > firstAt_ && fieldCount_ > 0) {
            const std::size_t rows = (inputSize_ - firstAt_) / (at - firstAt_) + 1;
            const std::size_t most = std::min<std::size_t>(
                inputSize_ / 4, static_cast<std::size_t>(std::min<std::int64_t>(
                                    cellLimit_, std::numeric_limits<std::int32_t>::max())));
            if (rows <= most / fieldCount_)
                values.reserve(rows * fieldCount_);
            else
                values.reserve(most);
        }
    }

    void SetCell(int field) {
        if (field < 0) return;
        next_ = Next::Cell;
        cell_ = rowStart_ + static_cast<std::size_t>(field);
    }

    // The field of a plain member name, remembered by its bytes: records repeat the same names
    // in the same order, so the next one is looked for first after the last one found.
    int PlainFieldOf(std::string_view name) {
        if (hint_ < known_.size() && known_[hint_].first == name) return known_[hint_++].second;
        for (std::size_t k = 0; k < known_.size(); ++k) {
            if (known_[k].first == name) {
                hint_ = k + 1;
                return known_[k].second;
            }
        }
        const int field = FieldList().IndexOf(MemberName(JSONPlainText(name)));
        if (known_.size() < kMaxKnownNames) {
            known_.emplace_back(std::string(name), field);
            hint_ = known_.size();
        }
        return field;
    }

    static constexpr std::size_t kMaxKnownNames = 256;

    const TStringList& held_;
    TStringList read_;
    std::int64_t cellLimit_;
    NamesFn names_;

    Where where_ = Where::Top;
    Next next_ = Next::Skip;
    Variant* target_ = nullptr;
    bool metaKey_ = false;
    bool recordsKey_ = false;
    bool recordsStarted_ = false;
    std::size_t inputSize_;
    std::size_t firstAt_ = 0;  // where the first record begins
    std::size_t fieldCount_ = 0;
    std::size_t rowStart_ = 0;
    std::size_t cell_ = 0;
    std::vector<std::pair<std::string, int>> known_;
    std::size_t hint_ = 0;
    String key_;
    String text_;
    String scratch_;
};

}  // namespace

bool TData::LoadJSONInOnePass(TStream& stream) {
    // The serializer reads a memory stream whole, from its first byte; a text at the position
    // that starts with '[' it wraps first. Other streams and such texts take its road.
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    if (!memory) return false;
    const std::string& bytes = memory->Bytes();
    const std::int64_t position = memory->Position();
    if (position >= 0 && position < static_cast<std::int64_t>(bytes.size()) &&
        bytes[static_cast<std::size_t>(position)] == '[')
        return false;
    // Strict as the field list's own search is: a sorted or case-sensitive list is left to the
    // general road.
    if (fFields.Sorted() || fFields.CaseSensitive()) return false;

    std::string_view text(bytes);
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
    const std::int64_t cellLimit =
        kMaxCellsPerByte * static_cast<std::int64_t>(bytes.size()) + kCellAllowance;
    ResultSetReader reader(text, fFields, cellLimit, &TData::FieldNamesFromVariant);
    try {
        TJSONParser<ResultSetReader>(text, reader).ParseDocument();
    } catch (...) {
        // Errors, odd documents and memory exhaustion alike: the serializer's road reads the
        // text again and answers as it always has.
        return false;
    }
    if (reader.FieldList().Count() == 0) return false;

    if (reader.metaSeen) {
        fSource = std::move(reader.source);
        if (reader.hasFields) FieldNamesFromVariant(reader.fields, fFields);
    }
    if (reader.recordsSeen) {
        fValues = std::move(reader.values);
        // The texts of the cells just replaced go with the reader.
        fTexts.Swap(reader.texts);
        fRecordCount = reader.count;
    }
    return true;
}

}  // namespace qz
