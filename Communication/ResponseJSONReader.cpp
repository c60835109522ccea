// A response's JSON block read in one pass: the usual text of a response that is still fresh
// (numeric "tid", "cid", "sid" and "time", the "results" array, each at most once and spelled as
// the server writes them) is checked whole by the parser, the identifiers and the time taken from
// their number texts, and the results handed to the bag's own one-pass reader. Anything else
// (another member, another kind of value, an attachment list, an error of any kind) is left to
// the serializer's road, which reads the text from the start, so every accepted text, the state
// after an error and every error text stay as they were. The response is changed only once the
// whole text has been read.
#include <cstdint>
#include <string_view>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/JSONParser.h"
#include "Common/Foundation/Serialization/JSONVariantReader.h"
#include "Common/Model/Parameters.h"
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

class TResponseTextReader {
  public:
    std::int64_t ids[3] = {0, 0, 0};
    std::string_view timeText;
    std::size_t resultsBegin = 0, resultsEnd = 0;
    bool hasResults = false;
    bool hasData = false;  // the text has an attachment list: the serializer reads it

    String& StringTarget() {
        if (depth_ <= 1) throw Abandon();
        scratch_.clear();
        return scratch_;
    }
    void StringDone() {}
    String& KeyTarget() {
        // An escaped or non-ASCII name is no name this reader takes.
        if (depth_ <= 1) throw Abandon();
        scratch_.clear();
        return scratch_;
    }
    void KeyDone() {}
    void PlainString(std::string_view) {
        if (depth_ <= 1) throw Abandon();
    }
    void PlainKey(std::string_view text) {
        if (depth_ != 1) return;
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
            // An attachment list goes to the serializer too, but only once the text is read: most
            // responses carry one, and giving up by an exception at every one of them costs more
            // than walking the short list.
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
    void Boolean(bool) {
        if (depth_ <= 1) throw Abandon();
    }
    void Null() {
        if (depth_ <= 1) throw Abandon();
    }
    void Number(std::string_view text) {
        if (depth_ > 1) return;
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
    void BeginObject(std::size_t) {
        if (depth_ >= 1) {
            // Objects only inside the results.
            if (depth_ == 1) throw Abandon();
        }
        ++depth_;
    }
    void EndObject(std::size_t) { --depth_; }
    void BeginArray(std::size_t at) {
        if (depth_ == 0) throw Abandon();
        if (depth_ == 1) {
            if (member_ == Member::Data) {
                ++depth_;
                return;
            }
            if (member_ != Member::Results) throw Abandon();
            resultsBegin = at;
            hasResults = true;
        }
        ++depth_;
    }
    void EndArray(std::size_t end) {
        --depth_;
        if (depth_ == 1 && member_ == Member::Results) resultsEnd = end;
    }

  private:
    int depth_ = 0;
    unsigned seen_ = 0;
    Member member_ = Member::None;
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
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    if (!memory) return false;
    const std::string& bytes = memory->Bytes();
    const std::int64_t position = memory->Position();
    if (position < 0 || position >= static_cast<std::int64_t>(bytes.size()) ||
        bytes[static_cast<std::size_t>(position)] != '{')
        return false;
    const std::string_view text =
        std::string_view(bytes).substr(static_cast<std::size_t>(position));
    TResponseTextReader reader;
    try {
        TJSONParser<TResponseTextReader>(text, reader).ParseDocument();
    } catch (...) {
        return false;
    }
    if (reader.hasData) return false;
    Variant time;
    try {
        if (!reader.timeText.empty()) time = JSONNumberVariant(reader.timeText);
    } catch (...) {
        return false;
    }
    if (reader.hasResults && !fResults->_ReadJSONArrayText(text.substr(
                                 reader.resultsBegin, reader.resultsEnd - reader.resultsBegin)))
        return false;
    SetTransactionID(reader.ids[0]);
    SetClientConnectionID(reader.ids[1]);
    SetServerConnectionID(reader.ids[2]);
    if (!reader.timeText.empty()) SetTimeValue(time);
    memory->Position(static_cast<std::int64_t>(bytes.size()));
    return true;
}

}  // namespace qz
