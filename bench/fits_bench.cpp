// FITS read and write of 4096 x 4096 images, ours against cfitsio in the same run.
// Both sides read into / write from float32 planes of the same size, with the file in
// the page cache, so the figures compare the libraries and not the disk.
//
// Ratio to report: cfitsio time / our time (>= 1 means we are at least as fast).

#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host.h"
#include "workbench/workbench.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "workbench/fits_file.h"

namespace {

constexpr int kSize = 4096;

std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("kv_bench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// One workbench per process holding the source image in slot 1.
struct Fixture {
    kv::ConsoleHost host;
    kv::Workbench wb{host};
    std::string f32 = temp_path("f32.fit"), i16 = temp_path("i16.fit");
    std::string rice = temp_path("rice.fits.fz");

    Fixture() {
        kv::Slot& s = wb.slot(1);
        s.image.width = s.image.height = kSize;
        s.image.allocate(1);
        float* p = s.image.plane(1).data();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                p[size_t(y) * kSize + x] = float(int(1000 + 30000 * (0.5 + 0.5 * std::sin(x * 0.01 + y * 0.003))));
        s.used = true;
        s.header.make_minimal(kSize, kSize, false, 0);
        kv::recompute_statistics(s.image);
        kv::FitsSaveOptions o;
        o.with_display = false;
        o.bitpix = -32;
        (void)kv::save_fits(wb, 1, f32, o);
        // 16-bit with BZERO 32768, as cameras write it: made by cfitsio itself.
        std::remove(i16.c_str());
        fitsfile* f = nullptr;
        int status = 0;
        long naxes[2] = {kSize, kSize};
        fits_create_file(&f, i16.c_str(), &status);
        fits_create_img(f, USHORT_IMG, 2, naxes, &status);
        fits_write_img(f, TFLOAT, 1, long(kSize) * kSize, p, &status);
        fits_close_file(f, &status);
        // The same 16-bit image Rice-compressed in row tiles, as fpack writes it.
        std::remove(rice.c_str());
        f = nullptr;
        fits_create_file(&f, rice.c_str(), &status);
        fits_set_compression_type(f, RICE_1, &status);
        fits_create_img(f, USHORT_IMG, 2, naxes, &status);
        // Compressed integer images take their own type of values.
        std::vector<unsigned short> values(p, p + size_t(kSize) * kSize);
        fits_write_img(f, TUSHORT, 1, long(kSize) * kSize, values.data(), &status);
        fits_close_file(f, &status);
    }
    ~Fixture() {
        std::remove(f32.c_str());
        std::remove(i16.c_str());
        std::remove(rice.c_str());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void read_ours(benchmark::State& state, const std::string& path) {
    Fixture& fx = fixture();
    kv::Run run = kv::all_cores_run();
    run.threads = int(state.range(0));
    for (auto _ : state) {
        kv::Image image;
        kv::HeaderCards cards;
        auto r = kv::read_fits(path, kv::FitsReadOptions{}, image, cards, run);
        if (!r) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(image.plane(1).data());
    }
    (void)fx;
    state.SetBytesProcessed(state.iterations() * int64_t(kSize) * kSize * 4);
}

void read_cfitsio(benchmark::State& state, const std::string& path, int hdu = 1) {
    for (auto _ : state) {
        // A load fills a new image, so the peer reads into fresh memory too.
        kv::Plane buffer;
        buffer.resize(size_t(kSize) * kSize);
        fitsfile* f = nullptr;
        int status = 0, anynul = 0;
        fits_open_file(&f, path.c_str(), READONLY, &status);
        int type = 0;
        if (hdu > 1) fits_movabs_hdu(f, hdu, &type, &status);
        fits_read_img(f, TFLOAT, 1, long(kSize) * kSize, nullptr, buffer.data(), &anynul, &status);
        fits_close_file(f, &status);
        if (status) state.SkipWithError("cfitsio read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kSize) * kSize * 4);
}

void write_ours(benchmark::State& state, int bitpix) {
    Fixture& fx = fixture();
    fx.wb.settings.multicore = state.range(0) > 1;
    std::string out = temp_path("out_ours.fit");
    kv::FitsSaveOptions o;
    o.bitpix = bitpix;
    o.with_display = false;
    for (auto _ : state) {
        if (!kv::save_fits(fx.wb, 1, out, o)) state.SkipWithError("write failed");
    }
    std::remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * int64_t(kSize) * kSize * 4);
}

void write_cfitsio(benchmark::State& state, int bitpix) {
    Fixture& fx = fixture();
    const float* p = fx.wb.slot(1).image.plane(1).data();
    std::string out = temp_path("out_cfitsio.fit");
    long naxes[2] = {kSize, kSize};
    for (auto _ : state) {
        std::remove(out.c_str());
        fitsfile* f = nullptr;
        int status = 0;
        fits_create_file(&f, out.c_str(), &status);
        fits_create_img(f, bitpix == 16 ? USHORT_IMG : FLOAT_IMG, 2, naxes, &status);
        fits_write_img(f, TFLOAT, 1, long(kSize) * kSize, const_cast<float*>(p), &status);
        fits_close_file(f, &status);
        // Our saves reach the disk (fsync before the rename); so must the peer's.
        FILE* sync = std::fopen(out.c_str(), "rb");
        if (sync) {
            fsync(fileno(sync));
            std::fclose(sync);
        }
        if (status) state.SkipWithError("cfitsio write failed");
    }
    std::remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * int64_t(kSize) * kSize * 4);
}

void BM_Read_F32_Ours(benchmark::State& s) { read_ours(s, fixture().f32); }
void BM_Read_F32_Cfitsio(benchmark::State& s) { read_cfitsio(s, fixture().f32); }
void BM_Read_U16_Ours(benchmark::State& s) { read_ours(s, fixture().i16); }
void BM_Read_U16_Cfitsio(benchmark::State& s) { read_cfitsio(s, fixture().i16); }
void BM_Read_Rice16_Ours(benchmark::State& s) { read_ours(s, fixture().rice); }
void BM_Read_Rice16_Cfitsio(benchmark::State& s) { read_cfitsio(s, fixture().rice, 2); }
void BM_Write_F32_Ours(benchmark::State& s) { write_ours(s, -32); }
void BM_Write_F32_Cfitsio(benchmark::State& s) { write_cfitsio(s, -32); }
void BM_Write_U16_Ours(benchmark::State& s) { write_ours(s, 16); }
void BM_Write_U16_Cfitsio(benchmark::State& s) { write_cfitsio(s, 16); }

// Arg: threads for our side (cfitsio is single-threaded; 1 is the like-for-like figure).
BENCHMARK(BM_Read_F32_Ours)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_F32_Cfitsio)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_U16_Ours)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_U16_Cfitsio)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Tile-compressed: the library decompresses on both sides; ours checks the tiles first.
BENCHMARK(BM_Read_Rice16_Ours)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_Rice16_Cfitsio)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_F32_Ours)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_F32_Cfitsio)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_U16_Ours)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_U16_Cfitsio)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    fixture();  // files made before the clock runs
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
