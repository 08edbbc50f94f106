/*
 * Builds the small previews shown by the open dialog. preview_size fixes the fitted size, and
 * preview_source_position picks the nearest source pixel for each preview row and column.
 * file_preview chooses a reader by extension. BMP, PNG, TIFF and JPEG files are decoded and
 * sampled straight into a Bitmap. PPM, FITS, user raw and camera raw files are instead read at
 * preview size into a borrowed free slot; that slot is drawn by draw_slot_preview and then
 * released with free_slot. Every reader returns the full image size alongside the bitmap.
 */
#include "workbench/preview.h"

#include "workbench/raw_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/numbers.h"
#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "io/bmp_format.h"
#include "io/fits.h"
#include "io/jpeg_format.h"
#include "workbench/load_file.h"
#include "io/png_format.h"
#include "io/ppm_format.h"
#include "io/tiff_format.h"
#include "workbench/raw_adapter.h"
#include "workbench/load_display.h"

namespace kv {

// Example 4000 × 3000: 4000 × 186 = 744000 ≤ 280 × 3000 = 840000, so the height is 186 and the
// width is round_even(248) = 248. Example 6000 × 2000: 1116000 > 560000, so the width is 280 and
// the height is round_even(93.33) = 93.
PreviewSize preview_size(int width, int height) {
    if (width < 1 || height < 1) return {};
    // width / height <= 280 / 186, compared without rounding
    if (int64_t(width) * kPreviewHeight <= int64_t(kPreviewWidth) * height) {
        // The max with 1 keeps an extremely narrow or flat image from getting a side of 0.
        int w = int(round_even(double(width) * kPreviewHeight / height));
        return {std::max(w, 1), kPreviewHeight};
    }
    int h = int(round_even(double(height) * kPreviewWidth / width));
    return {kPreviewWidth, std::max(h, 1)};
}

int preview_source_position(int position, int preview_length, int source_length) {
    if (preview_length < 1 || source_length < 1) return 0;
    // Example with 186 preview rows over 3000 source rows: s = 16.113. Preview row 100 shows
    // source row 1611, and row 185 shows row 2981. The clamp keeps every result within
    // 0..source_length - 1.
    const double s = 0.999 * source_length / preview_length;
    int p = int(round_even(position * s));
    return std::clamp(p, 0, source_length - 1);
}

// Uses the same side test as preview_size and picks the largest power-of-two reduction whose
// decoded side still reaches the preview side. Example 6000 × 4000: 1116000 ≤ 1120000, so the
// height decides. 4000 ≥ 1488 gives 8, and the decode is 750 × 500. A height of 371 stays at 1,
// because half of it, 185.5, would fall below 186.
int jpeg_preview_denominator(int width, int height) {
    if (int64_t(width) * kPreviewHeight <= int64_t(kPreviewWidth) * height) {
        if (height <= 371) return 1;
        if (height <= 743) return 2;
        if (height < 1488) return 4;
        return 8;
    }
    if (width < 560) return 1;
    if (width < 1120) return 2;
    if (width < 2240) return 4;
    return 8;
}

PreviewPlacement preview_placement(PreviewSize size) {
    // A full-height preview is centred on column 143 at top 27; a width of 248 gives left 19. A
    // full-width preview starts at column 3 and is centred on row 120; a height of 93 gives top
    // 74.
    if (size.height == kPreviewHeight) return {143 - size.width / 2, 27};
    return {3, 120 - size.height / 2};
}

std::string preview_label(const Workbench& wb, int width, int height) {
    if (width < 1 || height < 1) return wb.tr(9225, "Keine Vorschau");
    return std::to_string(width) + " x " + std::to_string(height) + " " +
           wb.tr(text_id(43, 6), "Pixel");
}

Bitmap sample_preview(const Picture& pic) {
    Bitmap out;
    const PreviewSize size = preview_size(pic.width, pic.height);
    out.resize(size.width, size.height);
    // For 16-bit pictures only the high byte is kept, so 0xABCD becomes 0xAB.
    const int shift = pic.bits == 16 ? 8 : 0;
    for (int y = 0; y < size.height; ++y) {
        const int sy = preview_source_position(y, size.height, pic.height);
        uint32_t* row = out.row(y);
        for (int x = 0; x < size.width; ++x) {
            const int sx = preview_source_position(x, size.width, pic.width);
            const unsigned r = pic.sample(sx, sy, 0) >> shift;
            // For pictures without three channels, G and B copy R, which gives grey.
            const unsigned g = pic.channels == 3 ? pic.sample(sx, sy, 1) >> shift : r;
            const unsigned b = pic.channels == 3 ? pic.sample(sx, sy, 2) >> shift : r;
            row[x] = rgb32(r, g, b);
        }
    }
    return out;
}

Result<PicturePreview> picture_preview(const std::string& path) {
    const std::string target = preview_target(path);
    const std::string ext = load_extension(target);
    // Files with any other extension are refused before anything is read.
    if (ext != ".BMP" && ext != ".PNG" && ext != ".TIF" && ext != ".JPG")
        return Status{Error::unsupported, "no picture preview for " + ext};
    auto file = read_picture_file(target);
    if (!file) return file.status();
    PicturePreview preview;
    // This placeholder status is replaced by whichever branch below decodes the file.
    Result<Picture> pic = Status{Error::format, "not decoded"};
    if (ext == ".JPG") {
        auto info = read_jpeg_info(*file);
        if (!info) return info.status();
        // The JPEG full size comes from its header, because the decoded picture is already reduced
        // by the denominator. The other formats take their size from the decoded picture below.
        preview.full_width = info->width;
        preview.full_height = info->height;
        pic = decode_jpeg(*file, jpeg_preview_denominator(info->width, info->height));
    } else if (ext == ".TIF") {
        auto tiff = decode_tiff(*file);
        if (!tiff) return tiff.status();
        pic = std::move(tiff->picture);
    } else {
        pic = ext == ".BMP" ? decode_bmp(*file) : decode_png(*file);
    }
    if (!pic) return pic.status();
    if (ext != ".JPG") {
        preview.full_width = pic->width;
        preview.full_height = pic->height;
    }
    preview.bitmap = sample_preview(*pic);
    return preview;
}

Bitmap draw_slot_preview(Workbench& wb, int slot) {
    Slot& s = wb.slot(slot);
    Image& im = s.image;
    // With this setting on, every defined value is raised by the negative of the minimum. For
    // example, a minimum of −20 adds 20, so black starts at 0.
    if (wb.settings.black_always_zero) {
        recompute_statistics(im);
        if (im.min_value < 0) {
            const float raise = -im.min_value;
            for (int p = 1; p <= im.plane_count; ++p)
                for (float& v : im.plane(p))
                    if (is_defined(v)) v += raise;
        }
    }
    // finish_load_display sets the view's black and white points that the mapping below reads.
    finish_load_display(wb, slot, std::nullopt);
    const double black = s.view.black;
    // Example with black 100 and white 1100: factor = 256 / 1000 = 0.256. A value of 600 gives
    // 128, and 1100 gives 256, which is clamped to 255. The lower bound of 0.001 keeps a white at
    // or below black from dividing by zero or by a negative number.
    const double factor = 256.0 / std::max(double(s.view.white) - black, 0.001);
    auto level = [&](float v) -> unsigned {
        const double d = (double(v) - black) * factor;
        if (!(d > 0)) return 0;  // also transparent and undefined values
        return d >= 255 ? 255u : unsigned(d);
    };
    Bitmap out;
    out.resize(im.width, im.height);
    // Colour output needs both the colour flag and three planes. Anything else is drawn from plane
    // 1 as grey.
    const bool colour = im.is_colour && im.plane_count == 3;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const unsigned r = level(im.plane(1)[i]);
        out.pixels[i] =
            colour ? rgb32(r, level(im.plane(2)[i]), level(im.plane(3)[i])) : rgb32(r, r, r);
    }
    return out;
}

