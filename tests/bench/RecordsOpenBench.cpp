// Opening a record list of 5,000 records from an answer already in memory, next to the floor of
// copying the same decoded values into 5,000 plain value arrays. The goal: opening takes at most
// 3 times the floor; ./build.sh bench prints the ratio.
//
// Also the line of saves with 4,000 and 16,000 "saveAsync" of different records on their way at
// once, each lined up and then leaving its line as its completion does, first made first gone,
// next to two floors: the same saves one at a time (each alone on its way), and the same blocks
// held at once without the line's work (what thousands of anything on their way cost the
// machine's caches). The CPU of many saves on their way grows with their number, 16,000 costing
// about 4 times 4,000 where the floors do, and each costs about what one alone costs plus what
// holding it costs. Run by hand:
//   build/tests/bench_records_open [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordSave.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/Data.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/ClientSession.h"
#include "Communication/TransportStartUp.h"

namespace qz {
namespace {

constexpr int kRows = 5000;

const TStringArray kFields = {u"ID",   u"CLS",  u"STATUS", u"CUSR",   u"OUSR", u"MUSR",
                              u"CDAT", u"MDAT", u"NAME",   u"AMOUNT", u"NOTE", u"ACTIVE"};

// The answer of the server, decoded: twelve columns of the kinds records carry.
Ref<TData> MakeAnswer() {
    Ref<TData> d = Make<TData>();
    d->SetFields(kFields);
    d->SetRecordsCount(kRows);
    const TDateTime base = EncodeDate(2024, 1, 1);
    for (int r = 0; r < kRows; ++r) {
        d->SetValue(r, 0, Variant(String(u"R") + String(std::u16string(31, u'0' + r % 10))));
        d->SetValue(r, 1, Variant(String(u"Invoice")));
        d->SetValue(r, 2, Variant(0));
        d->SetValue(r, 3, Variant(String(u"U0000000000000000000000000000001")));
        d->SetValue(r, 4, Variant(String(u"U0000000000000000000000000000001")));
        d->SetValue(r, 5, Variant(String(u"U0000000000000000000000000000002")));
        d->SetValue(r, 6, Variant::FromDate(base + r / 100.0));
        d->SetValue(r, 7, Variant::FromDate(base + r / 50.0));
        d->SetValue(r, 8, Variant(String(u"A somewhat longer name of the invoice")));
        d->SetValue(r, 9, Variant(r * 0.25));
        d->SetValue(r, 10, Variant::Null());
        d->SetValue(r, 11, Variant(r % 3 == 0));
    }
    return d;
}

// A transport session that answers every read with the answer in memory.
class TMemoryTransport : public TClientSession {
  public:
    explicit TMemoryTransport(Ref<TData> AAnswer) : answer_(std::move(AAnswer)) {}
    TDataArray RecordsRead(const Ref<ITransaction>&, const Ref<IDataClass>&, const Ref<IStorage>&,
                           bool, const Ref<ICondition>&, const Ref<ISorting>&, std::int32_t,
                           bool) override {
        return {Ref<IData>(answer_.get())};
    }

  private:
    Ref<TData> answer_;
};

std::unique_ptr<TClassDefinition> Definition(const String& AName, const String& AJSName) {
    auto definition = std::make_unique<TClassDefinition>();
    definition->SetName(AName);
    definition->SetJavaScriptName(AJSName);
    for (const String& name : kFields) {
        TClassField* f = definition->GetFields()->Add(name, String(), name, TFieldKind::Data,
                                                      dtVarString, Variant(), 0, 0, false, false,
                                                      -1, {}, u"", name == u"NAME", AName);
        f->SetAttributesFlags({TClassFieldAttribute::faValue});
    }
    return definition;
}

// The session, the class of classes and the class "Invoice", made once.
struct TBenchWorld {
    Ref<TData> answer = MakeAnswer();
    std::unique_ptr<TSession> session;
    Ref<TDataClass> classOfClasses;
    Ref<TDataClass> invoice;

    ~TBenchWorld() {
        invoice = nullptr;
        classOfClasses = nullptr;
        session.reset();
    }

