/*
 * Converts between window positions and image pixels at a given zoom, steps the zoom on the mouse
 * wheel, and formats pixel values and region statistics as text. Every conversion first passes the
 * zoom through coordinate_zoom, so a zoom below the smallest step behaves as 100 %.
 * image_from_window and window_from_image are a pair: the first gives a mark edge and the second
 * the window position of a pixel's edge. readout_from_window rounds differently for the status
 * bar. format_general is shared by the read-out and the statistics text.
 */
#include "view/window_coords.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kv {

int coordinate_zoom(int zoom) {
    // kZoomSteps is sorted ascending, so front() is the smallest step.
    return zoom < kZoomSteps.front() ? 100 : zoom;
}

int image_from_window(int pos, int zoom) {
    const int z = coordinate_zoom(zoom);
    // The 64-bit product keeps large positions from overflowing. At z = 50, position 10 gives 50 /
    // 50 = 1 plus 10 * 100 / 50 = 20, so pixel 21; at z = 100 and above the first term is 0.
    return 50 / z + static_cast<int>(int64_t{pos} * 100 / z);
}

int readout_from_window(int pos, int zoom) {
    const int z = coordinate_zoom(zoom);
    // Zoomed in, this rounds up: at z = 200, positions 0 and 1 read 0 and positions 2 and 3 read
    // 1. Below 100 it can differ from image_from_window: at z = 35, position 1 reads 149 / 35 + 1
    // = 5 where image_from_window gives 3.
    if (z > 99) return static_cast<int>((int64_t{pos} * 100 + 99) / z);
    return static_cast<int>((int64_t{pos} * 100 + 49) / z) + 50 / z;
}

int window_from_image(int x, int zoom) {
    const int z = coordinate_zoom(zoom);
    // Removes the same 50 / z offset and rounds up. At z = 50, pixel 21 gives (20 * 50 + 99) / 100
    // = 10, the position it came from; pixels at or before the offset clamp to 0.
    const int64_t scaled = int64_t{x - 50 / z} * z;
    if (scaled <= 0) return 0;
    return static_cast<int>((scaled + 99) / 100);
}

Mark mark_from_frame(int left, int top, int width, int height, int zoom) {
    const int z = coordinate_zoom(zoom);
    const int x0 = image_from_window(left, z);
    const int y0 = image_from_window(top, z);
    // A frame 1 pixel wide gives x1 = x0. At z = 50 a 10-pixel frame adds 900 / 50 = 18, so it
    // spans 19 image pixels.
    const int x1 = x0 + static_cast<int>((int64_t{std::max(width, 1)} * 100 - 100) / z);
    const int y1 = y0 + static_cast<int>((int64_t{std::max(height, 1)} * 100 - 100) / z);
    return Mark::rectangle(x0, y0, x1, y1);
}

Mark mark_from_point_marker(int left, int top, int zoom) {
    return Mark::point(image_from_window(left + 4, zoom), image_from_window(top + 9, zoom));
}

int largest_zoom(int width, int height) {
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
        // Tries the steps from the largest down. A 10000 x 5000 image fails at 400 (40000 wide)
        // and gets 280 (28000 x 14000).
        if (int64_t{width} * *it / 100 <= 32700 && int64_t{height} * *it / 100 <= 32700) return *it;
    }
    return kZoomSteps.front();
}

int wheel_zoom(int zoom, bool up, int width, int height) {
    if (up) {
        const int top = largest_zoom(width, height);
        // Upward, the zoom never passes largest_zoom. Between steps, upper_bound picks the next
        // larger step, so 60 goes to 70.
        if (zoom >= top) return zoom;
        auto next = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), zoom);
        return next == kZoomSteps.end() ? kZoomSteps.back() : std::min(*next, top);
    }
    // lower_bound finds the first step at or above the zoom, so the step before it is strictly
    // smaller: 70 and 60 both go to 50, and anything at or below 17 gives 17.
    auto previous = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), zoom);
    if (previous == kZoomSteps.begin()) return kZoomSteps.front();
    return *(previous - 1);
}

