/*
 * Plays the server side of the record protocol from memory: rows are kept per class in `rows_`,
 * filled by PutRow or by the client's own writes, and sent back as serialized sets. Install binds
 * the request paths to Answer, which lets injected failures and scripted refusals go first and
 * then picks the method for the path. Handlers may run on several threads, so methods take `lock_`
 * for themselves; code that already holds it must not call one that locks. SetOf takes no lock and
 * relies on its callers holding it. Writes take effect at once: transactions only get a number,
 * and a rollback undoes nothing.
 */
#include "tests/support/RecordServer.h"

#include <algorithm>
#include <set>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Data.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/RecordLockInfos.h"
#include "tests/support/RowCondition.h"

namespace qz::test {

namespace {

// Bound by Install in addition to RecordPaths(), so a caller that goes by that list alone does not
// get them.
const char16_t* const kSessionPaths[] = {u"/login", u"/license/server/info", u"/logout"};

// Returns the first entry whose name matches ignoring case, or null. The pointer leads into the
// row itself, so do not keep it across a SetValue that may append.
Variant* FindValue(TStoredRow& ARow, const String& AName) {
    for (auto& [name, value] : ARow)
        if (SameText(name, AName)) return &value;
    return nullptr;
}

// An existing column keeps its place and its stored spelling; a new one goes to the end, which
// also decides the column order SetOf produces.
void SetValue(TStoredRow& ARow, const String& AName, const Variant& AValue) {
    if (Variant* v = FindValue(ARow, AName))
        *v = AValue;
    else
        ARow.emplace_back(AName, AValue);
}

}  // namespace

// Splits at the first '=', so a value may contain further ones. An unknown name or a malformed
// value returns false and leaves the faults as they were. Repeated "fail" entries add up per path;
// for the others the last value wins.
bool TRecordFaults::Add(const String& AFault) {
    const std::size_t eq = AFault.find(u'=');
    const String name = eq == String::npos ? AFault : AFault.substr(0, eq);
    const String value = eq == String::npos ? String() : AFault.substr(eq + 1);
    if (name == u"fail") {
        if (value.empty() || value.front() != u'/') return false;
        // The last colon separates the path from the request's number: "fail=/record/add:3" stores
        // 3 for "/record/add" and fails the third request only, while "fail=/record/add" stores 0,
        // which fails every one.
        const std::size_t colon = value.rfind(u':');
        if (colon == String::npos) {
            failAt[value] = 0;
            return true;
        }
        const String number = value.substr(colon + 1);
        // Six digits at most keep the number at 999999 or below, so the sum cannot overflow an
        // int.
        if (number.empty() || number.size() > 6) return false;
        int n = 0;
        for (char16_t c : number) {
            if (c < u'0' || c > u'9') return false;
            n = n * 10 + (c - u'0');
        }
        // A written 0 is refused, because 0 is the stored mark for "every request".
        if (n < 1) return false;
        failAt[value.substr(0, colon)] = n;
        return true;
    }
    // A non-empty status is what turns Lock from granting into refusing.
    if (name == u"lock-status") {
        if (value.empty()) return false;
        lockStatus = value;
        return true;
    }
    // Lock reads this only once a lock-status is set; alone it changes nothing there.
    if (name == u"lock-user") {
        if (value.empty()) return false;
        lockUser = value;
        return true;
    }
    if (name == u"bad-metadata") {
        if (value.empty()) return false;
        badMetadata = value;
        return true;
    }
    // The two differ in what Get answers for the identifier: "hide" gives a set with columns but
    // no rows, "hide-bare" a success without any attachment.
    if (name == u"hide" || name == u"hide-bare") {
        if (value.empty()) return false;
        (name == u"hide" ? hide : hideBare) = value;
        return true;
    }
    return false;
}

TRecordServer::TRecordServer(TRecordFaults AFaults) : faults_(std::move(AFaults)) {}

// Must list the same names Add accepts; a new fault has to be entered in both places.
const std::vector<std::string>& TRecordFaults::Names() {
    static const std::vector<std::string> names = {"fail",         "lock-status", "lock-user",
                                                   "bad-metadata", "hide",        "hide-bare"};
    return names;
}

// Being listed does not mean that Answer has a branch for the path: commit, rollback, replace,
// markread, finalize and the grantee and right writes get a plain success and change no stored
// row.
const std::vector<String>& TRecordServer::RecordPaths() {
    static const std::vector<String> paths = {
        u"/transaction/start",
        u"/transaction/commit",
        u"/transaction/rollback",
        u"/record/read",
        u"/record/get",
        u"/record/add",
        u"/record/edit",
        u"/record/delete",
        u"/record/replace",
        u"/record/markread",
        u"/record/finalize",
        u"/record/lock",
        u"/record/unlock",
        u"/document/add",
        u"/document/edit",
        u"/document/delete",
        u"/document/finalize",
        // Users and groups: reads answer the stored "SYS$GRANTEE" rows; writes are recorded.
        u"/grantee/read",
        u"/grantee/members",
        u"/grantee/memberof",
        u"/grantee/add",
        u"/grantee/edit",
        u"/grantee/delete",
        u"/grantee/relation/add",
        u"/grantee/relation/delete",
        u"/grantee/password/change",
        u"/grantee/password/reset",
        u"/grantee/language/change",
        u"/right/grant",
        u"/right/revoke",
    };
    return paths;
}

// The handlers capture `this`, so this object has to live as long as AServer can still call them.
void TRecordServer::Install(TTestProtocolServer& AServer) {
    for (const char16_t* path : kSessionPaths)
        AServer.On(path, [this](const TTestRequest& r) { return Answer(r); });
    for (const String& path : RecordPaths())
        AServer.On(path, [this](const TTestRequest& r) { return Answer(r); });
    for (const String& path : ClassPaths())
        AServer.On(path, [this](const TTestRequest& r) { return Answer(r); });
    for (const String& path : StoragePaths())
        AServer.On(path, [this](const TTestRequest& r) { return Answer(r); });
    // These go straight to the catalogue store and bypass Answer, so the failure counts and write
    // refusals here do not apply to them.
    for (const String& path : TCatalogueStore::Paths())
        AServer.On(path, [this](const TTestRequest& r) { return catalogues_.Answer(r); });
}

// This identity is returned for every login, whatever name the request carries. The groups are
// pairs of identifier and name; GranteeRead falls back on them too.
void TRecordServer::SetLoginUser(const String& AID, const String& AName,
                                 std::vector<std::pair<String, String>> AGroups) {
    std::lock_guard<std::mutex> guard(lock_);
    userID_ = AID;
    userName_ = AName;
    groups_ = std::move(AGroups);
}

// Appends without looking for an equal ID. If a class holds two rows with one ID, Update changes
// the first and Write the last.
void TRecordServer::PutRow(const String& AClass, const TStoredRow& ARow) {
    std::lock_guard<std::mutex> guard(lock_);
    rows_[AClass].push_back(ARow);
}

// Returns a copy, so the caller can walk it while handlers go on writing.
std::vector<TStoredRow> TRecordServer::Rows(const String& AClass) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = rows_.find(AClass);
    return it == rows_.end() ? std::vector<TStoredRow>() : it->second;
}

