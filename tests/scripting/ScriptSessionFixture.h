// A facade logged in to the bundled test server (in-process, over the demo folder) with the
// script library installed, an engine and a context; the data classes and applications are
// fakes the test fills before Open. Every error-channel entry is kept.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/ClientSession.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/support/FakeCatalogues.h"
#include "tests/support/QuorvaneTestServer.h"

namespace qz::test {

struct TEntryCopy {
    int kind;
    String text;
    std::size_t frames;
    Variant action;
};

// An application of the fake cache: its files are made by the test in FilesFolder.
class TFakeApplication : public TInterfacedObject, public ISessionApplication {
  public:
    String id, name, label, appClass, type = u"A", main, folder;
    int retrieved = 0;
    String GetID() override { return id; }
    String GetName() override { return name; }
    String GetLabel() override { return label; }
    String GetAppClassName() override { return appClass; }
    String GetTypeCode() override { return type; }
    String MainFilePath() override { return main; }
    String FilesFolder() override { return folder; }
    void RetrieveFiles() override { ++retrieved; }
};

class TFakeApplicationCache : public ISessionApplicationCache {
  public:
    explicit TFakeApplicationCache(std::map<String, Ref<TFakeApplication>>* apps,
                                   std::vector<String>* asked)
        : apps_(apps), asked_(asked) {}
    void Clear() override {}
    Ref<ISessionApplication> Application(const String& AName) override {
        asked_->push_back(AName);
        auto it = apps_->find(AName);
        return it == apps_->end() ? nullptr : Ref<ISessionApplication>(it->second);
    }

  private:
    std::map<String, Ref<TFakeApplication>>* apps_;
    std::vector<String>* asked_;
};

class TScriptSession {
  public:
    TScriptSession() {
        TQuorvaneTestServerOptions options;
        options.dataFolder = QZ_DEMO_DIR;
        options.mode = TTestServerMode::Plain;
        options.warn = [](const std::string&) {};
        server = std::make_unique<TQuorvaneTestServer>(options);
        classes = Make<TFakeDataClasses>("classes", nullptr);
        savedRoot_ = Environment().CacheRootDir();
        savedLanguage_ = Environment().ApplicationLanguage();
    }
    ~TScriptSession() {
        // The entries' actions are script functions: they go while their engine exists.
        entries.clear();
        if (client) client->Logout();
        client.reset();
        // The bootstrap made the scratch cache's applications folder the working folder.
        [[maybe_unused]] const int rc = ::chdir("/");
        InstallSessionLayers({});
        Environment().SetCacheRootDir(savedRoot_);
        Environment().SetApplicationLanguage(savedLanguage_);
    }

    // Logs in as demo, makes the engine (exporting the table) and the context.
    void Open() {
        InstallScriptingLayers();
        TSessionLayers layers = SessionLayers();
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        layers.NewApplicationCache = [this](TSession&) {
            return std::unique_ptr<ISessionApplicationCache>(
                new TFakeApplicationCache(&apps, &asked));
        };
        InstallSessionLayers(layers);
        auto callback = Make<TErrorCallback>([this](TErrorData* e) {
            entries.push_back({e->_kind, e->_error, e->_call_stack.size(), e->_action_handler});
        });
        TSocketClientConnectionOptions connection;
        connection.socket.useTls = false;
        client = std::make_unique<TQzClient>(
            [connection] { return Ref<ISession>(Make<TClientSession>(connection)); }, callback);
        ASSERT_TRUE(client->Login(u"127.0.0.1:" + Ascii(std::to_string(server->Port())), u"demo",
                                  u"demo", kApplicationCommand));
        // A cache of its own: test programs run side by side.
        Environment().SetCacheRootDir(Utf8ToString(scratch_.Path()) + u"/cache/");
        // The classes folder lives under the session's cache root.
        classes->classesDir = Environment().GetClassRootDir() + u"/";
        classes->cacheDir = classes->classesDir;
        client->JSEngineCreate();
        client->JSContextCreate(false);
        entries.clear();
        asked.clear();
    }

    TSession& Session() { return client->Session(); }
    Tv8Context* Context() { return Session().GetJSContext(); }
    // The completion value, or its settled value, as text.
    String Await(const String& code, const String& file = String()) {
        return EvaluateAndWait<String>(
            Context(), file.empty() ? Environment().GetAppsRootDir() + u"t.js" : file,
            u"(async () => { " + code + u" })().then(String)");
    }
    // The message of what the code throws or rejects with (or "settled: value").
    String Rejection(const String& code, const String& file = String()) {
        return Await(u"try { return 'settled: ' + String(await (async () => { " + code +
                         u" })()); } catch (e) { return e?.message ?? String(e); }",
                     file);
    }
    std::vector<TEntryCopy> EntriesWith(const String& part) const {
        std::vector<TEntryCopy> found;
        for (const TEntryCopy& e : entries)
            if (e.text.find(part) != String::npos) found.push_back(e);
        return found;
    }

    std::unique_ptr<TQuorvaneTestServer> server;
    Ref<TFakeDataClasses> classes;
    std::map<String, Ref<TFakeApplication>> apps;
    std::vector<String> asked;
    std::vector<TEntryCopy> entries;
    std::unique_ptr<TQzClient> client;

  private:
    testing::ScratchFolder scratch_;
    String savedRoot_, savedLanguage_;
};

}  // namespace qz::test