Result<PicturePreview> ppm_preview(Workbench& wb, const std::string& path) {
    const std::string target = preview_target(path);
    // The unique_ptr with fclose closes the file on every return path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(target.c_str(), "rb"),
                                                         std::fclose);
    if (!file) return Status{Error::io, "cannot open " + target};
    // The header is parsed from at most the first 4096 bytes. A shorter file yields a shorter
    // string.
    std::string start(4096, '\0');
    start.resize(std::fread(start.data(), 1, start.size(), file.get()));
    auto header = read_ppm_header(start);
    if (!header) {
        if (header.status().code() == Error::bad_header)
            wb.message(13577, "Der Header konnte nicht erkannt werden!");
        return header.status();
    }
    // A result below 1 is treated as no free slot.
    const int slot = wb.slots().find_free();
    if (slot < 1) return Status{Error::no_free_slot, "no slot free for the preview"};
    const PpmHeader& h = *header;
    const PreviewSize size = preview_size(h.width, h.height);
    const int bytes = h.bits == 16 ? 2 : 1;
    // Example: a 16-bit, three-channel, 1000-wide file has 1000 × 3 × 2 = 6000 bytes per row.
    const size_t row_bytes = size_t(h.width) * size_t(h.channels) * size_t(bytes);
    Slot& s = wb.slot(slot);
    Image& im = s.image;
    im.width = size.width;
    im.height = size.height;
    im.is_colour = h.channels == 3;
    // The slot image has preview size, with one plane per file channel.
    im.plane_count = h.channels;
    im.colour_model = 0;
    im.allocate(h.channels);
    std::vector<uint8_t> row(row_bytes);
    for (int y = 0; y < size.height; ++y) {
        const int sy = preview_source_position(y, size.height, h.height);
        // Each shown row is located past the header and read by a fresh seek, since the rows in
        // between are skipped.
        const off_t at = off_t(h.data_offset) + off_t(sy) * off_t(row_bytes);
        // A row beyond the end of the file reads as 0, as in the full reader.
        if (::fseeko(file.get(), at, SEEK_SET) != 0 ||
            std::fread(row.data(), 1, row_bytes, file.get()) != row_bytes)
            std::fill(row.begin(), row.end(), uint8_t{0});
        for (int x = 0; x < size.width; ++x) {
            const size_t sx = size_t(preview_source_position(x, size.width, h.width));
            for (int c = 0; c < h.channels; ++c) {
                const uint8_t* p = row.data() + (sx * size_t(h.channels) + size_t(c)) * bytes;
                // 16-bit samples are stored high byte first.
                const float v = bytes == 2 ? float((p[0] << 8) | p[1]) : float(p[0]);
                im.plane(c + 1)[size_t(y) * size_t(size.width) + size_t(x)] = v;
            }
        }
    }
    // The slot gets a minimal header and is marked used so draw_slot_preview can work on it. It is
    // freed straight after drawing.
    s.header.make_minimal(size.width, size.height, im.is_colour, 0);
    s.used = true;
    PicturePreview preview;
    preview.full_width = h.width;
    preview.full_height = h.height;
    preview.bitmap = draw_slot_preview(wb, slot);
    free_slot(wb, slot);
    return preview;
}

