// bench_transaction_scope: what a transaction scope costs the script code it carries, next to
// Node's own cost of the same shapes. Every figure is CPU time of the shape alone: a scope's start
// and commit (two round trips to the local test server) and a child process's start are outside
// it.
//
// The promise-heavy shape, 20,000 calls 200 frames deep each making a promise: BM_PromisesInScope
// runs it right after a scope opens (the scope's code: every promise is its work), against
// BM_PromisesNoScope, the same shape with no scope open, and next to BM_NodeAsyncLocalStorageRun,
// Node's own AsyncLocalStorage.run on it (a node process timing only the shape, with the store
// entered as the scope is). Goal: in a scope at most what Node's AsyncLocalStorage.run costs.
//
// The generator-heavy shapes: a for...of over a generator of 3,000,000 numbers (Generators), and
// a coroutine runner of the kind compilers emit for async functions in ES2015 stepping a
// generator through 300,000 yields, each settled as a promise (Coroutine); beside them the
// engine's own awaits, a plain async function awaiting 300,000 values (Awaits), whose scope opens
// in the turn that starts it, so that its function's end stays undecided while it runs. The steps
// of every context's generators (`next`, `throw`, `return`) are wrapped so that a scope opened in a
// step stays with the generator; until the isolate's first scope the wrapper only checks a flag and
// calls the engine's step. Each figure is the best of five runs of the shape in one process (the
// first also compiles it), timed by the same script code on both engines:
// - BM_GeneratorsNoScope, BM_CoroutineNoScope, BM_AwaitsNoScope: our engine with the flag off,
//   in a process that never opens a scope (this program run as a child in a mode of its own: a
//   row here may run after one that opened a scope, and the flag never goes off again);
// - BM_GeneratorsInScope, BM_CoroutineInScope, BM_AwaitsInScope: our engine with a scope open
//   around the runs (the flag on, every step the scope's code: it calls into the host as it
//   begins and as it ends, and promises are carried as in the promise-heavy shape);
// - BM_NodeGenerators, BM_NodeCoroutine, BM_NodeAwaits: the floor, Node running the same shape
//   with nothing wrapped, in a node process of its own;
// - BM_NodeGeneratorsInStore, BM_NodeCoroutineInStore, BM_NodeAwaitsInStore: the same inside
//   Node's own AsyncLocalStorage.run, for comparison with a scope's rows.
// Both of our rows print their ratio to Node's floor; the scope's rows their ratios to no scope
// and to Node's AsyncLocalStorage.run as well.
// Goal: with no scope, close to the engine's own cost. A pure step loop such as Generators pays
// one call per step that the engine does not inline, since the wrapper is an extension's
// function, not user code; a coroutine's steps, which make promises, hide it. In a scope, at
// most Node's AsyncLocalStorage.run: met by the promise-heavy shape; on awaits the engine's
// promise hook alone, doing nothing, already costs about what Node's store does.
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

// The shape, as script text shared by both sides: `shape()` makes kCalls promises, each kDepth
// calls deep.
std::string ShapeText() {
    return "const deep = (n, f) => (n === 0 ? f() : deep(n - 1, f));\n"
           "const shape = () => { let n = 0; for (let i = 0; i < " +
           std::to_string(kCalls) + "; i++) { deep(" + std::to_string(kDepth) +
           ", () => Promise.resolve(i)); n++; } return n; };\n";
}

constexpr int kGeneratorSteps = 3000000;
constexpr int kCoroutineSteps = 300000;
// Runs of a generator shape in one figure; the best counts (the first also compiles the code).
constexpr int kRuns = 5;

// 0 + 1 + ... + (AN - 1): what a shape of AN steps sums, so that a run that skipped its work fails.
std::int64_t SumBelow(std::int64_t AN) {
    return AN * (AN - 1) / 2;
}

