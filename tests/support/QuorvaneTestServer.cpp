#include "tests/support/QuorvaneTestServer.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "Common/Model/Data.h"
#include "Common/Model/LoggedUsers.h"
#include "Common/Model/NamedProperties.h"
#include "Common/Model/RecordLockInfos.h"
#include "Common/Model/ServerMessage.h"
#include "tests/support/TestServerClasses.h"

namespace qz::test {

namespace {

// What the login answers for an unknown user or a wrong password.
constexpr const char16_t* kInvalidLogin = u"Invalid user name or password.";
// The text of the connection-terminated message the terminate-after fault pushes.
constexpr const char16_t* kTerminationText = u"Session terminated by the administrator.";
// The error code by which an answer says that the server terminated the connection.
constexpr int kTerminatedErrorCode = 159;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<TJSONValue> ParseFile(const std::string& path) {
    try {
        return ParseJSON(ReadFile(path));
    } catch (const Exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

// A member's text ("" when absent); `file` names the file in the error of a wrong kind.
String Text(const TJSONValue& object, StringView key, const std::string& file) {
    const TJSONValue* v = object.Find(key);
    if (!v || v->Kind() == TJSONKind::Null) return String();
    if (v->Kind() != TJSONKind::String)
        throw std::runtime_error(file + ": \"" + StringToUtf8(key) + "\" must be a text");
    return v->StringValue();
}

const TJSONValue& Member(const TJSONValue& object, StringView key, TJSONKind kind,
                         const std::string& file) {
    const TJSONValue* v = object.Find(key);
    if (!v || v->Kind() != kind)
        throw std::runtime_error(file + ": \"" + StringToUtf8(key) + "\" is missing or of the " +
                                 "wrong kind");
    return *v;
}

// A result set in its binary wire form, written by the project's own result-set writer.
Bytes ResultSet(const TStringArray& fields, const std::vector<TStringArray>& rows) {
    auto data = Make<TData>();
    data->SetFields(fields);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t f = 0; f < fields.size(); ++f)
            data->SetValue(static_cast<std::int32_t>(r), static_cast<std::int32_t>(f),
                           Variant(rows[r][f]));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

// A parameter value as JSON: booleans and numbers as such, arrays element by element, every
// other value as its text.
std::unique_ptr<TJSONValue> VariantJSON(const Variant& v) {
    if (v.IsArray()) {
        auto array = TJSONValue::MakeArray();
        for (std::int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
            array->Append(VariantJSON(v.GetElement(i)));
        return array;
    }
    switch (v.BaseType()) {
        case varEmpty:
        case varNull:
            return TJSONValue::MakeNull();
        case varBoolean:
            return TJSONValue::MakeBoolean(v.AsBool());
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            return TJSONValue::MakeNumber(std::to_string(v.AsInt64()));
        default:
            break;
    }
    try {
        return TJSONValue::MakeString(V2Str(v));
    } catch (const Exception&) {
        return TJSONValue::MakeString(u"(" + VarTypeAsText(v.VarType()) + u")");
    }
}

// ---- the request handlers, one per path --------------------------------------------------------

std::atomic<std::int64_t> gNextSessionID{100};

TTestAnswer Login(TQuorvaneTestServer& server, const TTestRequest& r) {
    const TTestServerData& data = server.Data();
    String password;
    try {
        password = DecryptPassword(r.Param(u"PWD").AsString());
    } catch (const Exception&) {
        return TTestAnswer::Error(u"EServerError", 1, kInvalidLogin);
    }
    const TTestServerUser* user = data.FindUser(r.Param(u"NAME").AsString());
    if (!user || user->PASSWORD != password)
        return TTestAnswer::Error(u"EServerError", 1, kInvalidLogin);
    if (!user->ENABLED) return TTestAnswer::Success({{u"loginSuccess", Variant(false)}});

    const std::int64_t sid = gNextSessionID.fetch_add(1);
    server.NoteSessionUser(r.connection, user->ID);
    TTestAnswer answer = TTestAnswer::Success(
        {{u"loginSuccess", Variant(true)}, {u"sid", Variant(static_cast<long long>(sid))}});
    answer.attachments.push_back(ResultSet(
        {u"ID", u"NAME", u"DSDN", u"LABEL", u"DESCRIPTION", u"EMAIL", u"LANG", u"ENABLED", u"TYP"},
        {{user->ID, user->NAME, user->DSDN, user->LABEL, user->DESCRIPTION, user->EMAIL, user->LANG,
          user->ENABLED ? u"T" : u"F", u"1"}}));
    std::vector<TStringArray> groups;
    for (const String& id : user->memberOf)
        if (const TTestServerGroup* group = data.FindGroup(id))
            groups.push_back({group->ID, group->NAME, group->LABEL});
    answer.attachments.push_back(ResultSet({u"ID", u"NAME", u"LABEL"}, groups));
    return answer;
}

TTestAnswer Logout(TQuorvaneTestServer&, const TTestRequest&) {
    return TTestAnswer::Success();
}

// SQL statements and procedures, canned: a text that begins with "select" (any case) answers
// the users of the data folder as rows of ID and NAME; any other text answers no result set.
TTestAnswer RunSQL(TQuorvaneTestServer& server, const TTestRequest& request) {
    TTestAnswer answer = TTestAnswer::Success();
    const String sql = V2Str(request.Param(u"sql"));
    if (sql.size() < 6 || !SameText(sql.substr(0, 6), u"select")) return answer;
    auto data = Make<TData>();
    data->SetFields({u"ID", u"NAME"});
    std::int32_t row = 0;
    for (const TTestServerUser& user : server.Data().users) {
        data->SetValue(row, 0, Variant(user.ID));
        data->SetValue(row, 1, Variant(user.NAME));
        ++row;
    }
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    answer.attachments = {out.Bytes()};
    return answer;
}

// The groups of a grantee ("/grantee/memberof": the groups of the user ID) and the members of a
// group ("/grantee/members": the users whose groups hold ID), as the folder's users give them.
TTestAnswer GranteeMembership(TQuorvaneTestServer& server, const TTestRequest& request) {
    const TTestServerData& data = server.Data();
    const String id = V2Str(request.Param(u"ID"));
    std::vector<TStringArray> rows;
    if (request.path == u"/grantee/memberof") {
        for (const TTestServerUser& user : data.users)
            if (user.ID == id)
                for (const String& groupID : user.memberOf)
                    if (const TTestServerGroup* group = data.FindGroup(groupID))
                        rows.push_back({group->ID, group->NAME, group->LABEL, u"2"});
    } else {
        for (const TTestServerUser& user : data.users)
            for (const String& groupID : user.memberOf)
                if (groupID == id) rows.push_back({user.ID, user.NAME, user.LABEL, u"1"});
    }
    TTestAnswer answer = TTestAnswer::Success();
    answer.attachments.push_back(ResultSet({u"ID", u"NAME", u"LABEL", u"TYP"}, rows));
    return answer;
}

// Requests the server only acknowledges: a message to another user ("/message"), a restart
// ("/restart") and the end of another session ("/logoutother"); the record shows what was asked.
TTestAnswer Acknowledge(TQuorvaneTestServer&, const TTestRequest&) {
    return TTestAnswer::Success();
}

// The server's statistics for administrators: one logged-in session and two locks, fixed, so
// scripts can see every field cross ("/stats/loggedusers", "/stats/lockedrecords").
TTestAnswer LoggedUsers(TQuorvaneTestServer&, const TTestRequest&) {
    auto users = Make<TLoggedUsers>();
    Ref<ILoggedUserStatistics> u = users->Add();
    u->SetSID((std::int64_t(1) << 40) + 1);
    u->SetApplicationType(u"quor.vane.cmd");
    u->SetID(u"0000000000000000000000000000D001");
    u->SetUserName(u"demo");
    u->SetLabel(u"Demo administrator");
    u->SetComputer(u"pc-1");
    u->SetIPAddress(u"127.0.0.1");
    u->SetLastLoginAt(EncodeDateTime({2024, 3, 15, 8, 30, 0, 0}));
    u->SetLastRequestAt(EncodeDateTime({2024, 3, 15, 9, 45, 0, 0}));
    u->SetBytesSent(1000);
    u->SetBytesReceived(2000);
    return TTestAnswer::Success({{u"loggedUsers", Variant(users->ToString())}});
}

TTestAnswer LockedRecords(TQuorvaneTestServer&, const TTestRequest&) {
    auto locks = Make<TRecordLockInfos>();
    const auto add = [&](const char16_t* cls, const char16_t* id, const char16_t* user) {
        Ref<IRecordLockInfo> lock = locks->Add();
        lock->SetCls(cls);
        lock->SetID(id);
        lock->SetUser(user);
        lock->SetComp(u"pc-2");
        lock->SetIPAddress(u"127.0.0.2");
        lock->SetLockDate(EncodeDateTime({2024, 3, 15, 12, 0, 0, 0}));
    };
    add(u"SYS$APP", u"00000000000000000000000000100000", u"demo");
    add(u"Notes", u"a'b\"c`${x}", u"stranger");
    return TTestAnswer::Success({{u"lockedRecords", Variant(locks->ToString())}});
}

TTestAnswer ServerInfo(TQuorvaneTestServer& server, const TTestRequest&) {
    auto info = Make<TNamedProperties>();
    for (const auto& [name, value] : server.Data().serverInfo) {
        if (name == u"serverVersion" && server.HasFault("version")) continue;
        if (name == u"systemName" && server.HasFault("system")) continue;
        info->Add(name, Variant(value), String());
    }
    if (server.HasFault("version"))
        info->Add(u"serverVersion", Variant(Utf8ToString(server.FaultValue("version"))), String());
    if (server.HasFault("system"))
        info->Add(u"systemName", Variant(Utf8ToString(server.FaultValue("system"))), String());
    return TTestAnswer::Success({{u"systemInfo", Variant(info->ToString())}});
}

}  // namespace

// ---- data
// ----------------------------------------------------------------------------------------

TTestServerData TTestServerData::Load(const std::string& folder) {
    TTestServerData data;
    const std::string serverFile = folder + "/server.json";
    std::unique_ptr<TJSONValue> server = ParseFile(serverFile);
    if (!server->IsObject()) throw std::runtime_error(serverFile + ": must hold an object");
    for (std::int32_t i = 0; i < server->Count(); ++i)
        data.serverInfo.emplace_back(server->Key(i), server->MemberValue(i)->Text());

    const std::string usersFile = folder + "/users.json";
    std::unique_ptr<TJSONValue> users = ParseFile(usersFile);
    if (!users->IsObject()) throw std::runtime_error(usersFile + ": must hold an object");
    const TJSONValue& groups = Member(*users, u"groups", TJSONKind::Array, usersFile);
    for (std::int32_t i = 0; i < groups.Count(); ++i) {
        const TJSONValue& g = *groups.Element(i);
        data.groups.push_back(
            {Text(g, u"ID", usersFile), Text(g, u"NAME", usersFile), Text(g, u"LABEL", usersFile)});
    }
    const TJSONValue& list = Member(*users, u"users", TJSONKind::Array, usersFile);
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        const TJSONValue& u = *list.Element(i);
        TTestServerUser user;
        user.ID = Text(u, u"ID", usersFile);
        user.NAME = Text(u, u"NAME", usersFile);
        user.PASSWORD = Text(u, u"PASSWORD", usersFile);
        user.LABEL = Text(u, u"LABEL", usersFile);
        user.DSDN = Text(u, u"DSDN", usersFile);
        user.DESCRIPTION = Text(u, u"DESCRIPTION", usersFile);
        user.EMAIL = Text(u, u"EMAIL", usersFile);
        user.LANG = Text(u, u"LANG", usersFile);
        if (const TJSONValue* enabled = u.Find(u"ENABLED")) {
            if (enabled->Kind() != TJSONKind::Boolean)
                throw std::runtime_error(usersFile + ": \"ENABLED\" must be true or false");
            user.ENABLED = enabled->BooleanValue();
        }
        if (const TJSONValue* memberOf = u.Find(u"memberOf")) {
            for (std::int32_t m = 0; m < memberOf->Count(); ++m) {
                const String id = memberOf->Element(m)->Text();
                if (!data.FindGroup(id))
                    throw std::runtime_error(usersFile + ": user \"" + StringToUtf8(user.NAME) +
                                             "\" is member of the unknown group " +
                                             StringToUtf8(id));
                user.memberOf.push_back(id);
            }
        }
        if (user.NAME.empty()) throw std::runtime_error(usersFile + ": a user has no NAME");
        data.users.push_back(std::move(user));
    }
    return data;
}

const TTestServerUser* TTestServerData::FindUser(const String& name) const {
    for (const TTestServerUser& u : users)
        if (SameText(u.NAME, name)) return &u;
    return nullptr;
}

const TTestServerGroup* TTestServerData::FindGroup(const String& id) const {
    for (const TTestServerGroup& g : groups)
        if (g.ID == id) return &g;
    return nullptr;
}

namespace {

// The users and groups as rows of "SYS$GRANTEE" (TYP 1 and 2), and their memberships as rows of
// "SYS$GRANTEEMEMBER", for the grantee reads.
void StoreGrantees(const TTestServerData& AData, TRecordServer& ARecords) {
    const Variant grantee(String(u"SYS$GRANTEE"));
    for (const TTestServerGroup& g : AData.groups)
        ARecords.PutRow(u"SYS$GRANTEE", {{u"ID", Variant(g.ID)},
                                         {u"CLS", grantee},
                                         {u"NAME", Variant(g.NAME)},
                                         {u"LABEL", Variant(g.LABEL)},
                                         {u"ENABLED", Variant(String(u"T"))},
                                         {u"TYP", Variant(std::int32_t(2))}});
    for (const TTestServerUser& u : AData.users) {
        ARecords.PutRow(u"SYS$GRANTEE", {{u"ID", Variant(u.ID)},
                                         {u"CLS", grantee},
                                         {u"NAME", Variant(u.NAME)},
                                         {u"LABEL", Variant(u.LABEL)},
                                         {u"DSDN", Variant(u.DSDN)},
                                         {u"DESCRIPTION", Variant(u.DESCRIPTION)},
                                         {u"EMAIL", Variant(u.EMAIL)},
                                         {u"LANG", Variant(u.LANG)},
                                         {u"ENABLED", Variant(String(u.ENABLED ? u"T" : u"F"))},
                                         {u"TYP", Variant(std::int32_t(1))}});
        for (const String& group : u.memberOf)
            ARecords.PutRow(u"SYS$GRANTEEMEMBER",
                            {{u"GRANTEE", Variant(u.ID)}, {u"GRANTEE_PARENT", Variant(group)}});
    }
}

}  // namespace

// ---- the server
// ----------------------------------------------------------------------------------

const std::map<String, TQuorvaneTestServer::THandler>& TQuorvaneTestServer::Handlers() {
    static const std::map<String, THandler> table = [] {
        std::map<String, THandler> t = {
            {u"/login", Login},
            {u"/logout", Logout},
            {u"/license/server/info", ServerInfo},
            {u"/message", Acknowledge},
            {u"/restart", Acknowledge},
            {u"/logoutother", Acknowledge},
            {u"/stats/loggedusers", LoggedUsers},
            {u"/stats/lockedrecords", LockedRecords},
            {u"/record/query/runsql", RunSQL},
            {u"/record/query/runproc", RunSQL},
        };
        // Transactions, records, documents and locks: the record store (RecordServer.md).
        for (const String& path : TRecordServer::RecordPaths())
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                return server.Records().Answer(r);
            };
        // Memberships as the folder's users and groups give them.
        t[u"/grantee/memberof"] = GranteeMembership;
        t[u"/grantee/members"] = GranteeMembership;
        // Data classes: their metadata, dependencies and writes (RecordServer.md).
        for (const String& path : TRecordServer::ClassPaths())
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                return server.Records().Answer(r);
            };
        // Storages and their attachments to classes (RecordServer.md).
        for (const String& path : TRecordServer::StoragePaths())
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                return server.Records().Answer(r);
            };
        // A class record's files travel with its add and edit, as a document's do.
        for (const char16_t* path : {u"/dataclass/add", u"/dataclass/edit"})
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                TTestAnswer answer = server.Records().Answer(r);
                const bool success = !answer.results.empty() &&
                                     answer.results.front().first == u"success" &&
                                     answer.results.front().second.AsBool();
                if (success) server.Documents().SaveFiles(r, answer);
                return answer;
            };
        // Queries: answered from the record store (QueryServer.h).
        for (const String& path : TQueryServer::Paths())
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                return server.Queries().Answer(server.Records(), r);
            };
        // A document's files travel with its add and edit (DocumentStore.h).
        for (const char16_t* path : {u"/document/add", u"/document/edit"})
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                TTestAnswer answer = server.Records().Answer(r);
                const bool success = !answer.results.empty() &&
                                     answer.results.front().first == u"success" &&
                                     answer.results.front().second.AsBool();
                if (success) {
                    server.Documents().SaveFiles(r, answer);
                    server.Documents().NoteVersion(server.Records(), r);
                }
                return answer;
            };
        // The life cycle of documents: check-out, check-in, undo, pack, versions
        // (DocumentLifeCycle.cpp); the record store's faults apply first.
        for (const String& path : TDocumentStore::LifeCyclePaths())
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                TTestAnswer answer = server.Records().Answer(r);
                if (!answer.results.empty() && answer.results.front().first == u"success" &&
                    answer.results.front().second.AsBool())
                    answer = server.Documents().LifeCycle(server.Records(),
                                                          server.SessionUser(r.connection), r);
                return answer;
            };
        for (const String& path : TCatalogueStore::Paths())
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                return server.Records().Catalogues().Answer(r);
            };
        // A document's files and their versions: the record store's "fail" applies first.
        for (const String& path : TDocumentStore::Paths())
            t[path] = [](TQuorvaneTestServer& server, const TTestRequest& r) {
                if (TTestAnswer failed; server.Records().InjectedFailure(r, failed)) return failed;
                return server.Documents().Answer(r);
            };
        return t;
    }();
    return table;
}

