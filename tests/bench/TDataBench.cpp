// Throughput of the result set's binary form: writing and reading a 100,000-record, 10-field
// table, next to a plain memcpy of the same number of bytes into fresh memory as the floor (each
// benchmark names its floor in its label; ./build.sh bench prints the ratios). Reports records
// per second ("rows/s") and bytes per second. The writer writes into a new stream each round and
// the reader into a new table, as the program does; the floor copies into a new buffer each
// round, so both sides pay for the fresh pages their output lands in. Run by hand:
//   build/tests/bench_tdata [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Data.h"

namespace qz {
namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 10;

// Ten columns of the kinds servers return: identifiers, texts, dates, flags, amounts, a null.
Ref<TData> MakeTable() {
    Ref<TData> d = Make<TData>();
    d->SetFields({u"ID", u"CLASSID", u"NAME", u"TITLE", u"CREATED", u"MODIFIED", u"ACTIVE",
                  u"AMOUNT", u"SIZE", u"REMARK"});
    d->SetSource(u"bench");
    d->SetRecordsCount(kRows);
    const TDateTime base = EncodeDate(2024, 1, 1);
    for (int r = 0; r < kRows; ++r) {
        d->SetValue(r, 0, Variant(r + 1));
        d->SetValue(r, 1, Variant(static_cast<long long>(1000000000000LL + r)));
        d->SetValue(r, 2, Variant(String(u"Record ") + String(std::u16string(1, u'A' + r % 26))));
        d->SetValue(r, 3, Variant(String(u"A somewhat longer title of the record")));
        d->SetValue(r, 4, Variant::FromDate(base + r / 100.0));
        d->SetValue(r, 5, Variant::FromDate(base + r / 50.0));
        d->SetValue(r, 6, Variant(r % 3 == 0));
        d->SetValue(r, 7, Variant(r * 0.25));
        d->SetValue(r, 8, Variant(r * 17));
        d->SetValue(r, 9, Variant::Null());
    }
    return d;
}

const std::string& Saved() {
    static const std::string bytes = [] {
        TMemoryStream m;
        MakeTable()->SaveToStream(m, dsfBinary);
        return m.Bytes();
    }();
    return bytes;
}

void Report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
    state.counters["rows/s"] =
        benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["stream_bytes"] = static_cast<double>(bytes);
}

void BM_TDataWriteBinary(benchmark::State& state) {
    Ref<TData> table = MakeTable();
    std::size_t bytes = 0;
    bool same = true;
    for (auto _ : state) {
        TMemoryStream m;
        table->SaveToStream(m, dsfBinary);
        bytes = m.Bytes().size();
        benchmark::DoNotOptimize(m.Memory());
        state.PauseTiming();
        same = same && m.Bytes() == Saved();
        state.ResumeTiming();
    }
    if (!same) state.SkipWithError("the bytes differ");
    Report(state, bytes);
    state.SetLabel("floor=BM_MemcpySameBytes");
}

void BM_TDataReadBinary(benchmark::State& state) {
    const std::string& bytes = Saved();
    TMemoryStream m(bytes);
    for (auto _ : state) {
        m.Position(0);
        Ref<TData> d = Make<TData>();
        d->LoadFromStream(m, dsfBinary);
        if (d->GetRecordsCount() != kRows) state.SkipWithError("short read");
        benchmark::DoNotOptimize(d.get());
    }
    Report(state, bytes.size());
    state.SetLabel("floor=BM_MemcpySameBytes");
}

// The floor: copies the stream's bytes once into a newly allocated buffer, as the figures write
// into a new stream or table, minus the form's encoding and decoding.
void BM_MemcpySameBytes(benchmark::State& state) {
    const std::string& source = Saved();
    for (auto _ : state) {
        std::unique_ptr<char[]> target(new char[source.size()]);
        std::memcpy(target.get(), source.data(), source.size());
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    Report(state, source.size());
}

BENCHMARK(BM_TDataWriteBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TDataReadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz

BENCHMARK_MAIN();
