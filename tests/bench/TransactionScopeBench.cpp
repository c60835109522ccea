// bench_transaction_scope: what a transaction scope costs the script code it carries, next to
// Node's own AsyncLocalStorage on the same code, and what the engine costs that code with no
// scope open, next to Node with an AsyncLocalStorage in use. Opening a scope enters the program's
// store of the engine host as AsyncLocalStorage.enterWith enters a store, so code in a scope pays
// Node's own carrying of a store (its async hook's init for every promise and resource) and
// nothing of ours. The program's store is in use from the context's start (so that every await
// has a resource of its own, the first scope's included), so code with no scope open pays what
// Node's hook costs it once any AsyncLocalStorage is in use, and nothing of ours but the callback
// scope the program's call runs in.
//
// Four shapes, as script text shared by both engines:
// - Promises: 20,000 calls 200 frames deep, each making a promise;
// - Generators: a for...of over a generator of 3,000,000 numbers;
// - Coroutine: a coroutine runner of the kind compilers emit for async functions in ES2015,
//   stepping a generator through 300,000 yields, each settled as a promise;
// - Awaits: a plain async function awaiting 300,000 values.
// Each figure is the least CPU time of five runs of its shape in one process (the first run also
// compiles it), timed by the same script code on both engines (`bestOf`); a scope's start and
// commit (two round trips to the local test server) and a process's start are outside it. Five
// rows per shape, in the order printed:
// - BM_<Shape>NoScope: our engine with no scope open; against BM_Node<Shape>InUse, and against
//   BM_Node<Shape> (what the store in use costs on top of Node bare);
// - BM_Node<Shape>InUse: the floor of code with no scope, Node running the shape with an
//   AsyncLocalStorage in use (entered once before, in a run of its own; the shape runs outside
//   it), against Node bare: what the store's hook costs in Node itself;
// - BM_Node<Shape>: Node running the shape and nothing else;
// - BM_<Shape>InScope: our engine with the runs inside a scope that an async function opens
//   before it starts them (every promise, step and await is the scope's work); against Node's
//   enterWith row, and against BM_<Shape>NoScope (what the scope adds);
// - BM_Node<Shape>EnterWith: the floor of a scope, Node's own AsyncLocalStorage entered with
//   enterWith at the point where the scope opens (an async function enters it, then the runs).
// Node's rows run in a node process each.
// Goal: in a scope, what Node's AsyncLocalStorage costs on the same code (about 1 against
// BM_Node<Shape>EnterWith); with no scope, what Node costs with a store in use (about 1 against
// BM_Node<Shape>InUse).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
constexpr int kGeneratorSteps = 3000000;
constexpr int kCoroutineSteps = 300000;
// Runs of a shape in one figure; the best counts (the first also compiles the code).
constexpr int kRuns = 5;

// 0 + 1 + ... + (AN - 1): what a shape of AN steps sums, so that a run that skipped its work fails.
std::int64_t SumBelow(std::int64_t AN) {
    return AN * (AN - 1) / 2;
}