const std::vector<std::string>& TQuorvaneTestServer::FaultNames() {
    // version=TEXT: the server information gives TEXT as the server's version.
    // system=TEXT: the server information gives TEXT as the system's name, so that one data
    // folder serves two systems.
    // terminate-after=PATH: the answer to PATH carries a connection-terminated message behind
    // it, in the same write.
    // lose-answer=PATH: PATH is carried out, then its connection closed without an answer (a
    // network cut after the server acted: the client cannot tell whether it did).
    // terminate-error=PATH: PATH is answered with the error of code 159, by which the server
    // says that it has terminated the connection.
    // flood-handshake[=BYTES], flood-message[=BYTES]: an unframed object that never ends, in
    // place of the handshake answer or pushed after it (ApplyTestServerFault).
    // tls=junk, tls=closed: plain TCP, and a TLS ClientHello is answered with 9 bytes that are
    // no TLS, or the connection closed at once (a machine posing as the server, a server
    // without TLS).
    // delay=PATH:MS: PATH is answered MS milliseconds after it was read (and recorded), so a
    // test can act while the client waits for that answer.
    // hold=PATH: PATH is answered once a line has arrived on the server's standard input (a
    // test releases it when it has acted), or when the server stops.
    // clock=SECONDS: the server's clock runs SECONDS (may be negative or fractional) ahead of
    // the machine's: its answers' time and the dates it stamps (StampOwnDates) follow it.
    // fail, lock-status, lock-user: the record store's faults (RecordServer.md).
    // wrong-hash, truncate, no-attachment, zip-entry, bad-row, no-archive-id: the document
    // store's (DocumentStore.h).
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"version",
                                      "system",
                                      "terminate-after",
                                      "terminate-error",
                                      "lose-answer",
                                      "flood-handshake",
                                      "flood-message",
                                      "tls",
                                      "delay",
                                      "hold",
                                      "clock"};
        for (const std::string& record : TRecordFaults::Names()) n.push_back(record);
        for (const std::string& document : TDocumentFaults::Names()) n.push_back(document);
        return n;
    }();
    return names;
}

