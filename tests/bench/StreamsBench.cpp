// The cipher's and zlib's stream forms against one call of the library on the same bytes (each
// benchmark names its floor in its label; ./build.sh bench prints the ratios). Every round
// writes into a new target, the stream form's as the floor's, so both pay for fresh pages alike,
// and both targets have the output's room set aside before the call: the cipher's stream form
// sets it aside itself (the output size follows from the input's), and the decompressing form's
// caller, like the floor, knows the inflated size, which a zlib stream does not carry.
// Run by hand: build/tests/bench_streams
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>

#include "Common/Foundation/Archive/Compression.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Crypto/Cipher.h"

namespace qz {
namespace {

constexpr std::size_t kCipherBytes = 64 << 20;
constexpr std::size_t kZlibBytes = 64 << 20;

const std::string& Plain() {
    static const std::string bytes = [] {
        std::string s(kCipherBytes, '\0');
        std::mt19937 random(7);
        for (char& c : s) c = static_cast<char>(random());
        return s;
    }();
    return bytes;
}

const std::string& Ciphered() {
    static const std::string bytes = Encrypt(Plain(), cFileEncryptKey, cFileEncryptIV);
    return bytes;
}

// Text-like bytes that compress about as documents do.
const std::string& Inflated() {
    static const std::string bytes = [] {
        std::string s;
        s.reserve(kZlibBytes);
        std::mt19937 random(11);
        static const char* const kWords[] = {"record ", "field ", "value ", "document ",
                                             "class ",  "2024 ",  "name ",  "\n"};
        while (s.size() < kZlibBytes) s += kWords[random() % 8];
        s.resize(kZlibBytes);
        return s;
    }();
    return bytes;
}

const std::string& Deflated() {
    static const std::string bytes = CompressBytes(Inflated());
    return bytes;
}

void Cipher(benchmark::State& state, bool encrypt) {
    const std::string& input = encrypt ? Plain() : Ciphered();
    TMemoryStream source(input);
    for (auto _ : state) {
        source.Position(0);
        TMemoryStream target;
        EncryptDecrypt(source, cFileEncryptKey, cFileEncryptIV, target, encrypt);
        benchmark::DoNotOptimize(target.Memory());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.SetLabel(encrypt ? "floor=BM_EncryptOneCall" : "floor=BM_DecryptOneCall");
}

// The floor of the cipher's stream form: AES-256-CBC over the same bytes in one call of the
// library into a new buffer with the output's room, as the stream form writes into a new stream,
// minus the stream form's blocks and its stream calls.
void CipherOneCall(benchmark::State& state, bool encrypt) {
    const std::string& input = encrypt ? Plain() : Ciphered();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* key = reinterpret_cast<const unsigned char*>(cFileEncryptKey.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(cFileEncryptIV.data());
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[input.size() + 16]);
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
        int n = 0, tail = 0;
        EVP_CipherUpdate(ctx, out.get(), &n, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size()));
        EVP_CipherFinal_ex(ctx, out.get() + n, &tail);
        benchmark::DoNotOptimize(out.get());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_EncryptStream(benchmark::State& state) {
    Cipher(state, true);
}
void BM_DecryptStream(benchmark::State& state) {
    Cipher(state, false);
}
void BM_EncryptOneCall(benchmark::State& state) {
    CipherOneCall(state, true);
}
void BM_DecryptOneCall(benchmark::State& state) {
    CipherOneCall(state, false);
}

void BM_DecompressStream(benchmark::State& state) {
    TMemoryStream source(Deflated());
    for (auto _ : state) {
        source.Position(0);
        TMemoryStream target;
        target.Reserve(static_cast<std::int64_t>(kZlibBytes));
        DecompressStream(&source, target);
        if (target.Size() != static_cast<std::int64_t>(kZlibBytes)) state.SkipWithError("short");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kZlibBytes));
    state.SetLabel("floor=BM_UncompressOneCall");
}

// The floor of the decompressing stream form: zlib's uncompress of the same bytes in one call
// into a new buffer of the inflated size, as the stream form fills a new stream with that room
// set aside, minus the stream form's chunks and its stream calls.
void BM_UncompressOneCall(benchmark::State& state) {
    const std::string& input = Deflated();
    for (auto _ : state) {
        std::unique_ptr<Bytef[]> out(new Bytef[kZlibBytes]);
        uLongf size = kZlibBytes;
        if (uncompress(out.get(), &size, reinterpret_cast<const Bytef*>(input.data()),
                       input.size()) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kZlibBytes));
}

BENCHMARK(BM_EncryptStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptOneCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptOneCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UncompressOneCall)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz

BENCHMARK_MAIN();
