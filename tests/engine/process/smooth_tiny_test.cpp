// Every smoothing kernel and the spectra on the smallest images and regions: no crash,
// no read outside the planes, transparent pixels kept.

#include <gtest/gtest.h>

#include "image_assert.h"
#include "process/fft/fourier_image.h"
#include "process/noise_estimate.h"
#include "process/smooth/defect_pixels.h"
#include "process/smooth/smooth_ops.h"

namespace kv {
namespace {

TEST(TinyImages, EveryKernelCopes) {
    // Sizes go down to a single pixel and to one-row or one-column strips, where any neighbourhood
    // reaches past the edge.
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 1}, {1, 3}, {2, 2}, {3, 3}, {4, 7}, {13, 2}};
    struct Op {
        const char* name;
        OpKernel kernel;
        // Same type as OpValues::p, so each row's parameters copy straight into the values.
        decltype(OpValues::p) p;
    } ops[] = {{"gauss", gauss_smooth_kernel(), {5, 100, 0}},
               {"median", median_kernel(), {45, 20, 0}},
               {"bilateral", noise_filter_kernel(), {100, 10, 100}},
               {"nlm", nlm_kernel(), {5, 12, 200}},
               {"chroma", chroma_noise_kernel(), {100, 20, 0}}};
    for (auto [w, h] : sizes)
        for (int planes : {1, 3}) {
            // Pixels with (x + y) % 3 == 1 are transparent; on 2 x 1 that is (1, 0), while 1 x 1
            // has none.
            Image src = test::make_image(w, h, planes, [](int x, int y, int p) {
                return (x + y) % 3 == 1 ? double(kTransparent) : 10.0 * x + y + p;
            });
            for (const Op& op : ops) {
                Image dst = src;
                OpValues v;
                v.p = op.p;
                kv::Run run;
                std::string summary;
                Status s = op.kernel(src, dst, v, {0, 0, w - 1, h - 1}, run, summary);
                ASSERT_TRUE(s.ok()) << op.name << " " << w << "x" << h << ": " << s.detail();
                // Only transparent pixels are checked; other values may change freely.
                for (int p = 1; p <= planes; ++p)
                    for (size_t i = 0; i < src.pixel_count(); ++i)
                        if (!is_defined(src.plane(p)[i])) {
                            ASSERT_EQ(dst.plane(p)[i], kTransparent) << op.name;
                        }
            }
            kv::Run run;
            // Variants 0 and 1 remove defects at 1.0 and 2.0; variant 2 clips them.
            for (int variant = 0; variant < 3; ++variant) {
                Image dst = src;
                const WorkRegion whole{0, 0, w - 1, h - 1};
                ASSERT_TRUE((variant < 2
                                 ? remove_defect_pixels(src, dst, 1.0 + variant, 0b1110, whole, run)
                                 : clip_defect_pixels(src, dst, whole, run))
                                .ok());
            }
            auto sp = spectrum_2d(src, {}, run);
            ASSERT_TRUE(sp.ok());
            ASSERT_TRUE(image_2d(*sp, 3, -2, run).ok());
            // The estimate is discarded; only that the call returns matters.
            estimate_noise(src, 2, 2);
        }
}

}  // namespace
}  // namespace kv
