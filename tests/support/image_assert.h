/*
 * Compares two images plane by plane for gtest checks, naming the plane and (x, y) of the first
 * sample that differs, and builds test images from a function of position. images_identical
 * compares raw bytes first and, on a mismatch, calls images_near with zero tolerance to find the
 * pixel to report. The two macros wrap both checks in EXPECT_TRUE.
 */
#pragma once
// Assertions over images that name the first differing pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "image/image.h"

namespace kv::test {

inline ::testing::AssertionResult images_near(const Image& a, const Image& b, double tol) {
    if (a.width != b.width || a.height != b.height || a.plane_count != b.plane_count)
        return ::testing::AssertionFailure()
               << "sizes differ: " << a.width << "x" << a.height << "x" << a.plane_count
               << " vs " << b.width << "x" << b.height << "x" << b.plane_count;
    // Planes are numbered from 1 through plane_count, not from 0.
    for (int p = 1; p <= a.plane_count; ++p)
        for (size_t i = 0; i < a.pixel_count(); ++i) {
            float va = a.plane(p)[i], vb = b.plane(p)[i];
            // Two NaNs count as equal. A NaN against a number fails, because the NaN difference
            // compares false against tol.
            bool same = (std::isnan(va) && std::isnan(vb)) || std::fabs(double(va) - vb) <= tol;
            if (!same)
                return ::testing::AssertionFailure()
                       << "plane " << p << " pixel (" << i % size_t(a.width) << ", "
                       << i / size_t(a.width) << "): " << va << " vs " << vb;
        }
    return ::testing::AssertionSuccess();
}

/// Bit-identical planes.
inline ::testing::AssertionResult images_identical(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.plane_count != b.plane_count)
        return ::testing::AssertionFailure() << "sizes differ";
    for (int p = 1; p <= a.plane_count; ++p)
        if (std::memcmp(a.plane(p).data(), b.plane(p).data(), a.pixel_count() * 4) != 0)
            return images_near(a, b, 0) << " (bits differ)";
    return ::testing::AssertionSuccess();
}

/// A monochrome or colour image filled by f(x, y, plane).
template <class F>
Image make_image(int w, int h, int planes, F f) {
    Image im;
    im.width = w;
    im.height = h;
    im.plane_count = planes;
    // Only exactly three planes are marked as colour.
    im.is_colour = planes == 3;
    // Storage must be allocated before the loops write through plane(p).
    im.allocate(planes);
    for (int p = 1; p <= planes; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) im.plane(p)[size_t(y) * w + x] = float(f(x, y, p));
    return im;
}

}  // namespace kv::test

#define EXPECT_IMAGE_NEAR(a, b, tol) EXPECT_TRUE(::kv::test::images_near(a, b, tol))
#define EXPECT_IMAGE_IDENTICAL(a, b) EXPECT_TRUE(::kv::test::images_identical(a, b))
