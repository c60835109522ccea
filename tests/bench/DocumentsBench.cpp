// The content pipelines of document files on text-like bytes, file to file, next to the codec
// alone doing the same file-to-file read and write: the upload on 64 MiB, the download on 64 MiB
// and on 512 MiB (argument: the size in MiB; one iteration per repetition at 512 MiB):
//   BM_UploadPipeline    zip (deflate, fastest level), AES-256-CBC, SHA-256 while writing
//   BM_ZlibLevel1        zlib's deflate at the fastest level alone
//   BM_DownloadPipeline  SHA-256 check, AES-256-CBC deciphered as the archive is read, unzip
//                        (CRC-32 checked) straight into the result, synced to the disk
//   BM_Inflate           zlib's inflate alone
//   BM_FolderCopyFetch   a folder copy of 2,000 small files fetched into a fresh place: unzipped
//                        (every entry checked), the tree made durable, hashed for its record and
//                        made read-only, as the fetch does
//   BM_WriteTreeFiles    the same files written into the same folders, left to the write-back
// The goals: each pipeline reaches at least 80% of its codec's throughput, comparing the median
// real times of one run; run by hand, the program prints the shares and fails when one is short:
//   build/tests/bench_documents [--benchmark_repetitions=5]
// Each pipeline names its codec as its floor (label "floor=..."), so `./build.sh bench`
// (tests/bench/ratios.py, JSON output, CPU times) prints it next to the codec as well.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Client/Documents/FilePipeline.h"
#include "Client/Documents/LocalFiles.h"
#include "Common/Foundation/Archive/Compression.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"

namespace qz {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// The upload runs on 64 MiB; the download on 64 MiB and on 512 MiB, where files no longer fit the
// caches and every extra pass over the content shows.
constexpr std::size_t kContentSize = 64 * kMiB;
constexpr std::size_t kLargeSize = 512 * kMiB;
// File to file through buffers of this size, as the pipelines use.
constexpr std::size_t kBlock = 1024 * 1024;

// Words of a vocabulary with punctuation and line breaks: compresses the way text does.
std::string TextLike(std::size_t ASize) {
    static const char* words[] = {"record",  "document", "version", "archive", "the",
                                  "of",      "and",      "client",  "server",  "file",
                                  "folder",  "hash",     "cipher",  "build",   "quorvane",
                                  "content", "upload",   "a",       "to",      "download"};
    std::string out;
    out.reserve(ASize + 16);
    std::uint32_t seed = 12345;
    while (out.size() < ASize) {
        seed = seed * 1103515245u + 12345u;
        out += words[(seed >> 16) % 20];
        const std::uint32_t mark = (seed >> 8) % 23;
        out += mark == 0 ? ".\n" : mark == 1 ? ", " : " ";
    }
    out.resize(ASize);
    return out;
}

struct TBenchFiles {
    std::string folder;
    String input;       // the content
    String zlibStream;  // the content as one zlib stream at the fastest level
    String stored;      // the content as the upload stores it

    std::size_t size;

