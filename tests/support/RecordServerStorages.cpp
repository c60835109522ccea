// The storage paths of the record server: storages are rows of "SYS$STORAGE", attachments of a
// storage to a class rows of "SYS$CLASSSTORAGE" holding the storage's ID (STORAGEID), the class's
// ID (CLS), STATE, VERIFY and ACTV (RecordServer.md lists what each path answers).
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "tests/support/RecordServer.h"

namespace qz::test {

namespace {

// Rows under these class names are ordinary record rows in rows_, so what PutRow stores for them
// and what the storage paths change is the same data.
constexpr const char16_t* kStorages = u"SYS$STORAGE";
constexpr const char16_t* kAttachments = u"SYS$CLASSSTORAGE";

// The values of a storage add or edit, in the order they are sent.
const char16_t* const kStorageValues[] = {
    u"ID",       u"TYP",    u"NAME",   u"LABEL",  u"DESCRIPTION", u"REPLG",     u"READONLY",
    u"OPT",      u"DSNAME", u"DSHOST", u"DSUSER", u"DSPWD",       u"DSCHARSET", u"DSUTC",
    u"DSDRIVER", u"FSNAME", u"FSHOST", u"FSUSER", u"FSPWD",       u"FSDRIVER"};

// Gives a pointer into the row for changing the value in place, or null. It holds until a field is
// added to the row.
Variant* Field(TStoredRow& ARow, const String& AName) {
    for (auto& [name, value] : ARow)
        if (SameText(name, AName)) return &value;
    return nullptr;
}

// A missing field reads as an empty text, so a caller cannot tell it from a field that is stored
// empty.
String FieldText(const TStoredRow& ARow, const String& AName) {
    for (const auto& [name, value] : ARow)
        if (SameText(name, AName)) return V2Str(value);
    return String();
}

// Changes the field where it stands or appends it, so a repeated write does not add the field
// twice.
void Put(TStoredRow& ARow, const String& AName, const Variant& AValue) {
    if (Variant* v = Field(ARow, AName))
        *v = AValue;
    else
        ARow.emplace_back(AName, AValue);
}

// Tells a parameter that was sent empty from one that was not sent, a difference "/storage/read"
// depends on. The name must match exactly.
bool HasParam(const TTestRequest& ARequest, const String& AName) {
    for (const auto& [name, value] : ARequest.params)
        if (name == AName) return true;
    return false;
}

}  // namespace

const std::vector<String>& TRecordServer::StoragePaths() {
    static const std::vector<String> paths = {u"/storage/read",
                                              u"/storage/add",
                                              u"/storage/edit",
                                              u"/storage/delete",
                                              u"/storage/test/db",
                                              u"/storage/test/file",
                                              u"/classstorage/attach",
                                              u"/classstorage/update",
                                              u"/classstorage/detach",
                                              u"/classstorage/createddl",
                                              u"/classstorage/alterddl",
                                              u"/classstorage/documentschema",
                                              u"/classstorage/accessschema",
                                              u"/classstorage/create",
                                              u"/classstorage/alter",
                                              u"/classstorage/drop",
                                              u"/classstorage/rebuild",
                                              u"/classstorage/verify"};
    return paths;
}

// Answers every storage path under one hold of lock_. The storage paths return first; the
// attachment paths then share the lookup of storage and class, and what is left at the end gets a
// bare success. Public methods that lock, such as Rows and PutRow, must not be called from here,
// since the mutex is not recursive.
TTestAnswer TRecordServer::StorageAnswer(const TTestRequest& ARequest) {
    const String& path = ARequest.path;
    std::lock_guard<std::mutex> guard(lock_);
    // Both references stay valid when classID below adds a "SYS$CLASS" entry, because inserting
    // into a std::map moves none of its other elements.
    std::vector<TStoredRow>& storages = rows_[kStorages];
    std::vector<TStoredRow>& attachments = rows_[kAttachments];
    // The returned pointer leads into storages and is lost as soon as a storage is added or
    // erased.
    auto storageWhere = [&](const char16_t* AField, const String& AValue) -> TStoredRow* {
        for (TStoredRow& row : storages)
            if (SameText(FieldText(row, AField), AValue)) return &row;
        return nullptr;
    };
    // A class named by the request: its ID from the class records, else the name itself.
    auto classID = [&](const String& AName) {
        // Passing an unknown name through lets a request give the class's ID directly: with a
        // class named "Customer" of ID "C1", both "Customer" and "C1" lead to "C1".
        for (const TStoredRow& row : rows_[u"SYS$CLASS"])
            if (FieldText(row, u"NAME") == AName) return FieldText(row, u"ID");
        return AName;
    };
    // Storage ID and class ID together identify an attachment. Storage IDs are compared ignoring
    // case, class IDs exactly.
    auto attachmentOf = [&](const String& AStorageID, const String& AClassID) {
        for (auto it = attachments.begin(); it != attachments.end(); ++it)
            if (SameText(FieldText(*it, u"STORAGEID"), AStorageID) &&
                FieldText(*it, u"CLS") == AClassID)
                return it;
        return attachments.end();
    };

    if (path == u"/storage/read") {
        TTestAnswer a = TTestAnswer::Success();
        // Without a CLS parameter the request is for the storages themselves. With one, even an
        // empty one, it is for attachments.
        if (!HasParam(ARequest, u"CLS")) {
            a.attachments = {SetOf(storages)};
            return a;
        }
        // Attachments: the storage's own values, then the attachment's.
        const String cls = V2Str(ARequest.Param(u"CLS"));
        std::vector<TStoredRow> rows;
        for (const TStoredRow& attachment : attachments) {
            // An empty CLS asks for the attachments of every class. The value is compared with the
            // stored class ID directly, without the name lookup of classID.
            if (!cls.empty() && FieldText(attachment, u"CLS") != cls) continue;
            TStoredRow* storage = storageWhere(u"ID", FieldText(attachment, u"STORAGEID"));
            // Deleting a storage leaves its attachments stored; they are passed over here because
            // there are no storage values to answer.
            if (!storage) continue;
            // A copy, so the attachment's values are added to the answer only and not to the
            // stored storage.
            TStoredRow row = *storage;
            for (const char16_t* name : {u"CLS", u"STATE", u"VERIFY", u"ACTV"})
                Put(row, name, Variant(FieldText(attachment, name)));
            rows.push_back(std::move(row));
        }
        a.attachments = {SetOf(rows)};
        return a;
    }
    if (path == u"/storage/add" || path == u"/storage/edit") {
        const String id = V2Str(ARequest.Param(u"ID"));
        // Add and edit are one operation: an ID that is stored is overwritten and an unknown one
        // gets a new row, whichever path was used.
        TStoredRow* row = storageWhere(u"ID", id);
        if (!row) {
            storages.push_back({});
            // Taken after push_back, which may have moved the rows. The new row is still empty and
            // gets its ID from the loop below, as "ID" is among the values.
            row = &storages.back();
        }
        // Each value of the list is written whether or not the request holds it, so an edit
        // replaces the whole set and does not merge.
        for (const char16_t* name : kStorageValues) Put(*row, name, ARequest.Param(name));
        return TTestAnswer::Success();
    }
    if (path == u"/storage/delete") {
        // An ID that is not stored is answered with success as well.
        const String id = V2Str(ARequest.Param(u"ID"));
        for (auto it = storages.begin(); it != storages.end(); ++it)
            if (SameText(FieldText(*it, u"ID"), id)) {
                storages.erase(it);
                break;
            }
        return TTestAnswer::Success();
    }
    // From here on the request names its storage by NAME, while attachments hold the ID, so it is
    // translated first. The pointer is used only for this, before anything changes.
    const TStoredRow* storage = storageWhere(u"NAME", V2Str(ARequest.Param(u"STORAGE")));
    const String storageID = storage ? FieldText(*storage, u"ID") : String();
    const String cls = classID(V2Str(ARequest.Param(u"CLS")));
    if (path == u"/classstorage/attach") {
        // Attaching the same pair again adds no second row: STATE and VERIFY keep their values and
        // only ACTV is written below.
        if (attachmentOf(storageID, cls) == attachments.end())
            attachments.push_back({{u"STORAGEID", Variant(storageID)},
                                   {u"CLS", Variant(cls)},
                                   {u"STATE", Variant(String(u"-"))},
                                   {u"VERIFY", Variant(String())},
                                   {u"ACTV", Variant(String(u"T"))}});
        // Looked up again because push_back may have made earlier iterators invalid. The row
        // surely exists now, so the result can be dereferenced without a check.
        TStoredRow& row = *attachmentOf(storageID, cls);
        Put(row, u"ACTV", Variant(String(V2Bool(ARequest.Param(u"ACTV")) ? u"T" : u"F")));
        return TTestAnswer::Success();
    }
    if (path == u"/classstorage/update") {
        auto it = attachmentOf(storageID, cls);
        // Unlike attach, an update of a pair that is not attached creates nothing, yet is answered
        // with success.
        if (it != attachments.end())
            Put(*it, u"ACTV", Variant(String(V2Bool(ARequest.Param(u"ACTV")) ? u"T" : u"F")));
        return TTestAnswer::Success();
    }
    if (path == u"/classstorage/detach") {
        auto it = attachmentOf(storageID, cls);
        // Noted before the erase, which makes the iterator invalid; STATE then tells the client
        // whether an attachment was removed.
        const bool found = it != attachments.end();
        if (found) attachments.erase(it);
        return TTestAnswer::Success({{u"STATE", Variant(found)}});
    }
    if (path == u"/classstorage/verify")
        // No differences found.
        return TTestAnswer::Success({{u"VERIFY", Variant(String(u"[]"))}});
    if (path == u"/classstorage/createddl")
        return TTestAnswer::Success({{u"CREATEDDL", Variant(u"CREATE TABLE " + cls)}});
    if (path == u"/classstorage/alterddl")
        return TTestAnswer::Success({{u"ALTERDDL", Variant(u"ALTER TABLE " + cls)}});
    // The paths without a branch above, such as "/storage/test/db" or "/classstorage/rebuild",
    // succeed without changing a row.
    return TTestAnswer::Success();
}

// Loads in two passes, storages first, because each attachment is resolved against the rows
// already in the store. An error in the attachments raises after the storages were put, so these
// stay in the store.
void LoadTestServerStorages(const std::string& AFile, TRecordServer& AServer) {
    std::ifstream in(AFile, std::ios::binary);
    if (!in) throw std::runtime_error(AFile + ": cannot be read");
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<TJSONValue> root;
    try {
        // Parse errors are raised again as std::runtime_error with the file's name in front, so
        // callers have one type to catch.
        root = ParseJSON(text);
    } catch (const Exception& e) {
        throw std::runtime_error(AFile + ": " + e.what());
    }
    auto array = [&](const char16_t* AName) -> const TJSONValue& {
        // A root that is not an object takes the same road as a missing or wrongly typed member
        // and ends in the same message.
        const TJSONValue* v = root->IsObject() ? root->Find(AName) : nullptr;
        if (!v || v->Kind() != TJSONKind::Array)
            throw std::runtime_error(AFile + ": \"" + StringToUtf8(AName) + "\" must be an array");
        return *v;
    };
    const TJSONValue& storages = array(u"storages");
    for (std::int32_t i = 0; i < storages.Count(); ++i) {
        const TJSONValue& s = *storages.Element(i);
        TStoredRow row;
        // Every member is kept under its own key and as text, whatever its JSON type, so a number
        // 5 is stored as "5".
        for (std::int32_t m = 0; m < s.Count(); ++m)
            row.emplace_back(s.Key(m), Variant(s.MemberValue(m)->Text()));
        AServer.PutRow(kStorages, row);
    }
    // Attachments name their storage and class; the rows hold their identifiers.
    const TJSONValue& attachments = array(u"attachments");
    for (std::int32_t i = 0; i < attachments.Count(); ++i) {
        const TJSONValue& a = *attachments.Element(i);
        auto text = [&](const char16_t* AKey) {
            const TJSONValue* v = a.Find(AKey);
            return v ? v->Text() : String();
        };
        String storageID, classID;
        // Names are compared exactly and the loops do not stop at a match, so of several rows with
        // one name the last gives the ID.
        for (const TStoredRow& row : AServer.Rows(kStorages))
            if (FieldText(row, u"NAME") == text(u"STORAGE")) storageID = FieldText(row, u"ID");
        for (const TStoredRow& row : AServer.Rows(u"SYS$CLASS"))
            if (FieldText(row, u"NAME") == text(u"CLASS")) classID = FieldText(row, u"ID");
        if (storageID.empty() || classID.empty())
            throw std::runtime_error(AFile + ": attachment " + std::to_string(i) +
                                     " names an unknown storage or class");
        // A missing or empty STATE becomes "-" and ACTV becomes "T", the values a new attachment
        // gets from "/classstorage/attach".
        AServer.PutRow(kAttachments,
                       {{u"STORAGEID", Variant(storageID)},
                        {u"CLS", Variant(classID)},
                        {u"STATE", Variant(text(u"STATE").empty() ? String(u"-") : text(u"STATE"))},
                        {u"VERIFY", Variant(text(u"VERIFY"))},
                        {u"ACTV", Variant(text(u"ACTV").empty() ? String(u"T") : text(u"ACTV"))}});
    }
}

}  // namespace qz::test