namespace {

// What the preview needs from a FITS header, interpreted as the FITS reader does.
struct FitsLayout {
    int64_t bitpix = 0;
    // Width, height and NAXIS3 start at 1, so a grey image counts one plane of data.
    int64_t width = 1, height = 1, naxis3 = 1;
    bool colour = false;
    int64_t data_offset = 0;
};

// Reads the header cards up to END and checks the values the preview relies on, returning
// Error::bad_header for each refused case.
Result<FitsLayout> fits_layout(const std::string& path) {
    HeaderCards cards;
    if (Status s = read_fits_header(path, cards); !s) return s;
    FitsLayout l;
    bool has_bitpix = false, has_end = false;
    int64_t naxis = -1;
    int count = 0;
    // The value field is read from 20 characters starting at offset 10. A short card or an
    // unparsable field gives 0.
    auto number = [](const std::string& card) {
        return card.size() > 10 ? parse_int(std::string_view(card).substr(10, 20)).value_or(0)
                                : int64_t{0};
    };
    // When the loop ends, count is the number of cards up to and including END.
    for (; count < cards.size() && !has_end; ++count) {
        const std::string& c = cards[count];
        const std::string key = c.substr(0, 6);
        if (key == "BITPIX") {
            l.bitpix = number(c);
            has_bitpix = true;
        } else if (key == "NAXIS ") {
            naxis = number(c);
            // Only NAXIS = 3 marks colour, and NAXIS3 is taken only after that has been seen.
            if (naxis == 3) l.colour = true;
        } else if (key == "NAXIS1") {
            l.width = number(c);
        } else if (key == "NAXIS2") {
            l.height = number(c);
        } else if (key == "NAXIS3") {
            if (l.colour) l.naxis3 = number(c);
        } else if (key == "END   ") {
            has_end = true;
        }
    }
    if (!has_end) return Status{Error::bad_header, "the header has no END card"};
    if (l.width <= 0 || l.height <= 0) return Status{Error::bad_header, "size not positive"};
    // Each side is checked against the limit before multiplying, so the product cannot overflow
    // int64.
    if (l.width > kMaxPlaneValues || l.height > kMaxPlaneValues ||
        l.width * l.height > kMaxPlaneValues)
        return Status{Error::bad_header, "more than 400000000 values per plane"};
    if (!has_bitpix || (l.bitpix != 8 && l.bitpix != 16 && l.bitpix != 32 && l.bitpix != -32 &&
                        l.bitpix != -64))
        return Status{Error::bad_header, "BITPIX missing or unusable"};
    // Only an explicit NAXIS of 0 is refused. A missing NAXIS card leaves −1 and passes.
    if (naxis == 0) return Status{Error::bad_header, "the primary header holds no image"};
    if (l.colour && l.naxis3 < 1) return Status{Error::bad_header, "NAXIS3 is not positive"};
    // FITS data begins at the next 2880-byte block, which holds 36 cards of 80 characters. For
    // example, END as card 40 gives (39 / 36 + 1) × 2880 = 5760.
    l.data_offset = ((count - 1) / 36 + 1) * int64_t{2880};
    return l;
}

// A stored FITS sample as it is in the file: no BZERO, BSCALE or BLANK.
float stored_value(int64_t bitpix, const unsigned char* p) {
    // Assembles the first `bytes` bytes in big-endian order.
    auto be = [p](int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
        return v;
    };
    double d = 0;
    switch (bitpix) {
        case 8: return float(p[0]);
        // The 16- and 32-bit values are reinterpreted as two's complement signed integers.
        case 16: return float(int16_t(uint16_t(be(2))));
        case 32: return float(int32_t(uint32_t(be(4))));
        case -32: {
            const uint32_t u = uint32_t(be(4));
            float f;
            // memcpy reinterprets the assembled bits as an IEEE float (and as a double below)
            // without any conversion.
            std::memcpy(&f, &u, 4);
            d = f;
            break;
        }
        default: {
            const uint64_t u = be(8);
            std::memcpy(&d, &u, 8);
            break;
        }
    }
    // d != d holds only for NaN, which can come only from the floating-point BITPIX values.
    if (d != d) return kTransparent;
    // The value is clamped as a double first, so a huge double still turns into a finite float.
    return float(std::clamp(d, -1e18, 1e18));
}

// Whole file rows up to this size are read at once; wider rows sample by sample, so a
// one-row image of 400 million values does not need a row buffer of gigabytes.
constexpr int64_t kRowBufferBytes = 1 << 20;

}  // namespace

