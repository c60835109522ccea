// The serializer's JSON form next to RapidJSON on the same text: a 1,000-entry parameter bag
// and a 10,000-record result set, each written (floor: RapidJSON's Writer putting out the same
// document from its DOM) and read (floor: RapidJSON parsing the same bytes into its DOM). Each
// benchmark names its floor in its label; ./build.sh bench prints the ratios. Run by hand:
//   build/tests/bench_json_form [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "Common/Model/Data.h"
#include "Common/Model/ModelStartUp.h"
#include "Common/Model/Parameters.h"

namespace qz {
namespace {

constexpr int kEntries = 1000;
constexpr int kRows = 10000;

// A bag as requests carry them: numbers, texts, flags, dates and amounts under distinct names.
Ref<TParameters> MakeBag() {
    Ref<TParameters> bag = Make<TParameters>();
    const TDateTime base = EncodeDate(2024, 1, 1);
    for (int i = 0; i < kEntries; ++i) {
        const String name = u"PARAM" + Ascii(std::to_string(i));
        switch (i % 5) {
            case 0:
                bag->Add(name, Variant(i * 7));
                break;
            case 1:
                bag->Add(name, Variant(String(u"value of the parameter / ") + name));
                break;
            case 2:
                bag->Add(name, Variant(i % 2 == 0));
                break;
            case 3:
                bag->Add(name, Variant::FromDate(base + i / 10.0));
                break;
            default:
                bag->Add(name, Variant(i * 0.25));
                break;
        }
    }
    return bag;
}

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

struct Fixture {
    Ref<TParameters> bag = MakeBag();
    Ref<TData> table = MakeTable();
    std::string bagText;
    std::string tableText;
    Fixture() {
        TMemoryStream m;
        TWriter(soReadText).WriteObject(bag.get(), m);
        bagText = m.Bytes();
        TMemoryStream t;
        table->SaveToStream(t, dsfJson);
        tableText = t.Bytes();
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

void Bytes(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_ParamsWriteJSON(benchmark::State& state) {
    Fixture& f = Data();
    TWriter writer(soReadText);
    for (auto _ : state) {
        TMemoryStream m;
        writer.WriteObject(f.bag.get(), m);
        benchmark::DoNotOptimize(m.Size());
    }
    Bytes(state, f.bagText);
    state.SetLabel("floor=BM_RapidJsonWriteParams");
}

void BM_ParamsReadJSON(benchmark::State& state) {
    Fixture& f = Data();
    TReader reader(soReadText);
    TMemoryStream m(f.bagText);
    for (auto _ : state) {
        Ref<TParameters> bag = Make<TParameters>();
        m.Position(0);
        reader.ReadObject(bag.get(), m);
        benchmark::DoNotOptimize(bag->Count());
    }
    Bytes(state, f.bagText);
    state.SetLabel("floor=BM_RapidJsonReadParams");
}

void BM_TDataWriteJSON(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        TMemoryStream m;
        f.table->SaveToStream(m, dsfJson);
        benchmark::DoNotOptimize(m.Size());
    }
    Bytes(state, f.tableText);
    state.SetLabel("floor=BM_RapidJsonWriteTable");
}

void BM_TDataReadJSON(benchmark::State& state) {
    Fixture& f = Data();
    // The text is held by one stream read from its start each round, as the floor parses the
    // same bytes in place: the copy of the input is no part of reading it.
    TMemoryStream m(f.tableText);
    for (auto _ : state) {
        m.Position(0);
        auto back = Make<TData>();
        back->LoadFromStream(m, dsfJson);
        benchmark::DoNotOptimize(back->GetRecordsCount());
    }
    Bytes(state, f.tableText);
    state.SetLabel("floor=BM_RapidJsonReadTable");
}

// The floors: RapidJSON's DOM parse of the same bytes into a new document, and its Writer putting
// the same document out again into a new buffer, as the figures read into a new object and write
// into a new stream, minus the objects' own walk of their properties.
void RapidRead(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    Bytes(state, text);
}

void RapidWrite(benchmark::State& state, const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        d.Accept(w);
        benchmark::DoNotOptimize(buffer.GetSize());
    }
    Bytes(state, text);
}

void BM_RapidJsonWriteParams(benchmark::State& state) {
    RapidWrite(state, Data().bagText);
}
void BM_RapidJsonReadParams(benchmark::State& state) {
    RapidRead(state, Data().bagText);
}
void BM_RapidJsonWriteTable(benchmark::State& state) {
    RapidWrite(state, Data().tableText);
}
void BM_RapidJsonReadTable(benchmark::State& state) {
    RapidRead(state, Data().tableText);
}

BENCHMARK(BM_ParamsWriteJSON)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParamsReadJSON)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidJsonWriteParams)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidJsonReadParams)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TDataWriteJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TDataReadJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWriteTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonReadTable)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    qz::FoundationStartUp();
    qz::ModelStartUp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
