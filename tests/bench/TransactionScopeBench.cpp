// bench_transaction_scope: the promise-heavy shape, 20,000 calls 200 frames deep each making a
// promise, run right after a transaction scope opens (the scope's code: every promise is its
// work), against the floor of the same shape with no scope open, and next to Node's own
// AsyncLocalStorage.run on the same shape (a node process timing only the shape, with the store
// entered as the scope is). Each figure is CPU time of the work alone: the scope's start and
// commit (two round trips to the local test server) are outside it. Goal: in a scope at most what
// Node's AsyncLocalStorage.run costs; with no scope, nothing more than the engine's own cost.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Scripting/ExportTable.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/ClientSession.h"
#include "Communication/TransportStartUp.h"
#include "tests/bench/SessionBenchMain.h"
#include "tests/support/QuorvaneTestServer.h"

namespace qz {
namespace {

constexpr int kCalls = 20000;
constexpr int kDepth = 200;

// The shape, as script text shared by both sides: `shape()` makes kCalls promises, each kDepth
// calls deep.
std::string ShapeText() {
    return "const deep = (n, f) => (n === 0 ? f() : deep(n - 1, f));\n"
           "const shape = () => { let n = 0; for (let i = 0; i < " +
           std::to_string(kCalls) + "; i++) { deep(" + std::to_string(kDepth) +
           ", () => Promise.resolve(i)); n++; } return n; };\n";
}

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The session, its context and the functions of both shapes, made once for the program.
struct TBench {
    std::unique_ptr<test::TQuorvaneTestServer> server;
    std::unique_ptr<TQzClient> client;
    Ref<Tv8Callable> plain;   // the shape
    Ref<Tv8Callable> scoped;  // opens a scope, then the shape; answers the CPU seconds of the shape
    std::string error;
};

TBench& Bench() {
    static TBench* bench = [] {
        auto* b = new TBench();
        try {
            test::TQuorvaneTestServerOptions options;
            options.dataFolder = QZ_DEMO_DIR;
            options.mode = test::TTestServerMode::Plain;
            b->server = std::make_unique<test::TQuorvaneTestServer>(options);
            b->client = bench::DemoBenchClient(b->server->Port(), [](Tv8Engine& engine) {
                engine.Function(u"__benchCpu", &CpuSeconds);
            });
            TWaitLimits limits;
            limits.timeout = std::chrono::milliseconds(60000);
            const String script = Utf8ToString("(() => {\n" + ShapeText() +
                                               "  return [\n"
                                               "    shape,\n"
                                               "    () => {\n"
                                               "      const scope = new TransactionScope();\n"
                                               "      const start = __benchCpu();\n"
                                               "      shape();\n"
                                               "      const seconds = __benchCpu() - start;\n"
                                               "      scope.commit();\n"
                                               "      return seconds;\n"
                                               "    },\n"
                                               "  ];\n"
                                               "})()");
            const Variant functions = EvaluateAndWait<Variant>(
                b->client->Session().GetJSContext(), Environment().GetAppsRootDir() + u"bench.js",
                script, limits);
            b->plain = TTypeHelper::VariantAsObject<Tv8Callable>(functions.GetElement(0));
            b->scoped = TTypeHelper::VariantAsObject<Tv8Callable>(functions.GetElement(1));
            if (!b->plain || !b->scoped) throw Exception(u"no shape functions");
        } catch (const Exception& e) {
            b->error = StringToUtf8(e.Message());
        }
        return b;
    }();
    return *bench;
}

// The floor: the shape with no scope open.
void BM_PromisesNoScope(benchmark::State& state) {
    TBench& bench = Bench();
    if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
    for (auto _ : state) {
        const double start = CpuSeconds();
        benchmark::DoNotOptimize(bench.plain->CallAsFunction<std::int32_t>(nullptr));
        state.SetIterationTime(CpuSeconds() - start);
    }
}
BENCHMARK(BM_PromisesNoScope)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PromisesInScope(benchmark::State& state) {
    TBench& bench = Bench();
    if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
    for (auto _ : state) state.SetIterationTime(bench.scoped->CallAsFunction<double>(nullptr));
    state.SetLabel("time=manual floor=BM_PromisesNoScope floor=BM_NodeAsyncLocalStorageRun");
}
BENCHMARK(BM_PromisesInScope)->UseManualTime()->Unit(benchmark::kMillisecond);

// Node's own: the shape inside AsyncLocalStorage.run, its CPU seconds as node measures them
// around the shape alone (its start is not counted).
void BM_NodeAsyncLocalStorageRun(benchmark::State& state) {
    const std::string file = std::filesystem::temp_directory_path() /
                             ("qz-bench-als-" + std::to_string(::getpid()) + ".js");
    {
        std::ofstream out(file);
        out << "const { AsyncLocalStorage } = require('async_hooks');\n"
               "const als = new AsyncLocalStorage();\n"
            << ShapeText()
            << "als.run({}, () => {\n"
               "  const start = process.cpuUsage();\n"
               "  shape();\n"
               "  const used = process.cpuUsage(start);\n"
               "  process.stdout.write(String((used.user + used.system) / 1e6));\n"
               "});\n";
    }
    for (auto _ : state) {
        FILE* child = ::popen(("node " + file).c_str(), "r");
        char text[64] = {};
        const std::size_t got = child ? std::fread(text, 1, sizeof text - 1, child) : 0;
        const int status = child ? ::pclose(child) : -1;
        if (status != 0 || got == 0) {
            state.SkipWithError("node did not run the shape");
            break;
        }
        state.SetIterationTime(std::strtod(text, nullptr));
    }
    std::filesystem::remove(file);
    state.SetLabel("time=manual");
}
BENCHMARK(BM_NodeAsyncLocalStorageRun)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    qz::bench::RunSessionBenchmarks(argc, argv, "/tmp/qz-bench-scope-XXXXXX");
}