bool TRecordServer::Update(const String& AClass, const String& AID, const String& AName,
                           const Variant& AValue) {
    std::lock_guard<std::mutex> guard(lock_);
    for (TStoredRow& row : rows_[AClass])
        if (Variant* id = FindValue(row, u"ID"); id && SameText(V2Str(*id), AID)) {
            SetValue(row, AName, AValue);
            return true;
        }
    return false;
}

// Fixes the answer for a class, one attachment per element. Read then ignores the stored rows, the
// condition and the access filter for that class until the answer is replaced.
void TRecordServer::SetReadAnswer(const String& AClass, std::vector<Bytes> ASets) {
    std::lock_guard<std::mutex> guard(lock_);
    readAnswers_[AClass] = std::move(ASets);
}

// Rows may have different columns, so the set gets the union of their names in order of first
// appearance: rows with ID, NAME and ID, TYP give ID, NAME, TYP.
Bytes TRecordServer::SetOf(const std::vector<TStoredRow>& ARows) const {
    // No rows: an attachment of 0 bytes, which the client reads as an empty set.
    if (ARows.empty()) return Bytes();
    TStringArray fields;
    std::set<String, TextLess> seen;
    for (const TStoredRow& row : ARows)
        for (const auto& entry : row)
            if (seen.insert(entry.first).second) fields.push_back(entry.first);
    return RowsSet(ARows, fields);
}

