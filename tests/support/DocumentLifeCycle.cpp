// The life cycle paths of the test server's document store: check-out, check-in, undo, pack and
// the version list, over the rows of the record store.
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Data.h"
#include "Common/Model/Parameters.h"
#include "tests/support/DocumentStore.h"

namespace qz::test {

namespace {

// Matches names with SameText rather than ==. An absent field gives a default Variant, which
// callers turn into text or into a number with a default of their own.
Variant ValueOf(const TStoredRow& ARow, const String& AName) {
    for (const auto& [name, value] : ARow)
        if (SameText(name, AName)) return value;
    return Variant();
}

// The stored row of the document, or an empty row.
TStoredRow DocumentRow(TRecordServer& ARecords, const String& AClass, const String& AID) {
    // Walks all rows of the class and returns a copy, so later updates do not show in it. Callers
    // must read the row again to see them.
    for (const TStoredRow& row : ARecords.Rows(AClass))
        if (SameText(V2Str(ValueOf(row, u"ID")), AID)) return row;
    return TStoredRow();
}

// Each call makes a new ID for the row, so a version is tied to its document by DID and not by ID.
// VERD is the same constant for all versions, which leaves the order in documentVersions_ as the
// only sign of which came later.
TStoredRow VersionRow(const String& ADocumentID, const String& AVersion, std::int32_t AMajor,
                      std::int32_t AMinor, const String& AComment) {
    return {{u"ID", Variant(NewGuid())},
            {u"CLS", Variant(String(u"SYS$VERSION"))},
            {u"DID", Variant(ADocumentID)},
            {u"VER", Variant(AVersion)},
            {u"MAJOR", Variant(AMajor)},
            {u"MINOR", Variant(AMinor)},
            {u"CMNT", Variant(AComment)},
            {u"VERD", Variant::FromDate(EncodeDateTime({2024, 5, 1, 10, 0, 0, 0}))}};
}

}  // namespace

// A path added here needs its own branch in LifeCycle, or it ends in the 404 at the bottom.
const std::vector<String>& TDocumentStore::LifeCyclePaths() {
    static const std::vector<String> paths = {u"/document/checkout", u"/document/checkin",
                                              u"/document/undocheckout", u"/document/pack",
                                              u"/document/versions"};
    return paths;
}

// Takes lock_ itself, and the mutex is not recursive, so the caller must not hold it.
std::vector<TStoredRow> TDocumentStore::VersionRows(const String& ADocumentID) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = documentVersions_.find(ADocumentID);
    return it == documentVersions_.end() ? std::vector<TStoredRow>() : it->second;
}

// Appends to the version list after a document was added or was saved with CHECKIN set; for other
// requests it changes nothing.
void TDocumentStore::NoteVersion(TRecordServer& ARecords, const TTestRequest& ARequest) {
    const bool adding = ARequest.path == u"/document/add";
    if (!adding && !ARequest.Param(u"CHECKIN").AsBool()) return;
    const String cls = V2Str(ARequest.Param(u"CLS"));
    const String id = V2Str(ARequest.Param(u"ID"));
    if (!adding) {
        // A save that checks in: the working version it was sent for becomes the version.
        const TStoredRow before = DocumentRow(ARecords, cls, id);
        ARecords.Update(cls, id, u"VER", ARequest.Param(u"VER"));
        // Clears bit 0, the checked-out mark, and keeps the other bits: 5 becomes 4.
        ARecords.Update(cls, id, u"STATUS", Variant(V2Int(ValueOf(before, u"STATUS"), 0) & ~1));
        ARecords.Update(cls, id, u"WVER", Variant::Null());
        ARecords.Update(cls, id, u"WVERC", Variant::Null());
    }
    // Read after the updates above, so that VER is already the new version.
    const TStoredRow row = DocumentRow(ARecords, cls, id);
    String version = V2Str(ValueOf(row, u"VER"));
    // A document without a VER uses its own ID as the name of its version.
    if (version.empty()) version = id;
    // Taken only now, when the calls into ARecords are done; LifeCycle likewise never holds lock_
    // during such a call.
    std::lock_guard<std::mutex> guard(lock_);
    documentVersions_[id].push_back(VersionRow(id, version, V2Int(ValueOf(row, u"MAJOR"), 1),
                                               V2Int(ValueOf(row, u"MINOR"), 0), String()));
}