std::optional<TTestCertificate> TQuorvaneTestServer::KeptCertificate() const {
    std::string file = options_.certificateFile;
    if (file.empty() && !options_.dataFolder.empty()) {
        const std::string inData = options_.dataFolder + "/server.pem";
        if (std::ifstream(inData)) file = inData;
    }
    if (file.empty()) return std::nullopt;
    if (std::ifstream in{file, std::ios::binary}) {
        // The certificate and the key each find their own block in the one file.
        const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return TTestCertificate{pem, pem};
    }
    TTestCertificate made = MakeSelfSignedCertificate();
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << made.certificatePem << made.privateKeyPem;
        if (!out.flush())
            throw std::runtime_error("cannot write the certificate file " + temporary);
    }
    ::chmod(temporary.c_str(), 0600);  // it holds the private key
    if (std::rename(temporary.c_str(), file.c_str()) != 0)
        throw std::runtime_error("cannot write the certificate file " + file);
    return made;
}

TQuorvaneTestServer::TQuorvaneTestServer(TQuorvaneTestServerOptions options)
    : options_(std::move(options)) {
    for (const auto& [name, value] : options_.faults) {
        const auto& known = FaultNames();
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw std::runtime_error("unknown fault \"" + name + "\"");
        const bool flood = name.rfind("flood-", 0) == 0;
        if (value.empty() && !flood)
            throw std::runtime_error("the fault \"" + name + "\" needs a value");
        const auto& record = TRecordFaults::Names();
        if (std::find(record.begin(), record.end(), name) != record.end() &&
            !records_.Faults().Add(Utf8ToString(name), Utf8ToString(value)))
            throw std::runtime_error("the fault \"" + name + "\" cannot take \"" + value + "\"");
        const auto& document = TDocumentFaults::Names();
        if (std::find(document.begin(), document.end(), name) != document.end() &&
            !documents_.Faults().Add(Utf8ToString(name), Utf8ToString(value)))
            throw std::runtime_error("the fault \"" + name + "\" cannot take \"" + value + "\"");
    }
    if (!options_.warn)
        options_.warn = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    if (!options_.dataFolder.empty()) {
        data_ = TTestServerData::Load(options_.dataFolder);
        const std::string classes = options_.dataFolder + "/classes.json";
        if (std::ifstream(classes)) LoadTestServerClasses(classes, records_);
        const std::string storages = options_.dataFolder + "/storages.json";
        if (std::ifstream(storages)) LoadTestServerStorages(storages, records_);
        StoreGrantees(data_, records_);
        // A secured read of the class records answers the classes the connection's user, or
        // one of its groups, holds a right on.
        records_.SetClassViewer([this](int AConnection) {
            std::vector<String> grantees;
            const String id = SessionUser(AConnection);
            for (const TTestServerUser& user : data_.users) {
                if (id.empty() || user.ID != id) continue;
                grantees = {user.ID, user.NAME};
                for (const String& group : user.memberOf) {
                    grantees.push_back(group);
                    if (const TTestServerGroup* found = data_.FindGroup(group))
                        grantees.push_back(found->NAME);
                }
            }
            return grantees;
        });
        // Stored through the client's own upload pipeline, so the stored form matches the code.
        StoreDemoApplications(options_.dataFolder, records_, documents_);
    }
    if (!options_.recordFile.empty()) {
        record_ = std::fopen(options_.recordFile.c_str(), "wb");
        if (!record_) throw std::runtime_error("cannot create the record " + options_.recordFile);
    }
    if (!options_.captureFile.empty()) {
        capture_ = std::fopen(options_.captureFile.c_str(), "wb");
        if (!capture_)
            throw std::runtime_error("cannot create the capture " + options_.captureFile);
    }

    const std::string tls = FaultValue("tls");
    if (tls == "junk") {
        options_.mode = TTestServerMode::PlainJunkOnClientHello;
    } else if (tls == "closed") {
        options_.mode = TTestServerMode::PlainClosingOnClientHello;
    } else if (!tls.empty()) {
        throw std::runtime_error("the fault \"tls\" cannot take \"" + tls + "\"");
    }
    if (HasFault("delay")) {
        const std::string delay = FaultValue("delay");
        const std::size_t colon = delay.rfind(':');
        std::size_t used = 0;
        long ms = -1;
        try {
            if (colon != std::string::npos && colon > 0)
                ms = std::stol(delay.substr(colon + 1), &used);
        } catch (const std::exception&) {
        }
        if (ms < 0 || ms > 600000 || used == 0 || used != delay.size() - colon - 1)
            throw std::runtime_error("the fault \"delay\" cannot take \"" + delay + "\"");
        delayPath_ = Utf8ToString(delay.substr(0, colon));
        delay_ = std::chrono::milliseconds(ms);
    }
    if (HasFault("hold")) {
        holdPath_ = Utf8ToString(FaultValue("hold"));
        if (holdPath_.empty()) throw std::runtime_error("the fault \"hold\" needs a path");
        hold_ = std::make_shared<THold>();
        // The reader owns its share: at the end of the server it may still wait for the line.
        std::thread([hold = hold_] {
            std::string line;
            std::getline(std::cin, line);
            hold->Open();
        }).detach();
    }
    if (HasFault("clock")) {
        const std::string clock = FaultValue("clock");
        std::size_t used = 0;
        double seconds = 0;
        try {
            seconds = std::stod(clock, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // At most a year either way; "nan" and "inf" are no shift.
        if (used == 0 || used != clock.size() || !(seconds >= -31536000 && seconds <= 31536000))
            throw std::runtime_error("the fault \"clock\" cannot take \"" + clock + "\"");
        ownClock_ = true;
        clockShift_ = seconds / 86400.0;
    }
    TTestProtocolOptions protocol;
    if (options_.mode == TTestServerMode::Tls) protocol.server.certificate = KeptCertificate();
    protocol.server.port = options_.port;
    protocol.server.lifetime = options_.timeLimit;
    // A client may stay quiet between requests for as long as the server lives.
    protocol.requestTimeout = options_.timeLimit;
    for (const auto& [name, value] : options_.faults)
        if (name.rfind("flood-", 0) == 0 && !ApplyTestServerFault(protocol, name, value))
            throw std::runtime_error("the fault \"" + name + "\" needs a number of bytes");
    server_ = std::make_unique<TTestProtocolServer>(options_.mode, protocol);
    server_->OnReceived([this](const TTestRequest& r) { Record(r); });
    if (capture_)
        server_->OnRawBytes(
            [this](int connection, const std::string& bytes) { Capture(connection, bytes); });
    for (const auto& [path, handler] : Handlers())
        server_->On(path, [this, handler = handler](const TTestRequest& r) {
            if (r.path == delayPath_) std::this_thread::sleep_for(delay_);
            if (hold_ && r.path == holdPath_) {
                std::unique_lock<std::mutex> guard(hold_->lock);
                hold_->released.wait(guard, [this] { return hold_->open; });
            }
            if (FaultValue("terminate-error") == StringToUtf8(r.path))
                return TTestAnswer::Error(u"EServerError", kTerminatedErrorCode, kTerminationText);
            // One reading of the server's own clock: the dates a request stamps and the time
            // its answer gives are the same instant.
            const TDateTime now = Now() + clockShift_;
            TTestAnswer answer = handler(*this, r);
            if (ownClock_) {
                StampOwnDates(r, answer, now);
                answer.serverTime = now;
            }
            if (FaultValue("lose-answer") == StringToUtf8(r.path)) answer.closeInstead = true;
            if (FaultValue("terminate-after") == StringToUtf8(r.path))
                answer.pushWithAnswer = StringToUtf8(
                    Make<TServerMessage>(TServerMessage::kConnectionTerminated, kTerminationText)
                        ->ToString());
            return answer;
        });
    server_->OnOther([this](const TTestRequest& r) {
        options_.warn("quorvane-test-server: no handler for the request path " +
                      StringToUtf8(r.path));
        return TTestAnswer::Error(u"EServerError", 404, u"Unknown request " + r.path);
    });
}

TQuorvaneTestServer::~TQuorvaneTestServer() {
    if (hold_) hold_->Open();  // a held answer goes, so that its connection can end
    server_.reset();           // stops and joins every connection before the record closes
    if (record_) std::fclose(record_);
    if (capture_) std::fclose(capture_);
}

void TQuorvaneTestServer::NoteSessionUser(int AConnection, const String& AUserID) {
    std::lock_guard<std::mutex> guard(sessionLock_);
    sessionUsers_[AConnection] = AUserID;
}

String TQuorvaneTestServer::SessionUser(int AConnection) const {
    std::lock_guard<std::mutex> guard(sessionLock_);
    auto it = sessionUsers_.find(AConnection);
    return it == sessionUsers_.end() ? String() : it->second;
}

void TQuorvaneTestServer::StampOwnDates(const TTestRequest& request, const TTestAnswer& answer,
                                        TDateTime now) {
    if (answer.results.empty() || answer.results.front().first != u"success" ||
        !answer.results.front().second.AsBool())
        return;
    const String& path = request.path;
    const String cls = V2Str(request.Param(u"CLS"));
    const String id = V2Str(request.Param(u"ID"));
    const Variant date = Variant::FromDate(now);
    auto put = [&](const char16_t* name, const Variant& value) {
        records_.Update(cls, id, name, value);
    };
    const bool adding = path == u"/record/add" || path == u"/document/add";
    const bool editing = path == u"/record/edit" || path == u"/document/edit";
    const bool checkingIn = path == u"/document/checkin" ||
                            (path == u"/document/edit" && request.Param(u"CHECKIN").AsBool());
    if (adding) put(u"CDAT", date);
    if (adding || editing) put(u"MDAT", date);
    if (path == u"/document/add") put(u"VERD", date);
    if (path == u"/document/checkout") put(u"WVERD", date);
    if (checkingIn) {
        put(u"VERD", date);
        put(u"WVERD", Variant::Null());
    }
}

bool TQuorvaneTestServer::HasFault(const std::string& name) const {
    for (const auto& fault : options_.faults)
        if (fault.first == name) return true;
    return false;
}

std::string TQuorvaneTestServer::FaultValue(const std::string& name) const {
    std::string value;
    for (const auto& fault : options_.faults)
        if (fault.first == name) value = fault.second;
    return value;
}

void TQuorvaneTestServer::Record(const TTestRequest& request) {
    if (!record_) return;
    auto line = TJSONValue::MakeObject();
    line->Add(u"connection", TJSONValue::MakeNumber(std::to_string(request.connection)));
    line->Add(u"path", TJSONValue::MakeString(request.path));
    TJSONValue* params = line->Add(u"params", TJSONValue::MakeObject());
    for (const auto& [name, value] : request.params) params->Add(name, VariantJSON(value));
    TJSONValue* attachments = line->Add(u"attachments", TJSONValue::MakeArray());
    for (const Bytes& b : request.attachments)
        attachments->Append(TJSONValue::MakeNumber(std::to_string(b.size())));
    const std::string text = WriteJSON(*line, false) + "\n";
    std::lock_guard<std::mutex> guard(recordLock_);
    std::fwrite(text.data(), 1, text.size(), record_);
    std::fflush(record_);  // a reader sees every request before its answer leaves
}

void TQuorvaneTestServer::Capture(int connection, const std::string& bytes) {
    auto bigEndian = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const std::string head = bigEndian(static_cast<std::uint32_t>(connection)) +
                             bigEndian(static_cast<std::uint32_t>(bytes.size()));
    std::lock_guard<std::mutex> guard(recordLock_);
    std::fwrite(head.data(), 1, head.size(), capture_);
    std::fwrite(bytes.data(), 1, bytes.size(), capture_);
    std::fflush(capture_);  // as the record: complete before the answer leaves
}

// ---- switches
// ------------------------------------------------------------------------------------

TQuorvaneTestServerOptions ParseTestServerSwitches(const std::vector<std::string>& args) {
    TQuorvaneTestServerOptions options;
    auto value = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) throw std::runtime_error(args[i] + " needs a value");
        return args[++i];
    };
    auto number = [](const std::string& text, const std::string& name) {
        std::size_t used = 0;
        long n = -1;
        try {
            n = std::stol(text, &used);
        } catch (const std::exception&) {
        }
        if (used != text.size() || n < 0)
            throw std::runtime_error(name + " needs a number, not \"" + text + "\"");
        return n;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--data") {
            options.dataFolder = value(i);
        } else if (a == "--port") {
            const long port = number(value(i), a);
            if (port > 65535) throw std::runtime_error("--port must lie between 0 and 65535");
            options.port = static_cast<int>(port);
        } else if (a == "--record") {
            options.recordFile = value(i);
        } else if (a == "--capture") {
            options.captureFile = value(i);
        } else if (a == "--fault") {
            const std::string& f = value(i);
            const std::size_t eq = f.find('=');
            options.faults.emplace_back(f.substr(0, eq),
                                        eq == std::string::npos ? std::string() : f.substr(eq + 1));
        } else if (a == "--certificate") {
            options.certificateFile = value(i);
        } else if (a == "--time-limit") {
            options.timeLimit = TTimeout(number(value(i), a) * 1000);
        } else {
            throw std::runtime_error("unknown switch \"" + a + "\"");
        }
    }
    return options;
}

}  // namespace qz::test