// The generator shapes and their timing, as script text shared by both engines, given `cpu()`
// (the process's CPU seconds): `bestOf(work)` answers the least CPU seconds of kRuns runs of
// `work` (awaited, so that a coroutine's steps all count), and fails when a run's sum is not its
// shape's.
std::string GeneratorShapesText() {
    return "function* numbers(n) { for (let i = 0; i < n; i++) yield i; }\n"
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
           "const sums = new Map([[generators, " +
           std::to_string(SumBelow(kGeneratorSteps)) + "], [coroutine, " +
           std::to_string(SumBelow(kCoroutineSteps)) + "], [awaits, " +
           std::to_string(SumBelow(kCoroutineSteps)) +
           "]]);\n"
           "const bestOf = async (work) => {\n"
           "  let best = Infinity;\n"
           "  for (let run = 0; run < " +
           std::to_string(kRuns) +
           "; run++) {\n"
           "    const start = cpu();\n"
           "    const sum = await work();\n"
           "    best = Math.min(best, cpu() - start);\n"
           "    if (sum !== sums.get(work)) throw new Error(`the shape gave ${sum}, not "
           "${sums.get(work)}`);\n"
           "  }\n"
           "  return best;\n"
           "};\n";
}

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The generator shapes by the names of their rows; the script's function is the same name
// starting in lower case.
constexpr const char* kStepsShapes[] = {"Generators", "Coroutine", "Awaits"};
constexpr int kStepsShapeCount = 3;

std::string WorkOf(std::string AShape) {
    AShape[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(AShape[0])));
    return AShape;
}

