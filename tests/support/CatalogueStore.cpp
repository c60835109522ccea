/*
 * Serves the generator and remark paths of the test server from rows held in memory. Answer picks
 * Generator or Remark by the path's prefix, and each of these holds lock_ for its whole body, so a
 * request is carried out as one step. Rows leave through ResultSetOf, which works out the columns
 * and has RowsSet write the binary form. The mutex is not recursive, so code that already holds
 * lock_ must not call PutGenerator, Generators or Remarks.
 */
#include "tests/support/CatalogueStore.h"

#include <set>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Data.h"

namespace qz::test {

namespace {

// The first entry of that name wins, and an absent field gives a default Variant, so callers need
// no separate check for presence.
Variant Field(const TStoredRow& ARow, const String& AName) {
    for (const auto& [name, value] : ARow)
        if (name == AName) return value;
    return Variant();
}

}  // namespace

Bytes ResultSetOf(const std::vector<TStoredRow>& ARows) {
    if (ARows.empty()) return Bytes();
    TStringArray fields;
    std::set<String> seen;
    // The columns are the union of the names in all rows, in the order first met: rows with ID,
    // NAME and ID, CODE give ID, NAME, CODE.
    for (const TStoredRow& row : ARows)
        for (const auto& entry : row)
            if (seen.insert(entry.first).second) fields.push_back(entry.first);
    return RowsSet(ARows, fields);
}

// Has no shortcut for an empty ARows: the fields are still set and saved. Nothing here filters a
// row's entries; leaving out those not in AFields is up to SetValueByName.
Bytes RowsSet(const std::vector<TStoredRow>& ARows, const TStringArray& AFields) {
    auto data = Make<TData>();
    data->SetFields(AFields);
    data->SetRecordsCount(static_cast<std::int32_t>(ARows.size()));
    for (std::size_t r = 0; r < ARows.size(); ++r)
        for (const auto& [name, value] : ARows[r])
            data->SetValueByName(static_cast<std::int32_t>(r), name, value);
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

const std::vector<String>& TCatalogueStore::Paths() {
    static const std::vector<String> paths = {u"/generator/read",    u"/generator/add",
                                              u"/generator/edit",    u"/generator/delete",
                                              u"/generator/next",    u"/record/remark/read",
                                              u"/record/remark/add", u"/record/remark/delete"};
    return paths;
}

// Both handlers treat their last path as the remaining case, so only requests for the paths in
// Paths() may be passed in.
TTestAnswer TCatalogueStore::Answer(const TTestRequest& ARequest) {
    if (ARequest.path.rfind(u"/generator/", 0) == 0) return Generator(ARequest);
    return Remark(ARequest);
}

void TCatalogueStore::PutGenerator(const TStoredRow& ARow) {
    std::lock_guard<std::mutex> guard(lock_);
    generators_.push_back(ARow);
}

std::vector<TStoredRow> TCatalogueStore::Generators() const {
    std::lock_guard<std::mutex> guard(lock_);
    return generators_;
}

std::vector<TStoredRow> TCatalogueStore::Remarks(const String& AClass,
                                                 const String& ARecordID) const {
    std::lock_guard<std::mutex> guard(lock_);
    // The key must be built just as Remark builds it. find is used because operator[] would add an
    // entry, which a const method cannot do.
    auto it = remarks_.find(AClass + u"/" + ARecordID);
    return it == remarks_.end() ? std::vector<TStoredRow>() : it->second;
}

TTestAnswer TCatalogueStore::Generator(const TTestRequest& ARequest) {
    std::lock_guard<std::mutex> guard(lock_);
    const String& path = ARequest.path;
    const String id = V2Str(ARequest.Param(u"ID"));
    const String name = V2Str(ARequest.Param(u"NAME"));
    // The iterator stays good only until generators_ changes; lock_, held for the whole method,
    // keeps other threads from changing it.
    auto find = [&](const String& AField, const String& AValue) {
        for (auto it = generators_.begin(); it != generators_.end(); ++it)
            if (V2Str(Field(*it, AField)) == AValue) return it;
        return generators_.end();
    };
    // An edit puts this in place of the whole stored row, so nothing of the old row is carried
    // over.
    auto rowOf = [&] {
        return TStoredRow{{u"ID", Variant(id)},
                          {u"NAME", Variant(name)},
                          {u"CODE", ARequest.Param(u"CODE")},
                          {u"STARTWITH", ARequest.Param(u"STARTWITH")},
                          {u"INCREMENTBY", ARequest.Param(u"INCREMENTBY")}};
    };
    if (path == u"/generator/read") {
        TTestAnswer answer = TTestAnswer::Success();
        answer.attachments.push_back(ResultSetOf(generators_));
        return answer;
    }
    if (path == u"/generator/add") {
        // NAME has to be unique because "/generator/next" finds its generator by it, while edit
        // and delete go by ID.
        if (find(u"NAME", name) != generators_.end())
            return TTestAnswer::Error(u"EServerError", 500,
                                      Format(u"Generator %s already exists", {name}));
        generators_.push_back(rowOf());
        return TTestAnswer::Success();
    }
    if (path == u"/generator/edit" || path == u"/generator/delete") {
        auto it = find(u"ID", id);
        if (it == generators_.end())
            return TTestAnswer::Error(u"EServerError", 500,
                                      Format(u"Generator %s does not exist", {id}));
        if (path == u"/generator/edit")
            *it = rowOf();
        else
            generators_.erase(it);
        return TTestAnswer::Success();
    }
    // "/generator/next": STARTWITH first, then INCREMENTBY more each time.
    auto it = find(u"NAME", name);
    if (it == generators_.end())
        return TTestAnswer::Error(u"EServerError", 500,
                                  Format(u"Generator %s does not exist", {name}));
    // An empty or null value counts as 0: without STARTWITH the numbers begin at 0, and without
    // INCREMENTBY the same number comes again.
    auto number = [](const Variant& AValue) {
        return AValue.IsEmpty() || AValue.IsNull() ? std::int64_t(0) : AValue.AsInt64();
    };
    // nextValues_ holds the number last handed out, not the one to come. With STARTWITH 10 and
    // INCREMENTBY 5 the first call finds no entry and answers 10, the next ones 15 and 20.
    auto next = nextValues_.find(name);
    std::int64_t value = number(Field(*it, u"STARTWITH"));
    if (next != nextValues_.end())
        value = next->second.AsInt64() + number(Field(*it, u"INCREMENTBY"));
    nextValues_[name] = Variant(value);
    return TTestAnswer::Success({{u"VALUE", Variant(value)}});
}

TTestAnswer TCatalogueStore::Remark(const TTestRequest& ARequest) {
    std::lock_guard<std::mutex> guard(lock_);
    const String key = V2Str(ARequest.Param(u"CLS")) + u"/" + V2Str(ARequest.Param(u"ID"));
    // operator[] creates an empty list for a record seen for the first time, so add can append to
    // it at once.
    std::vector<TStoredRow>& rows = remarks_[key];
    if (ARequest.path == u"/record/remark/read") {
        TTestAnswer answer = TTestAnswer::Success();
        answer.attachments.push_back(ResultSetOf(rows));
        return answer;
    }
    if (ARequest.path == u"/record/remark/add") {
        String id = Ascii(std::to_string(nextRemark_++));
        // Pads with zeros to 32 characters: 1 becomes 31 zeros and a 1. An int has at most 10
        // digits here, so the subtraction cannot wrap. The counter is shared by all records, so no
        // two of them get the same remark ID.
        id.insert(0, 32 - id.size(), u'0');
        rows.push_back(
            {{u"ID", Variant(id)},
             {u"CUSR", Variant(String(u"0000000000000000000000000000D001"))},
             {u"DAT", ARequest.Param(u"DAT")},
             {u"NOTE", VarArrayFromBytes(StringToUtf8(V2Str(ARequest.Param(u"NOTE"))))}});
        return TTestAnswer::Success();
    }
    // "/record/remark/delete": every remark of the record with that DAT.
    const double date = ARequest.Param(u"DAT").AsDouble();
    // erase returns the element after the removed one, so the iterator moves on only past a row
    // that is kept. The dates are compared exactly, and a date that matches nothing still counts
    // as success.
    for (auto it = rows.begin(); it != rows.end();)
        if (Field(*it, u"DAT").AsDouble() == date)
            it = rows.erase(it);
        else
            ++it;
    return TTestAnswer::Success();
}

}  // namespace qz::test
