/*
 * Turns a query request into a test answer. Answer first copies the delay and refusal that the
 * setters left, then parses the JSON in the "select" parameter, fetches the rows of the query's
 * root table from the record store, and returns either a flag or the binary table that Select
 * builds. The two settings are the only state, shared under one lock and in force until set again.
 */
#include "tests/support/QueryServer.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "Common/Model/Data.h"

namespace qz::test {

namespace {

// A null object, a missing member and a member that is no string all give the empty text, so
// callers need no checks of their own.
String TextOf(const TJSONValue* AValue, StringView AKey) {
    const TJSONValue* v = AValue ? AValue->Find(AKey) : nullptr;
    return v && v->Kind() == TJSONKind::String ? v->StringValue() : String();
}

// The class the query reads: its first from entry's table.
String RootTable(const TJSONValue& AQuery) {
    const TJSONValue* from = AQuery.Find(u"from");
    return from && from->Count() > 0 ? TextOf(from->Element(0), u"table") : String();
}

// The first field whose name matches wins; a field the row lacks reads as Null, so its column
// still appears in the result.
Variant ValueOf(const TStoredRow& ARow, const String& AName) {
    for (const auto& [name, value] : ARow)
        if (SameText(name, AName)) return value;
    return Variant::Null();
}

Bytes Select(const TJSONValue& AQuery, const std::vector<TStoredRow>& ARows) {
    // Without rows the result is zero bytes, not a table with columns and no records.
    if (ARows.empty()) return Bytes();
    TStringArray columns, names;
    if (const TJSONValue* fields = AQuery.Find(u"fields")) {
        for (std::int32_t i = 0; i < fields->Count(); ++i) {
            const TJSONValue* f = fields->Element(i);
            const String name = TextOf(f, u"name");
            const String alias = TextOf(f, u"alias");
            // Both lists grow together, so one index serves both: a field NAME with the alias N is
            // read from the row as NAME and titled N.
            names.push_back(name);
            columns.push_back(alias.empty() ? name : alias);
        }
    }
    auto data = Make<TData>();
    data->SetFields(columns);
    data->SetRecordsCount(static_cast<std::int32_t>(ARows.size()));
    for (std::size_t r = 0; r < ARows.size(); ++r)
        for (std::size_t c = 0; c < names.size(); ++c)
            data->SetValue(static_cast<std::int32_t>(r), static_cast<std::int32_t>(c),
                           ValueOf(ARows[r], names[c]));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

}  // namespace

const std::vector<String>& TQueryServer::Paths() {
    // A path added here without a branch in Answer gets a bare success.
    static const std::vector<String> paths = {u"/record/query/select", u"/record/query/exists",
                                              u"/record/query/update", u"/record/query/delete"};
    return paths;
}

void TQueryServer::SetDelay(int AMilliseconds) {
    std::lock_guard<std::mutex> guard(lock_);
    delay_ = AMilliseconds;
}

void TQueryServer::SetRefusal(const String& AText) {
    std::lock_guard<std::mutex> guard(lock_);
    refusal_ = AText;
}

TTestAnswer TQueryServer::Answer(TRecordServer& ARecords, const TTestRequest& ARequest) {
    int delay = 0;
    String refusal;
    {
        // Held only for the copy, so that parsing and reading rows never block the setters.
        std::lock_guard<std::mutex> guard(lock_);
        delay = delay_;
        refusal = refusal_;
    }
    TTestAnswer answer = refusal.empty() ? TTestAnswer::Success()
                                         : TTestAnswer::Error(u"EServerError", 500, refusal);
    // The wait is handed over with the answer, not slept here, and is set before the refusal
    // returns, so a refusal is delayed too.
    answer.delay = TTimeout(delay);
    if (!refusal.empty()) return answer;
    const String& path = ARequest.path;
    // Update and delete end here with the plain success; their query is not even parsed.
    if (path != u"/record/query/select" && path != u"/record/query/exists") return answer;
    std::unique_ptr<TJSONValue> query;
    try {
        query = ParseJSON(StringToUtf8(V2Str(ARequest.Param(u"select"))));
    } catch (const Exception& e) {
        return TTestAnswer::Error(u"EServerError", 400, u"Unreadable query: " + e.Message());
    }
    const std::vector<TStoredRow> rows = ARecords.Rows(RootTable(*query));
    if (path == u"/record/query/exists") {
        answer.results.emplace_back(u"exists", Variant(!rows.empty()));
        return answer;
    }
    // There is one attachment even when no row was found; it is then empty.
    answer.attachments = {Select(*query, rows)};
    return answer;
}

}  // namespace qz::test