// The session, its context and the functions of both shapes, made once for the program.
struct TBench {
    std::unique_ptr<test::TQuorvaneTestServer> server;
    std::unique_ptr<TQzClient> client;
    Ref<Tv8Callable> plain;   // the shape
    Ref<Tv8Callable> scoped;  // opens a scope, then the shape; answers the CPU seconds of the shape
    // The generator shapes, by name: bestOf each with no scope opened, and inside a scope.
    std::map<std::string, Ref<Tv8Callable>> unscopedSteps, scopedSteps;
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
                "(() => {\n" + ShapeText() + "const cpu = __benchCpu;\n" + GeneratorShapesText() +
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
                "    ...[generators, coroutine, awaits].map((work) => () => bestOf(work)),\n"
                "    ...[generators, coroutine, awaits].map((work) => async () => {\n"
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
            b->plain = TTypeHelper::VariantAsObject<Tv8Callable>(functions.GetElement(0));
            b->scoped = TTypeHelper::VariantAsObject<Tv8Callable>(functions.GetElement(1));
            for (int i = 0; i < kStepsShapeCount; i++) {
                b->unscopedSteps[kStepsShapes[i]] =
                    TTypeHelper::VariantAsObject<Tv8Callable>(functions.GetElement(2 + i));
                b->scopedSteps[kStepsShapes[i]] = TTypeHelper::VariantAsObject<Tv8Callable>(
                    functions.GetElement(2 + kStepsShapeCount + i));
                if (!b->unscopedSteps[kStepsShapes[i]] || !b->scopedSteps[kStepsShapes[i]])
                    throw Exception(u"no generator shape functions");
            }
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

// The program's mode that prints "seconds=" and the best CPU seconds of a generator shape (its
// row's name, the argument after the mode) in a process that never opens a scope.
constexpr const char kNoScopeMode[] = "--steps-no-scope";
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

// The program in kNoScopeMode: the session made as for the rows, the shape's best measured,
// printed, and the process ended before anything could open a scope.
[[noreturn]] void MeasureWithNoScope(const std::string& AShape) {
    const std::string home = bench::StartSessionProgram(kHomePattern);
    TBench& bench = Bench();
    if (!bench.error.empty()) {
        std::fprintf(stderr, "%s\n", bench.error.c_str());
        bench::EndSessionProgram(home, 1);
    }
    auto it = bench.unscopedSteps.find(AShape);
    if (it == bench.unscopedSteps.end()) {
        std::fprintf(stderr, "no shape %s\n", AShape.c_str());
        bench::EndSessionProgram(home, 1);
    }
    try {
        const double seconds = CallAndWait<double>(bench.client->Session().GetJSContext(),
                                                   it->second.get(), nullptr, Limits());
        std::printf("seconds=%.9g\n", seconds);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", StringToUtf8(e.Message()).c_str());
        bench::EndSessionProgram(home, 1);
    }
    bench::EndSessionProgram(home);
}

// Our engine with the generator wrapper's flag off: this program in its own mode, in a process
// of its own, since whichever row opened a scope here first would have turned the flag on.
void StepsNoScope(benchmark::State& state, const char* AShape) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (auto _ : state) {
        const double seconds = ChildSeconds("'" + self + "' " + kNoScopeMode + " " + AShape);
        if (seconds < 0) {
            state.SkipWithError("the program did not run the shape with no scope");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetLabel(std::string("time=manual floor=BM_Node") + AShape);
}

// Our engine with a scope open around the runs: every step is the scope's.
void StepsInScope(benchmark::State& state, const char* AShape) {
    TBench& bench = Bench();
    if (!bench.error.empty()) return state.SkipWithError(bench.error.c_str());
    static std::string failure;
    for (auto _ : state) {
        try {
            state.SetIterationTime(CallAndWait<double>(bench.client->Session().GetJSContext(),
                                                       bench.scopedSteps.at(AShape).get(), nullptr,
                                                       Limits()));
        } catch (const Exception& e) {
            failure = StringToUtf8(e.Message());
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.SetLabel(std::string("time=manual floor=BM_Node") + AShape + " floor=BM_" + AShape +
                   "NoScope floor=BM_Node" + AShape + "InStore");
}

// The floor: Node running the same shape with the same timing code, nothing wrapped; with
// AInStore, the runs inside AsyncLocalStorage.run, Node's own carrying of a store, as the scope
// carries its chain.
void NodeSteps(benchmark::State& state, const char* AShape, bool AInStore) {
    const std::string file = std::filesystem::temp_directory_path() /
                             ("qz-bench-steps-" + std::to_string(::getpid()) + ".js");
    {
        std::ofstream out(file);
        out << "const cpu = () => { const used = process.cpuUsage(); "
               "return (used.user + used.system) / 1e6; };\n"
            << GeneratorShapesText() << "const measure = () => bestOf(" << WorkOf(AShape)
            << ").then((best) => process.stdout.write('seconds=' + best + '\\n'));\n";
        if (AInStore)
            out << "const { AsyncLocalStorage } = require('async_hooks');\n"
                   "new AsyncLocalStorage().run({}, measure);\n";
        else
            out << "measure();\n";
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
    state.SetLabel("time=manual");
}

// One run of a row is one process (or one scope) with its best of kRuns. Each row is named
// without arguments, so that its floor is found by its name alone.
void BM_GeneratorsNoScope(benchmark::State& state) {
    StepsNoScope(state, kStepsShapes[0]);
}
BENCHMARK(BM_GeneratorsNoScope)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_GeneratorsInScope(benchmark::State& state) {
    StepsInScope(state, kStepsShapes[0]);
}
BENCHMARK(BM_GeneratorsInScope)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_NodeGenerators(benchmark::State& state) {
    NodeSteps(state, kStepsShapes[0], false);
}
BENCHMARK(BM_NodeGenerators)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_NodeGeneratorsInStore(benchmark::State& state) {
    NodeSteps(state, kStepsShapes[0], true);
}
BENCHMARK(BM_NodeGeneratorsInStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_CoroutineNoScope(benchmark::State& state) {
    StepsNoScope(state, kStepsShapes[1]);
}
BENCHMARK(BM_CoroutineNoScope)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_CoroutineInScope(benchmark::State& state) {
    StepsInScope(state, kStepsShapes[1]);
}
BENCHMARK(BM_CoroutineInScope)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_NodeCoroutine(benchmark::State& state) {
    NodeSteps(state, kStepsShapes[1], false);
}
BENCHMARK(BM_NodeCoroutine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_NodeCoroutineInStore(benchmark::State& state) {
    NodeSteps(state, kStepsShapes[1], true);
}
BENCHMARK(BM_NodeCoroutineInStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_AwaitsNoScope(benchmark::State& state) {
    StepsNoScope(state, kStepsShapes[2]);
}
BENCHMARK(BM_AwaitsNoScope)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_AwaitsInScope(benchmark::State& state) {
    StepsInScope(state, kStepsShapes[2]);
}
BENCHMARK(BM_AwaitsInScope)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_NodeAwaits(benchmark::State& state) {
    NodeSteps(state, kStepsShapes[2], false);
}
BENCHMARK(BM_NodeAwaits)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_NodeAwaitsInStore(benchmark::State& state) {
    NodeSteps(state, kStepsShapes[2], true);
}
BENCHMARK(BM_NodeAwaitsInStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], qz::kNoScopeMode) == 0) qz::MeasureWithNoScope(argv[2]);
    qz::bench::RunSessionBenchmarks(argc, argv, qz::kHomePattern);
}
