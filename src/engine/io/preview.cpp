/*
 * Makes a picture file's small preview. picture_preview follows a symbolic link and takes only
 * BMP, PNG, TIFF and JPEG by extension. It decodes the file, JPEG at a reduced scale, and records
 * the full picture size. sample_preview then copies one source pixel per preview pixel into a
 * 32-bit RGB bitmap sized by preview_size.
 */
#include "io/preview.h"

#include <algorithm>
#include <filesystem>

#include "core/numbers.h"
#include "io/bmp_format.h"
#include "io/jpeg_format.h"
#include "io/load_file.h"
#include "io/png_format.h"
#include "io/tiff_format.h"

namespace kv {

// Fits the picture into the box keeping its proportions. Example 4000 x 3000: 4000 x 186 = 744000
// is at most 280 x 3000 = 840000, so the height is 186 and the width is 4000 x 186 / 3000 = 248.
PreviewSize preview_size(int width, int height) {
    if (width < 1 || height < 1) return {};
    // width / height <= 280 / 186, compared without rounding
    if (int64_t(width) * kPreviewHeight <= int64_t(kPreviewWidth) * height) {
        // Keeps a very thin picture one pixel wide: 1 x 1000 gives 0.186, which rounds to 0.
        int w = int(round_even(double(width) * kPreviewHeight / height));
        return {std::max(w, 1), kPreviewHeight};
    }
    int h = int(round_even(double(height) * kPreviewWidth / width));
    return {kPreviewWidth, std::max(h, 1)};
}

int preview_source_position(int position, int preview_length, int source_length) {
    if (preview_length < 1 || source_length < 1) return 0;
    // The factor 0.999 keeps the last preview pixel inside the source: 186 over 3000 maps position
    // 185 to 2981. The clamp catches anything left.
    const double s = 0.999 * source_length / preview_length;
    int p = int(round_even(position * s));
    return std::clamp(p, 0, source_length - 1);
}

// Picks the largest divisor that leaves the decoded side at least the box side: 1488 / 8 = 186 and
// 560 / 2 = 280. A 4000 x 3000 picture gets 8 and decodes to 500 x 375.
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
    // Full-height previews are centred horizontally on x 143, so a 248-wide one starts at 19.
    // Full-width ones sit at x 3, centred vertically on y 120.
    if (size.height == kPreviewHeight) return {143 - size.width / 2, 27};
    return {3, 120 - size.height / 2};
}

std::string preview_label(const Workbench& wb, int width, int height) {
    if (width < 1 || height < 1) return wb.tr(9225, "Keine Vorschau");
    return std::to_string(width) + " x " + std::to_string(height) + " Pixel";
}

Bitmap sample_preview(const Picture& pic) {
    Bitmap out;
    const PreviewSize size = preview_size(pic.width, pic.height);
    out.resize(size.width, size.height);
    // 16-bit samples keep their top byte.
    const int shift = pic.bits == 16 ? 8 : 0;
    for (int y = 0; y < size.height; ++y) {
        const int sy = preview_source_position(y, size.height, pic.height);
        uint32_t* row = out.row(y);
        for (int x = 0; x < size.width; ++x) {
            const int sx = preview_source_position(x, size.width, pic.width);
            const unsigned r = pic.sample(sx, sy, 0) >> shift;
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
    if (ext != ".BMP" && ext != ".PNG" && ext != ".TIF" && ext != ".JPG")
        return Status{Error::unsupported, "no picture preview for " + ext};
    auto file = read_picture_file(target);
    if (!file) return file.status();
    PicturePreview preview;
    Result<Picture> pic = Status{Error::format, "not decoded"};
    if (ext == ".JPG") {
        auto info = read_jpeg_info(*file);
        if (!info) return info.status();
        // A JPEG decodes at reduced scale, so its full size comes from the header rather than the
        // decoded picture.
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

std::string preview_target(const std::string& path) {
    std::error_code ec;
    // A path that is not a link, or a link whose target cannot be resolved, is returned unchanged.
    if (!std::filesystem::is_symlink(path, ec)) return path;
    auto target = std::filesystem::canonical(path, ec);
    return ec ? path : target.string();
}

}  // namespace kv
