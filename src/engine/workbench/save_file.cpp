#include "workbench/save_file.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <optional>
#include <tuple>

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "workbench/slot_colour.h"
#include "core/parallel.h"
#include "io/bmp_format.h"
#include "io/fits.h"
#include "workbench/fits_file.h"
#include "io/jpeg_format.h"
#include "workbench/load_file.h"
#include "io/png_format.h"
#include "io/tiff_format.h"
#include "workbench/apply_scaling.h"
#include "image/bitmap.h"
#include "view/histogram.h"
#include "view/render.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

constexpr int64_t kRowGrain = 32;

std::string upper_extension(std::string_view path) {
    const size_t sep = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    return to_upper(path.substr(dot));
}

std::string replace_extension(std::string_view path, std::string_view ext) {
    const size_t sep = path.find_last_of('/');
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep))
        dot = path.size();
    return std::string(path.substr(0, dot)) + std::string(ext);
}

// With "TIFF Dateien automatisch skalieren" the range is taken from the values: 0.05 %
// and 99.95 % of the pixels of the first plane.
std::pair<double, double> tiff16_auto_range(const Image& im, const Run& run) {
    PixelRegion whole{0, 0, im.width - 1, im.height - 1};
    auto [low, high] = value_at_percent(im, 1, whole, 0.05, 99.95, run);
    return {low, high};
}

Status write_bytes(const std::string& path, std::string_view bytes) {
    return write_file_atomically(path, bytes);
}

Status write_tiff16(Workbench& wb, int slot, const std::string& path, const SaveOptions& o) {
    const Slot& s = wb.slot(slot);
    if (s.image.is_colour && s.image.colour_model == 1)
        return {Error::unsupported, "YUV images are saved as TIFF after conversion to RGB"};
    double black = 0, white = 65535;
    // The 16-bit TIFF shows what the window shows: the display transfer (black, white,
    // gamma or tone curve) is written into a copy of the values, which then map 1:1.
    std::optional<Image> shown;
    if (!o.batch && wb.settings.scale_tiff) {
        std::tie(black, white) = tiff16_auto_range(s.image, wb.run());
    } else if (!o.batch) {
        shown = s.image;
        if (Status st = apply_display_transfer(*shown, s.view, 65535, wb.run()); !st) return st;
    }
    const Image& im = shown ? *shown : s.image;
    const int channels = im.is_colour ? 3 : 1;
    auto header = tiff16_header(im.width, im.height, channels);
    if (!header) return header.status();
    AtomicFile f;
    if (Status st = f.open(path); !st) return st;
    if (Status st = f.write(*header); !st) return st;
    // Samples are little-endian words in the file, which is this machine's order. They
    // are made and written a band of rows at a time: a buffer that stays in the cache
    // instead of a second copy of the picture.
    static_assert(std::endian::native == std::endian::little);
    const size_t row_samples = size_t(im.width) * size_t(channels);
    const int64_t band = std::max<int64_t>(1, int64_t((size_t{1} << 20) / (row_samples * 2)));
    std::vector<uint16_t> samples(size_t(std::min<int64_t>(band, im.height)) * row_samples);
    for (int64_t y0 = 0; y0 < im.height; y0 += band) {
        const int64_t y1 = std::min<int64_t>(im.height, y0 + band);
        tiff16_rows(im, black, white, y0, y1, samples.data(), wb.run());
        if (Status st = f.write(samples.data(), size_t(y1 - y0) * row_samples * 2); !st)
            return st;
    }
    return f.commit();
}

// The slot drawn at full size as the window shows it.
Status draw_for_save(const Workbench& wb, int slot, Bitmap& bitmap) {
    RenderRequest request;
    request.scale = 100;
    Run run = wb.run();
    run.cancel = nullptr;  // a save is not aborted half-way into a wrong picture
    return render_bitmap(wb.slot(slot), request, bitmap, run);
}

