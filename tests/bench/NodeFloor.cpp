// bench_node_floor: the least an embedded Node can do, the floor of the engine's start. Starts
// Node with kNoInitOpenSSL, makes one environment, runs an empty script, and tears everything
// down, once per run of the program (Node starts only once per process). bench_engine_start
// and the launch benchmarks time whole runs of it.
#include <node.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto init = node::InitializeOncePerProcess(
        args, {node::ProcessInitializationFlags::kNoInitOpenSSL,
               node::ProcessInitializationFlags::kNoInitializeV8,
               node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
    if (init->early_return() || init->exit_code() != 0) {
        for (const std::string& e : init->errors()) std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    std::unique_ptr<node::MultiIsolatePlatform> platform = node::MultiIsolatePlatform::Create(4);
    v8::V8::InitializePlatform(platform.get());
    v8::V8::Initialize();
    int rc = 0;
    {
        std::vector<std::string> errors;
        std::unique_ptr<node::CommonEnvironmentSetup> setup = node::CommonEnvironmentSetup::Create(
            platform.get(), &errors, init->args(), init->exec_args());
        if (!setup) {
            for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
            rc = 1;
        } else {
            v8::Isolate* isolate = setup->isolate();
            v8::Locker locker(isolate);
            v8::Isolate::Scope isolateScope(isolate);
            v8::HandleScope handleScope(isolate);
            v8::Context::Scope contextScope(setup->context());
            if (node::LoadEnvironment(setup->env(), "").IsEmpty())
                rc = 1;
            else if (node::SpinEventLoop(setup->env()).FromMaybe(1) != 0)
                rc = 1;
            node::Stop(setup->env());
        }
    }
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    node::TearDownOncePerProcess();
    return rc;
}
