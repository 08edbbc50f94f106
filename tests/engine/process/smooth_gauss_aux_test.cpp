// "&Gauss glätten" in two stages: the kept blur (the filter job's intermediate image)
// and the recombination by strength. Keeping the blur must not change the result, and
// moving only the strength must not blur again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/numbers.h"
#include "image_assert.h"
#include "ops/frame.h"
#include "ops/registry.h"

namespace kv {
namespace {

// A smooth sine-cosine pattern plus a fixed 0..10 ripple from (7x + 13y) % 11, with one
// transparent pixel at (4, 3) in plane 1.
Image speckled(int w, int h, int planes) {
    Image im = test::make_image(w, h, planes, [](int x, int y, int p) {
        return 500 + 300 * std::sin(x * 0.7 + p) * std::cos(y * 0.45) + ((x * 7 + y * 13) % 11);
    });
    im.plane(1)[size_t(3 * w + 4)] = kTransparent;  // never read, stays transparent
    return im;
}

// For each case and for 1, 2 and 3 threads, the kernel run with a precomputed blur must give the
// same bytes as the kernel run without one.
TEST(GaussSmoothStages, KeptBlurGivesTheSameResult) {
    const OperationDescriptor& op = *find_operation("gauss-smooth");
    ASSERT_TRUE(op.auxiliary);
    const Image src = speckled(40, 31, 3);
    struct Case {
        WorkRegion region;
        // Bit p selects plane p, as the check of inactive planes below reads it.
        int mask;  // working planes
        double strength;
    } cases[] = {{{0, 0, 39, 30}, 0b1110, 100},
                 {{0, 0, 39, 30}, 0b0100, 35},
                 {{5, 2, 30, 20}, 0b1010, 62.5},
                 {{5, 2, 6, 20}, 0b1110, 50}};  // too narrow: nothing changes
    for (const Case& c : cases)
        for (int threads : {1, 2, 3}) {
            kv::Run run;
            run.threads = threads;
            OpValues v;
            v.op = &op;
            // p[0] is printed as R and p[1] as P in the summary.
            v.p = {4.5, c.strength, 0};
            v.working_planes_mask = c.mask;
            std::string summary;
            Image direct = src;
            ASSERT_TRUE(op.kernel(src, direct, v, c.region, run, summary).ok());
            // The dialog makes the blur with the default planes; the kernel picks its own.
            Image aux = src;
            // The blur is built for planes 1 to 3 whatever the case mask is. The kernel must still
            // match the direct result for masks of one or two planes.
            OpValues made = v;
            made.working_planes_mask = 0b1110;
            ASSERT_TRUE(op.auxiliary(src, aux, made, c.region, run).ok());
            // With auxiliary set, the kernel takes the kept blur instead of computing its own.
            v.auxiliary = &aux;
            Image kept = src;
            ASSERT_TRUE(op.kernel(src, kept, v, c.region, run, summary).ok());
            EXPECT_IMAGE_IDENTICAL(kept, direct);
            // R has two decimals and P is the strength rounded half to even, so 62.5 gives " R4.50
            // P62" and 35 gives " R4.50 P35".
            EXPECT_EQ(summary, " R4.50 P" + format_fixed(round_even(c.strength), 0));
            EXPECT_EQ(kept.plane(1)[size_t(3 * 40 + 4)], kTransparent);
            for (int p = 1; p <= 3; ++p) {
                // Planes outside the mask must stay byte-identical to the source.
                if (c.mask & (1 << p)) continue;
                EXPECT_EQ(std::memcmp(kept.plane(p).data(), src.plane(p).data(),
                                      src.pixel_count() * sizeof(float)),
                          0)
                    << "inactive plane " << p;
            }
        }
}

TEST(GaussSmoothStages, OnlyANewRadiusBlursAgain) {
    // A local copy, so wrapping its auxiliary leaves the registered descriptor untouched.
    OperationDescriptor op = *find_operation("gauss-smooth");
    int blurs = 0;
    OpAuxiliary blur = op.auxiliary;
    // Captures blurs by reference and counts every blur the job requests before forwarding to the
    // real one.
    op.auxiliary = [&](const Image& src, Image& aux, const OpValues& v, const WorkRegion& r,
                       const kv::Run& run) {
        ++blurs;
        return blur(src, aux, v, r, run);
    };
    ScriptedHost host;
    Workbench wb(host);
    wb.slot(1).image = speckled(36, 28, 1);
    wb.slot(1).used = true;
    wb.active_slot = 1;
    FilterJob job;
    // result_slot is read only after start, which chooses it.
    ASSERT_TRUE(job.start(wb, op).ok());
    const int result = wb.result_slot;
    OpValues v = initial_values(op, wb.settings);
    // Runs the kernel directly on slot 1 without a kept blur and compares it with what the job
    // left in the result slot.
    auto expect_direct = [&](const OpValues& values) {
        Image want = wb.slot(1).image;
        std::string summary;
        ASSERT_TRUE(
            op.kernel(wb.slot(1).image, want, values, wb.work_region, kv::Run{}, summary).ok());
        EXPECT_IMAGE_IDENTICAL(wb.slot(result).image, want);
    };
    v.p[0] = 6;
    v.p[1] = 100;
    // The first compute at radius 6 and strength 100 must blur exactly once.
    ASSERT_TRUE(job.compute(wb, v).ok());
    EXPECT_EQ(blurs, 1);
    for (double strength : {30.0, 0.0, 80.0}) {
        v.p[1] = strength;
        // The test pairs index 2 with strength changes and index 1 with radius changes. A strength
        // change must not ask for a new blur, even down to 0.
        EXPECT_FALSE(job.change_enables_compute(2, v.p[0]));
        ASSERT_TRUE(job.compute(wb, v).ok());
        // The count stays 1 for strengths 30, 0 and 80. Each result must still equal the direct
        // computation.
        EXPECT_EQ(blurs, 1) << strength;
        expect_direct(v);
    }
    v.p[0] = 9;
    // A new radius of 9 must make the job blur again, bringing the count to 2.
    EXPECT_TRUE(job.change_enables_compute(1, v.p[0]));
    ASSERT_TRUE(job.compute(wb, v).ok());
    EXPECT_EQ(blurs, 2);
    expect_direct(v);
    // Accepting must hand back the slot that held the results.
    EXPECT_EQ(job.accept(wb), result);
}

}  // namespace
}  // namespace kv
