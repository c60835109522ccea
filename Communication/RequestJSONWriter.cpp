// A request's JSON block written in one pass: the frame's members and its parameters go
// straight into the text, with the same keys, the same left-out empty values and the same value
// texts as the serializer's compact form with the frame's options (soWriteText), whose walker
// would otherwise find every property, open every block and write every entry through its
// slots. A request of another shape (a derived class, an attachment list, a parameter value that
// is an object, an array, NaN or a rare kind) is left to the serializer, which writes it whole.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Model/Parameters.h"
#include "Communication/LargeDataList.h"
#include "Communication/RequestMapping.h"
#include "Communication/SocketRequest.h"

namespace qz {

namespace {

// Levels of the compact text, for the date object's punctuation: the frame's members sit at 1,
// an entry's members at 3 (frame, "params" array, entry object).
constexpr int kFrameMemberLevel = 1;
constexpr int kEntryMemberLevel = 3;

// The members of one object, each after the comma that parts it from the one before.
class TMembers {
  public:
    explicit TMembers(TJSONTextWriter& text) : text_(text) {}

    // The separator and `key`, which needs no escaping, quoted, with its colon.
    void Key(std::string_view key) {
        char* to = text_.Reserve(key.size() + 4);
        if (count_++ > 0) *to++ = ',';
        *to++ = '"';
        std::memcpy(to, key.data(), key.size());
        to += key.size();
        *to++ = '"';
        *to++ = ':';
        text_.Commit(to);
    }
    void Text(std::string_view key, const String& value) {
        Key(key);
        text_.Str(value);
    }
    void Integer(std::string_view key, std::int64_t value) {
        Key(key);
        constexpr std::size_t kRoom = 20;  // "-9223372036854775808"
        char* to = text_.Reserve(kRoom);
        text_.Commit(std::to_chars(to, to + kRoom, value).ptr);
    }

  private:
    TJSONTextWriter& text_;
    std::int32_t count_ = 0;
};

// One entry as TParameter::_WriteProperties puts it into the form with empty values left out;
// false for a value the serializer must write. Dates are converted within one look at the time
// zone for the whole frame, taken at the first date.
bool PutEntry(TJSONTextWriter& text, const TParameter& entry,
              std::optional<TLocalZoneScope>& zone) {
    if (entry.ClassType() != &TParameter::StaticClassInfo()) return false;
    text.Raw('{');
    TMembers members(text);
    if (!entry.Name().empty()) members.Text("name", entry.Name());
    const Variant& value = entry.Value();
    if (!value.IsEmpty()) {
        // An object in a value is written by the walker, as an object or a list of its own.
        if (!value.IsArray() && value.BaseType() == varUnknown) return false;
        if (!value.IsArray() && value.BaseType() == varDate && !zone) zone.emplace();
        members.Key("value");
        if (!WriteJSONScalarVariant(text, value, false, kEntryMemberLevel)) return false;
    }
    if (!entry.Kind().empty()) members.Text("kind", entry.Kind());
    text.Raw('}');
    return true;
}

}  // namespace

bool TSocketRequest::WriteOwnJSONText(std::string& block) {
    // Only the request itself: a derived class may publish more, which the walker finds.
    if (ClassType() != &StaticClassInfo()) return false;
    if (fParams->ClassType() != &TParameters::StaticClassInfo()) return false;
    if (const TLargeDataList* data = DataForStreaming(); data && data->Count() != 0) return false;

    TJSONTextWriter text(false);
    std::optional<TLocalZoneScope> zone;
    text.Raw('{');
    TMembers members(text);
    if (GetServerTime() != 0) {
        members.Key("time");
        if (!WriteJSONScalarVariant(text, Variant(GetServerTime()), false, kFrameMemberLevel))
            return false;
    }
    if (const std::int64_t id = TTransferBase::GetTransactionID(); id != 0)
        members.Integer("tid", id);
    if (const std::int64_t id = GetClientConnectionID(); id != 0) members.Integer("cid", id);
    if (const std::int64_t id = GetServerConnectionID(); id != 0) members.Integer("sid", id);
    if (!GetApp().empty()) members.Text("app", GetApp());
    if (const String& path = TRequestMapping::RequestToPath(fRequest); !path.empty())
        members.Text("request", path);
    if (const std::int32_t count = fParams->Count(); count > 0) {
        members.Key("params");
        text.Raw('[');
        for (std::int32_t i = 0; i < count; ++i) {
            if (i > 0) text.Raw(',');
            if (!PutEntry(text, *fParams->Parameter(i), zone)) return false;
        }
        text.Raw(']');
    }
    text.Raw('}');
    block.append(text.Text());
    return true;
}

}  // namespace qz
