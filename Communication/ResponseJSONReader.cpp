// A response's JSON block read in one pass: the usual text of a response that is still fresh
// (numeric "tid", "cid", "sid" and "time", the "results" array, each at most once and spelled as
// the server writes them) is checked whole by the parser, the identifiers and the time taken from
// their number texts, and the results passed on, as they are parsed, to the bag's own one-pass
// reader (ParametersTextReader.h). Anything else (another member, another kind of value, an
// attachment list, an error of any kind) is left to the serializer's road, which reads the text
// from the start, so every accepted text, the state after an error and every error text stay as
// they were. The response is changed only once the whole text has been read.
#include <cstdint>
#include <string_view>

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

// The response's own members at depth 1; everything inside the "results" array, its brackets
// included, goes on to the bag's one-pass reader, so the results are parsed once, with the rest.
// An attachment list ("data") is walked over and marked: the serializer reads such a response,
// but giving up by an exception at every one of them (most responses carry one) costs more than
// walking the short list.
class TResponseTextReader {
  public:
    TResponseTextReader(std::string_view text, TParameters* results) : results_(text, results) {}

    std::int64_t ids[3] = {0, 0, 0};
    std::string_view timeText;
    bool hasResults = false;
    bool hasData = false;  // the text has an attachment list: the serializer reads it

    TParametersTextReader& Results() { return results_; }

    String& StringTarget() {
        if (depth_ <= 1) throw Abandon();
        if (InData()) return Scratch();
        return results_.StringTarget();
    }
    void StringDone() {
        if (!InData()) results_.StringDone();
    }
    String& KeyTarget() {
        // An escaped or non-ASCII name is no name this reader takes.
        if (depth_ <= 1) throw Abandon();
        if (InData()) return Scratch();
        return results_.KeyTarget();
    }
    void KeyDone() {
        if (!InData()) results_.KeyDone();
    }
    void PlainString(std::string_view text) {
        if (depth_ <= 1) throw Abandon();
        if (!InData()) results_.PlainString(text);
    }
    void PlainKey(std::string_view text) {
        if (depth_ != 1) {
            if (!InData()) results_.PlainKey(text);
            return;
        }
        Member m = Member::None;
        if (text == "tid") {
            m = Member::Tid;
        } else if (text == "cid") {
            m = Member::Cid;
        } else if (text == "sid") {
            m = Member::Sid;
        } else if (text == "time") {
            m = Member::Time;
        } else if (text == "results") {
            m = Member::Results;
        } else if (text == "data") {
            m = Member::Data;
            hasData = true;
        } else {
            throw Abandon();
        }
        const auto bit = 1u << static_cast<unsigned>(m);
        if (seen_ & bit) throw Abandon();  // a repeated member: left to the serializer
        seen_ |= bit;
        member_ = m;
    }
    void Boolean(bool value) {
        if (depth_ <= 1) throw Abandon();
        if (!InData()) results_.Boolean(value);
    }
    void Null() {
        if (depth_ <= 1) throw Abandon();
        if (!InData()) results_.Null();
    }
    void Number(std::string_view text) {
        if (depth_ > 1) {
            if (!InData()) results_.Number(text);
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
        // Objects only inside the results and the attachment list.
        if (depth_ == 1) throw Abandon();
        if (depth_ > 1 && !InData()) results_.BeginObject(at);
        ++depth_;
    }
    void EndObject(std::size_t end) {
        if (--depth_ > 1 && !InData()) results_.EndObject(end);
    }
    void BeginArray(std::size_t at) {
        if (depth_ == 0) throw Abandon();
        if (depth_ == 1) {
            if (member_ == Member::Data) {
                ++depth_;
                return;
            }
            if (member_ != Member::Results) throw Abandon();
            hasResults = true;
        }
        if (!InData()) results_.BeginArray(at);
        ++depth_;
    }
    void EndArray(std::size_t end) {
        --depth_;
        if (!InData()) results_.EndArray(end);
    }

  private:
    // Inside the attachment list, or closing it: the member stays the list's until the next
    // member's name at depth 1, and only an array opens it.
    bool InData() const { return member_ == Member::Data; }
    String& Scratch() {
        scratch_.clear();
        return scratch_;
    }

    int depth_ = 0;
    unsigned seen_ = 0;
    Member member_ = Member::None;
    TParametersTextReader results_;
    String scratch_;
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
    try {
        TJSONParser<TResponseTextReader>(text, reader).ParseDocument();
    } catch (...) {
        // Errors, other shapes and memory exhaustion alike: the serializer's road reads the
        // text again and answers as it always has.
        return false;
    }
    if (reader.hasData) return false;
    Variant time;
    try {
        if (!reader.timeText.empty()) time = JSONNumberVariant(reader.timeText);
    } catch (...) {
        return false;
    }
    if (reader.hasResults) reader.Results().Commit();
    SetTransactionID(reader.ids[0]);
    SetClientConnectionID(reader.ids[1]);
    SetServerConnectionID(reader.ids[2]);
    if (!reader.timeText.empty()) SetTimeValue(time);
    stream.Position(stream.Size());
    return true;
}

}  // namespace qz
