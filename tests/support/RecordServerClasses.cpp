// The data-class paths of the record server: metadata, dependencies and the writes of class
// records (RecordServer.md lists what each answers).
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassMetadatas.h"
#include "Common/Model/Parameters.h"
#include "tests/support/RecordServer.h"

namespace qz::test {

namespace {

// What the bad-metadata fault sends as a definition: no class definition reads it.
constexpr const char16_t* kUnloadableDefinition = u"<object version=\"4.0\" className=\"";

// The pointer leads into the row itself, so a caller can change the value in place. It is good
// only until the row gains a field, since emplace_back may move the pairs. Names match ignoring
// case and the first match wins.
Variant* Find(TStoredRow& ARow, const String& AName) {
    for (auto& [name, value] : ARow)
        if (SameText(name, AName)) return &value;
    return nullptr;
}

// An existing field keeps its place and its stored spelling and only its value changes; a new one
// goes to the end. Writing "mdat" to a row that holds "MDAT" therefore adds no second field.
void Put(TStoredRow& ARow, const String& AName, const Variant& AValue) {
    if (Variant* v = Find(ARow, AName))
        *v = AValue;
    else
        ARow.emplace_back(AName, AValue);
}

String Text(const TTestRequest& ARequest, const char16_t* AName) {
    return V2Str(ARequest.Param(AName));
}

// A stream parameter (its bytes) as UTF-8 text.
String StreamText(const TTestRequest& ARequest, const char16_t* AName) {
    const Variant v = ARequest.Param(AName);
    // A value that is not an array is taken as text already; only an array is decoded as UTF-8
    // bytes.
    if (!v.IsArray()) return V2Str(v);
    return Utf8ToString(VarArrayToBytes(v));
}

// The definition stream's text form: read as the client wrote it, written as the server keeps
// it.
String DefinitionText(const TTestRequest& ARequest) {
    const Variant v = ARequest.Param(u"definition");
    if (!v.IsArray()) return String();
    TMemoryStream stream(VarArrayToBytes(v));
    // An empty stream means an empty definition and returns before LoadFromStream would have to
    // read from no data.
    if (stream.Size() == 0) return String();
    TClassDefinition definition;
    definition.LoadFromStream(stream);
    return definition.ToString();
}

}  // namespace

const std::vector<String>& TRecordServer::ClassPaths() {
    static const std::vector<String> paths = {
        u"/dataclass/metadata",        u"/dataclass/add",    u"/dataclass/edit",
        u"/dataclass/delete",          u"/dataclass/script", u"/dataclass/dependency/read",
        u"/dataclass/dependency/edit",
    };
    return paths;
}

void TRecordServer::PutClassMeta(const TStoredClassMeta& AMeta) {
    std::lock_guard<std::mutex> guard(lock_);
    // Assigning over the old entry, not erasing and adding it, keeps its position, on which the
    // answering order rests.
    for (TStoredClassMeta& meta : metas_)
        if (meta.id == AMeta.id) {
            meta = AMeta;
            return;
        }
    metas_.push_back(AMeta);
}

std::vector<TStoredClassMeta> TRecordServer::ClassMetas() const {
    std::lock_guard<std::mutex> guard(lock_);
    return metas_;
}

void TRecordServer::PutDependency(int ARelation, const TStoredRow& ARow) {
    std::lock_guard<std::mutex> guard(lock_);
    dependencies_.emplace_back(ARelation, ARow);
}

std::vector<TStoredRow> TRecordServer::Dependencies(int ARelation) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TStoredRow> rows;
    for (const auto& [relation, row] : dependencies_)
        if (relation == ARelation) rows.push_back(row);
    return rows;
}

TTestAnswer TRecordServer::ClassMetadata(const TTestRequest& ARequest) {
    const String id = Text(ARequest, u"ID");
    const Variant after = ARequest.Param(u"MDAT");
    // Without MDAT since is 0, which switches the time filter below off.
    const double since = after.IsEmpty() ? 0.0 : static_cast<double>(V2DateTime(after));
    std::lock_guard<std::mutex> guard(lock_);
    auto list = Make<TClassMetadatas>();
    for (const TStoredClassMeta& meta : metas_) {
        if (!id.empty() && meta.id != id) continue;
        // Strictly later: with since 45000.5 an entry of 45000.5 is left out and one of 45000.75
        // is sent.
        if (since != 0 && !(meta.modified > since)) continue;
        TClassMetadata* item = list->Add();
        item->_id = meta.id;
        // The fault changes only the answer; metas_ keeps the real definition, so the class loads
        // again once the fault is cleared.
        item->_definition =
            meta.id == faults_.badMetadata ? String(kUnloadableDefinition) : meta.definition;
        item->_layout = meta.layout;
        item->_script = meta.script;
    }
    // When the filters leave nothing, the answer carries no "meta" value at all instead of an
    // empty list.
    if (list->Count() == 0) return TTestAnswer::Success();
    return TTestAnswer::Success({{u"meta", Variant(list->ToString())}});
}

