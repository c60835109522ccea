// bench_engine_start: the script engine's start and tear-down with one context, a whole process
// each time (the engine starts once per process), against bench_node_floor, a bare embedded
// Node doing the same. Each figure is the child's CPU time (user and system, all its threads),
// as the machine is shared and a wall clock would count the waits for other work.
//
// Run without arguments for the benchmarks; "--start-once" is the child that starts the engine.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"

extern char** environ;

namespace {

std::string g_self;

std::string Sibling(const char* name) {
    const std::size_t slash = g_self.rfind('/');
    return (slash == std::string::npos ? std::string() : g_self.substr(0, slash + 1)) + name;
}

// Runs `program` to its end; the child's CPU seconds, or a negative number when it failed.
double RunChild(const std::string& program, const char* argument) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void TimeChild(benchmark::State& state, const std::string& program, const char* argument) {
    for (auto _ : state) {
        const double seconds = RunChild(program, argument);
        if (seconds < 0) {
            state.SkipWithError(("the run of " + program + " failed").c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// The floor: a whole process that starts an embedded Node, makes one environment, runs an empty
// script and tears it all down, as the child started with "--start-once" does, minus the
// foundation's start, the engine object and its context around Node's own.
void BM_NodeFloor(benchmark::State& state) {
    TimeChild(state, Sibling("bench_node_floor"), nullptr);
    state.SetLabel("time=manual");
}
BENCHMARK(BM_NodeFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EngineStartAndTearDown(benchmark::State& state) {
    TimeChild(state, g_self, "--start-once");
    state.SetLabel("time=manual floor=BM_NodeFloor");
}
BENCHMARK(BM_EngineStartAndTearDown)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The child: what a command-line run does around its scripts.
int StartOnce() {
    qz::SetMainThread();
    qz::FoundationStartUp();
    {
        auto engine = qz::Make<qz::Tv8Engine>();
        auto context = engine->NewContext(false);
        context->Eval(u"", u"");
        context.reset();
        engine.reset();
    }
    qz::Tv8Engine::ShutDown();
    qz::FoundationShutDown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--start-once") == 0) return StartOnce();
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
