// The main of the benchmarks that run a client session against the in-process test server: a
// home of their own under /tmp (so no cache of an earlier run is found), the layers started as
// the program starts them, every benchmark run, and the process ended without tearing the
// engine down (that is not what is measured).
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Scripting/ExportTable.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/ClientSession.h"
#include "Communication/TransportStartUp.h"
#include "tests/support/QuorvaneTestServer.h"

namespace qz::bench {

// The test server over the demo data of ADemoFolder, plain (no TLS), in this process.
inline std::unique_ptr<test::TQuorvaneTestServer> DemoBenchServer(const char* ADemoFolder) {
    test::TQuorvaneTestServerOptions options;
    options.dataFolder = ADemoFolder;
    options.mode = test::TTestServerMode::Plain;
    return std::make_unique<test::TQuorvaneTestServer>(options);
}

// A client logged in as the demo user to the plain test server at APort, its engine and script
// context made, with the script classes and what AExports adds to them.
inline std::unique_ptr<TQzClient> DemoBenchClient(int APort,
                                                  std::function<void(Tv8Engine&)> AExports) {
    InstallScriptingLayers();
    TSessionLayers layers = SessionLayers();
    layers.ExportClasses = [AExports](TSession&, Tv8Engine& engine) {
        ExportClasses(engine);
        AExports(engine);
    };
    InstallSessionLayers(layers);
    TSocketClientConnectionOptions connection;
    connection.socket.useTls = false;
    auto client = std::make_unique<TQzClient>(
        [connection] { return Ref<ISession>(Make<TClientSession>(connection)); },
        Make<TErrorCallback>([](TErrorData*) {}));
    const String system = u"127.0.0.1:" + Ascii(std::to_string(APort));
    if (!client->Login(system, u"demo", u"demo", kApplicationCommand))
        throw Exception(u"login refused");
    client->JSEngineCreate();
    client->JSContextCreate(false);
    return client;
}

// Starts the program as the benchmarks run it: a fresh home under /tmp (APattern, its mkdtemp
// pattern "/tmp/qz-bench-...-XXXXXX") and the layers started. Answers the home ("" when none
// could be made), for EndSessionProgram.
inline std::string StartSessionProgram(const char* APattern) {
    std::string pattern = APattern;
    const char* home = ::mkdtemp(pattern.data());
    if (home) {
        ::setenv("HOME", home, 1);
        ::setenv("XDG_DOCUMENTS_DIR", (std::string(home) + "/Documents").c_str(), 1);
    }
    SetMainThread();
    FoundationStartUp();
    ModelStartUp();
    TransportStartUp();
    RecordsStartUp();
    DocumentsStartUp();
    return home ? std::string(home) : std::string();
}

// Removes the home StartSessionProgram made and ends the process with ACode, its output
// flushed, without tearing the engine down.
[[noreturn]] inline void EndSessionProgram(const std::string& AHome, int ACode = 0) {
    if (!AHome.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(AHome, ignored);
    }
    std::fflush(stdout);
    ::_exit(ACode);
}

// APattern: the home's mkdtemp pattern ("/tmp/qz-bench-...-XXXXXX").
[[noreturn]] inline void RunSessionBenchmarks(int argc, char** argv, const char* APattern) {
    const std::string home = StartSessionProgram(APattern);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EndSessionProgram(home);
}

}  // namespace qz::bench