// Call once per request: each call counts, whether or not a fault is set for the path.
bool TRecordServer::InjectedFailure(const TTestRequest& ARequest, TTestAnswer& AAnswer) {
    std::lock_guard<std::mutex> guard(lock_);
    const int n = ++counts_[ARequest.path];
    auto it = faults_.failAt.find(ARequest.path);
    // With 2 stored, the first request passes, the second fails and the third passes again.
    if (it == faults_.failAt.end() || (it->second != 0 && it->second != n)) return false;
    AAnswer = TTestAnswer::Error(u"EServerError", 500,
                                 Format(u"Injected failure of %s #%d", {ARequest.path, n}));
    return true;
}

// Locks are taken in small blocks here, since the methods called further down lock `lock_`
// themselves and a second lock on the same thread would hang.
TTestAnswer TRecordServer::Answer(const TTestRequest& ARequest) {
    if (TTestAnswer failed; InjectedFailure(ARequest, failed)) return failed;
    const String& path = ARequest.path;
    if (path == u"/record/add" || path == u"/record/edit" || path == u"/record/delete" ||
        path == u"/document/add" || path == u"/document/edit" || path == u"/document/delete") {
        std::lock_guard<std::mutex> guard(lock_);
        // Each write uses up one turn, and true means refused. An injected failure has returned
        // before this and uses none; once the turns run out, writes go on as usual.
        if (!writeTurns_.empty()) {
            const bool refused = writeTurns_.front();
            writeTurns_.pop_front();
            if (refused) return TTestAnswer::Error(u"EServerError", 500, turnRefusal_);
        }
    }
    if (path == u"/login") {
        std::lock_guard<std::mutex> guard(lock_);
        TTestAnswer a = TTestAnswer::Success(
            {{u"loginSuccess", Variant(true)}, {u"sid", Variant(static_cast<long long>(5))}});
        TStoredRow user{{u"ID", Variant(userID_)},
                        {u"NAME", Variant(userName_)},
                        {u"LANG", Variant(String())},
                        {u"TYP", Variant(std::int32_t(1))}};
        std::vector<TStoredRow> groups;
        for (const auto& [id, name] : groups_)
            groups.push_back({{u"ID", Variant(id)}, {u"NAME", Variant(name)}});
        // The order matters: the user comes first, the groups second. Without groups the second
        // attachment is still there, with 0 bytes.
        a.attachments = {SetOf({user}), SetOf(groups)};
        return a;
    }
    if (path == u"/license/server/info")
        return TTestAnswer::Success(
            {{u"systemInfo",
              Variant(String(u"[{\"name\":\"serverVersion\",\"value\":\"1.3.0\"}]"))}});
    if (path == u"/transaction/start") {
        std::lock_guard<std::mutex> guard(lock_);
        return TTestAnswer::Success(
            {{u"transactionId", Variant(static_cast<long long>(nextTransaction_++))}});
    }
    if (path == u"/dataclass/metadata") return ClassMetadata(ARequest);
    if (path == u"/dataclass/add" || path == u"/dataclass/edit" || path == u"/dataclass/delete")
        return ClassWrite(ARequest);
    if (path == u"/dataclass/script") return ClassScript(ARequest);
    if (path == u"/dataclass/dependency/read") return DependencyRead(ARequest);
    if (path == u"/dataclass/dependency/edit") return DependencyEdit(ARequest);
    if (path == u"/grantee/read" || path == u"/grantee/memberof" || path == u"/grantee/members")
        return GranteeRead(ARequest);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    if (path.rfind(u"/storage/", 0) == 0 || path.rfind(u"/classstorage/", 0) == 0)
        return StorageAnswer(ARequest);
    if (path == u"/record/read") return Read(ARequest);
    if (path == u"/record/get") return Get(ARequest);
    if (path == u"/record/lock") return Lock(ARequest, true);
    if (path == u"/record/unlock") return Lock(ARequest, false);
    if (path == u"/record/add" || path == u"/record/edit" || path == u"/record/delete") {
        int delay = 0;
        String refusal;
        {
            // Copied out so that the lock is free again before Write takes it.
            std::lock_guard<std::mutex> guard(lock_);
            delay = writeDelay_;
            refusal = writeRefusal_;
        }
        // A standing refusal leaves the store untouched, but its answer is delayed like that of a
        // successful write.
        TTestAnswer answer =
            refusal.empty() ? Write(ARequest) : TTestAnswer::Error(u"EServerError", 500, refusal);
        answer.delay = TTimeout(delay);
        return answer;
    }
    // Document writes share the store and the write turns, but not the delay or the standing
    // refusal.
    if (path == u"/document/add" || path == u"/document/edit" || path == u"/document/delete")
        return Write(ARequest);
    return TTestAnswer::Success();
}