// The shapes and their timing, as script text shared by both engines, given `cpu()` (the
// process's CPU seconds): `bestOf(work)` answers the least CPU seconds of kRuns runs of `work`
// (awaited, so that a coroutine's steps all count), and fails when a run's answer is not its
// shape's.
std::string ShapesText() {
    return "const deep = (n, f) => (n === 0 ? f() : deep(n - 1, f));\n"
           // kCalls promises, each made kDepth calls deep.
           "const promises = () => { let n = 0; for (let i = 0; i < " +
           std::to_string(kCalls) + "; i++) { deep(" + std::to_string(kDepth) +
           ", () => Promise.resolve(i)); n++; } return n; };\n"
           "function* numbers(n) { for (let i = 0; i < n; i++) yield i; }\n"
           "const generators = () => { let sum = 0; for (const i of numbers(" +
           std::to_string(kGeneratorSteps) +
           ")) sum += i; return sum; };\n"
           // Steps the generator `body` makes, one step per settled value, as a compiled async
           // function is run where the engine has no await of its own.
           "const awaiter = (body) => new Promise((resolve, reject) => {\n"
           "  const steps = body();\n"
           "  const step = (result) => result.done ? resolve(result.value)\n"
           "    : new Promise((settle) => settle(result.value)).then(next, fail);\n"
           "  const next = (value) => { try { step(steps.next(value)); } catch (e) { reject(e); } "
           "};\n"
           "  const fail = (error) => { try { step(steps.throw(error)); } catch (e) { reject(e); } "
           "};\n"
           "  next(undefined);\n"
           "});\n"
           "const coroutine = () => awaiter(function* () { let sum = 0; for (let i = 0; i < " +
           std::to_string(kCoroutineSteps) +
           "; i++) sum += yield i; return sum; });\n"
           // The engine's own awaits, one per value, in a plain async function.
           "const awaits = async () => { let sum = 0; for (let i = 0; i < " +
           std::to_string(kCoroutineSteps) +
           "; i++) sum += await i; return sum; };\n"
           "const answers = new Map([[promises, " +
           std::to_string(kCalls) + "], [generators, " + std::to_string(SumBelow(kGeneratorSteps)) +
           "], [coroutine, " + std::to_string(SumBelow(kCoroutineSteps)) + "], [awaits, " +
           std::to_string(SumBelow(kCoroutineSteps)) +
           "]]);\n"
           "const bestOf = async (work) => {\n"
           "  let best = Infinity;\n"
           "  for (let run = 0; run < " +
           std::to_string(kRuns) +
           "; run++) {\n"
           "    const start = cpu();\n"
           "    const answer = await work();\n"
           "    best = Math.min(best, cpu() - start);\n"
           "    if (answer !== answers.get(work)) throw new Error(`the shape gave ${answer}, not "
           "${answers.get(work)}`);\n"
           "  }\n"
           "  return best;\n"
           "};\n";
}

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The shapes by the names of their rows; the script's function is the same name starting in
// lower case.
constexpr const char* kShapes[] = {"Promises", "Generators", "Coroutine", "Awaits"};
constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];

std::string WorkOf(std::string AShape) {
    AShape[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(AShape[0])));
    return AShape;
}

// The session, its context and the functions of the shapes, made once for the program.
struct TBench {
    std::unique_ptr<test::TQuorvaneTestServer> server;
    std::unique_ptr<TQzClient> client;
    // By shape: bestOf it with no scope opened, and inside a scope.
    std::map<std::string, Ref<Tv8Callable>> unscoped, scoped;
    std::string error;
};

TBench& Bench() {
    static TBench* bench = [] {
        auto* b = new TBench();
        try {
            b->server = bench::DemoBenchServer(QZ_DEMO_DIR);
            b->client = bench::DemoBenchClient(b->server->Port(), [](Tv8Engine& engine) {
                engine.Function(u"__benchCpu", &CpuSeconds);
            });
            TWaitLimits limits;
            limits.timeout = std::chrono::milliseconds(60000);
            const String script = Utf8ToString(
                "(() => {\n"
                "const cpu = __benchCpu;\n" +
                ShapesText() +
                "  const works = [promises, generators, coroutine, awaits];\n"
                "  return [\n"
                "    ...works.map((work) => () => bestOf(work)),\n"
                "    ...works.map((work) => async () => {\n"
                "      const scope = new TransactionScope();\n"
                "      const best = await bestOf(work);\n"
                "      scope.commit();\n"
                "      return best;\n"
                "    }),\n"
                "  ];\n"
                "})()");
            const Variant functions = EvaluateAndWait<Variant>(
                b->client->Session().GetJSContext(), Environment().GetAppsRootDir() + u"bench.js",
                script, limits);
            for (int i = 0; i < kShapeCount; i++) {
                b->unscoped[kShapes[i]] =
                    TTypeHelper::VariantAsObject<Tv8Callable>(functions.GetElement(i));
                b->scoped[kShapes[i]] = TTypeHelper::VariantAsObject<Tv8Callable>(
                    functions.GetElement(kShapeCount + i));
                if (!b->unscoped[kShapes[i]] || !b->scoped[kShapes[i]])
                    throw Exception(u"no shape functions");
            }
        } catch (const Exception& e) {
            b->error = StringToUtf8(e.Message());
        }
        return b;
    }();
    return *bench;
}

constexpr const char kHomePattern[] = "/tmp/qz-bench-scope-XXXXXX";

TWaitLimits Limits() {
    TWaitLimits limits;
    limits.timeout = std::chrono::milliseconds(600000);
    return limits;
}

