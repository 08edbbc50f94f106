// Picture files of 4096 x 4096 pixels: a 16-bit grey TIFF, an 8-bit RGB PNG and JPEG,
// loaded and saved through the program's dispatchers against the same library called
// directly in the same run. The dispatchers do more than the bare codec (float planes,
// statistics, display, atomic replace with sync), so the figure to report is the
// overhead: our time / library time. The *_Codec runs read the file and decode it into
// a Picture without any slot, which separates the codec layer from the load display.
// The dispatcher runs take the thread count (1 or 2, the workbench's multicore switch);
// the libraries run on one thread.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/host.h"
#include "workbench/workbench.h"
#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "io/jpeg_format.h"
#include "workbench/load_file.h"
#include "io/picture.h"
#include "io/png_format.h"
#include "workbench/save_file.h"
#include "io/tiff_format.h"

namespace {

// Every picture here is kSize pixels square, and the fixture buffers, the row offsets given to the
// libraries and the slot sizes all derive from it. At 4096 that is 16,777,216 pixels, or 48 MiB of
// RGB bytes.
constexpr int kSize = 4096;

// Files go under the system temporary folder with the process id in the name, so two benchmark
// processes running at once do not write over each other's files. For example, pid 4242 and
// "rgb.png" give kv_pbench_4242_rgb.png.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("kv_pbench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// The result stays within 0..1, because the sine-times-cosine product lies within -1..1. The c
// argument shifts the phase, so the three colour channels differ. At x = y = c = 0 it gives 0.5 +
// 0.5 * 0 * 1 = 0.5.
double wave(int x, int y, int c) {
    return 0.5 + 0.5 * std::sin(x * 0.013 + y * 0.004 + c) * std::cos(y * 0.011 - x * 0.002);
}

// The source pictures in slot 1 (16-bit grey) and slot 2 (RGB 0..255), written once as
// files by the libraries themselves.
struct Fixture {
    // host is declared before wb, and members are built in declaration order, so host already
    // exists when wb is constructed from it.
    kv::ConsoleHost host;
    kv::Workbench wb{host};
    std::string tif = temp_path("g16.tif"), png = temp_path("rgb.png"), jpg = temp_path("rgb.jpg");
    std::vector<uint16_t> grey16;
    std::vector<uint8_t> rgb8;

    // The buffers are filled first; the slots are then copied from them and the files written from
    // them. This gives the dispatchers and the libraries the same pixels, though the JPEG file is
    // lossy.
    Fixture() {
        host.quiet = true;
        grey16.resize(size_t(kSize) * kSize);
        rgb8.resize(size_t(kSize) * kSize * 3);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                size_t i = size_t(y) * kSize + x;
                // The value ranges from 1000 to 1000 + 60000 + 96 = 61096, which fits in 16 bits.
                grey16[i] = uint16_t(1000 + 60000 * wave(x, y, 0) + (x * 7 + y * 13) % 97);
                for (int c = 0; c < 3; ++c)
                    rgb8[3 * i + c] = uint8_t(200 * wave(x, y, c) + (x * 3 + y * 5 + c) % 50);
            }
        fill_slot(1, 1, [&](size_t i, int) { return float(grey16[i]); });
        fill_slot(2, 3, [&](size_t i, int c) { return float(rgb8[3 * i + c]); });
        // white is set to the top of each source format's range: 65535 for 16-bit grey and 255 for
        // 8-bit RGB.
        wb.slot(1).view.white = 65535;
        wb.slot(2).view.white = 255;
        // These match the direct writers (PNG level 5, JPEG quality 90), so the dispatcher and
        // library saves compress alike.
        wb.settings.png_compression = 5;
        wb.settings.jpeg_quality = 90;
        write_tiff_direct(tif);
        write_png_direct(png);
        write_jpeg_direct(jpg);
    }
    // The fixture is a function-local static, so this removes the three source files at program
    // exit.
    ~Fixture() {
        for (const std::string& f : {tif, png, jpg}) std::remove(f.c_str());
    }

    // value(i, c) receives the pixel index and the 0-based channel, while plane numbers start at
    // 1. The statistics, header and view are set only after every plane is filled, and the slot is
    // then marked used.
    template <class F>
    void fill_slot(int n, int planes, F value) {
        kv::Slot& s = wb.slot(n);
        s.image.width = s.image.height = kSize;
        s.image.plane_count = planes;
        s.image.is_colour = planes == 3;
        s.image.allocate(planes);
        for (int p = 1; p <= planes; ++p)
            for (size_t i = 0; i < s.image.pixel_count(); ++i)
                s.image.plane(p)[i] = value(i, p - 1);
        // Statistics are recomputed here, after the loops, so they describe the final pixel
        // values.
        kv::recompute_statistics(s.image);
        s.header.make_minimal(kSize, kSize, planes == 3, 0);
        s.view.black = 0;
        s.view.gamma = 1;
        s.view.display_mode = planes == 3 ? 9 : 1;
        s.used = true;
    }