TTestAnswer TDocumentStore::LifeCycle(TRecordServer& ARecords, const String& AUserID,
                                      const TTestRequest& ARequest) {
    const String& path = ARequest.path;
    const String cls = V2Str(ARequest.Param(u"CLS"));
    const String id = V2Str(ARequest.Param(u"ID"));
    const TStoredRow row = DocumentRow(ARecords, cls, id);
    // Read once, before any change: the branches below work out the new STATUS from this value.
    // Bit 0 set means checked out.
    const std::int32_t status = V2Int(ValueOf(row, u"STATUS"), 0);
    // Comes before the check for a missing document, so an unknown ID gets a set with these
    // columns and no rows instead of a 404.
    if (path == u"/document/versions") {
        TTestAnswer answer = TTestAnswer::Success();
        answer.attachments = {RowsSet(VersionRows(id), {u"ID", u"CLS", u"DID", u"VER", u"MAJOR",
                                                        u"MINOR", u"CMNT", u"VERD"})};
        return answer;
    }
    if (row.empty()) return TTestAnswer::Error(u"EServerError", 404, u"No document " + id);
    if (path == u"/document/checkout") {
        // Refuses a second check-out before anything has been changed, so the first one keeps its
        // WVER and WVERC.
        if (status & 1)
            return TTestAnswer::Error(u"EServerError", 409, u"The document is checked out.");
        const String version = V2Str(ARequest.Param(u"VER"));
        const String working = V2Str(ARequest.Param(u"WVER"));
        {
            // The inner block releases lock_ before the calls into ARecords that follow.
            std::lock_guard<std::mutex> guard(lock_);
            // A copy, so the files of the checked-out version stay as they are. From version A to
            // working version B, the rows under A keep their VER, and B gets the same rows with
            // VER set to B. A version without files gives a working version without files.
            std::vector<TStoredRow> files = versions_[version];
            for (TStoredRow& file : files)
                for (auto& [name, value] : file)
                    if (name == u"VER") value = Variant(working);
            versions_[working] = files;
        }
        ARecords.Update(cls, id, u"STATUS", Variant(status | 1));
        ARecords.Update(cls, id, u"WVER", Variant(working));
        ARecords.Update(cls, id, u"WVERC", Variant(AUserID));
        // The check-out record has the working version as its ID and points to the document
        // through DID and DCLS.
        ARecords.PutRow(u"SYS$CHECKOUT", {{u"ID", Variant(working)},
                                          {u"CLS", Variant(String(u"SYS$CHECKOUT"))},
                                          {u"CUSR", Variant(AUserID)},
                                          {u"OUSR", Variant(AUserID)},
                                          {u"DID", Variant(id)},
                                          {u"DCLS", Variant(cls)},
                                          {u"LABEL", Variant(ARequest.Param(u"CAPT"))},
                                          {u"LOC", Variant(String(u"test-server"))},
                                          {u"STATUS", Variant(std::int32_t(0))}});
        TTestAnswer answer = TTestAnswer::Success();
        // Fetches the row again, because the one read at the top still has the old STATUS, WVER
        // and WVERC.
        answer.attachments = {ResultSetOf({DocumentRow(ARecords, cls, id)})};
        return answer;
    }
    if (path == u"/document/checkin") {
        const String working = V2Str(ARequest.Param(u"WVER"));
        const std::int32_t major = V2Int(ARequest.Param(u"MAJOR"), 1);
        const std::int32_t minor = V2Int(ARequest.Param(u"MINOR"), 0);
        // The working version becomes the current one: its name moves into VER, the checked-out
        // bit goes, and WVER and WVERC are set to null. The version list gets the same name and
        // numbers, so both must be changed together.
        ARecords.Update(cls, id, u"VER", Variant(working));
        ARecords.Update(cls, id, u"MAJOR", Variant(major));
        ARecords.Update(cls, id, u"MINOR", Variant(minor));
        ARecords.Update(cls, id, u"STATUS", Variant(status & ~1));
        ARecords.Update(cls, id, u"WVER", Variant::Null());
        ARecords.Update(cls, id, u"WVERC", Variant::Null());
        std::lock_guard<std::mutex> guard(lock_);
        documentVersions_[id].push_back(
            VersionRow(id, working, major, minor, V2Str(ARequest.Param(u"CMNT"))));
        return TTestAnswer::Success();
    }
    if (path == u"/document/undocheckout") {
        // VER is not touched, so the document is back at the version it had before the check-out.
        ARecords.Update(cls, id, u"STATUS", Variant(status & ~1));
        ARecords.Update(cls, id, u"WVER", Variant::Null());
        ARecords.Update(cls, id, u"WVERC", Variant::Null());
        return TTestAnswer::Success();
    }
    if (path == u"/document/pack") {
        std::vector<String> dropped;
        const String lines = V2Str(ARequest.Param(u"VERS"));
        std::size_t from = 0;
        // Splits VERS into lines and skips empty ones, so a CR LF pair works like a single break.
        // For "A", CR, LF, "B" the rounds start at 0, 2 and 3: they take A, nothing, then B, and
        // the next start, 5, is past the length of 4.
        while (from <= lines.size()) {
            std::size_t end = lines.find_first_of(u"\r\n", from);
            if (end == String::npos) end = lines.size();
            if (end > from) dropped.push_back(lines.substr(from, end - from));
            from = end + 1;
        }
        std::lock_guard<std::mutex> guard(lock_);
        auto& rows = documentVersions_[id];
        // erase returns the row after the removed one, so only a kept row needs the step forward.
        // VERS names the versions to drop, and an empty VERS drops none.
        for (auto it = rows.begin(); it != rows.end();) {
            const String ver = V2Str(ValueOf(*it, u"VER"));
            bool drop = false;
            for (const String& d : dropped) drop = drop || d == ver;
            it = drop ? rows.erase(it) : it + 1;
        }
        return TTestAnswer::Success();
    }
    // Reached only for a document that exists, since a missing one was answered above.
    return TTestAnswer::Error(u"EServerError", 404, u"Unknown request " + path);
}

}  // namespace qz::test
