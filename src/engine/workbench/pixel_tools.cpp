/*
 * Reads and edits the pixel planes of a workbench slot in place. pixel_values and
 * surroundings_mean only read an Image and touch at most three planes, because plane_count limits
 * the count to 1..3. take_as_black_level, make_value_transparent and fill_transparent each follow
 * the same pattern. They first check the slot with usable and return without changes if it fails.
 * They then change the values, and finally call values_changed so the statistics, the picture and
 * the histogram follow the new values.
 */
#include "workbench/pixel_tools.h"

#include <algorithm>

#include "image/statistics.h"
#include "view/histogram.h"
#include "view/render.h"
#include "workbench/slot_display.h"

namespace kv {

namespace {

// A slot counts as usable when its number is valid, it is in use, and plane 1 holds at least
// pixel_count values. This lets the loops below index plane 1 by pixel number.
bool usable(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used &&
           wb.slot(slot).image.plane(1).size() >= wb.slot(slot).image.pixel_count();
}

int plane_count(const Image& image) {
    // Examples: an image claiming 0 planes is treated as having 1 plane, and one with 4 planes as
    // having 3.
    return std::clamp(image.plane_count, 1, 3);
}

/// The slot's values changed: statistics, histograms, picture.
void values_changed(Workbench& wb, int slot) {
    refresh_statistics(wb, slot, false, true);
    request_redraw(wb, slot);
    wb.host().histogram_changed(slot);
}

}  // namespace

std::optional<std::array<float, 3>> pixel_values(const Image& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return std::nullopt;
    // Pixels are stored row by row. In a 100-wide image, pixel (3, 2) is value 2 × 100 + 3 = 203.
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(image.width) + x;
    std::array<float, 3> v{0, 0, 0};
    for (int p = 1; p <= plane_count(image); ++p) {
        v[static_cast<size_t>(p - 1)] = image.plane(p).data()[at];
        // For a grey image only v[0] is filled, and the other two entries stay 0.
        if (!is_defined(v[static_cast<size_t>(p - 1)])) return std::nullopt;
    }
    return v;
}

std::array<float, 3> surroundings_mean(const Image& image, int x, int y) {
    std::array<float, 3> mean{0, 0, 0};
    // The window reaches 7 pixels each way and is clipped to the image. At (0, 0) in a large image
    // it covers only 8 × 8 = 64 pixels.
    const int x0 = std::max(0, x - 7), x1 = std::min(image.width - 1, x + 7);
    const int y0 = std::max(0, y - 7), y1 = std::min(image.height - 1, y + 7);
    for (int p = 1; p <= plane_count(image); ++p) {
        const float* data = image.plane(p).data();
        double sum = 0;
        int n = 0;
        for (int yy = y0; yy <= y1; ++yy)
            for (int xx = x0; xx <= x1; ++xx) {
                const float v =
                    data[static_cast<size_t>(yy) * static_cast<size_t>(image.width) + xx];
                if (!is_defined(v)) continue;
                sum += v;
                ++n;
            }
        // The sum is kept in double and divided only by the defined values counted. If none are
        // defined, n is 0 and the plane's mean is 0.
        mean[static_cast<size_t>(p - 1)] = n > 0 ? static_cast<float>(sum / n) : 0.0f;
    }
    return mean;
}

void take_as_black_level(Workbench& wb, int slot, const std::array<float, 3>& levels) {
    if (!usable(wb, slot)) return;
    Slot& s = wb.slot(slot);
    Image& image = s.image;
    const int planes = plane_count(image);
    for (int p = 1; p <= planes; ++p) {
        const float level = levels[static_cast<size_t>(p - 1)];
        float* data = image.plane(p).data();
        for (size_t i = 0; i < image.pixel_count(); ++i)
            if (is_defined(data[i])) data[i] -= level;
    }
    // Example with levels {100, 200, 50}: 0.3 × 100 + 0.59 × 200 + 0.11 × 50 = 30 + 118 + 5.5, so
    // the shift is 153.5.
    const float shift =
        planes >= 3 ? 0.3f * levels[0] + 0.59f * levels[1] + 0.11f * levels[2] : levels[0];
    SlotView& v = s.view;
    // Black, white, the range and the curve points all move by the same shift, so the mapping from
    // the new values to the screen stays as before.
    v.black -= shift;
    v.white -= shift;
    v.range_low -= shift;
    v.range_high -= shift;
    for (CurvePoint& c : v.curve_points) c.x -= shift;
    values_changed(wb, slot);
}

int make_value_transparent(Workbench& wb, int slot, int x, int y) {
    if (!usable(wb, slot)) return 0;
    Image& image = wb.slot(slot).image;
    const auto value = pixel_values(image, x, y);
    if (!value) return 0;
    const int planes = plane_count(image);
    int changed = 0;
    // The comparison is exact in every plane. Pixel x, y matches itself, so at least one pixel
    // changes whenever pixel_values returned a value.
    for (size_t i = 0; i < image.pixel_count(); ++i) {
        bool equal = true;
        for (int p = 1; p <= planes && equal; ++p)
            equal = image.plane(p).data()[i] == (*value)[static_cast<size_t>(p - 1)];
        if (!equal) continue;
        for (int p = 1; p <= planes; ++p) image.plane(p).data()[i] = kTransparent;
        ++changed;
    }
    values_changed(wb, slot);
    return changed;
}

int fill_transparent(Workbench& wb, int slot, const std::array<float, 3>& values) {
    if (!usable(wb, slot)) return 0;
    Image& image = wb.slot(slot).image;
    int changed = 0;
    // The count is per value, not per pixel. A colour pixel transparent in all three planes adds
    // 3.
    for (int p = 1; p <= plane_count(image); ++p) {
        float* data = image.plane(p).data();
        for (size_t i = 0; i < image.pixel_count(); ++i) {
            if (is_defined(data[i])) continue;
            data[i] = values[static_cast<size_t>(p - 1)];
            ++changed;
        }
    }
    values_changed(wb, slot);
    return changed;
}

}  // namespace kv