void TRecordServer::SetWriteDelay(int AMilliseconds) {
    std::lock_guard<std::mutex> guard(lock_);
    writeDelay_ = AMilliseconds;
}

// Replaces any turns left over. With {false, true} the next write passes, the one after is refused
// with AText, and later ones pass.
void TRecordServer::SetWriteTurns(const String& AText, std::vector<bool> ARefused) {
    std::lock_guard<std::mutex> guard(lock_);
    turnRefusal_ = AText;
    writeTurns_.assign(ARefused.begin(), ARefused.end());
}

// An empty text ends the refusal.
void TRecordServer::SetWriteRefusal(const String& AText) {
    std::lock_guard<std::mutex> guard(lock_);
    writeRefusal_ = AText;
}

// Three sources: stored membership links, the login user's groups, or the grantee rows filtered by
// type.
TTestAnswer TRecordServer::GranteeRead(const TTestRequest& ARequest) {
    std::lock_guard<std::mutex> guard(lock_);
    TTestAnswer a = TTestAnswer::Success();
    std::vector<TStoredRow> rows;
    auto member = rows_.find(u"SYS$GRANTEEMEMBER");
    // Once the membership class has an entry, even an empty one, the login's groups no longer
    // answer "/grantee/memberof".
    if (ARequest.path != u"/grantee/read" && member != rows_.end()) {
        // Stored memberships (GRANTEE in GRANTEE_PARENT): the groups of a grantee, or the
        // members of a group, as their grantee rows.
        const bool memberOf = ARequest.path == u"/grantee/memberof";
        const String id = V2Str(ARequest.Param(u"ID"));
        // The direction decides which end is matched. For a link with GRANTEE u1 and
        // GRANTEE_PARENT g1, "memberof" with ID u1 returns the row of g1, and "members" with ID g1
        // returns the row of u1. A link to a grantee without a row adds nothing.
        for (TStoredRow& link : member->second) {
            Variant* from = FindValue(link, memberOf ? u"GRANTEE" : u"GRANTEE_PARENT");
            Variant* to = FindValue(link, memberOf ? u"GRANTEE_PARENT" : u"GRANTEE");
            if (!from || !to || !SameText(V2Str(*from), id)) continue;
            for (TStoredRow& grantee : rows_[u"SYS$GRANTEE"])
                if (Variant* g = FindValue(grantee, u"ID"); g && SameText(V2Str(*g), V2Str(*to)))
                    rows.push_back(grantee);
        }
    } else if (ARequest.path == u"/grantee/members") {
        // No memberships stored: a group without members.
    } else if (ARequest.path == u"/grantee/memberof") {
        // The login user's groups, as the login gave them.
        if (V2Str(ARequest.Param(u"ID")) == userID_)
            for (const auto& [id, name] : groups_)
                rows.push_back({{u"ID", Variant(id)},
                                {u"NAME", Variant(name)},
                                {u"TYP", Variant(std::int32_t(2))}});
    } else {
        const String type = V2Str(ARequest.Param(u"TYP"));
        auto it = rows_.find(u"SYS$GRANTEE");
        if (it != rows_.end())
            for (const TStoredRow& row : it->second) {
                // Stays empty for a row without TYP, which is then returned only when the request
                // names no type.
                String rowType;
                for (const auto& [name, value] : row)
                    if (name == u"TYP") rowType = V2Str(value);
                if (type.empty() || type == rowType) rows.push_back(row);
            }
    }
    a.attachments = {SetOf(rows)};
    return a;
}

