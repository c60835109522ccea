// A response's JSON block read in one pass: the usual text of a response that is still fresh
// (numeric "tid", "cid", "sid" and "time", the "results" array and the "data" array of
// attachment descriptors, each at most once and spelled as the server writes them) is checked
// whole by the parser, the identifiers and the time taken from their number texts, the results
// passed on, as they are parsed, to the bag's own one-pass reader (ParametersTextReader.h), and
// the descriptors gathered to become the attachment list. Anything else (another member, another
// kind of value, an error of any kind) is left to the serializer's road, which reads the text
// from the start, so every accepted text, the state after an error and every error text stay as
// they were. A list with more descriptors than the frame may announce is left there at its first
// descriptor past the bound, before the rest costs memory; the serializer's road refuses it with
// the list's own error (and Receive counts the list before the serializer builds anything, see
// TransferBase.cpp). The response is changed only once the whole text has been read.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/JSONParser.h"
#include "Common/Foundation/Serialization/JSONVariantReader.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/ParametersTextReader.h"
#include "Communication/LargeDataList.h"
#include "Communication/SocketResponse.h"

namespace qz {

namespace {

struct Abandon {};

enum class Member : std::uint8_t { None, Tid, Cid, Sid, Time, Results, Data };

// The one of `names` that `text` is, marked in `seen`: a name not among them, or met before,
// abandons the one-pass read (the serializer then reads the text and says what is wrong).
template <class E, std::size_t N>
E NamedOnce(std::string_view text, const std::pair<std::string_view, E> (&names)[N],
            unsigned& seen) {
    for (const auto& [name, value] : names) {
        if (text != name) continue;
        const auto bit = 1u << static_cast<unsigned>(value);
        if (seen & bit) throw Abandon();
        seen |= bit;
        return value;
    }
    throw Abandon();
}

constexpr std::pair<std::string_view, Member> kMembers[] = {
    {"tid", Member::Tid},   {"cid", Member::Cid},         {"sid", Member::Sid},
    {"time", Member::Time}, {"results", Member::Results}, {"data", Member::Data},
};

// A JSON integer of at most 18 digits: it fits 64 bits whatever the digits, and the serializer
// reads it as exactly that value.
bool SmallInteger(std::string_view text, std::int64_t& value) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    if (i == text.size() || text.size() - i > 18) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

// One attachment's descriptor as the text gives it: the serializer's defaults for what it leaves
// out.
struct TDescriptor {
    String type;
    std::int32_t size = 0;
    bool encoded = false;
};

// A descriptor's size: digits only, at most what the property holds (a JSON number has no
// leading zeros).
bool DescriptorSize(std::string_view text, std::int32_t& size) {
    if (text.empty() || text.size() > 10) return false;
    std::int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 0x7FFFFFFF) return false;
    size = static_cast<std::int32_t>(v);
    return true;
}

// The response's own members at depth 1; everything inside the "results" array, its brackets
// included, goes on to the bag's one-pass reader, so the results are parsed once, with the rest.
// The attachment list ("data") is read here: an array of objects whose members are "type" (a
// plain text), "size" (a whole number that fits the property) and "encoded" (a Boolean), each
// at most once, as the server writes them; any other shape is left to the serializer.
class TResponseTextReader {
  public:
    TResponseTextReader(std::string_view text, TParameters* results) : results_(text, results) {}

    std::int64_t ids[3] = {0, 0, 0};
    std::string_view timeText;
    bool hasResults = false;
    bool hasData = false;
    std::vector<TDescriptor> descriptors;  // the attachment list's, in order
    // The most descriptors the list may hold: each costs memory before the text is read whole,
    // so the one past it ends the reading there (and leaves the text to the serializer).
    std::size_t maxDescriptors = static_cast<std::size_t>(-1);

    TParametersTextReader& Results() { return results_; }