Result<PicturePreview> fits_preview(Workbench& wb, const std::string& path) {
    const std::string target = preview_target(path);
    std::error_code ec;
    // A FIFO or a device would block the dialog; only plain files are previewed.
    if (!std::filesystem::is_regular_file(target, ec))
        return Status{Error::io, "not a file: " + target};
    auto layout = fits_layout(target);
    if (!layout) {
        if (layout.status().code() == Error::bad_header)
            wb.message(13577, "Der Header konnte nicht erkannt werden!");
        return layout.status();
    }
    const FitsLayout& l = *layout;
    // Bytes per sample: for example, BITPIX −64 gives 8 and BITPIX 16 gives 2.
    const int64_t sample = std::abs(l.bitpix) / 8;
    const int64_t row_bytes = l.width * sample;
    // Example: NAXIS3 of 5 reads 3 planes, while NAXIS3 of 2 reads 2 and leaves the third for the
    // transparent fill below.
    const int planes_read = int(std::min<int64_t>(l.colour ? l.naxis3 : 1, 3));
    const auto file_size = std::filesystem::file_size(target, ec);
    // The size check covers every plane that is read, so all the seeks below fall within the
    // file's stated size.
    if (ec || int64_t(file_size) < l.data_offset + row_bytes * l.height * planes_read)
        return Status{Error::io, "the file is shorter than its data"};
    const int slot = wb.slots().find_free();
    if (slot < 1) return Status{Error::no_free_slot, "no slot free for the preview"};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(target.c_str(), "rb"),
                                                         std::fclose);
    if (!file) return Status{Error::io, "cannot open " + target};

    const PreviewSize size = preview_size(int(l.width), int(l.height));
    // The image is built locally and moved into the slot only after all reads succeed. A read
    // error therefore returns with the slot still not marked used.
    Image im;
    im.width = size.width;
    im.height = size.height;
    im.is_colour = l.colour;
    im.plane_count = l.colour ? 3 : 1;
    im.colour_model = 0;
    im.allocate(im.plane_count);
    // Example: a 300000-wide row at BITPIX −64 is 2.4 MB, which exceeds 1 MiB, so samples are read
    // one by one.
    const bool whole_rows = row_bytes <= kRowBufferBytes;
    std::vector<unsigned char> row(size_t(whole_rows ? row_bytes : sample));
    auto read_at = [&](int64_t at, int64_t n) {
        return ::fseeko(file.get(), off_t(at), SEEK_SET) == 0 &&
               std::fread(row.data(), 1, size_t(n), file.get()) == size_t(n);
    };
    for (int p = 1; p <= planes_read; ++p) {
        float* plane = im.plane(p).data();
        // Plane p starts after p − 1 whole planes of height × row_bytes bytes each.
        const int64_t plane_offset = l.data_offset + row_bytes * l.height * (p - 1);
        for (int y = 0; y < size.height; ++y) {
            const int64_t sy = preview_source_position(y, size.height, int(l.height));
            // As the reader places rows: with the option the file's first row on top.
            const int64_t file_row = wb.settings.flip_fits ? sy : l.height - 1 - sy;
            const int64_t row_at = plane_offset + file_row * row_bytes;
            if (whole_rows && !read_at(row_at, row_bytes))
                return Status{Error::io, "read error in the data"};
            for (int x = 0; x < size.width; ++x) {
                const int64_t sx = preview_source_position(x, size.width, int(l.width));
                // In per-sample mode the buffer holds just the one sample read below, so it is
                // read from the buffer's start.
                const unsigned char* at = row.data() + (whole_rows ? sx * sample : 0);
                if (!whole_rows && !read_at(row_at + sx * sample, sample))
                    return Status{Error::io, "read error in the data"};
                plane[size_t(y) * size_t(size.width) + size_t(x)] = stored_value(l.bitpix, at);
            }
        }
    }
    for (int p = planes_read + 1; p <= im.plane_count; ++p) im.plane(p).fill(kTransparent);

    Slot& s = wb.slot(slot);
    s.image = std::move(im);
    s.header.make_minimal(size.width, size.height, l.colour, 0);
    s.used = true;
    PicturePreview preview;
    preview.full_width = int(l.width);
    preview.full_height = int(l.height);
    preview.bitmap = draw_slot_preview(wb, slot);
    free_slot(wb, slot);
    return preview;
}

