// The synthetic Gaussian star and the PSF image built from it.

#include <cmath>

#include "core/numbers.h"
#include "core/parallel.h"
#include "workbench/slot_ops.h"
#include "process/pixel_math/pixel_math_operations.h"
#include "view/histogram.h"
#include "workbench/slot_display.h"

namespace kv {

int psf_image_size(double radius) {
    if (!(radius > 0.099 && radius <= 50)) return 0;
    // Example: r = 2.5 gives 19.875 → 20, then 25, already odd; r = 1 gives 8, below 10, so 15.
    int b = int(round_even(radius * 7.95));
    b = b >= 10 ? b + 5 : 15;
    return b % 2 == 0 ? b + 1 : b;
}

void draw_synthetic_star(Image& image, double r, double cx, double cy) {
    if (image.plane_count != 1 || !(r > 0) || !std::isfinite(cx) || !std::isfinite(cy)) return;
    // Example: r = 2.5 gives g = 12, a 25 x 25 window, which for the 25 x 25 PSF image with centre
    // 12.5 covers columns 0..24 exactly.
    const int g = int(round_even(4 * r)) + 2;
    // fx, fy are the fractional offsets of the centre inside pixel (ox, oy); the loops measure
    // from that pixel.
    const double fx = cx - std::trunc(cx), fy = cy - std::trunc(cy);
    const int64_t ox = int64_t(std::trunc(cx)), oy = int64_t(std::trunc(cy));
    const double r2 = r * r;
    Plane& plane = image.plane(1);
    for (int v = -g; v <= g; ++v) {
        const int64_t row = oy + v;
        // Parts of the window outside the image are skipped, so a star near an edge is clipped,
        // not wrapped.
        if (row < 0 || row >= image.height) continue;
        for (int u = -g; u <= g; ++u) {
            const int64_t col = ox + u;
            if (col < 0 || col >= image.width) continue;
            // Finer sub-sampling where the profile is steep, near the centre.
            int q = int(round_even(100 / (std::sqrt(double(u * u + v * v)) * (r + 0.5) + 1)));
            q = q < 1 ? 1 : (q > 10 ? 10 : q);
            double sum = 0;
            for (int i = 0; i < q; ++i)
                for (int j = 0; j < q; ++j) {
                    // Sample points sit at the centres of a q x q grid inside the pixel, measured
                    // from the star's centre.
                    const double dx = u - fx + (i + 0.5) / q;
                    const double dy = v - fy + (j + 0.5) / q;
                    sum += std::pow(2.718281828459, -(dx * dx + dy * dy) / r2);
                }
            // Each reached pixel is overwritten with 10000 times the sample mean, not added to.
            plane[size_t(row) * size_t(image.width) + size_t(col)] = float(10000 * sum / (q * q));
        }
    }
}

Status make_psf_image(Image& dst, double radius, const Run& run) {
    // A cancelled run leaves dst untouched.
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    const int b = psf_image_size(radius);
    if (b == 0) return {Error::bad_parameter, "PSF radius outside 0.099 < r <= 50"};
    Image im;
    im.width = im.height = b;
    im.plane_count = 1;
    im.is_colour = false;
    im.colour_model = 0;
    im.allocate(1);
    im.plane(1).fill(0);
    // b is odd, so b / 2.0 is the middle of the centre pixel, e.g. 12.5 for b = 25.
    draw_synthetic_star(im, radius, b / 2.0, b / 2.0);
    dst = std::move(im);
    return Status::success();
}

Result<int> make_psf_slot(Workbench& wb, double radius) {
    Image im;
    // The image is built before a slot is taken, so a bad radius occupies no slot.
    if (Status s = make_psf_image(im, radius, wb.run()); !s) return s;
    const int slot = wb.slots().find_free();
    if (slot < 1) return Status{Error::no_free_slot, "every slot is in use"};
    Slot& sl = wb.slot(slot);
    sl.image = std::move(im);
    sl.used = true;
    sl.file_name = "PSFGauss0";
    sl.header.make_minimal(sl.image.width, sl.image.height, false, 0);
    // A fresh view, so nothing from the slot's earlier use carries over before statistics and
    // automatic scaling are computed.
    sl.view = SlotView{};
    refresh_statistics(wb, slot, true, true);
    auto_black_white(wb, slot, false);
    show_slot(wb, slot);
    return slot;
}

}  // namespace kv