// Read calls the viewer from connection threads without holding `lock_`, so it must cope with
// concurrent calls. An empty function switches the access filter off.
void TRecordServer::SetClassViewer(TClassViewer AViewer) {
    std::lock_guard<std::mutex> guard(lock_);
    classViewer_ = std::move(AViewer);
}

namespace {

// Whether an access-control text ("grantee:codes;...", Common/Model/AclFormat.md) allows one of
// the grantees at least one right. An empty text restricts nothing.
bool AclAllowsAny(const String& AAcl, const std::vector<String>& AGrantees) {
    if (AAcl.empty()) return true;
    std::size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop. A trailing ';' yields one empty
    // entry, skipped for lack of a colon.
    while (start <= AAcl.size()) {
        std::size_t end = AAcl.find(u';', start);
        if (end == String::npos) end = AAcl.size();
        const String entry = AAcl.substr(start, end - start);
        const std::size_t colon = entry.find(u':');
        if (colon != String::npos) {
            const String grantee = entry.substr(0, colon);
            const bool named = std::any_of(AGrantees.begin(), AGrantees.end(),
                                           [&](const String& g) { return SameText(g, grantee); });
            String codes = entry.substr(colon + 1);
            // Drops whatever follows a second colon, leaving the comma-separated codes.
            codes = codes.substr(0, codes.find(u':'));
            std::size_t from = 0;
            while (named && from <= codes.size()) {
                std::size_t to = codes.find(u',', from);
                if (to == String::npos) to = codes.size();
                const String code = codes.substr(from, to - from);
                // A code with a leading '-' grants nothing, but does not cancel other grants
                // either: for grantees g1 and g2, "g1:-1;g2:3" is allowed through g2.
                if (!code.empty() && code[0] != u'-') return true;
                from = to + 1;
            }
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

TTestAnswer TRecordServer::Read(const TTestRequest& ARequest) {
    const String cls = V2Str(ARequest.Param(u"CLS"));
    const Variant security = ARequest.Param(u"security");
    // IsEmpty is tested first so that a request without the parameter counts as unsecured.
    const bool secured = cls == u"SYS$CLASS" && !security.IsEmpty() && security.AsBool();
    TClassViewer viewer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Stays empty for an unsecured read, which also skips the access filter below.
        if (secured) viewer = classViewer_;
    }
    // Asked outside the store's lock: the viewer keeps its own.
    const std::vector<String> grantees =
        viewer ? viewer(ARequest.connection) : std::vector<String>();
    std::lock_guard<std::mutex> guard(lock_);
    TTestAnswer a = TTestAnswer::Success();
    auto answer = readAnswers_.find(cls);
    if (answer != readAnswers_.end()) {
        a.attachments = answer->second;
        return a;
    }
    auto it = rows_.find(cls);
    // The rows the client's condition selects, so that a filter that reads too much is seen.
    std::vector<TStoredRow> rows =
        it == rows_.end() ? std::vector<TStoredRow>()
                          : FilterRows(it->second, V2Str(ARequest.Param(u"condition")));
    if (viewer)
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](TStoredRow& row) {
                                      // A row without an ACL column is kept, as is one whose ACL
                                      // is empty.
                                      const Variant* acl = FindValue(row, u"ACL");
                                      return acl && !AclAllowsAny(V2Str(*acl), grantees);
                                  }),
                   rows.end());
    a.attachments = {SetOf(rows)};
    return a;
}