// Whether displayed_picture gives three channels: colour slots and palettes.
bool drawn_in_colour(const Slot& s) {
    return s.image.is_colour || s.view.display_mode != 1;
}

Status write_picture(Workbench& wb, int slot, const std::string& path, SaveFormat format) {
    // A colour JPEG is encoded from the drawn bitmap itself: the same file as from the
    // RGB picture, without a second copy of the pixels.
    if (format == SaveFormat::jpeg && wb.slot(slot).image.is_colour &&
        drawn_in_colour(wb.slot(slot))) {
        Bitmap bitmap;
        if (Status st = draw_for_save(wb, slot, bitmap); !st) return st;
        auto bytes = encode_jpeg(bitmap, wb.settings.jpeg_quality);
        if (!bytes) return bytes.status();
        return write_bytes(path, *bytes);
    }
    auto pic = displayed_picture(wb, slot);
    if (!pic) return pic.status();
    if (format == SaveFormat::bmp) return write_bytes(path, encode_bmp(*pic));
    if (format == SaveFormat::jpeg) {
        // A monochrome slot becomes a greyscale JPEG even when drawn with a palette.
        if (!wb.slot(slot).image.is_colour && pic->channels == 3) *pic = grey_picture(*pic);
        auto bytes = encode_jpeg(*pic, wb.settings.jpeg_quality);
        if (!bytes) return bytes.status();
        return write_bytes(path, *bytes);
    }
    PngOptions png;
    png.compression = wb.settings.png_compression;
    png.interlaced = wb.settings.png_interlaced;
    auto bytes = encode_png(*pic, png);
    if (!bytes) return bytes.status();
    return write_bytes(path, *bytes);
}

}  // namespace

SaveFormat format_for_extension(std::string_view path) {
    const std::string ext = upper_extension(path);
    if (ext == ".BMP") return SaveFormat::bmp;
    if (ext == ".JPG" || ext == ".JPEG") return SaveFormat::jpeg;
    if (ext == ".TIF" || ext == ".TIFF") return SaveFormat::tiff;
    if (ext == ".PNG") return SaveFormat::png;
    return SaveFormat::fits;
}

std::string save_name(const Workbench& wb, std::string_view path, SaveFormat format) {
    const std::string ext = upper_extension(path);
    switch (format) {
        case SaveFormat::fits:
            if (ext == ".FIT" || ext == ".FTS" || ext == ".FITS") return std::string(path);
            return replace_extension(path, wb.settings.fits_extension);
        case SaveFormat::bmp:
            return ext == ".BMP" ? std::string(path) : replace_extension(path, ".bmp");
        case SaveFormat::jpeg:
            return ext == ".JPG" ? std::string(path) : replace_extension(path, ".jpg");
        case SaveFormat::tiff:
            return ext == ".TIF" ? std::string(path) : replace_extension(path, ".tif");
        case SaveFormat::png:
            return ext == ".PNG" ? std::string(path) : replace_extension(path, ".png");
    }
    return std::string(path);
}

Status save_file(Workbench& wb, int slot, const std::string& path, SaveFormat format) {
    return save_file(wb, slot, path, format, SaveOptions{});
}

