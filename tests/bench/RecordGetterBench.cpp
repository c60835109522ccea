// bench_record_getter: reading a field of a loaded record through its generated getter (the
// class module's getter, its private accessor and the hidden native member "__getV"), against
// the floor of the binding's cheapest native member: a property of a native object that returns
// a constant. Both are read 1000 times per iteration by a script function, in the same context of
// a session logged in to the bundled test server over demo/, so the harness's cost is the same
// for both. The goal: the getter costs at most twice the floor.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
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

// The floor's native object: one property that answers a constant.
class TBenchConstant : public Tv8BoundObject {
    QZ_CLASSINFO(TBenchConstant)
  public:
    std::int32_t One() const { return 1; }
    static void DescribeScript(TClassTemplateT<TBenchConstant>& c) {
        c.New<>().Property(u"one", &TBenchConstant::One);
    }
};
QZ_DEFINE_CLASSINFO(TBenchConstant, Tv8Object);

namespace {

Ref<TBenchConstant> BenchConstant() {
    return Make<TBenchConstant>();
}

// The session, its context and the two reading functions, made once for the program.
struct TBench {
    std::unique_ptr<test::TQuorvaneTestServer> server;
    std::unique_ptr<TQzClient> client;
    Ref<Tv8Callable> readGetter;
    Ref<Tv8Callable> readConstant;
    std::string error;
};

constexpr const char16_t* kScript =
    u"(async () => {\n"
    u"  const { Customer } = await import('class:Customer');\n"
    u"  const customer = Customer.select().find(c => c.name === 'ACME');\n"
    u"  if (customer.city !== 'Berlin') throw new Error('the stored customer is not loaded');\n"
    u"  const constant = __benchConstant();\n"
    u"  if (constant.one !== 1) throw new Error('the constant member answers no constant');\n"
    u"  return [\n"
    u"    () => { let n = 0; for (let i = 0; i < 1000; i++) n += customer.city.length; return n; "
    u"},\n"
    u"    () => { let n = 0; for (let i = 0; i < 1000; i++) n += constant.one; return n; },\n"
    u"  ];\n"
    u"})()";

TBench& Bench() {
    static TBench* bench = [] {
        auto* b = new TBench();
        try {
            b->server = bench::DemoBenchServer(QZ_DEMO_DIR);
            b->client = bench::DemoBenchClient(b->server->Port(), [](Tv8Engine& engine) {
                engine.AddClass<TBenchConstant>(u"__BenchConstant").Describe();
                engine.Function(u"__benchConstant", &BenchConstant);
            });
            TWaitLimits limits;
            limits.timeout = std::chrono::milliseconds(60000);
            const Variant functions = EvaluateAndWait<Variant>(
                b->client->Session().GetJSContext(), Environment().GetAppsRootDir() + u"bench.js",
                kScript, limits);
            b->readGetter = TTypeHelper::VariantAsObject<Tv8Callable>(functions.GetElement(0));
            b->readConstant = TTypeHelper::VariantAsObject<Tv8Callable>(functions.GetElement(1));
            if (!b->readGetter || !b->readConstant) throw Exception(u"no reading functions");
        } catch (const Exception& e) {
            b->error = StringToUtf8(e.Message());
        }
        return b;
    }();
    return *bench;
}

void Read(benchmark::State& state, Ref<Tv8Callable> TBench::*AFunction) {
    TBench& bench = Bench();
    if (!bench.error.empty()) {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize((bench.*AFunction)->CallAsFunction<std::int32_t>(nullptr));
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The floor: a script reads a member of a bound native object a thousand times through the same
// property machinery, as the record's field getter is read, minus the record, its field lookup
// and the conversion of the field's value.
void BM_NativeConstantMember(benchmark::State& state) {
    Read(state, &TBench::readConstant);
}
BENCHMARK(BM_NativeConstantMember)->Unit(benchmark::kMicrosecond);

void BM_RecordFieldGetter(benchmark::State& state) {
    Read(state, &TBench::readGetter);
    state.SetLabel("floor=BM_NativeConstantMember");
}
BENCHMARK(BM_RecordFieldGetter)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    qz::bench::RunSessionBenchmarks(argc, argv, "/tmp/qz-bench-getter-XXXXXX");
}
