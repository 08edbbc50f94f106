// Four checks written once and run over every registered operation that computes:
// same bytes for 1/2/3/8 threads, a pre-set cancel is honoured, pixels outside the
// region untouched, bad parameters give an error and no crash.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>

#include "core/parallel.h"
#include "image_assert.h"
#include "process/frame.h"
#include "process/registry.h"

namespace kv {
namespace {

Image test_image(int planes) {
    Image im = test::make_image(37, 29, planes, [](int x, int y, int p) {
        if ((x * 7 + y * 3) % 53 == 0) return double(kTransparent);
        return 1000 + 400 * std::sin(x * 0.3 + p) * std::cos(y * 0.2) + ((x * y) % 5) * 10.0;
    });
    im.max_value = 1500;
    return im;
}

std::vector<const OperationDescriptor*> computing_operations() {
    std::vector<const OperationDescriptor*> ops;
    for (const OperationDescriptor& op : operations())
        if (op.kernel) ops.push_back(&op);
    return ops;
}

Settings& test_settings() {
    static Settings s;
    return s;
}

Status run(const OperationDescriptor& op, const Image& src, Image& dst, const OpValues& v,
           const WorkRegion& region, int threads, const std::atomic<bool>* cancel = nullptr) {
    kv::Run r;
    r.threads = threads;
    r.cancel = cancel;
    std::string summary;
    dst = src;
    return op.kernel(src, dst, v, region, r, summary);
}

TEST(Registry, NamesAreUniqueAndCaptionsPresent) {
    std::set<std::string_view> names;
    for (const OperationDescriptor& op : operations()) {
        EXPECT_TRUE(names.insert(op.name).second) << op.name;
        EXPECT_FALSE(op.caption.empty()) << op.name;
        for (const ParamSpec& p : op.params) EXPECT_LE(p.min, p.max) << op.name << " " << p.key;
    }
    EXPECT_EQ(find_operation("median")->filter_mode, 14);
    EXPECT_EQ(find_operation("no-such-operation"), nullptr);
}

TEST(Registry, SliderValues) {
    const ParamSpec& median = find_operation("median")->params[0];
    std::set<double> windows;
    for (int pos = 0; pos <= 160; ++pos) windows.insert(slider_value(median, pos));
    EXPECT_EQ(windows, (std::set<double>{5, 9, 13, 21, 29, 37, 45}));
    const ParamSpec& radius = find_operation("gauss-smooth")->params[0];  // quadratic
    EXPECT_DOUBLE_EQ(slider_value(radius, 0), 0.5);
    EXPECT_DOUBLE_EQ(slider_value(radius, 160), 100);
    EXPECT_DOUBLE_EQ(slider_value(radius, 80), 0.5 + 99.5 / 4);
    EXPECT_DOUBLE_EQ(slider_value(radius, 999), 100);  // clamped
}

TEST(EveryOperation, SameBytesForAnyThreadCount) {
    for (const OperationDescriptor* op : computing_operations())
        for (int planes : {1, 3}) {
            Image src = test_image(planes);
            OpValues v = initial_values(*op, test_settings());
            v.plane_values = {2, 3, 4};
            WorkRegion whole{0, 0, src.width - 1, src.height - 1};
            Image one, many;
            Status s1 = run(*op, src, one, v, whole, 1);
            if (!s1.ok()) continue;  // e.g. an operation that needs colour
            for (int t : {2, 3, 8}) {
                ASSERT_TRUE(run(*op, src, many, v, whole, t).ok()) << op->name;
                EXPECT_IMAGE_IDENTICAL(one, many) << op->name << " threads " << t;
            }
        }
}

TEST(EveryOperation, PresetCancelIsHonoured) {
    std::atomic<bool> cancel{true};
    for (const OperationDescriptor* op : computing_operations()) {
        Image src = test_image(1), dst;
        OpValues v = initial_values(*op, test_settings());
        WorkRegion whole{0, 0, src.width - 1, src.height - 1};
        Status s = run(*op, src, dst, v, whole, 2, &cancel);
        EXPECT_EQ(s.code(), Error::cancelled) << op->name;
    }
}

TEST(EveryOperation, PixelsOutsideTheRegionUntouched) {
    for (const OperationDescriptor* op : computing_operations()) {
        Image src = test_image(1), dst;
        OpValues v = initial_values(*op, test_settings());
        v.plane_values = {2, 3, 4};
        WorkRegion region{5, 4, 20, 17};
        if (!run(*op, src, dst, v, region, 2).ok()) continue;
        if (dst.width != src.width || dst.height != src.height) continue;  // geometry
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                if (x >= region.x0 && x <= region.x1 && y >= region.y0 && y <= region.y1) continue;
                size_t i = size_t(y) * src.width + x;
                ASSERT_EQ(std::memcmp(&src.plane(1)[i], &dst.plane(1)[i], 4), 0)
                    << op->name << " changed (" << x << ", " << y << ")";
            }
    }
}

TEST(EveryOperation, BadParametersGiveAnErrorNotACrash) {
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e300};
    for (const OperationDescriptor* op : computing_operations())
        for (double b : bad)
            for (size_t i = 0; i < OpValues{}.p.size(); ++i) {
                Image src = test_image(1), dst;
                OpValues v = initial_values(*op, test_settings());
                v.p[i] = b;
                v.plane_values = {b, b, b};
                WorkRegion whole{0, 0, src.width - 1, src.height - 1};
                Status s = run(*op, src, dst, v, whole, 2);
                if (!s.ok()) {
                    EXPECT_EQ(s.code(), Error::bad_parameter) << op->name;
                }
            }
}

}  // namespace
}  // namespace kv