    // The TIFF is written uncompressed-by-default in a single strip (ROWSPERSTRIP = kSize), one
    // 16-bit grey scanline at a time from grey16. No compression tag is set.
    void write_tiff_direct(const std::string& path) const {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kSize));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kSize));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(kSize));
        for (int y = 0; y < kSize; ++y)
            TIFFWriteScanline(t, const_cast<uint16_t*>(grey16.data()) + size_t(y) * kSize,
                              uint32_t(y), 0);
        // Synced like the program's saves, which replace the file only once it is on disk.
        TIFFFlush(t);
        ::fsync(TIFFFileno(t));
        TIFFClose(t);
    }

    // The PNG is 8-bit RGB and not interlaced. PNG_ALL_FILTERS lets libpng choose a filter for
    // each row.
    void write_png_direct(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 5);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_write_info(png, info);
        // Each row is kSize * 3 interleaved bytes.
        for (int y = 0; y < kSize; ++y) png_write_row(png, rgb8.data() + size_t(y) * kSize * 3);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        // fflush hands the stdio buffer to the kernel first; without it, fsync could not put the
        // last bytes on disk.
        std::fflush(f);
        ::fsync(::fileno(f));
        std::fclose(f);
    }

    // in_color_space must be set before jpeg_set_defaults, since the defaults are chosen from it.
    // Quality 90 is forced to baseline.
    void write_jpeg_direct(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = kSize;
        c.image_height = kSize;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        // next_scanline advances by one with each jpeg_write_scanlines call here, which is what
        // ends the loop after kSize rows.
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(rgb8.data()) + size_t(c.next_scanline) * kSize * 3;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fflush(f);
        ::fsync(::fileno(f));
        std::fclose(f);
    }
};

// The fixture is built on the first call, and every benchmark makes that call before its timing
// loop. The filling and the three file writes are therefore never timed, and all runs share one
// fixture.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The codec layer alone: file into memory and decoded into a Picture, no slot.
template <class Decode>
void decode_only(benchmark::State& state, const std::string& path, Decode decode) {
    // Each iteration reads the whole file and then decodes it, and the result is thrown away. A
    // failed read or a failed decode marks the run as skipped.
    for (auto _ : state) {
        auto file = kv::read_picture_file(path);
        if (!file || !decode(*file)) state.SkipWithError("decode failed");
    }
}

// ---- TIFF 16-bit grey

void BM_Tiff16Read_Codec(benchmark::State& state) {
    decode_only(state, fixture().tif, [](const std::string& f) { return kv::decode_tiff(f).ok(); });
}

// The decode layer as a load uses it: from the file into float planes row by row.
void BM_Tiff16Read_Planes(benchmark::State& state) {
    // A result that exists but is not handled counts as a failure, just like no result.
    for (auto _ : state) {
        auto planes = kv::read_tiff_planes(fixture().tif);
        if (!planes || !planes->handled) state.SkipWithError("decode failed");
    }
}

void BM_Tiff16Read_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    // The thread argument becomes only an on/off switch: 1 turns multicore off and 2 turns it on.
    f.wb.settings.multicore = state.range(0) > 1;
    for (auto _ : state) {
        // Slot 3 is never filled by the fixture. Loading into it and freeing it in each iteration
        // leaves slots 1 and 2 untouched and starts every load from an empty slot.
        if (!kv::load_file(f.wb, 3, f.tif)) state.SkipWithError("load failed");
        kv::free_slot(f.wb, 3);
    }
}