    String& StringTarget() {
        // Escaped or non-ASCII texts in the attachment list are left to the serializer.
        if (depth_ <= 1 || InData()) throw Abandon();
        return results_.StringTarget();
    }
    void StringDone() { results_.StringDone(); }
    String& KeyTarget() {
        // An escaped or non-ASCII name is no name this reader takes.
        if (depth_ <= 1 || InData()) throw Abandon();
        return results_.KeyTarget();
    }
    void KeyDone() { results_.KeyDone(); }
    void PlainString(std::string_view text) {
        if (depth_ <= 1) throw Abandon();
        if (InData()) {
            Field(Described::Type);
            descriptors.back().type = JSONPlainText(text);
            return;
        }
        results_.PlainString(text);
    }
    void PlainKey(std::string_view text) {
        if (depth_ != 1) {
            if (InData()) {
                DescriptorKey(text);
            } else {
                results_.PlainKey(text);
            }
            return;
        }
        member_ = NamedOnce(text, kMembers, seen_);
    }
    void Boolean(bool value) {
        if (depth_ <= 1) throw Abandon();
        if (InData()) {
            Field(Described::Encoded);
            descriptors.back().encoded = value;
            return;
        }
        results_.Boolean(value);
    }
    void Null() {
        if (depth_ <= 1 || InData()) throw Abandon();
        results_.Null();
    }
    void Number(std::string_view text) {
        if (depth_ > 1) {
            if (InData()) {
                Field(Described::Size);
                if (!DescriptorSize(text, descriptors.back().size)) throw Abandon();
                return;
            }
            results_.Number(text);
            return;
        }
        if (depth_ == 0) throw Abandon();
        switch (member_) {
            case Member::Tid:
            case Member::Cid:
            case Member::Sid:
                if (!SmallInteger(text, ids[static_cast<int>(member_) - 1])) throw Abandon();
                break;
            case Member::Time:
                timeText = text;
                break;
            default:
                throw Abandon();
        }
    }
    void BeginObject(std::size_t at) {
        // Objects only inside the results and, one level down, as the attachment list's items.
        if (depth_ == 1) throw Abandon();
        if (InData()) {
            if (depth_ != 2) throw Abandon();
            if (descriptors.size() >= maxDescriptors) throw Abandon();
            descriptors.emplace_back();
            described_ = 0;
        } else if (depth_ > 1) {
            results_.BeginObject(at);
        }
        ++depth_;
    }
    void EndObject(std::size_t end) {
        if (--depth_ > 1 && !InData()) results_.EndObject(end);
    }
    void BeginArray(std::size_t at) {
        if (depth_ == 0) throw Abandon();
        if (depth_ == 1) {
            if (member_ == Member::Data) {
                hasData = true;
                ++depth_;
                return;
            }
            if (member_ != Member::Results) throw Abandon();
            hasResults = true;
        }
        if (InData()) throw Abandon();
        results_.BeginArray(at);
        ++depth_;
    }
    void EndArray(std::size_t end) {
        --depth_;
        if (!InData()) results_.EndArray(end);
    }

  private:
    enum class Described : std::uint8_t { None, Type, Size, Encoded };

    // Inside the attachment list, or closing it: the member stays the list's until the next
    // member's name at depth 1, and only an array opens it.
    bool InData() const { return member_ == Member::Data; }

    // A descriptor's member name; each of the three at most once.
    void DescriptorKey(std::string_view text) {
        if (depth_ != 3) throw Abandon();
        static constexpr std::pair<std::string_view, Described> kDescribed[] = {
            {"type", Described::Type}, {"size", Described::Size}, {"encoded", Described::Encoded}};
        next_ = NamedOnce(text, kDescribed, described_);
    }
    // A value inside the attachment list: only the value of a descriptor's member, of the kind
    // that member takes.
    void Field(Described kind) {
        if (depth_ != 3 || next_ != kind) throw Abandon();
        next_ = Described::None;
    }

    int depth_ = 0;
    unsigned seen_ = 0;
    Member member_ = Member::None;
    unsigned described_ = 0;
    Described next_ = Described::None;
    TParametersTextReader results_;
};

}  // namespace

bool TSocketResponse::_ReadJSONText(TStream& stream) {
    // Only the response as Receive makes it: nothing read into it yet, so every member the text
    // leaves out keeps the value the serializer would reset it to.
    if (ClassType() != &StaticClassInfo()) return false;
    if (GetTransactionID() != 0 || GetClientConnectionID() != 0 || GetServerConnectionID() != 0 ||
        GetServerTime() != 0 || !GetApp().empty() || fResults->Count() != 0 ||
        (DataForStreaming() && DataForStreaming()->Count() != 0))
        return false;
    const std::string_view text = MemoryBytesFromPosition(stream);
    if (text.empty() || text[0] != '{') return false;
    // A bag with published properties of its own is read (and reset) by the serializer.
    if (fResults->ClassType() && fResults->ClassType()->HasPublishedProperties()) return false;
    TResponseTextReader reader(text, fResults.get());
    reader.Results().entries.reserve(8);
    // Read as the serializer reads it: into the list when the response has one (Receive makes
    // it first), bounded as the list bounds it (the first descriptor past the bound leaves the
    // text to the serializer, which raises), and not at all when there is none.
    TLargeDataList* list = DataForStreaming();
    if (list && list->MaxCount() >= 0)
        reader.maxDescriptors = static_cast<std::size_t>(list->MaxCount());
    try {
        TJSONParser<TResponseTextReader>(text, reader).ParseDocument();
    } catch (...) {
        // Errors, other shapes and memory exhaustion alike: the serializer's road reads the
        // text again and answers as it always has.
        return false;
    }
    Variant time;
    try {
        if (!reader.timeText.empty()) time = JSONNumberVariant(reader.timeText);
    } catch (...) {
        return false;
    }
    if (reader.hasResults) reader.Results().Commit();
    if (list) {
        for (TDescriptor& d : reader.descriptors) {
            TLargeData* item = list->Add(d.encoded);
            item->SetStreamType(std::move(d.type));
            item->SetStreamSize(d.size);
        }
    }
    SetTransactionID(reader.ids[0]);
    SetClientConnectionID(reader.ids[1]);
    SetServerConnectionID(reader.ids[2]);
    if (!reader.timeText.empty()) SetTimeValue(time);
    stream.Position(stream.Size());
    return true;
}

}  // namespace qz
