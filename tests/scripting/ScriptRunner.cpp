// The script test runner: runs one tests/js/*.test.js file in a script context of a session
// logged in to the bundled test server over the demo folder, and answers 0 when the file's
// completion value settles, 1 when it is rejected or anything fails. CTest runs it once per file
// (the engine initialises once per process). ScriptTests.md gives the API the files see.
//
//     script_runner FILE [--user NAME --password PASSWORD]
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/Applications/Application.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Records/SessionRecords.h"
#include "Client/Scripting/ExportTable.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Scripting/TemporaryDataClass.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/ClientSession.h"
#include "Communication/TransportStartUp.h"
#include "tests/support/Patience.h"
#include "tests/support/QuorvaneTestServer.h"

namespace qz::test {
namespace {

// The assertions every test file sees.
constexpr const char16_t* kAssertions =
    u"globalThis.__show = v => { try { return JSON.stringify(v); } catch (e) { return String(v); "
    u"} };\n"
    u"globalThis.eq = (actual, expected, label = 'eq') => {\n"
    u"  if (Object.is(actual, expected)) return;\n"
    u"  if (typeof actual === 'object' && typeof expected === 'object' &&\n"
    u"      __show(actual) === __show(expected)) return;\n"
    u"  throw new Error(`${label}: expected ${__show(expected)}, got ${__show(actual)}`);\n"
    u"};\n"
    u"globalThis.throwsMsg = (fn, message, label = 'throwsMsg') => {\n"
    u"  try { fn(); } catch (e) { eq(e?.message ?? String(e), message, label); return; }\n"
    u"  throw new Error(`${label}: nothing thrown, expected ${__show(message)}`);\n"
    u"};\n"
    u"globalThis.rejectsMsg = async (promise, message, label = 'rejectsMsg') => {\n"
    u"  try { await (typeof promise === 'function' ? promise() : promise); }\n"
    u"  catch (e) { eq(e?.message ?? String(e), message, label); return; }\n"
    u"  throw new Error(`${label}: not rejected, expected ${__show(message)}`);\n"
    u"};\n"
    u"globalThis.sleep = ms => new Promise(r => setTimeout(r, ms));\n"
    // Polls until the condition holds (calling `each` before every look, gc for example), up to
    // __testPatienceMs; whether it held. A wait for an event, never a pause of a fixed length.
    u"globalThis.until = async (condition, each) => {\n"
    u"  const end = Date.now() + __testPatienceMs;\n"
    u"  for (;;) {\n"
    u"    if (each) each();\n"
    u"    if (condition()) return true;\n"
    u"    if (Date.now() > end) return false;\n"
    u"    await sleep(5);\n"
    u"  }\n"
    u"};\n"
    // The rule a transaction scope is entered by, for a store of the test's own (an oracle):
    // `storage.enterWith(value)` for the rest of the callback running now and what it starts;
    // once the callback's synchronous run ends, its resource has the store it had before the
    // callback's first entry back, so the same resource's next callback starts without it.
    u"globalThis.enterForCallback = (() => {\n"
    u"  const { createHook, executionAsyncId, executionAsyncResource } = require('async_hooks');\n"
    u"  const entered = new Map();\n"
    u"  const hook = createHook({ after(id) {\n"
    u"    const list = entered.get(id);\n"
    u"    if (!list) return;\n"
    u"    entered.delete(id);\n"
    u"    if (!entered.size) hook.disable();\n"
    u"    for (const [storage, resource, store] of list)\n"
    u"      if (executionAsyncResource() === resource) storage.enterWith(store);\n"
    u"  } });\n"
    u"  return (storage, value) => {\n"
    u"    const id = executionAsyncId();\n"
    u"    if (id !== 0) {\n"
    u"      if (!entered.size) hook.enable();\n"
    u"      const list = entered.get(id) || [];\n"
    u"      entered.set(id, list);\n"
    u"      if (!list.some(([s]) => s === storage))\n"
    u"        list.push([storage, executionAsyncResource(), storage.getStore()]);\n"
    u"    }\n"
    u"    storage.enterWith(value);\n"
    u"  };\n"
    u"})();\n";

struct TEntry {
    int level;
    String text;
    std::size_t frames;
    bool action;
};

std::mutex gLock;
std::vector<TEntry> gEntries;  // guarded by gLock
TQuorvaneTestServer* gServer = nullptr;
// The servers of other systems by name (__testOtherSystem).
std::map<String, std::unique_ptr<TQuorvaneTestServer>> gOtherSystems;

// "__testEntries()": the error channel's entries so far as JSON.
String TestEntries() {
    std::lock_guard<std::mutex> guard(gLock);
    String json = u"[";
    for (std::size_t i = 0; i < gEntries.size(); ++i) {
        const TEntry& e = gEntries[i];
        json += (i ? u"," : u"") +
                Format(u"{\"level\":%d,\"frames\":%d,\"action\":%s,\"text\":",
                       {e.level, static_cast<int>(e.frames), e.action ? u"true" : u"false"}) +
                JsStringLiteral(e.text) + u"}";
    }
    return json + u"]";
}

// "__testClearEntries()".
void TestClearEntries() {
    std::lock_guard<std::mutex> guard(gLock);
    gEntries.clear();
}

// A request parameter as JSON: an array as an array of its elements, anything else as text.
String ParamJson(const Variant& AValue) {
    if (!AValue.IsArray()) return JsStringLiteral(V2Str(AValue));
    String json = u"[";
    for (std::int32_t i = AValue.ArrayLowBound(); i <= AValue.ArrayHighBound(); ++i)
        json += (i > AValue.ArrayLowBound() ? u"," : u"") + ParamJson(AValue.GetElement(i));
    return json + u"]";
}

// "__testRequests(path, system?, after?)": the requests of that path the server (or the other
// system's, see __testOtherSystem) has read (those after the first AFTER only), as JSON: its
// place among all the requests read (seq, from 1), connection, transaction, whether the server
// refused it, and parameters, arrays as arrays and other values as texts.
String TestRequests(const String& APath, const String& ASystem, std::int32_t AAfter) {
    TQuorvaneTestServer* server = gServer;
    if (!ASystem.empty()) {
        auto other = gOtherSystems.find(ASystem);
        if (other == gOtherSystems.end()) throw Exception(u"No other system " + ASystem);
        server = other->second.get();
    }
    String json = u"[";
    bool first = true;
    for (const auto& [place, r] : server->RequestsAfter(APath, AAfter > 0 ? AAfter : 0)) {
        const std::int32_t seq = static_cast<std::int32_t>(place);
        json += (first ? u"" : u",") +
                Format(u"{\"seq\":%d,\"connection\":%d,\"tid\":%d,\"failed\":%s,\"params\":{",
                       {seq, r.connection, r.tid, String(r.failed ? u"true" : u"false")});
        first = false;
        for (std::size_t i = 0; i < r.params.size(); ++i)
            json += (i ? u"," : u"") + JsStringLiteral(r.params[i].first) + u":" +
                    ParamJson(r.params[i].second);
        json += u"}}";
    }
    return json + u"]";
}

// "__testQueryDelay(ms)", "__testQueryRefusal(text)": how the server answers queries from now on.
void TestQueryDelay(std::int32_t AMilliseconds) {
    gServer->Queries().SetDelay(AMilliseconds);
}
void TestQueryRefusal(const String& AText) {
    gServer->Queries().SetRefusal(AText);
}

// "__testWriteDelay(ms)", "__testWriteRefusal(text)": how the server answers record writes from
// now on.
void TestWriteDelay(std::int32_t AMilliseconds) {
    gServer->Records().SetWriteDelay(AMilliseconds);
}
void TestWriteRefusal(const String& AText) {
    gServer->Records().SetWriteRefusal(AText);
}

// "__testWriteTurns(text, turns)": the next writes of records and documents, one each in turn:
// "1" refuses it with the text, "0" serves it; after the last turn writes are served again.
void TestWriteTurns(const String& AText, const String& ATurns) {
    std::vector<bool> refused;
    for (char16_t c : ATurns) refused.push_back(c == u'1');
    gServer->Records().SetWriteTurns(AText, std::move(refused));
}

// "__testStoredValue(class, id, field)": the value the server stores in that field of that
// record, as text; "<no record>" when it stores no such record.
String TestStoredValue(const String& AClass, const String& AID, const String& AField) {
    for (const TStoredRow& row : gServer->Records().Rows(AClass)) {
        bool match = false;
        for (const auto& [name, value] : row)
            if (name == u"ID" && SameText(V2Str(value), AID)) match = true;
        if (!match) continue;
        for (const auto& [name, value] : row)
            if (SameText(name, AField)) return V2Str(value);
        return String();
    }
    return u"<no record>";
}

// "__testPutStoredValue(class, id, field, value)": writes a whole number into a field of a stored
// row, as a transactional server would hold it after undoing a write the test server keeps;
// false when there is no such row.
bool TestPutStoredValue(const String& AClass, const String& AID, const String& AField,
                        std::int32_t AValue) {
    return gServer->Records().Update(AClass, AID, AField, Variant(AValue));
}

// "__testTemporaryClasses()": the temporary classes' counters as JSON: made, the next fresh
// number and the collection passes run.
String TestTemporaryClasses() {
    return Format(u"{\"created\":%d,\"next\":%d,\"passes\":%d}",
                  {TTemporaryDataClass::TotalClassCounter(), TTemporaryDataClass::NextFreshIndex(),
                   TTemporaryDataClass::CollectionPasses()});
}

// "__testApplicationFiles(id)": the files of the stored application record of that identifier
// (a document of "SYS$APP"), as DocumentFiles; the record stays until the run ends.
TSession* gSession = nullptr;
std::vector<Ref<TDataRecord>> gKeptRecords;

Variant TestApplicationFiles(const String& AID) {
    Ref<TDataClasses> classes = GetDataClasses(*gSession);
    TDataClass* cls = classes ? classes->GetByName(u"SYS$APP") : nullptr;
    if (!cls) throw Exception(u"No class SYS$APP");
    TSmartPointer<TDataRecord> record = gSession->Get<TDataRecord>(
        Ref<IDataClass>(static_cast<IDataClass*>(cls)), false, AID, nullptr);
    if (!record) throw Exception(u"No application " + AID);
    gKeptRecords.push_back(Ref<TDataRecord>(record.get()));
    auto* files = dynamic_cast<TDocumentFiles*>(record->Files());
    return files ? Variant(Ref<TDocumentFiles>(files)) : Variant();
}

// "__testAvailableFonts()": the font names the session offers for designs, as a JSON array.
String TestAvailableFonts() {
    String json = u"[";
    for (const String& name : gSession->GetAvailableFonts())
        json += (json.size() > 1 ? u"," : u"") + JsStringLiteral(name);
    return json + u"]";
}

// "__testUserClasses()": the names of the logged-in user's data classes, in list order, as a
// JSON array.
String TestUserClasses() {
    String json = u"[";
    if (Ref<ISessionDataClasses> classes = gSession->GetUserDataClasses())
        for (const Ref<IDataClass>& cls : classes->Items())
            json += (json.size() > 1 ? u"," : u"") + JsStringLiteral(cls->GetName());
    return json + u"]";
}

// "__testRequestCount()": how many requests the server has read (the seq of the last).
std::int32_t TestRequestCount() {
    return static_cast<std::int32_t>(gServer->RequestCount());
}

bool TestOnMainThread() {
    return IsMainThread();
}

// "__testFileMode(path)": the permission bits of the file (-1 when it cannot be examined).
std::int32_t TestFileMode(const String& APath) {
    struct stat st {};
    return ::stat(StringToUtf8(APath).c_str(), &st) == 0 ? std::int32_t(st.st_mode & 07777) : -1;
}

// "__testGetEnv(name)" and "__testSetEnv(name, value)": the process's variables.
String TestGetEnv(const String& AName) {
    const char* value = std::getenv(StringToUtf8(AName).c_str());
    return value ? Utf8ToString(value) : String();
}
void TestSetEnv(const String& AName, const String& AValue) {
    ::setenv(StringToUtf8(AName).c_str(), StringToUtf8(AValue).c_str(), 1);
}

// "__testOtherSystem(name)": the address of a second server over the same demo folder whose
// system is called NAME (started at the first call for that name, stopped with the run).
String TestOtherSystem(const String& AName) {
    std::unique_ptr<TQuorvaneTestServer>& server = gOtherSystems[AName];
    if (!server) {
        TQuorvaneTestServerOptions options;
        options.dataFolder = QZ_DEMO_DIR;
        options.mode = TTestServerMode::Plain;
        options.faults.emplace_back("system", StringToUtf8(AName));
        options.warn = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        server = std::make_unique<TQuorvaneTestServer>(options);
    }
    return u"127.0.0.1:" + Ascii(std::to_string(server->Port()));
}

// "__testRun(program, ...args)": runs a program (found on PATH) to its end; its exit code, or
// -1 when it could not start or did not end normally.
std::int32_t TestRun(const String& AProgram, const TOpenArray<String>& AArgs) {
    std::vector<std::string> args{StringToUtf8(AProgram)};
    for (const String& a : AArgs) args.push_back(StringToUtf8(a));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "__testFireAppEvent(app, name)": fires the application instance's handler of that event
// name from the program's loop, as the program fires its events (no script below, no answer
// awaited), at the loop's next turn.
void TestFireAppEvent(const Variant& AApp, const String& AName) {
    Ref<TApplication> app(TTypeHelper::VariantAsObject<TApplication>(AApp));
    if (!app) throw Exception(u"__testFireAppEvent: no application instance");
    Queue([app, AName] {
        try {
            app->FireEvent(AName, {}, nullptr, nullptr);
        } catch (const Exception& e) {
            std::fprintf(stderr, "__testFireAppEvent: %s\n", StringToUtf8(e.Message()).c_str());
        }
    });
}

String ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Utf8ToString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// How long the file may take to settle: 60 s, stretched by a sanitizer's slowdown (its CTest
// timeout grows alike), or the seconds QZ_SCRIPT_LIMIT_S names (a seeded file asked for
// thousands of seeds needs more than its CTest run).
std::chrono::milliseconds ScriptLimit() {
    const char* text = std::getenv("QZ_SCRIPT_LIMIT_S");
    char* end = nullptr;
    const long seconds = text ? std::strtol(text, &end, 10) : 0;
    if (!text || end == text || *end != '\0' || seconds <= 0 || seconds > 86400)
        return Patience(std::chrono::seconds(60));
    return std::chrono::seconds(seconds);
}

// A home of its own, so the caches the session writes stay out of the user's; removed at the end.
std::string gHome;

void IsolateHome() {
    char pattern[] = "/tmp/qz-script-runner-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (!home) return;
    gHome = home;
    ::setenv("HOME", home, 1);
    ::setenv("XDG_DOCUMENTS_DIR", (std::string(home) + "/Documents").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
}

// A file may name the user it runs as on a line of its own: "// user: NAME/PASSWORD".
void UserOfFile(const String& text, String& user, String& password) {
    const String marker = u"// user: ";
    const std::size_t at = text.find(marker);
    if (at == String::npos) return;
    const std::size_t end = text.find(u'\n', at);
    const String value = text.substr(at + marker.size(),
                                     end == String::npos ? String::npos : end - at - marker.size());
    const std::size_t slash = value.find(u'/');
    if (slash == String::npos) return;
    user = value.substr(0, slash);
    password = value.substr(slash + 1);
    while (!password.empty() && (password.back() == u'\r' || password.back() == u' '))
        password.pop_back();
}

int Run(const std::string& file, String user, String password) {
    const String source = ReadFile(file);
    UserOfFile(source, user, password);
    TQuorvaneTestServerOptions options;
    options.dataFolder = QZ_DEMO_DIR;
    options.mode = TTestServerMode::Plain;
    options.warn = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    TQuorvaneTestServer server(options);
    gServer = &server;

    InstallScriptingLayers();
    // The runner's own functions are registered with the table, before the first context.
    TSessionLayers layers = SessionLayers();
    layers.ExportClasses = [](TSession&, Tv8Engine& engine) {
        ExportClasses(engine);
        engine.Function(u"__testEntries", &TestEntries)
            .Function(u"__testClearEntries", &TestClearEntries)
            .Function(u"__testRequests", &TestRequests)
            .Function(u"__testRequestCount", &TestRequestCount)
            .Function(u"__testOnMainThread", &TestOnMainThread)
            .Function(u"__testQueryDelay", &TestQueryDelay)
            .Function(u"__testQueryRefusal", &TestQueryRefusal)
            .Function(u"__testWriteDelay", &TestWriteDelay)
            .Function(u"__testWriteRefusal", &TestWriteRefusal)
            .Function(u"__testWriteTurns", &TestWriteTurns)
            .Function(u"__testStoredValue", &TestStoredValue)
            .Function(u"__testPutStoredValue", &TestPutStoredValue)
            .Function(u"__testTemporaryClasses", &TestTemporaryClasses)
            .Function(u"__testApplicationFiles", &TestApplicationFiles)
            .Function(u"__testFileMode", &TestFileMode)
            .Function(u"__testAvailableFonts", &TestAvailableFonts)
            .Function(u"__testUserClasses", &TestUserClasses)
            .Function(u"__testGetEnv", &TestGetEnv)
            .Function(u"__testSetEnv", &TestSetEnv)
            .Function(u"__testRun", &TestRun)
            .Function(u"__testOtherSystem", &TestOtherSystem)
            .Function(u"__testFireAppEvent", &TestFireAppEvent);
    };
    InstallSessionLayers(layers);

    auto callback = Make<TErrorCallback>([](TErrorData* e) {
        if (!e) return;
        std::fprintf(stderr, "entry %d: %s\n", e->_kind, StringToUtf8(e->_error).c_str());
        std::lock_guard<std::mutex> guard(gLock);
        gEntries.push_back(
            {e->_kind, e->_error, e->_call_stack.size(), !e->_action_handler.IsEmpty()});
    });
    TSocketClientConnectionOptions connection;
    connection.socket.useTls = false;
    auto client = std::make_unique<TQzClient>(
        [connection] { return Ref<ISession>(Make<TClientSession>(connection)); }, callback);
    const String system = u"127.0.0.1:" + Ascii(std::to_string(server.Port()));
    if (!client->Login(system, user, password, kApplicationCommand)) {
        std::fprintf(stderr, "login refused\n");
        return 1;
    }
    client->JSEngineCreate();
    client->JSContextCreate(false);

    TSession& session = client->Session();
    gSession = &session;
    const String folder = Environment().GetAppsRootDir() + u"__tests/";
    std::filesystem::create_directories(StringToUtf8(folder));
    const String name = Utf8ToString(std::filesystem::path(file).filename().string());
    int rc = 0;
    try {
        session.JSEval<Void>(folder + u"__assertions.js",
                             u"globalThis.__testPatienceMs = " +
                                 Ascii(std::to_string(Patience(std::chrono::seconds(30)).count())) +
                                 u";\n" + kAssertions);
        TWaitLimits limits;
        limits.timeout = ScriptLimit();
        EvaluateAndWait<Variant>(session.GetJSContext(), folder + name, source, limits);
        std::printf("%s: passed\n", file.c_str());
    } catch (const Exception& e) {
        std::printf("%s: FAILED: %s\n", file.c_str(), StringToUtf8(e.Message()).c_str());
        rc = 1;
    }
    gKeptRecords.clear();
    gSession = nullptr;
    client->Logout();
    client.reset();
    InstallSessionLayers({});
    gOtherSystems.clear();
    gServer = nullptr;
    return rc;
}

}  // namespace
}  // namespace qz::test

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: script_runner FILE [--user NAME --password PASSWORD]\n");
        return 2;
    }
    qz::test::IsolateHome();
    qz::SetMainThread();
    qz::FoundationStartUp();
    qz::ModelStartUp();
    qz::TransportStartUp();
    qz::RecordsStartUp();
    qz::DocumentsStartUp();
    qz::String user = u"demo", password = u"demo";
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--user") user = qz::Utf8ToString(argv[i + 1]);
        if (std::string(argv[i]) == "--password") password = qz::Utf8ToString(argv[i + 1]);
    }
    int rc = 1;
    try {
        rc = qz::test::Run(std::filesystem::absolute(argv[1]).string(), user, password);
    } catch (const qz::Exception& e) {
        std::fprintf(stderr, "%s\n", qz::StringToUtf8(e.Message()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    qz::DocumentsShutDown();
    qz::RecordsShutDown();
    qz::TransportShutDown();
    qz::ModelShutDown();
    qz::FoundationShutDown();
    if (!qz::test::gHome.empty()) {
        [[maybe_unused]] const int cd = ::chdir("/");
        std::error_code ignored;
        std::filesystem::remove_all(qz::test::gHome, ignored);
    }
    return rc;
}