    TBenchWorld() {
        session =
            std::make_unique<TSession>(Ref<ISession>(Make<TMemoryTransport>(answer)), nullptr);
        const std::string file =
            (std::filesystem::temp_directory_path() / "qz-bench-class.def").string();
        Definition(u"SYS$CLASS", u"sysClass")->SaveToFile(Utf8ToString(file));
        TSessionHandle handle(session.get());
        classOfClasses =
            Make<TDataClass>(handle, Utf8ToString(file), String(u"SYS$CLASS"), String(u"SYS$CLASS"),
                             String(u"Data Class"), String(u"00000000000000000000000000000000"));
        std::filesystem::remove(file);
        invoice = Make<TDataClass>(handle, classOfClasses.get(), nullptr);
        invoice->SetDisableSecurity(true);
        invoice->SetDefinition(Definition(u"Invoice", u"invoice").get());
        invoice->SetFlags(0);
        invoice->SetType(1);
        invoice->GetNormalizedFields();
    }
};

std::unique_ptr<TBenchWorld>& WorldSlot() {
    static std::unique_ptr<TBenchWorld> world;
    return world;
}

TBenchWorld& World() {
    if (!WorldSlot()) WorldSlot() = std::make_unique<TBenchWorld>();
    return *WorldSlot();
}

void BM_DataRecordsOpen(benchmark::State& state) {
    TBenchWorld& w = World();
    Ref<TDataRecords> list = Make<TDataRecords>(TSessionHandle(w.session.get()), w.invoice.get());
    for (auto _ : state) {
        list->Close();
        list->Open();
        if (list->Count() != kRows) state.SkipWithError("short read");
        benchmark::DoNotOptimize(list->Get(kRows - 1));
    }
    state.counters["records/s"] =
        benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel("floor=BM_CopyIntoValueArrays");
}

// The floor: copies the same decoded values into new plain arrays, one per record, and frees the
// previous round's, as the figure opens the list anew after closing the last one, minus the
// records, their class and the list around the values.
void BM_CopyIntoValueArrays(benchmark::State& state) {
    TBenchWorld& w = World();
    IData* answer = w.answer.get();
    const std::int32_t columns = answer->GetFieldsCount();
    for (auto _ : state) {
        std::vector<std::vector<Variant>> rows;
        rows.reserve(kRows);
        for (std::int32_t r = 0; r < kRows; ++r) {
            std::vector<Variant> row(static_cast<std::size_t>(columns));
            for (std::int32_t c = 0; c < columns; ++c)
                row[static_cast<std::size_t>(c)] = answer->GetValue(r, c);
            rows.push_back(std::move(row));
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["records/s"] =
        benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

// ARecords new records of the class, each a row of its own.
std::vector<Ref<TDataRecord>> NewRecords(std::int64_t ACount) {
    TBenchWorld& w = World();
    std::vector<Ref<TDataRecord>> records;
    records.reserve(static_cast<std::size_t>(ACount));
    for (std::int64_t i = 0; i < ACount; ++i) records.push_back(w.invoice->NewRecord(nullptr));
    return records;
}

// Every save lined up before the first leaves its line: all of them on their way at once.
void BM_SavesOnTheirWay(benchmark::State& state) {
    const std::vector<Ref<TDataRecord>> records = NewRecords(state.range(0));
    std::vector<std::shared_ptr<TLinedSave>> saves;
    saves.reserve(records.size());
    for (auto _ : state) {
        for (const Ref<TDataRecord>& record : records) saves.push_back(record->LineUpSave());
        for (const std::shared_ptr<TLinedSave>& save : saves) save->Abandon();
        saves.clear();
    }
    state.counters["saves/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    const std::string count = std::to_string(state.range(0));
    // 16,000 also next to 4,000: how the CPU grows with the saves on their way at once.
    state.SetLabel("floor=BM_SavesOneAtATime/" + count + " floor=BM_HeldLikeSavesOnTheirWay/" +
                   count + (state.range(0) > 4000 ? " floor=BM_SavesOnTheirWay/4000" : ""));
}

// The floor: the same saves, each lined up and gone before the next, so that no other save is on
// its way beside it: what the line costs one save.
void BM_SavesOneAtATime(benchmark::State& state) {
    const std::vector<Ref<TDataRecord>> records = NewRecords(state.range(0));
    for (auto _ : state) {
        for (const Ref<TDataRecord>& record : records) record->LineUpSave()->Abandon();
    }
    state.counters["saves/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// The floor of holding: for each record, the blocks a save on its way holds (the save itself, its
// line holding it, a slot of the session's table of lines) made for every record first and then
// let go first made first gone, without looking a line up or keeping one in order. Beyond a few
// thousand, each block is reached where the caches no longer hold it, on either side: the ratio to
// this floor stays what it is for fewer saves, and this floor's own growth from 4,000 to 16,000
// is what the machine's caches add to any work that holds that many blocks at once.
void BM_HeldLikeSavesOnTheirWay(benchmark::State& state) {
    const std::vector<Ref<TDataRecord>> records = NewRecords(state.range(0));
    struct TSlot {
        std::size_t hash = 0;
        std::shared_ptr<TSaveLine> line;
    };
    std::size_t size = 16;
    while (size < records.size() * 2) size *= 2;
    std::vector<TSlot> table(size);
    std::vector<std::shared_ptr<TLinedSave>> held;
    std::vector<std::size_t> places;
    held.reserve(records.size());
    places.reserve(records.size());
    for (auto _ : state) {
        for (const Ref<TDataRecord>& record : records) {
            auto save = std::make_shared<TLinedSave>(record.get());
            auto line = std::make_shared<TSaveLine>();
            line->saves.push_back(save);
            // A slot where the record's address leads, as a table reached by hash is.
            std::uint64_t x = reinterpret_cast<std::uintptr_t>(record.get());
            x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
            std::size_t i = static_cast<std::size_t>(x ^ (x >> 31)) & (size - 1);
            while (table[i].line) i = (i + 1) & (size - 1);
            table[i].hash = static_cast<std::size_t>(x);
            table[i].line = std::move(line);
            benchmark::DoNotOptimize(record->GetID());
            held.push_back(std::move(save));
            places.push_back(i);
        }
        for (std::size_t k = 0; k < held.size(); ++k) {
            held[k]->Abandon();  // on no line: lets the record go
            table[places[k]].line = nullptr;
        }
        held.clear();
        places.clear();
    }
    state.counters["saves/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    if (state.range(0) > 4000) state.SetLabel("floor=BM_HeldLikeSavesOnTheirWay/4000");
}

BENCHMARK(BM_DataRecordsOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavesOnTheirWay)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavesOneAtATime)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeldLikeSavesOnTheirWay)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyIntoValueArrays)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    qz::SetMainThread();
    qz::FoundationStartUp();
    qz::ModelStartUp();
    qz::TransportStartUp();
    qz::RecordsStartUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qz::WorldSlot().reset();
    qz::RecordsShutDown();
    qz::TransportShutDown();
    qz::ModelShutDown();
    qz::FoundationShutDown();
    return 0;
}