Status save_file(Workbench& wb, int slot, const std::string& path, SaveFormat format,
                 const SaveOptions& options) {
    if (!SlotTable::valid(slot) || !wb.slot(slot).used)
        return {Error::bad_parameter, "slot holds no image"};
    const std::string name = save_name(wb, path, format);
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec))
        return {Error::io, "a folder has that name: " + name};
    if (options.ask_before_replacing && std::filesystem::exists(name, ec)) {
        const std::string question =
            name + "\r\n" + wb.tr(14089, " ist bereits vorhanden. Vorhandene Datei ersetzen?");
        if (wb.host().ask(question, false) != Answer::yes)
            return {Error::cancelled, "not replaced: " + name};
    }
    // Saved images are R, G, B: the save command converts a Y, U, V slot first. A FITS
    // file written by a script keeps the model instead, recorded in CTYPE3.
    if (format != SaveFormat::fits || options.ask_before_replacing) {
        if (Status st = ensure_rgb(wb, slot); !st) {
            wb.host().message("Error: YUV to RGB");
            return st;
        }
    }
    Status status;
    if (format == SaveFormat::fits) {
        FitsSaveOptions fits;
        // The interactive save keeps the display settings and asks about the depth;
        // a batch run does neither.
        fits.with_display = !options.batch;
        fits.ask_for_depth = options.ask_before_replacing && !options.batch;
        auto saved = save_fits(wb, slot, name, fits);
        status = saved ? Status::success() : saved.status();
    } else if (format == SaveFormat::tiff) {
        status = write_tiff16(wb, slot, name, options);
    } else {
        status = write_picture(wb, slot, name, format);
    }
    if (!status) return status;
    Slot& s = wb.slot(slot);
    s.file_name = name;
    s.image.numbered_name = false;
    wb.host().slot_changed(slot);
    return Status::success();
}

Result<Picture> displayed_picture(const Workbench& wb, int slot) {
    const Slot& s = wb.slot(slot);
    Bitmap bitmap;
    if (Status st = draw_for_save(wb, slot, bitmap); !st) return st;
    Picture pic;
    pic.width = bitmap.width;
    pic.height = bitmap.height;
    // A monochrome slot drawn in black and white gives a grey picture; palettes and
    // colour slots give RGB.
    pic.channels = drawn_in_colour(s) ? 3 : 1;
    pic.bits = 8;
    if (Status st = allocate_picture(pic); !st) return st;
    const size_t n = size_t(pic.width) * size_t(pic.height);
    uint8_t* dst = pic.data.data();
    if (pic.channels == 1) {
        for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(green_of(bitmap.pixels[i]));
    } else {
        for (size_t i = 0; i < n; ++i, dst += 3) {
            const uint32_t c = bitmap.pixels[i];
            dst[0] = uint8_t(red_of(c));
            dst[1] = uint8_t(green_of(c));
            dst[2] = uint8_t(blue_of(c));
        }
    }
    return pic;
}

Picture grey_picture(const Picture& rgb) {
    Picture grey;
    grey.width = rgb.width;
    grey.height = rgb.height;
    grey.channels = 1;
    grey.bits = 8;
    const size_t n = size_t(rgb.width) * size_t(rgb.height);
    grey.data.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned r = rgb.data[3 * i], g = rgb.data[3 * i + 1], b = rgb.data[3 * i + 2];
        grey.data[i] = uint8_t((77 * r + 150 * g + 29 * b + 128) >> 8);
    }
    return grey;
}

void tiff16_rows(const Image& im, double black, double white, int64_t first, int64_t end,
                 uint16_t* out, const Run& run) {
    const int ch = im.is_colour ? 3 : 1;
    const size_t w = size_t(im.width);
    const double scale = 65535.0 / (white - black);
    Run r = run;
    r.cancel = nullptr;
    (void)parallel_for(r, end - first, kRowGrain, [&](int64_t y0, int64_t y1) {
        for (int64_t y = first + y0; y < first + y1; ++y)
            for (int c = 0; c < ch; ++c) {
                const float* src = im.plane(c + 1).data() + size_t(y) * w;
                uint16_t* dst = out + size_t(y - first) * w * size_t(ch) + size_t(c);
                for (size_t x = 0; x < w; ++x) {
                    const float v = src[x];
                    double d = (double(v) - black) * scale;
                    uint16_t q = 0;
                    if (is_defined(v) && d > 0) q = d >= 65535 ? 65535 : uint16_t(round_even(d));
                    dst[x * size_t(ch)] = q;
                }
            }
    });
}

std::vector<uint16_t> tiff16_samples(const Image& im, double black, double white, const Run& run) {
    std::vector<uint16_t> out(im.pixel_count() * size_t(im.is_colour ? 3 : 1));
    tiff16_rows(im, black, white, 0, im.height, out.data(), run);
    return out;
}

}  // namespace kv