// The load runs in preview mode, which makes it silent and decodes at half size.
Result<PicturePreview> camera_raw_preview(Workbench& wb, const std::string& path) {
    const int slot = wb.slots().find_free();
    if (slot < 1) return Status{Error::no_free_slot, "no slot free for the preview"};
    CameraRawLoad how;
    how.interpolate = wb.settings.raw_interpolation;
    how.preview = true;
    RawFullSize full;
    // load_camera_raw fills full with the undecimated sensor size.
    if (!load_camera_raw(wb, slot, path, how, &full))
        return Status{Error::format, "no camera RAW preview for " + path};
    PicturePreview preview;
    preview.full_width = full.width;
    preview.full_height = full.height;
    preview.bitmap = draw_slot_preview(wb, slot);
    free_slot(wb, slot);
    return preview;
}

Result<PicturePreview> user_raw_preview(Workbench& wb, const std::string& path,
                                        const UserRawDevelop& develop) {
    const int slot = wb.slots().find_free();
    if (slot < 1) return Status{Error::no_free_slot, "no slot free for the preview"};
    const int format = user_raw_format_for(wb, path);
    if (format < 0 || !load_user_raw(wb, slot, path))
        return Status{Error::format, "no user raw preview for " + path};
    // The true argument asks develop for quick mode.
    if (develop) develop(wb, slot, true);
    Slot& s = wb.slot(slot);
    const Image& full = s.image;
    // The developed full image is reduced by nearest-pixel sampling to fit 280 × 186 and replaces
    // the slot image.
    const PreviewSize size = preview_size(full.width, full.height);
    Image small;
    small.width = size.width;
    small.height = size.height;
    small.is_colour = full.is_colour;
    small.plane_count = full.plane_count;
    small.allocate(small.plane_count);
    for (int p = 1; p <= small.plane_count; ++p) {
        float* out = small.plane(p).data();
        const float* in = full.plane(p).data();
        for (int y = 0; y < size.height; ++y) {
            const size_t row =
                size_t(preview_source_position(y, size.height, full.height)) * size_t(full.width);
            for (int x = 0; x < size.width; ++x)
                *out++ = in[row + size_t(preview_source_position(x, size.width, full.width))];
        }
    }
    s.image = std::move(small);
    PicturePreview preview;
    // The full size reported is the format's width and height, not the image's size after develop.
    preview.full_width = wb.user_raw_formats[size_t(format)].width;
    preview.full_height = wb.user_raw_formats[size_t(format)].height;
    preview.bitmap = draw_slot_preview(wb, slot);
    free_slot(wb, slot);
    return preview;
}