void BM_Tiff16Read_Libtiff(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint16_t> out(size_t(kSize) * kSize);
    for (auto _ : state) {
        // The file is opened and closed inside the loop, so the library pays the same open cost as
        // each load does.
        TIFF* t = TIFFOpen(f.tif.c_str(), "r");
        for (int y = 0; y < kSize; ++y)
            TIFFReadScanline(t, out.data() + size_t(y) * kSize, uint32_t(y), 0);
        TIFFClose(t);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Tiff16Write_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    f.wb.settings.multicore = state.range(0) > 1;
    // The same output path is reused in every iteration. With ask_before_replacing off, each save
    // after the first replaces the previous file without asking.
    const std::string out = temp_path("w.tif");
    kv::SaveOptions o;
    o.ask_before_replacing = false;
    for (auto _ : state)
        if (!kv::save_file(f.wb, 1, out, kv::SaveFormat::tiff, o).ok())
            state.SkipWithError("save failed");
    // The file is removed once, after the timing loop, so no removal is timed.
    std::remove(out.c_str());
}

void BM_Tiff16Write_Libtiff(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string out = temp_path("wl.tif");
    // Each iteration writes straight to the target path with the fixture's own writer, including
    // its sync.
    for (auto _ : state) f.write_tiff_direct(out);
    std::remove(out.c_str());
}

// ---- PNG 8-bit RGB

void BM_PngRead_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    f.wb.settings.multicore = state.range(0) > 1;
    for (auto _ : state) {
        if (!kv::load_file(f.wb, 3, f.png)) state.SkipWithError("load failed");
        kv::free_slot(f.wb, 3);
    }
}

void BM_PngRead_Codec(benchmark::State& state) {
    decode_only(state, fixture().png, [](const std::string& f) { return kv::decode_png(f).ok(); });
}

void BM_PngRead_Libpng(benchmark::State& state) {
    Fixture& f = fixture();
    // The file was written as 8-bit RGB, so without transforms libpng returns rows of kSize * 3
    // bytes.
    std::vector<uint8_t> out(size_t(kSize) * kSize * 3);
    for (auto _ : state) {
        std::FILE* file = std::fopen(f.png.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_read_info(png, info);
        for (int y = 0; y < kSize; ++y)
            png_read_row(png, out.data() + size_t(y) * kSize * 3, nullptr);
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        benchmark::DoNotOptimize(out.data());
    }
}

// Slot 2 holds the RGB picture, so the PNG and JPEG saves write three channels.
void BM_PngWrite_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    f.wb.settings.multicore = state.range(0) > 1;
    const std::string out = temp_path("w.png");
    kv::SaveOptions o;
    o.ask_before_replacing = false;
    for (auto _ : state)
        if (!kv::save_file(f.wb, 2, out, kv::SaveFormat::png, o).ok())
            state.SkipWithError("save failed");
    std::remove(out.c_str());
}

void BM_PngWrite_Libpng(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string out = temp_path("wl.png");
    for (auto _ : state) f.write_png_direct(out);
    std::remove(out.c_str());
}

// ---- JPEG 8-bit RGB

void BM_JpegRead_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    f.wb.settings.multicore = state.range(0) > 1;
    for (auto _ : state) {
        if (!kv::load_file(f.wb, 3, f.jpg)) state.SkipWithError("load failed");
        kv::free_slot(f.wb, 3);
    }
}

void BM_JpegRead_Codec(benchmark::State& state) {
    decode_only(state, fixture().jpg, [](const std::string& f) { return kv::decode_jpeg(f).ok(); });
}

void BM_JpegRead_Libjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> out(size_t(kSize) * kSize * 3);
    for (auto _ : state) {
        std::FILE* file = std::fopen(f.jpg.c_str(), "rb");
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, file);
        jpeg_read_header(&d, TRUE);
        // The output colour space may be changed only between jpeg_read_header and
        // jpeg_start_decompress, which is why it is set here.
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            // The row pointer follows output_scanline, so each decoded scanline lands at its own
            // offset in out.
            JSAMPROW row = out.data() + size_t(d.output_scanline) * kSize * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        std::fclose(file);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_JpegWrite_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    f.wb.settings.multicore = state.range(0) > 1;
    const std::string out = temp_path("w.jpg");
    kv::SaveOptions o;
    o.ask_before_replacing = false;
    for (auto _ : state)
        if (!kv::save_file(f.wb, 2, out, kv::SaveFormat::jpeg, o).ok())
            state.SkipWithError("save failed");
    std::remove(out.c_str());
}

void BM_JpegWrite_Libjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string out = temp_path("wl.jpg");
    for (auto _ : state) f.write_jpeg_direct(out);
    std::remove(out.c_str());
}

}  // namespace

// Dispatcher runs are registered with arguments 1 and 2 under the name "threads"; codec and
// library runs take no argument and are registered once each.
BENCHMARK(BM_Tiff16Read_Ours)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff16Read_Planes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff16Read_Codec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff16Read_Libtiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff16Write_Ours)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff16Write_Libtiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngRead_Ours)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngRead_Codec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngRead_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngWrite_Ours)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngWrite_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegRead_Ours)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegRead_Codec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegRead_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegWrite_Ours)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegWrite_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