// Serves add, edit and delete. A class lives in two places, its record in the "SYS$CLASS" rows and
// its texts in metas_, and both change under one hold of lock_. The mutex is not recursive, so
// PutClassMeta, which locks too, must not be called from here.
TTestAnswer TRecordServer::ClassWrite(const TTestRequest& ARequest) {
    const String id = Text(ARequest, u"ID");
    const bool deleting = ARequest.path == u"/dataclass/delete";
    const bool adding = ARequest.path == u"/dataclass/add";
    auto fields = Make<TParameters>();
    if (!deleting) fields->FromString(Text(ARequest, u"fields"));
    // Fields and definition are parsed before the lock is taken and before anything is stored, so
    // an exception from either leaves the store as it was.
    const String definition = deleting ? String() : DefinitionText(ARequest);
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TStoredRow>& rows = rows_[u"SYS$CLASS"];
    auto at = rows.end();
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (Variant* v = Find(*it, u"ID"); v && V2Str(*v) == id) at = it;
    if (deleting) {
        // Deleting an ID that is not stored still succeeds. The dependency rows of the class stay.
        if (at != rows.end()) rows.erase(at);
        for (auto it = metas_.begin(); it != metas_.end(); ++it)
            if (it->id == id) {
                metas_.erase(it);
                break;
            }
        return TTestAnswer::Success();
    }
    // An add for an ID that exists falls through and is handled as an edit of that row.
    if (adding && at == rows.end()) {
        rows.push_back({{u"ID", Variant(id)}, {u"CLS", Variant(String(u"SYS$CLASS"))}});
        // push_back may move the rows and makes the earlier iterator invalid, so it is taken anew.
        at = rows.end() - 1;
    }
    // Only an edit can arrive here without a row, as an add has just made one.
    if (at == rows.end()) return TTestAnswer::Error(u"EServerError", 404, u"No class " + id);
    // Fields are merged: those the request does not name keep their stored values.
    for (std::int32_t i = 0; i < fields->Count(); ++i)
        Put(*at, fields->Get(i)->GetName(), fields->Get(i)->GetValue());
    // Unlike the fields, the three texts are replaced as a whole.
    TStoredClassMeta meta{id, definition, StreamText(ARequest, u"layout"),
                          StreamText(ARequest, u"SCRIPT"), 0};
    // Read after the merge, so a time sent with this request counts, and an edit without one keeps
    // the row's earlier MDAT. With neither, modified stays 0.
    if (Variant* modified = Find(*at, u"MDAT")) meta.modified = V2DateTime(*modified);
    bool replaced = false;
    for (TStoredClassMeta& m : metas_)
        if (m.id == id) {
            m = meta;
            replaced = true;
        }
    if (!replaced) metas_.push_back(meta);
    return TTestAnswer::Success();
}

// Replaces the script alone and leaves the modified time as it is. An unknown ID changes nothing
// and is still answered with success.
TTestAnswer TRecordServer::ClassScript(const TTestRequest& ARequest) {
    const String id = Text(ARequest, u"ID");
    const String script = StreamText(ARequest, u"SCRIPT");
    std::lock_guard<std::mutex> guard(lock_);
    for (TStoredClassMeta& meta : metas_)
        if (meta.id == id) meta.script = script;
    return TTestAnswer::Success();
}

// The rows go out as one result set in the attachments, empty when none match. The class name is
// compared exactly, while field names are found ignoring case.
TTestAnswer TRecordServer::DependencyRead(const TTestRequest& ARequest) {
    const String cls = Text(ARequest, u"CLASS_NAME");
    const int relation = static_cast<int>(V2Int(ARequest.Param(u"DEPEND_RELATION")));
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TStoredRow> rows;
    for (auto& [r, row] : dependencies_)
        if (r == relation)
            if (Variant* name = Find(row, u"CLASS_NAME"); name && V2Str(*name) == cls)
                rows.push_back(row);
    TTestAnswer a = TTestAnswer::Success();
    a.attachments = {SetOf(rows)};
    return a;
}

// Updates or inserts one row: it is built first from the request, then replaces the stored row of
// the same direction and key, or is appended.
TTestAnswer TRecordServer::DependencyEdit(const TTestRequest& ARequest) {
    const int relation = static_cast<int>(V2Int(ARequest.Param(u"DEPEND_RELATION")));
    TStoredRow row;
    for (const char16_t* name : {u"CLASS_NAME", u"FIELD_NAME", u"REF_CLASS_NAME", u"REF_FIELD_NAME",
                                 u"REF_TYPE", u"POS", u"JS", u"LABEL"})
        row.emplace_back(name, ARequest.Param(name));
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [r, stored] : dependencies_) {
        if (r != relation) continue;
        bool same = true;
        // These three fields are the key. A second edit with the same three but POS 2 instead of 1
        // replaces the row, and so does one with another FIELD_NAME; another REF_FIELD_NAME adds a
        // row. A stored row that lacks a key field never matches.
        for (const char16_t* key : {u"CLASS_NAME", u"REF_CLASS_NAME", u"REF_FIELD_NAME"}) {
            Variant* v = Find(stored, key);
            same = same && v && V2Str(*v) == V2Str(ARequest.Param(key));
        }
        if (same) {
            stored = row;
            return TTestAnswer::Success();
        }
    }
    dependencies_.emplace_back(relation, row);
    return TTestAnswer::Success();
}

}  // namespace qz::test