    explicit TBenchFiles(std::size_t ASize) : size(ASize) {
        folder = (std::filesystem::temp_directory_path() /
                  ("qz-bench-documents-" + std::to_string(ASize / kMiB)))
                     .string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        input = Utf8ToString(folder + "/content.txt");
        const std::string text = TextLike(ASize);
        FILE* f = std::fopen((folder + "/content.txt").c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ~TBenchFiles() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    String Path(const char* AName) const { return Utf8ToString(folder + "/" + AName); }
};

// The files of one content size, made on first use and kept until the program ends.
TBenchFiles& Files(std::size_t ASize = kContentSize) {
    static std::map<std::size_t, std::unique_ptr<TBenchFiles>> files;
    std::unique_ptr<TBenchFiles>& slot = files[ASize];
    if (!slot) slot = std::make_unique<TBenchFiles>(ASize);
    return *slot;
}

// The content size a download benchmark runs on: its argument, in MiB.
std::size_t SizeOf(const benchmark::State& AState) {
    return static_cast<std::size_t>(AState.range(0)) * kMiB;
}

// Reads and writes file descriptors through fixed buffers.
class TFdReader {
  public:
    explicit TFdReader(const String& APath)
        : fd_(::open(StringToUtf8(APath).c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TFdReader() { ::close(fd_); }
    std::size_t operator()(char* ABuffer, std::size_t ASize) {
        const ssize_t n = ::read(fd_, ABuffer, ASize);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

  private:
    int fd_;
};

class TFdWriter {
  public:
    explicit TFdWriter(const String& APath)
        : fd_(::open(StringToUtf8(APath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        buffer_.reserve(kBlock);
    }
    ~TFdWriter() {
        Drain();
        ::close(fd_);
    }
    void operator()(const char* AData, std::size_t ASize) {
        if (buffer_.size() + ASize > kBlock) Drain();
        buffer_.insert(buffer_.end(), AData, AData + ASize);
    }

  private:
    void Drain() {
        for (std::size_t done = 0; done < buffer_.size();) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }
    int fd_;
    std::vector<char> buffer_;
};

// Deletes a download's result outside the timed part: freeing a result is no part of a download,
// and a result synced to the disk costs several times more to free (its blocks; about 28 ms
// against 6 ms at 64 MiB here) than the floor's, whose bytes never left the page cache. The
// folder's sync then commits the deletion, so that its journal work does not fall into the next
// repetition's sync.
void DeleteUntimed(benchmark::State& AState, const String& APath) {
    AState.PauseTiming();
    DeleteLocal(APath);
    const std::string folder = std::filesystem::path(StringToUtf8(APath)).parent_path().string();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    AState.ResumeTiming();
}

void ZlibFile(const String& ASource, const String& ATarget, bool ACompress) {
    TFdReader reader(ASource);
    TFdWriter writer(ATarget);
    const TByteReader read = [&](char* b, std::size_t n) { return reader(b, n); };
    const TByteWriter write = [&](const char* d, std::size_t n) { writer(d, n); };
    if (ACompress)
        CompressStream(read, write);
    else
        DecompressStream(read, write);
}

TContentRules StoredRules() {
    TContentRules rules;
    rules.compress = rules.encrypt = rules.integrity = true;
    return rules;
}

void BM_UploadPipeline(benchmark::State& state) {
    TBenchFiles& files = Files();
    for (auto _ : state) {
        TPreparedContent prepared =
            PrepareContent(files.input, StoredRules(), Utf8ToString(files.folder), u"content.txt");
        benchmark::DoNotOptimize(prepared.hash);
        DeleteTemporaries(prepared.temporaries);
    }
    state.SetLabel("floor=BM_ZlibLevel1");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kContentSize);
}

// Floor of the upload: does the deflate of the content file to file, as the figure does, minus
// the archive's headers and CRC-32, the cipher and the hash.
void BM_ZlibLevel1(benchmark::State& state) {
    TBenchFiles& files = Files();
    const String target = files.Path("deflated.z");
    for (auto _ : state) {
        ZlibFile(files.input, target, true);
        DeleteLocal(target);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kContentSize);
}

void BM_DownloadPipeline(benchmark::State& state) {
    TBenchFiles& files = Files(SizeOf(state));
    if (files.stored.empty()) {
        TPreparedContent prepared =
            PrepareContent(files.input, StoredRules(), Utf8ToString(files.folder), u"content.txt");
        files.stored = files.Path("stored.bin");
        RenameLocal(prepared.path, files.stored);
        DeleteTemporaries(prepared.temporaries);
    }
    TUnpackRules rules;
    rules.checkHash = true;
    rules.expectedHash = GetFileHashString(files.stored);
    rules.decrypt = rules.unzip = true;
    const String fetched = files.Path("fetched.bin");
    for (auto _ : state) {
        // The fetched bytes: a second name of the stored file, which the pipeline removes.
        ::link(StringToUtf8(files.stored).c_str(), StringToUtf8(fetched).c_str());
        const String result = UnpackContent(fetched, rules);
        DeleteUntimed(state, result);
    }
    state.SetLabel("floor=BM_Inflate/" + std::to_string(state.range(0)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.size));
}

// Floor of the download: does the inflate of the content file to file, as the figure does, minus
// the hash check, the deciphering, the archive's headers and CRC-32 and the sync of the result to
// the disk (the floor leaves its output to the system's write-back). Both delete their result
// untimed (DeleteUntimed).
void BM_Inflate(benchmark::State& state) {
    TBenchFiles& files = Files(SizeOf(state));
    if (files.zlibStream.empty()) {
        files.zlibStream = files.Path("content.z");
        ZlibFile(files.input, files.zlibStream, true);
    }
    const String target = files.Path("inflated.txt");
    for (auto _ : state) {
        ZlibFile(files.zlibStream, target, false);
        DeleteUntimed(state, target);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.size));
}

// A folder copy of many small files: 2,000 files of about 300 bytes in 40 folders.
constexpr int kTreeFolders = 40;
constexpr int kTreeFilesPerFolder = 50;

std::string TreeFileName(int AFolder, int AFile) {
    return "folder-" + std::to_string(AFolder) + "/file-" + std::to_string(AFile) + ".txt";
}

std::string TreeFileContent(int AFolder, int AFile) {
    return TextLike(200 + static_cast<std::size_t>((AFolder * 31 + AFile * 17) % 200));
}

// Writes the tree's files below AFolder.
void WriteTree(const std::string& AFolder) {
    for (int folder = 0; folder < kTreeFolders; ++folder) {
        std::filesystem::create_directories(AFolder + "/folder-" + std::to_string(folder));
        for (int file = 0; file < kTreeFilesPerFolder; ++file) {
            const std::string text = TreeFileContent(folder, file);
            FILE* f = std::fopen((AFolder + "/" + TreeFileName(folder, file)).c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
}

// The stored form of the tree (zipped, as every folder copy is), made once.
struct TBenchTree {
    std::string folder;
    String stored;
    TBenchTree() {
        folder = (std::filesystem::temp_directory_path() / "qz-bench-documents-tree").string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        WriteTree(folder + "/source");
        TContentRules rules;
        rules.compress = true;
        TPreparedContent prepared =
            PrepareContent(Utf8ToString(folder + "/source"), rules, Utf8ToString(folder), u"tree");
        stored = Utf8ToString(folder + "/stored.zip");
        RenameLocal(prepared.path, stored);
        DeleteTemporaries(prepared.temporaries);
    }
    ~TBenchTree() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

TBenchTree& Tree() {
    static TBenchTree tree;
    return tree;
}

void BM_FolderCopyFetch(benchmark::State& state) {
    TBenchTree& tree = Tree();
    TUnpackRules rules;
    rules.unzip = rules.allEntries = true;
    const String fetched = Utf8ToString(tree.folder + "/fetched.zip");
    for (auto _ : state) {
        ::link(StringToUtf8(tree.stored).c_str(), StringToUtf8(fetched).c_str());
        const String result = UnpackContent(fetched, rules);
        benchmark::DoNotOptimize(LocalContentHash(StringToUtf8(result)));
        SetLocalReadOnly(result, true);
        DeleteUntimed(state, result);
    }
    state.SetLabel("floor=BM_WriteTreeFiles time=real");
    state.SetItemsProcessed(state.iterations() * kTreeFolders * kTreeFilesPerFolder);
}

// Floor of the folder copy's fetch: writes the same files into the same folders (their content
// from memory, left to the system's write-back), minus reading the archive, inflating, the
// checks, the one sync, the hash and the modes.
void BM_WriteTreeFiles(benchmark::State& state) {
    TBenchTree& tree = Tree();
    const std::string target = tree.folder + "/written";
    for (auto _ : state) {
        WriteTree(target);
        DeleteUntimed(state, Utf8ToString(target));
    }
    state.SetLabel("time=real");
    state.SetItemsProcessed(state.iterations() * kTreeFolders * kTreeFilesPerFolder);
}

BENCHMARK(BM_UploadPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadPipeline)->Arg(kContentSize / kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->Arg(kContentSize / kMiB)->Unit(benchmark::kMillisecond);
// One pass over 512 MiB takes seconds: one iteration per repetition.
BENCHMARK(BM_DownloadPipeline)
    ->Arg(kLargeSize / kMiB)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->Arg(kLargeSize / kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderCopyFetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTreeFiles)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the results as usual and keeps every real time per iteration of each benchmark.
class TMedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[Name(run)].push_back(run.GetAdjustedRealTime());
    }
    // The function's name with its arguments ("BM_Inflate/512"), without the options' suffixes.
    static std::string Name(const Run& ARun) {
        return ARun.run_name.args.empty() ? ARun.run_name.function_name
                                          : ARun.run_name.function_name + "/" + ARun.run_name.args;
    }
    double Median(const std::string& name) {
        std::vector<double>& t = times[name];
        if (t.empty()) return 0;
        std::sort(t.begin(), t.end());
        return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> times;
};

// A pipeline's throughput as a share of its codec's: the codec's time over the pipeline's.
int Goal(TMedianReporter& AReporter, const char* APipeline, const char* ACodec) {
    const double pipeline = AReporter.Median(APipeline);
    const double codec = AReporter.Median(ACodec);
    if (pipeline <= 0 || codec <= 0) return 0;
    const double share = codec / pipeline;
    std::printf("%s reaches %.0f%% of the throughput of %s (goal: at least 80%%): %s\n", APipeline,
                share * 100, ACodec, share >= 0.8 ? "met" : "NOT met");
    return share >= 0.8 ? 0 : 1;
}

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    qz::SetMainThread();
    qz::FoundationStartUp();
    // Medians need several runs: five unless the command line says otherwise, interleaved so
    // that a busy machine slows a pipeline and its codec alike.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    auto given = [&](const std::string& AFlag) {
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]).rfind(AFlag, 0) == 0) return true;
        return false;
    };
    if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaving.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Another output form (the JSON of ratios.py) goes out as it is, without the shares.
    if (given("--benchmark_format") && !given("--benchmark_format=console")) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        qz::FoundationShutDown();
        return 0;
    }
    qz::TMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int rc = qz::Goal(reporter, "BM_UploadPipeline", "BM_ZlibLevel1");
    rc |= qz::Goal(reporter, "BM_DownloadPipeline/64", "BM_Inflate/64");
    rc |= qz::Goal(reporter, "BM_DownloadPipeline/512", "BM_Inflate/512");
    benchmark::Shutdown();
    qz::FoundationShutDown();
    return rc;
}
