#include "io/preview.h"

#include <algorithm>
#include <filesystem>

#include "core/numbers.h"

namespace kv {

PreviewSize preview_size(int width, int height) {
    if (width < 1 || height < 1) return {};
    // width / height <= 280 / 186, compared without rounding
    if (int64_t(width) * kPreviewHeight <= int64_t(kPreviewWidth) * height) {
        int w = int(round_even(double(width) * kPreviewHeight / height));
        return {std::max(w, 1), kPreviewHeight};
    }
    int h = int(round_even(double(height) * kPreviewWidth / width));
    return {kPreviewWidth, std::max(h, 1)};
}

int preview_source_position(int position, int preview_length, int source_length) {
    if (preview_length < 1 || source_length < 1) return 0;
    const double s = 0.999 * source_length / preview_length;
    int p = int(round_even(position * s));
    return std::clamp(p, 0, source_length - 1);
}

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
    if (size.height == kPreviewHeight) return {143 - size.width / 2, 27};
    return {3, 120 - size.height / 2};
}

std::string preview_label(const Workbench& wb, int width, int height) {
    if (width < 1 || height < 1) return wb.tr(9225, "Keine Vorschau");
    return std::to_string(width) + " x " + std::to_string(height) + " Pixel";
}

std::string preview_target(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    auto target = std::filesystem::canonical(path, ec);
    return ec ? path : target.string();
}

}  // namespace kv