// Without a class the search covers all of them, so one identifier can bring back several rows.
TTestAnswer TRecordServer::Get(const TTestRequest& ARequest) {
    const String cls = V2Str(ARequest.Param(u"CLS"));
    const String id = V2Str(ARequest.Param(u"ID"));
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TStoredRow> found;
    for (auto& [name, rows] : rows_) {
        if (!cls.empty() && name != cls) continue;
        for (TStoredRow& row : rows) {
            // A check-out is also found by the document it belongs to.
            Variant* document = name == u"SYS$CHECKOUT" ? FindValue(row, u"DID") : nullptr;
            if (Variant* v = FindValue(row, u"ID");
                (v && SameText(V2Str(*v), id)) || (document && SameText(V2Str(*document), id)))
                found.push_back(row);
        }
    }
    TTestAnswer a = TTestAnswer::Success();
    // Checked before "hide", so it wins when both name the same identifier.
    if (!faults_.hideBare.empty() && SameText(faults_.hideBare, id)) return a;
    if (!faults_.hide.empty() && SameText(faults_.hide, id)) found.clear();
    if (found.empty()) {
        // No such record: a set with its columns and no rows.
        auto empty = Make<TData>();
        // Built by hand because SetOf would answer no rows with 0 bytes and lose the columns.
        empty->SetFields({u"ID", u"CLS"});
        TMemoryStream out;
        empty->SaveToStream(out, dsfBinary);
        a.attachments = {out.Bytes()};
    } else {
        a.attachments = {SetOf(found)};
    }
    return a;
}

// Adding an ID that exists updates that row instead of making a second one; editing or deleting an
// unknown ID succeeds and changes no row.
TTestAnswer TRecordServer::Write(const TTestRequest& ARequest) {
    const String cls = V2Str(ARequest.Param(u"CLS"));
    const String id = V2Str(ARequest.Param(u"ID"));
    const bool adding = ARequest.path.find(u"/add") != String::npos;
    const bool deleting = ARequest.path.find(u"/delete") != String::npos;
    auto fields = Make<TParameters>();
    if (!deleting) fields->FromString(V2Str(ARequest.Param(u"fields")));
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TStoredRow>& rows = rows_[cls];
    auto at = rows.end();
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (Variant* v = FindValue(*it, u"ID"); v && SameText(V2Str(*v), id)) at = it;
    if (deleting) {
        if (at != rows.end()) rows.erase(at);
        return TTestAnswer::Success();
    }
    if (adding && at == rows.end()) {
        rows.push_back({{u"ID", Variant(id)}, {u"CLS", Variant(cls)}});
        // push_back may move the rows and invalidate iterators, so the position is taken afresh.
        at = rows.end() - 1;
    }
    // Only the columns sent are set; the others keep their values.
    if (at != rows.end())
        for (std::int32_t i = 0; i < fields->Count(); ++i)
            SetValue(*at, fields->Get(i)->GetName(), fields->Get(i)->GetValue());
    return TTestAnswer::Success();
}

// No lock is remembered, so without the lock-status fault every request is granted, even for a
// record locked before. With it, locking and unlocking are both refused, and the entries sent come
// back filled in with the fault's status and user.
TTestAnswer TRecordServer::Lock(const TTestRequest& ARequest, bool ALock) {
    std::lock_guard<std::mutex> guard(lock_);
    const String flag = ALock ? u"locked" : u"unlocked";
    if (faults_.lockStatus.empty()) return TTestAnswer::Success({{flag, Variant(true)}});
    auto locks = Make<TRecordLockInfos>();
    locks->FromString(V2Str(ARequest.Param(u"locks")));
    for (std::int32_t i = 0; i < locks->Count(); ++i) {
        Ref<IRecordLockInfo> entry = locks->Get(i);
        entry->SetStatus(faults_.lockStatus);
        entry->SetUser(faults_.lockUser);
        // A fixed date keeps the answer the same in every run.
        entry->SetLockDate(EncodeDateTime({2024, 3, 15, 12, 0, 0, 0}));
    }
    return TTestAnswer::Success({{flag, Variant(false)}, {u"locks", Variant(locks->ToString())}});
}

}  // namespace qz::test
