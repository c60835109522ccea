// The first CacheDir of a record read anew (a list opened, its record taken, its folder asked
// for the first time) in a class folder beside 10,000 other record folders, the record's own
// folder there, next to the floor of the same record read anew and its folder looked at once
// (one lstat), which is what finding a folder that is there needs at the least. The goal: within
// 1 ms, which no walk of 10,000 folders reaches; ./build.sh bench prints the ratio. Run by hand:
//   build/tests/bench_record_folder [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/Data.h"
#include "Common/Model/ModelStartUp.h"
#include "Communication/ClientSession.h"
#include "Communication/TransportStartUp.h"

namespace qz {
namespace {

constexpr int kOtherFolders = 10000;

const TStringArray kFields = {u"ID", u"CLS", u"STATUS", u"NAME"};
const String kID = u"0123456789ABCDEF0123456789ABCDEF";

// The server's answer, decoded: the one record, captioned by its NAME.
Ref<TData> MakeAnswer() {
    Ref<TData> d = Make<TData>();
    d->SetFields(kFields);
    d->SetRecordsCount(1);
    d->SetValue(0, 0, Variant(kID));
    d->SetValue(0, 1, Variant(String(u"Invoice")));
    d->SetValue(0, 2, Variant(0));
    d->SetValue(0, 3, Variant(String(u"The invoice of the bench")));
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

// The session, the class "Invoice", a cache whose class folder holds 10,000 record folders of
// other records and the record's own, made once.
struct TBenchWorld {
    std::filesystem::path scratch;
    std::unique_ptr<TSession> session;
    Ref<TDataClass> classOfClasses;
    Ref<TDataClass> invoice;
    std::string folder;  // the record's, as CacheDir answers it

    ~TBenchWorld() {
        invoice = nullptr;
        classOfClasses = nullptr;
        session.reset();
        std::error_code error;
        std::filesystem::remove_all(scratch, error);
    }

    TBenchWorld() {
        scratch = std::filesystem::temp_directory_path() /
                  ("qz-bench-record-folder-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch / "cache");
        Environment().SetCacheRootDir(Utf8ToString((scratch / "cache").string()) + u"/");
        SetLocalCopyIndexFolder(Utf8ToString((scratch / "copies").string()) + u"/");
        session = std::make_unique<TSession>(Ref<ISession>(Make<TMemoryTransport>(MakeAnswer())),
                                             nullptr);
        const std::string file = (scratch / "class.def").string();
        Definition(u"SYS$CLASS", u"sysClass")->SaveToFile(Utf8ToString(file));
        TSessionHandle handle(session.get());
        classOfClasses =
            Make<TDataClass>(handle, Utf8ToString(file), String(u"SYS$CLASS"), String(u"SYS$CLASS"),
                             String(u"Data Class"), String(u"00000000000000000000000000000000"));
        invoice = Make<TDataClass>(handle, classOfClasses.get(), nullptr);
        invoice->SetDisableSecurity(true);
        invoice->SetDefinition(Definition(u"Invoice", u"invoice").get());
        invoice->SetFlags(0);
        invoice->SetType(1);
        invoice->GetNormalizedFields();
        // The record's folder is made where the program puts it, and noted as the program
        // notes it once it is there; the other records' folders lie beside it.
        Ref<TDataRecords> list = Make<TDataRecords>(handle, invoice.get());
        list->Open();
        folder = StringToUtf8(static_cast<TDataRecord*>(list->Get(0))->CacheDir());
        std::filesystem::create_directories(folder);
        std::string parent = folder.substr(0, folder.size() - 1);
        parent = parent.substr(0, parent.rfind('/') + 1);
        for (int i = 0; i < kOtherFolders; ++i) {
            char id[33];
            std::snprintf(id, sizeof id, "%032X", i);
            std::filesystem::create_directory(parent + "Invoice " + std::to_string(i) + "_" + id);
        }
        Ref<TDataRecords> again = Make<TDataRecords>(handle, invoice.get());
        again->Open();
        static_cast<TDataRecord*>(again->Get(0))->CacheDir();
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

void BM_FirstCacheDirReadAnew(benchmark::State& state) {
    TBenchWorld& w = World();
    for (auto _ : state) {
        Ref<TDataRecords> list =
            Make<TDataRecords>(TSessionHandle(w.session.get()), w.invoice.get());
        list->Open();
        const String folder = static_cast<TDataRecord*>(list->Get(0))->CacheDir();
        if (StringToUtf8(folder) != w.folder) state.SkipWithError("another folder");
        benchmark::DoNotOptimize(folder.data());
    }
    state.SetLabel("floor=BM_ReadAnewAndLookAtTheFolder");
}

// The floor: the same record read anew into a new list, and its folder looked at once with one
// lstat, minus the folder's name made from the caption, its guard and its note.
void BM_ReadAnewAndLookAtTheFolder(benchmark::State& state) {
    TBenchWorld& w = World();
    for (auto _ : state) {
        Ref<TDataRecords> list =
            Make<TDataRecords>(TSessionHandle(w.session.get()), w.invoice.get());
        list->Open();
        benchmark::DoNotOptimize(list->Get(0));
        struct stat info {};
        if (::lstat(w.folder.c_str(), &info) != 0) state.SkipWithError("no folder");
        benchmark::DoNotOptimize(info.st_ino);
    }
}

BENCHMARK(BM_FirstCacheDirReadAnew)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAnewAndLookAtTheFolder)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    qz::SetMainThread();
    qz::FoundationStartUp();
    qz::ModelStartUp();
    qz::TransportStartUp();
    qz::RecordsStartUp();
    qz::DocumentsStartUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qz::WorldSlot().reset();
    qz::DocumentsShutDown();
    qz::RecordsShutDown();
    qz::TransportShutDown();
    qz::ModelShutDown();
    qz::FoundationShutDown();
    return 0;
}
