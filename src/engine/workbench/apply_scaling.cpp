/*
 * Rewrites pixel values so that the image, shown at black 0, white 65535 and gamma 1, looks as it
 * did under its display settings. scaling_table samples the transfer at 400001 points of
 * black..white, either from ToneMap or from a cumulative histogram for equalisation.
 * apply_display_transfer looks each defined value up in that table, plane by plane or through the
 * luminance. apply_scaling then resets the slot's display settings, recomputes statistics and
 * histograms, and records the step in the header. apply_scaling_command does all this on a copy in
 * a free slot.
 */
#include "workbench/apply_scaling.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "view/display_state.h"
#include "view/fast_round.h"
#include "view/histogram.h"
#include "view/transfer.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

using detail::round_small;

constexpr int kEqualisationBins = 100000;  // bins 0..100000 of black..white
constexpr int64_t kPixelGrain = 1 << 16;

// Counts of the values within black..white, for the equalisation.
std::vector<double> value_histogram(const Plane& plane, double black, double range,
                                    const Run& run) {
    const float* data = plane.data();
    // Maps black..white onto bins 0..100000. Values outside that interval, and NaN, fail the range
    // test and are not counted.
    const double factor = kEqualisationBins / range;
    using Bins = std::vector<int32_t>;
    auto r = parallel_reduce<Bins>(
        run, static_cast<int64_t>(plane.size()), int64_t(1) << 20, Bins{},
        [&](int64_t b, int64_t e) {
            // Each chunk counts into its own bins, and the combiner adds them. The identity is an
            // empty vector, which the combiner replaces by the other side.
            Bins c(kEqualisationBins + 1);
            for (int64_t i = b; i < e; ++i) {
                const double d = (data[i] - black) * factor;
                if (d >= 0 && d <= kEqualisationBins) ++c[static_cast<size_t>(round_small(d))];
            }
            return c;
        },
        [](Bins a, const Bins& b) {
            if (a.empty()) return b;
            for (size_t j = 0; j < a.size(); ++j) a[j] += b[j];
            return a;
        });
    std::vector<double> h(kEqualisationBins + 1);
    // When the reduction does not succeed, the histogram stays all zero.
    if (r.ok() && !r->empty()) std::copy(r->begin(), r->end(), h.begin());
    return h;
}

// The transfer as 0..65535 for t = i / 400000 of black..white.
std::vector<float> scaling_table(const Image& image, const SlotView& v, double black, double range,
                                 const Run& run) {
    std::vector<float> table(kScalingSteps + 1);
    auto put = [&](size_t i, double f) {
        table[i] = static_cast<float>(std::clamp(std::isnan(f) ? 0.0 : f, 0.0, 1.0) * 65535);
    };
    if (v.gamma > 0 || v.gamma == kToneCurveGamma) {
        SlotView drawn = v;
        // Raised to 0.2 so that the written values match what the renderer draws for small gammas.
        if (drawn.gamma > 0 && drawn.gamma < 0.2f) drawn.gamma = 0.2f;
        const ToneMap map(drawn, black, black + range);
        for (size_t i = 0; i < table.size(); ++i) put(i, map(double(i) / kScalingSteps));
        return table;
    }
    // Equalisation over a fine histogram of black..white; each bin spreads over four
    // table entries, blended with the ramp by -gamma.
    std::vector<double> h;
    if (image.plane_count >= 3 && image.colour_model == 0) {
        h.assign(kEqualisationBins + 1, 0);
        const double weights[] = {0.3, 0.59, 0.11};
        for (int p = 1; p <= 3; ++p) {
            std::vector<double> hp = value_histogram(image.plane(p), black, range, run);
            for (size_t j = 0; j < h.size(); ++j) h[j] += weights[p - 1] * hp[j];
        }
    } else {
        h = value_histogram(image.plane(1), black, range, run);
    }
    double total = 0;
    for (double c : h) total += c;
    // An empty histogram counts as 1, so every share is 0 rather than a division by zero.
    if (total < 1) total = 1;
    const double gamma = v.gamma;
    double before = 0;
    for (size_t j = 0; j < h.size(); ++j) {
        for (size_t k = 0; k < 4; ++k) {
            const size_t i = 4 * j + k;
            // Bins times four reach 400003, so bin 100000 fills only entry 400000.
            if (i > kScalingSteps) break;
            // At gamma -1 the blend is pure equalisation and at 0 it is the ramp. At -0.5 it is
            // their average: 0.5 * share + 0.5 * t.
            const double share = (before + h[j] * double(k) / 4) / total;
            put(i, -gamma * share + (gamma + 1) * double(i) / kScalingSteps);
        }
        before += h[j];
    }
    return table;
}

}  // namespace

