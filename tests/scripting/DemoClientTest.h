// A client logged in as "demo" to the bundled test server (plain TCP, loopback) over a data
// folder, with its script engine and a context, for tests that run demo applications in-process.
// The caches go to the test's own scratch folder, so no class module or file of another run is
// taken for this one's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/ClientSession.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/support/QuorvaneTestServer.h"

namespace qz::test {

class TDemoClientTest : public ::testing::Test {
  protected:
    // The folder the server serves: the demo folder, unless a test prepares one of its own.
    virtual std::string DataFolder() { return QZ_DEMO_DIR; }

    void SetUp() override {
        TQuorvaneTestServerOptions options;
        options.dataFolder = DataFolder();
        options.mode = TTestServerMode::Plain;
        options.warn = [](const std::string&) {};
        server = std::make_unique<TQuorvaneTestServer>(options);
        savedRoot = Environment().CacheRootDir();
        InstallScriptingLayers();
        TSocketClientConnectionOptions connection;
        connection.socket.useTls = false;
        client = std::make_unique<TQzClient>(
            [connection] { return Ref<ISession>(Make<TClientSession>(connection)); }, nullptr);
        ASSERT_TRUE(client->Login(u"127.0.0.1:" + Ascii(std::to_string(server->Port())), u"demo",
                                  u"demo", kApplicationCommand));
        // The login made the cache root below the user's documents folder.
        Environment().SetCacheRootDir(Utf8ToString(scratch.Path()) + u"/cache/");
        client->JSEngineCreate();
        client->JSContextCreate(false);
    }

    void TearDown() override {
        if (client) client->Logout();
        client.reset();
        InstallSessionLayers({});
        Environment().SetCacheRootDir(savedRoot);
        [[maybe_unused]] const int rc = ::chdir("/");
    }

    testing::ScratchFolder scratch;
    String savedRoot;
    std::unique_ptr<TQuorvaneTestServer> server;
    std::unique_ptr<TQzClient> client;
};

}  // namespace qz::test