// Runs ACommand and answers the number its output gives after its last "seconds=", or a
// negative number when it failed or gave none.
double ChildSeconds(const std::string& ACommand) {
    FILE* child = ::popen(ACommand.c_str(), "r");
    if (!child) return -1;
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, child)) > 0) text.append(buffer, got);
    if (::pclose(child) != 0) return -1;
    const std::size_t at = text.rfind("seconds=");
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + std::strlen("seconds="), nullptr);
}

// Our engine running a shape's best of its runs, with no scope or inside one.
void Engine(benchmark::State& state, const char* AShape, bool AScoped) {
    TBench& bench = Bench();
    if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
    static std::string failure;
    const auto& functions = AScoped ? bench.scoped : bench.unscoped;
    for (auto _ : state) {
        try {
            state.SetIterationTime(CallAndWait<double>(bench.client->Session().GetJSContext(),
                                                       functions.at(AShape).get(), nullptr,
                                                       Limits()));
        } catch (const Exception& e) {
            failure = StringToUtf8(e.Message());
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.SetLabel(AScoped ? std::string("time=manual floor=BM_Node") + AShape +
                                 "EnterWith floor=BM_" + AShape + "NoScope"
                           : std::string("time=manual floor=BM_Node") + AShape +
                                 "InUse floor=BM_Node" + AShape);
}

// How Node runs a shape: bare, with an AsyncLocalStorage in use but no store around the shape, or
// with its own store entered by enterWith where a scope opens.
enum class TNodeStore { None, InUse, EnterWith };

// Node running the same shape with the same timing code, in a node process of its own.
void NodeShape(benchmark::State& state, const char* AShape, TNodeStore AStore) {
    const std::string file = std::filesystem::temp_directory_path() /
                             ("qz-bench-scope-" + std::to_string(::getpid()) + ".js");
    {
        std::ofstream out(file);
        out << "const cpu = () => { const used = process.cpuUsage(); "
               "return (used.user + used.system) / 1e6; };\n"
            << ShapesText()
            << "const print = (best) => process.stdout.write('seconds=' + best + '\\n');\n"
               "const { AsyncLocalStorage } = require('async_hooks');\n"
               "const store = new AsyncLocalStorage();\n";
        const std::string work = WorkOf(AShape);
        switch (AStore) {
            case TNodeStore::None:
                out << "bestOf(" << work << ").then(print);\n";
                break;
            case TNodeStore::EnterWith:
                // As the scope rows' async function opens the scope, then awaits the runs.
                out << "(async () => { store.enterWith({}); return await bestOf(" << work
                    << "); })().then(print);\n";
                break;
            case TNodeStore::InUse:
                // Entered once, in a run of its own: from then on every promise pays the
                // store's hook, as in a program where some code uses one.
                out << "store.run({}, () => {});\nbestOf(" << work << ").then(print);\n";
                break;
        }
    }
    for (auto _ : state) {
        const double seconds = ChildSeconds("node " + file);
        if (seconds < 0) {
            state.SkipWithError("node did not run the shape");
            break;
        }
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove(file);
    state.SetLabel(AStore == TNodeStore::None ? std::string("time=manual")
                                              : std::string("time=manual floor=BM_Node") + AShape);
}

// Five rows a shape, each named without arguments, so that its floor is found by its name alone.
// One run of a row is one process (or one call of our engine) with its best of kRuns.
void RegisterRows() {
    const auto row = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    for (const char* shape : kShapes) {
        const std::string name = shape;
        row(benchmark::RegisterBenchmark(("BM_" + name + "NoScope").c_str(), Engine, shape, false));
        // The floor of code with no scope: Node with an AsyncLocalStorage in use.
        row(benchmark::RegisterBenchmark(("BM_Node" + name + "InUse").c_str(), NodeShape, shape,
                                         TNodeStore::InUse));
        // Node runs the shape and nothing else.
        row(benchmark::RegisterBenchmark(("BM_Node" + name).c_str(), NodeShape, shape,
                                         TNodeStore::None));
        row(benchmark::RegisterBenchmark(("BM_" + name + "InScope").c_str(), Engine, shape, true));
        // The floor of a scope: Node runs the shape after an async function enters Node's own
        // AsyncLocalStorage with enterWith, where the scope rows' function opens the scope.
        row(benchmark::RegisterBenchmark(("BM_Node" + name + "EnterWith").c_str(), NodeShape, shape,
                                         TNodeStore::EnterWith));
    }
}

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    qz::RegisterRows();
    qz::bench::RunSessionBenchmarks(argc, argv, qz::kHomePattern);
}