std::string format_general(double v, int digits) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    std::string text = fmt::format("{:.{}g}", v, std::max(digits, 1));
    // Exponents are written as "1.5E20" and "1E-7": no "+", no leading zeros.
    const size_t e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negative = exponent[0] == '-';
        exponent.erase(0, 1);
    }
    // Keeps the last digit, so "00" becomes "0" while "07" becomes "7".
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "E" + (negative ? "-" : "") + exponent;
}

std::string pixel_readout(const Image& image, int x, int y, const std::string& value_word) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return {};
    // Planes are stored row by row, with width values per row.
    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(image.width) + x;
    std::string text = fmt::format("X: {}  Y: {}  {}: ", x, y, value_word);
    if (image.plane_count < 3) {
        const float v = image.plane(1).data()[i];
        return text + (is_defined(v) ? format_general(v, 6) : std::string("Transparent"));
    }
    for (int p = 1; p <= 3; ++p) {
        const float v = image.plane(p).data()[i];
        if (p > 1) text += ", ";
        text += is_defined(v) ? format_general(v, 6) : std::string("Tr. ");
    }
    return text + (image.colour_model == 1 ? " (YUV)" : " (RGB)");
}

std::string region_statistics_text(const Image& image, PixelRegion region,
                                   const Language* language) {
    auto word = [language](uint32_t key, const char* german) {
        return language ? language->tr(text_id(42, key), german) : std::string(german);
    };
    // The corners may come in either order. Clipping can leave x0 > x1, which yields no pixels and
    // so no block.
    const int x0 = std::max(0, std::min(region.x0, region.x1));
    const int x1 = std::min(image.width - 1, std::max(region.x0, region.x1));
    const int y0 = std::max(0, std::min(region.y0, region.y1));
    const int y1 = std::min(image.height - 1, std::max(region.y0, region.y1));
    const std::string rgb[3] = {word(12, "Rot"), word(13, "Grün"), word(14, "Blau")};
    static const char* const kYuv[3] = {"Y", "U", "V"};
    const bool colour = image.plane_count >= 3;
    std::string text;
    for (int p = 1; p <= (colour ? 3 : 1); ++p) {
        const float* data = image.plane(p).data();
        int64_t n = 0;
        double sum = 0, sum_squares = 0;
        float low = 0, high = 0;
        int low_x = 0, low_y = 0, high_x = 0, high_y = 0;
        for (int y = y0; y <= y1; ++y) {
            const float* row = data + static_cast<size_t>(y) * static_cast<size_t>(image.width);
            for (int x = x0; x <= x1; ++x) {
                const float v = row[x];
                if (!is_defined(v)) continue;
                // The strict comparisons keep the first minimum and maximum in row order; n == 0
                // seeds both with the first defined value.
                if (n == 0 || v < low) low = v, low_x = x, low_y = y;
                if (n == 0 || v > high) high = v, high_x = x, high_y = y;
                ++n;
                sum += v;
                sum_squares += double{v} * v;
            }
        }
        if (n < 2) continue;
        const double mean = sum / static_cast<double>(n);
        const double nd = static_cast<double>(n);
        // Sample variance, clamped at 0 against rounding: the values 1 and 3 give 2 / 1 * (10 / 2
        // - 4) = 2.
        const double variance = std::max(0.0, nd / (nd - 1) * (sum_squares / nd - mean * mean));
        if (!text.empty()) text += "\n";
        if (colour)
            text += fmt::format("{}:\n", image.colour_model == 1 ? kYuv[p - 1] : rgb[p - 1]);
        text += fmt::format("{} \t: {}\n", word(6, "Mittelwert"), format_general(mean, 7));
        text += fmt::format("{}    \t: {}\n", word(7, "Varianz"), format_general(variance, 7));
        text += fmt::format("{}\t: {}\n", word(8, "Std.Abweichung"),
                            format_general(std::sqrt(variance), 7));
        text += fmt::format("{}  \t: {}   @ {},{}\n", word(9, "Minimum"), format_general(low, 7),
                            low_x, low_y);
        text += fmt::format("{}  \t: {}   @ {},{}\n", word(10, "Maximum"), format_general(high, 7),
                            high_x, high_y);
        text += fmt::format("{}\t: {}\n", word(11, "Pixelanzahl"), n);
    }
    return text;
}

}  // namespace kv
