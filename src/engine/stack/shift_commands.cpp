// Menu commands of shift measurement: the shift between two slots and the test of the
// measurement on synthetic stars.

#include "stack/shift_commands.h"

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "image/statistics.h"
#include "ops/builders.h"
#include "ops/registry.h"
#include "workbench/slot_display.h"
#include "workbench/slot_ops.h"

namespace kv {

namespace {

// True only for a slot number that SlotTable::valid accepts and whose slot holds an image; the &&
// keeps wb.slot from being called with a number valid rejects.
bool used(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

/// An undebayered sensor image is measured on its green mosaic pixels.
bool is_mosaic(const Image& im) { return im.plane_count == 1 && im.cfa_pattern != 0; }

PixelRect rect_of(const Mark& m) { return {m.x0, m.y0, m.x1, m.y1}; }

}  // namespace

// Every other field keeps its ShiftContext default: quality 99 and an identity previous
// similarity. So each call gives a fresh context that carries over only the method and the two
// peak radii.
ShiftContext shift_context(const Workbench& wb) {
    ShiftContext ctx;
    ctx.method = wb.shift_method;
    ctx.peak_radius = wb.peak_radius;
    return ctx;
}

// Takes the multipoint path only when the reference's mark 1 is hidden and it has extra
// rectangles; otherwise marks 1 and 2 are measured as a pair. Either way the peak radii that the
// measurement settled on are written back to the workbench.
Result<SlotShift> measure_slot_shift(Workbench& wb, int reference, int other) {
    if (!used(wb, reference) || !used(wb, other))
        return Status{Error::bad_parameter, "both images must be open"};
    const Slot& ref = wb.slot(reference);
    const Slot& oth = wb.slot(other);
    ShiftContext ctx = shift_context(wb);
    const bool bayer = is_mosaic(ref.image);
    SlotShift out;
    if (!ref.marks.mark[0].shown() && !ref.marks.extra.empty()) {
        std::vector<MultipointEntry> ref_list, other_list;
        for (const Mark& m : ref.marks.extra) {
            MultipointEntry e;
            e.rect = rect_of(m);
            ref_list.push_back(e);
        }
        // The other image's own rectangles are used only when there are exactly as many as the
        // reference's. Example: 5 reference rectangles and 4 in the other slot give an other list
        // built from the reference's 5.
        const std::vector<Mark>& own = oth.marks.extra.size() == ref_list.size()
                                           ? oth.marks.extra
                                           : ref.marks.extra;
        for (const Mark& m : own) {
            MultipointEntry e;
            e.rect = rect_of(m);
            other_list.push_back(e);
        }
        // multipoint_align moves the rectangles of these local lists onto their stars. The slots'
        // marks stay where they were.
        out.transform = multipoint_align(ref.image, ref_list, oth.image, other_list, bayer, ctx,
                                         &out.multipoint_matched);
    } else {
        // The other image is measured where the reference is marked unless it has marks.
        const Marks& other_marks = oth.marks.mark[0].shown() ? oth.marks : ref.marks;
        out.pair = determine_pair_shift(ref.image, ref.marks, oth.image, other_marks, bayer, ctx);
        out.transform = transform_from_pair(out.pair, ctx);
    }
    // Measurements can change the peak radius of marks 1 and 2; storing them here makes the next
    // measurement start from them.
    wb.peak_radius = ctx.peak_radius;
    out.quality = ctx.quality;
    return out;
}

// The hint is chosen only when the multipoint path did not run (matched still -1) and no mark was
// measured.
std::string shift_text(const Workbench& wb, const SlotShift& s) {
    if (s.multipoint_matched < 0 && s.pair.count == 0)
        return wb.tr(text_id(44, 7),
                     "Markieren Sie zuerst einen Stern oder Bereich in beiden Bildern.");
    std::string text;
    // Only a one-pair result is a pure translation. Identity and similarity show rotation
    // atan2(sn, c) in degrees and scale hypot(c, sn). Example: c = 0.99985, sn = 0.01745 gives
    // 1.0000° and scale 1.00000; identity shows 0° and 1.
    if (s.transform.count == 1) {
        text = fmt::format("{} X: {:.3f}  Y: {:.3f}", wb.tr(text_id(44, 9), "Verschiebung"),
                           s.transform.dx, s.transform.dy);
    } else {
        const AlignmentTransform& t = s.transform;
        text = fmt::format("{}: {:.4f}°  {}: {:.5f}\n{} X: {:.3f}  Y: {:.3f}",
                           wb.tr(text_id(44, 10), "Drehung"), std::atan2(t.sn, t.c) * 180 / M_PI,
                           wb.tr(text_id(44, 13), "Maßstab"), std::hypot(t.c, t.sn),
                           wb.tr(text_id(44, 9), "Verschiebung"), t.ox, t.oy);
        if (s.multipoint_matched >= 0)
            text += fmt::format("\n{}: {}", wb.tr(text_id(44, 11), "Sterne"), s.multipoint_matched);
    }
    return text + fmt::format("\n{}: {:.2f}", wb.tr(text_id(44, 12), "Qualität"), s.quality);
}

Result<int> shift_finding_test(Workbench& wb, double radius, double noise, double subpixel,
                               bool bayer) {
    // Written as negated ranges so that NaN values, which fail every comparison, are refused too.
    if (!(radius > 0 && radius <= 20) || !(noise >= 0 && noise <= 1000) ||
        !(std::abs(subpixel) <= 10))
        return Status{Error::bad_parameter, "star radius 0..20, noise 0..1000, offset -10..10"};
    const int dst = wb.slots().find_free();
    // A slot number below 1 from find_free is taken to mean no slot is free.
    if (dst < 1) return Status{Error::no_free_slot, "every slot is in use"};
    // A 200x120 image with the star near (100, 60), shifted by `subpixel`, moved in 21 steps of
    // 0.1 from offset 0 to 2.0.
    constexpr int W = 200, H = 120, kSteps = 21, kX = 100, kY = 60;

    // One star at a time, so that no neighbour enters the measurement.
    auto draw = [&](Image& im, double sx, double sy) {
        float* p = im.plane(1).data();
        // Reaches 3 radii plus 2 pixels, one more on the high side because the centre is floored.
        // Radius 2 gives reach 8, so columns cx-8..cx+9.
        const int reach = int(std::ceil(3 * radius)) + 2;
        const int cx = int(std::floor(sx)), cy = int(std::floor(sy));
        for (int y = cy - reach; y <= cy + reach + 1; ++y)
            for (int x = cx - reach; x <= cx + reach + 1; ++x) {
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                const double d = std::hypot(x - sx, y - sy);
                // Sub-samples per axis fall with distance from the centre and are clamped to
                // 1..10. With radius 2: d = 0 gives 100, clamped to 10; d = 3 gives 100/8.5,
                // rounded to 12, clamped to 10; d = 10 gives 100/26, rounded to 4.
                const int q = std::clamp(int(std::lround(100 / (d * (radius + 0.5) + 1))), 1, 10);
                double sum = 0;
                for (int j = 0; j < q; ++j)
                    for (int i = 0; i < q; ++i) {
                        // Pixel x spans x-0.5..x+0.5, so sub-sample centres are spread evenly over
                        // that span.
                        const double dx = x - 0.5 + (i + 0.5) / q - sx;
                        const double dy = y - 0.5 + (j + 0.5) / q - sy;
                        sum += std::exp(-(dx * dx + dy * dy) / (radius * radius));
                    }
                // The mean of exp(-d²/r²) over the sub-samples, scaled so that the peak is 10000.
                // Stars are added, so each draw needs a blank image.
                p[size_t(y) * W + size_t(x)] += float(10000 * sum / (q * q));
            }
    };
    auto blank = [&] {
        Image im;
        im.width = W;
        im.height = H;
        im.allocate(1);
        std::fill_n(im.plane(1).data(), im.pixel_count(), 0.0f);
        return im;
    };
    // The fixed seed gives the same noise on every run. Noise is drawn with replacement from 2000
    // normal samples, scaled by 100 times `noise`.
    std::mt19937 rng(20240613u);
    std::normal_distribution<double> normal(0, 1);
    std::vector<double> samples(2000);
    for (double& v : samples) v = normal(rng);
    std::uniform_int_distribution<size_t> pick(0, samples.size() - 1);
    auto add_noise = [&](Image& im) {
        float* p = im.plane(1).data();
        for (size_t i = 0; i < im.pixel_count(); ++i)
            p[i] += float(samples[pick(rng)] * 100 * noise);
        // Statistics are recomputed after the noise so that the measurement sees the noisy plane's
        // values.
        recompute_statistics(im, wb.run());
    };
    // The template of the search: the star at its first position, without noise.
    const double x0 = kX + subpixel, y0 = kY + subpixel;
    Image reference = blank();
    draw(reference, x0, y0);
    recompute_statistics(reference, wb.run());

    ShiftContext ctx = shift_context(wb);
    const PixelRect r{kX - 8, kY - 8, kX + 8, kY + 8};
    double sum2 = 0;
    std::vector<std::pair<double, double>> plotted;  // true and measured offset
    Image im;
    // Steps 0..20 move the star in x and steps 21..41 move it in y; the other coordinate stays at
    // its start.
    for (int k = 0; k < 2 * kSteps; ++k) {
        const bool across = k < kSteps;
        const double step = 0.1 * (across ? k : k - kSteps);
        const double sx = across ? x0 + step : x0, sy = across ? y0 : y0 + step;
        im = blank();
        draw(im, sx, sy);
        add_noise(im);
        PointF m;
        if (ctx.method == ShiftMethod::cross_correlation) {
            // Where the template's centre went, carried over to the star.
            const PointF c = search_template(reference, 1, im, 1, r, r, 17, bayer, ctx);
            m = {float(c.x + (x0 - kX)), float(c.y + (y0 - kY))};
        } else {
            // A noise of -1 lets measure_rectangle estimate the noise from the plane. The
            // reference position is unused here because no template image is passed.
            m = measure_rectangle(im, r, ctx.peak_radius[0], {}, bayer, false, -1, ctx).position;
        }
        const double ex = m.x - sx, ey = m.y - sy;
        // Summed over all 42 frames; the slot's file name shows this total with three decimals.
        sum2 += ex * ex + ey * ey;
        plotted.push_back({step, across ? m.x - x0 : m.y - y0});
    }
    // Measured against true offsets, 30 image pixels per pixel of offset: across steps
    // on the left, down steps on the right; true faint, measured bright.
    float* p = im.plane(1).data();
    // Dots are drawn into the last noisy frame. A step s lands in column left + round(30 s), that
    // is 15..75 or 125..185. An offset o lands in row 110 - round(30 o). Example: true 1.0 gives
    // row 80, and measured 1.05 gives 110 - 32 = 78. Offsets outside about -0.33..3.66 fall off
    // the image and are skipped.
    for (size_t k = 0; k < plotted.size(); ++k) {
        const int left = k < size_t(kSteps) ? 15 : 125;
        const int x = left + int(std::lround(plotted[k].first * 30));
        auto dot = [&](double offset, float value) {
            const int y = 110 - int(std::lround(offset * 30));
            if (y >= 0 && y < H) p[size_t(y) * W + size_t(x)] = value;
        };
        dot(plotted[k].first, 5000);
        dot(plotted[k].second, 10000);
    }
    recompute_statistics(im, wb.run());

    Slot& slot = wb.slot(dst);
    // The slot is reset to a fresh Slot before the image is moved in, so nothing of its earlier
    // content remains.
    slot = Slot{};
    slot.image = std::move(im);
    slot.used = true;
    slot.file_name = fmt::format("V-test-Vari_{:.3f}.png", sum2);
    slot.header.update_image_size(W, H);
    reset_display(wb, dst);
    auto_black_white(wb, dst, false);
    refresh_statistics(wb, dst, false, false);
    show_slot(wb, dst);
    wb.host().slot_changed(dst);
    wb.host().histogram_changed(dst);
    return dst;
}

void add_shift_operations(OperationList& l) {
    OperationDescriptor measure = slot_command(
        "shift-measure", "Verschiebung &messen",
        [](Workbench& wb, const OperationDescriptor&, const OpValues& v) -> Result<int> {
            const int ref = wb.active_slot;
            int other = int(v.value("other-slot"));
            // A slot number of 0 means the other open image is chosen automatically.
            if (other == 0) other = other_open_image(wb, ref);
            if (!used(wb, ref) || !used(wb, other) || other == ref)
                return Status{Error::bad_parameter, "no second image"};
            auto s = measure_slot_shift(wb, ref, other);
            if (!s.ok()) return s.status();
            wb.host().message(shift_text(wb, *s));
            return ref;
        });
    measure.history = OperationDescriptor::History::none;
    measure.params = {prompted("other-slot", "Bildnummer des anderen Bildes:", 0, 49, 0)};
    // With exactly two images the other one is meant; otherwise the user names it.
    measure.prompts = [](const Workbench& wb, const OperationDescriptor&, const Image&) {
        std::vector<ValuePrompt> prompts;
        // When other_open_image finds a second image, no prompt is returned and the slot number
        // stays 0. The command then picks that image itself.
        if (other_open_image(wb, wb.active_slot) > 0) return prompts;
        prompts.resize(1);
        prompts[0].caption = "Verschiebung messen";
        prompts[0].label = wb.tr(0, "Bildnummer des anderen Bildes:");
        return prompts;
    };
    l.push_back(std::move(measure));

    OperationDescriptor test = slot_command(
        "shift-test", "Teste Verschiebungsfindung",
        [](Workbench& wb, const OperationDescriptor&, const OpValues& v) -> Result<int> {
            return shift_finding_test(wb, v.value("star-radius"), v.value("noise"),
                                      v.value("subpixel"), v.value("bayer") == 1);
        });
    test.history = OperationDescriptor::History::none;
    // Each prompted range is narrowed by valid. Bayer answer 1 is the first button, "Ja", which
    // the command turns into true.
    test.params = {valid(prompted("star-radius", "Sternradius", 0, 20, 16), 0.1, 20),
                   valid(prompted("noise", "Rauschen", 0, 10, 16), 0, 1000),
                   valid(prompted("subpixel", "Subpixelposition", -10, 10, 80), -10, 10),
                   valid(prompted("bayer", "Bayer?", 1, 2, 160), 1, 2)};
    test.prompts = [](const Workbench& wb, const OperationDescriptor&, const Image&) {
        std::vector<ValuePrompt> prompts(4);
        const char* labels[] = {"Sternradius", "Rauschen", "Subpixelposition", "Bayer?"};
        for (size_t i = 0; i < 4; ++i) {
            prompts[i].caption = "Teste Verschiebungsfindung";
            prompts[i].label = wb.tr(0, labels[i]);
        }
        prompts[3].buttons = {"&Ja", "&Nein"};
        return prompts;
    };
    l.push_back(std::move(test));
}

}  // namespace kv
