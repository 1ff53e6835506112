// AES-256-CBC and SHA-1 throughput over the sizes the wireless link uses: a
// 2 KB frame, and large upgrade files. Bytes processed give MB/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Sha1.h"

namespace {

std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// In place with the chain kept, one call per buffer: how the link runs frames.
void BM_Aes256CbcEncrypt(benchmark::State& state) {
    auto buf = Data(size_t(state.range(0)));
    CAesCipher aes(CAesCipher::kEncrypt, CAesCipher::kCbc, kKey, 32, TRUE, nullptr);
    for (auto _ : state) {
        aes.Encrypt(buf.data(), buf.size(), buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Aes256CbcEncrypt)->Arg(2048)->Arg(64 << 10)->Arg(1 << 20);

void BM_Aes256CbcDecrypt(benchmark::State& state) {
    auto buf = Data(size_t(state.range(0)));
    CAesCipher aes(CAesCipher::kDecrypt, CAesCipher::kCbc, kKey, 32, TRUE, nullptr);
    for (auto _ : state) {
        aes.Decrypt(buf.data(), buf.size(), buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Aes256CbcDecrypt)->Arg(2048)->Arg(64 << 10)->Arg(1 << 20);

void BM_Sha1(benchmark::State& state) {
    const auto buf = Data(size_t(state.range(0)));
    for (auto _ : state) {
        Sha1Digest d = Sha1Bytes(buf.data(), buf.size());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(64)->Arg(2048)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