Result<PicturePreview> file_preview(Workbench& wb, const std::string& path,
                                    const UserRawDevelop& develop) {
    const std::string target = preview_target(path);
    // A matching user raw format is tried first. Any failure other than a missing free slot falls
    // through to the extension dispatch below.
    if (user_raw_format_for(wb, target) >= 0) {
        auto preview = user_raw_preview(wb, target, develop);
        // A file too short for its format is read as what its extension says otherwise.
        if (preview.ok() || preview.status().code() == Error::no_free_slot) return preview;
    }
    const std::string ext = load_extension(target);
    // FITS and PPM readers receive the original name and resolve links themselves through
    // preview_target.
    if (ext == ".FIT" || ext == ".FTS" || ext == ".FZ") return fits_preview(wb, path);
    if (ext == ".PPM") return ppm_preview(wb, path);
    if (ext == ".BMP" || ext == ".PNG" || ext == ".TIF" || ext == ".JPG") return picture_preview(path);
    if (ext == ".AVI") return Status{Error::unsupported, "no preview for video files"};
    // Any extension not handled above is treated as camera raw.
    return camera_raw_preview(wb, target);
}

std::string preview_target(const std::string& path) {
    std::error_code ec;
    // A name that is not a link is returned unchanged. canonical resolves the whole chain of
    // links, and on any error the given name is kept.
    if (!std::filesystem::is_symlink(path, ec)) return path;
    auto target = std::filesystem::canonical(path, ec);
    return ec ? path : target.string();
}

}  // namespace kv
