// The image pipeline on a 12-megapixel picture: decoding, resampling and the whole fit for the
// read tool's limits. bench/image.sh compares the decoder with djpeg on the same file.
// Targets: JPEG decoding within 2x of djpeg; the whole fit of a 12-megapixel JPEG under 1 s on
// one core; peak memory of the fit under 4 bytes per input pixel plus one resized copy (the
// *PeakMemory benchmarks report peak_MiB against target_MiB).
#include "image/image_fit.h"
#include "image/jpeg_decoder.h"
#include "image/jpeg_encoder.h"
#include "image/lanczos_resizer.h"
#include "image/png_decoder.h"
#include "image/png_encoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vesk;

RgbaImage photo(uint32_t w, uint32_t h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int grain = int(seed >> 28) - 8;
            uint8_t* p = img.pixel(x, y);
            p[0] = uint8_t(std::clamp(int(120 + 90 * std::sin(x / 37.0) + grain), 0, 255));
            p[1] = uint8_t(std::clamp(int(110 + 80 * std::cos(y / 23.0) + grain), 0, 255));
            p[2] = uint8_t(std::clamp(int(128 + 60 * std::sin((x + y) / 51.0) + grain), 0, 255));
            p[3] = 255;
        }
    return img;
}

// The JPEG to work on: $VESK_BENCH_JPEG when set (bench/image.sh passes a file made by cjpeg),
// else our own encoding of a synthetic photo.
const std::string& jpegInput() {
    static const std::string data = [] {
        if (const char* path = std::getenv("VESK_BENCH_JPEG")) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
        return encodeJpeg(photo(4000, 3000), 90).value();
    }();
    return data;
}

const std::string& pngInput() {
    static const std::string data = encodePng(photo(4000, 3000)).value();
    return data;
}

void BM_DecodeJpeg(benchmark::State& state) {
    jpegInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJpeg(jpegInput()));
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

void BM_DecodePng(benchmark::State& state) {
    pngInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodePng(pngInput()));
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

void BM_Resize12MpTo3Mp(benchmark::State& state) {
    RgbaImage src = photo(4000, 3000);
    for (auto _ : state)
        benchmark::DoNotOptimize(resizeLanczos3(src, 2000, 1500));
}
BENCHMARK(BM_Resize12MpTo3Mp)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg3Mp(benchmark::State& state) {
    RgbaImage src = photo(2000, 1500);
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJpeg(src, 80));
}
BENCHMARK(BM_EncodeJpeg3Mp)->Unit(benchmark::kMillisecond);

void BM_EncodePng3Mp(benchmark::State& state) {
    RgbaImage src = photo(2000, 1500);
    for (auto _ : state)
        benchmark::DoNotOptimize(encodePng(src));
}
BENCHMARK(BM_EncodePng3Mp)->Unit(benchmark::kMillisecond);

void BM_FitJpeg(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(processImageAttachment(jpegInput(), "image/jpeg", {}));
}
BENCHMARK(BM_FitJpeg)->Unit(benchmark::kMillisecond);

void BM_FitPng(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(processImageAttachment(pngInput(), "image/png", {}));
}
BENCHMARK(BM_FitPng)->Unit(benchmark::kMillisecond);

// How far one run of `work` raises the resident set above what the process holds before it:
// measured in a forked child, whose high-water mark starts at the size it is forked with, so
// neither earlier benchmarks nor the parent's own peak count. -1 when it could not be measured.
long peakGrowthKb(const std::function<void()>& work) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        work();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long growth = after.ru_maxrss - before.ru_maxrss;
        ssize_t ignored = write(fds[1], &growth, sizeof growth);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    long growth = -1;
    if (pid < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return growth;
}

// The fit's peak against its target: the decoded pixels (4 bytes each) plus one resized copy.
void reportPeak(benchmark::State& state, long growthKb, uint64_t sourcePixels,
                uint64_t resizedPixels) {
    state.counters["peak_MiB"] = double(growthKb) / 1024;
    state.counters["target_MiB"] = double(sourcePixels * 4 + resizedPixels * 4) / (1 << 20);
}

void BM_FitJpegPeakMemory(benchmark::State& state) {
    const std::string& input = jpegInput();
    long growth = -1;
    for (auto _ : state)
        growth = peakGrowthKb(
            [&] { benchmark::DoNotOptimize(processImageAttachment(input, "image/jpeg", {})); });
    reportPeak(state, growth, 4000ull * 3000, 2000ull * 1500);
}
BENCHMARK(BM_FitJpegPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FitPngPeakMemory(benchmark::State& state) {
    const std::string& input = pngInput();
    long growth = -1;
    for (auto _ : state)
        growth = peakGrowthKb(
            [&] { benchmark::DoNotOptimize(processImageAttachment(input, "image/png", {})); });
    reportPeak(state, growth, 4000ull * 3000, 2000ull * 1500);
}
BENCHMARK(BM_FitPngPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