Status apply_display_transfer(Image& image, const SlotView& v, float top, const Run& run) {
    if (image.plane(1).size() < image.pixel_count())
        return {Error::bad_parameter, "apply scaling: no image"};
    const double black = v.black;
    // The range is at least 0.001, which keeps index_scale finite when white does not exceed
    // black.
    const double range = std::max(double(v.white) - black, 0.001);
    const std::vector<float> table = scaling_table(image, v, black, range, run);
    const float* lut = table.data();
    const double index_scale = kScalingSteps / range;
    const double out_scale = double(top) / 65535;
    // With black 100 and white 300, the value 150 gives 50 * 2000 = entry 100000 (t = 0.25). A NaN
    // offset fails d > 0 and lands at 0.
    auto index = [&](double offset) {
        double d = offset * index_scale;
        d = d > 0 ? d : 0;
        d = d < kScalingSteps ? d : kScalingSteps;
        return static_cast<size_t>(round_small(d));
    };
    const int64_t n = static_cast<int64_t>(image.pixel_count());
    const bool colour = image.plane_count >= 3;
    const bool yuv = colour && image.colour_model == 1;

    // Monochrome images, and RGB images without luma gamma, map each plane on its own. A failing
    // run returns at once, leaving earlier planes already mapped.
    if (!colour || (!v.luma_gamma && !yuv)) {
        for (int p = 1; p <= (colour ? 3 : 1); ++p) {
            float* data = image.plane(p).data();
            Status s = parallel_for(run, n, kPixelGrain, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; ++i)
                    if (data[i] > kTransparentLimit)
                        data[i] = static_cast<float>(lut[index(data[i] - black)] * out_scale);
            });
            if (!s.ok()) return s;
        }
        return Status::success();
    }

    float* c1 = image.plane(1).data();
    float* c2 = image.plane(2).data();
    float* c3 = image.plane(3).data();
    const double soft = range / 100;
    Status s = parallel_for(run, n, kPixelGrain, [&](int64_t b, int64_t e) {
        auto out = [&](double v) {
            return static_cast<float>(std::clamp(v, 0.0, 65535.0) * out_scale);
        };
        for (int64_t i = b; i < e; ++i) {
            if (!(c1[i] > kTransparentLimit && c2[i] > kTransparentLimit &&
                  c3[i] > kTransparentLimit))
                continue;
            const double r = std::max(c1[i] - black, 0.0);
            const double g = std::max(c2[i] - black, 0.0);
            const double bl = std::max(c3[i] - black, 0.0);
            const double lum = yuv ? r : 0.299 * r + 0.587 * g + 0.114 * bl;
            const double f = lut[index(lum)];
            // k is the gain from luminance to mapped brightness. soft (1 % of the range) limits
            // the gain at dark pixels, and gives f / soft when lum is 0.
            const double k = lum > 0 ? f / (lum + soft) : f / soft;
            if (yuv) {
                const double u = c2[i], vv = c3[i];
                // U and V are used without subtracting black. The outputs become R, G and B, each
                // built from f plus chroma scaled by k.
                c1[i] = out(f + 1.1402508551881414 * vv * k);
                c2[i] = out(f - (0.58080920903 * vv + 0.39393070275 * u) * k);
                c3[i] = out(f + 2.028397565922921 * u * k);
            } else {
                // Each channel keeps its difference from the luminance, scaled by the same gain.
                c1[i] = out(f + k * (r - lum));
                c2[i] = out(f + k * (g - lum));
                c3[i] = out(f + k * (bl - lum));
            }
        }
    });
    if (!s.ok()) return s;
    if (yuv) image.colour_model = 0;
    return Status::success();
}

Status apply_scaling(Workbench& wb, int n, float top) {
    if (n < 0 || n > kSlotCount || !wb.slot(n).used)
        return {Error::bad_parameter, "apply scaling: slot not in use"};
    Slot& slot = wb.slot(n);
    // Read before the transfer, because the transfer sets colour_model to 0.
    const bool was_yuv = slot.image.plane_count >= 3 && slot.image.colour_model == 1;
    clamp_display(slot.view, slot.image);
    if (Status s = apply_display_transfer(slot.image, slot.view, top, wb.run()); !s) return s;
    SlotView& v = slot.view;
    v.black = 0;
    v.white = 65535;
    v.gamma = 1;
    // Statistics come first, because the range below uses the new min_value and max_value.
    recompute_statistics(slot.image, wb.run());
    // The display range of the 16-bit menu item.
    v.range_low = slot.image.min_value < 0 ? slot.image.min_value : 0.f;
    // Example: a maximum of 70000 with range_high 80000 gives 70000; the result is never below
    // 65535.
    v.range_high = slot.image.max_value <= 65535
                       ? 65535.f
                       : std::max(std::min(v.range_high, slot.image.max_value), 65535.f);
    if (was_yuv) {
        v.display_mode = kModeRgb;
        slot.header.make_colour(0);
    }
    slot.header.append_history(wb.tr(590085, "Bild nach Histogramm skaliert"),
                               &wb.language.header_chars());
    compute_histograms(v, slot.image, wb.run());
    v.redraw_requested = true;
    return Status::success();
}

Status apply_scaling_command(Workbench& wb) {
    if (!prepare_working_copy(wb))
        return {Error::bad_parameter, "apply scaling: no image or no free slot"};
    const int result = wb.result_slot;
    // Freeing the slot on failure leaves no partly mapped copy behind.
    if (Status s = apply_scaling(wb, result, 65535); !s) {
        free_slot(wb, result);
        return s;
    }
    refresh_statistics(wb, result, false, false);
    show_slot(wb, result);
    return Status::success();
}

}  // namespace kv
