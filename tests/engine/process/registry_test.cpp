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
#include "ops/frame.h"
#include "ops/registry.h"

namespace kv {
namespace {

// 37 x 29 values around 1000 ± 400 in steps, with a transparent pixel wherever (7x + 3y) % 53 ==
// 0, such as (0,0).
Image test_image(int planes) {
    Image im = test::make_image(37, 29, planes, [](int x, int y, int p) {
        if ((x * 7 + y * 3) % 53 == 0) return double(kTransparent);
        return 1000 + 400 * std::sin(x * 0.3 + p) * std::cos(y * 0.2) + ((x * y) % 5) * 10.0;
    });
    im.max_value = 1500;
    return im;
}

// Only descriptors with a kernel compute pixels; the others are skipped by every test below.
std::vector<const OperationDescriptor*> computing_operations() {
    std::vector<const OperationDescriptor*> ops;
    for (const OperationDescriptor& op : operations())
        if (op.kernel) ops.push_back(&op);
    return ops;
}

// Default settings built once and shared by all tests for initial_values.
Settings& test_settings() {
    static Settings s;
    return s;
}

// dst is reset to a copy of src before each call, so every kernel starts from the same image and
// unwritten pixels keep their input.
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
        // insert returns false in .second when the name is already present, which marks a
        // duplicate.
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
    // The 161 slider positions must map onto exactly these seven odd median windows.
    for (int pos = 0; pos <= 160; ++pos) windows.insert(slider_value(median, pos));
    EXPECT_EQ(windows, (std::set<double>{5, 9, 13, 21, 29, 37, 45}));
    const ParamSpec& radius = find_operation("gauss-smooth")->params[0];  // quadratic
    EXPECT_DOUBLE_EQ(slider_value(radius, 0), 0.5);
    EXPECT_DOUBLE_EQ(slider_value(radius, 160), 100);
    // The quadratic mapping at half travel gives 0.5 + 99.5 * (80/160)² = 0.5 + 99.5 / 4.
    EXPECT_DOUBLE_EQ(slider_value(radius, 80), 0.5 + 99.5 / 4);
    EXPECT_DOUBLE_EQ(slider_value(radius, 999), 100);  // clamped
}

// A one-plane image is refused only by operations that declare they need colour; every
// other run must succeed, so a kernel that breaks cannot hide behind a skipped check.
TEST(EveryOperation, SameBytesForAnyThreadCount) {
    for (const OperationDescriptor* op : computing_operations())
        for (int planes : {1, 3}) {
            Image src = test_image(planes);
            // An operation with needs_model >= 0 gets that colour model on its three-plane image.
            if (planes == 3 && op->needs_model >= 0) src.colour_model = op->needs_model;
            OpValues v = initial_values(*op, test_settings());
            v.plane_values = {2, 3, 4};
            WorkRegion whole{0, 0, src.width - 1, src.height - 1};
            Image one, many;
            Status s1 = run(*op, src, one, v, whole, 1);
            // A parameter refusal on an image the operation accepts gets one retry with adjusted
            // values.
            if (s1.code() == Error::bad_parameter && !(op->needs_colour && planes == 1)) {
                // Start values that mean "nothing to do" (a border of width 0): the
                // smallest whole step instead.
                for (size_t i = 0; i < op->params.size(); ++i)
                    if (v.p[i] == 0 && op->params[i].valid_max >= 1) v.p[i] = 1;
                s1 = run(*op, src, one, v, whole, 1);
            }
            // Colour-only operations must refuse a one-plane image with bad_parameter.
            if (op->needs_colour && planes == 1) {
                EXPECT_EQ(s1.code(), Error::bad_parameter) << op->name;
                continue;
            }
            ASSERT_TRUE(s1.ok()) << op->name << " with " << planes << " plane(s): " << s1.detail();
            // Every other thread count must reproduce the single-thread bytes exactly.
            for (int t : {2, 3, 8}) {
                ASSERT_TRUE(run(*op, src, many, v, whole, t).ok()) << op->name;
                EXPECT_IMAGE_IDENTICAL(one, many) << op->name << " threads " << t;
            }
        }
}

TEST(EveryOperation, PresetCancelIsHonoured) {
    // Cancel is already set before the call, so every computing operation must return cancelled.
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
        // Operations that fail here, or that change the image size, are skipped; only plane 1 is
        // compared.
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

// Every declared value outside its valid range (or not a number) is refused with
// Error::bad_parameter, and the destination stays as it arrived.
TEST(EveryOperation, BadParametersGiveAnError) {
    for (const OperationDescriptor* op : computing_operations()) {
        std::vector<std::pair<size_t, double>> bad;
        for (size_t i = 0; i < op->params.size(); ++i) {
            const ParamSpec& p = op->params[i];
            // Each value is pushed past its bound by at least 1: valid_min 0 gives -1, valid_min
            // 10 gives 0, and valid_max 100 gives 200.
            for (double b : {std::nan(""), p.valid_min - std::max(1.0, std::fabs(p.valid_min)),
                             p.valid_max + std::max(1.0, std::fabs(p.valid_max))})
                bad.emplace_back(i, b);
        }
        // The third slider's value sits at index 2, so it is tried only when the declared
        // parameters do not already occupy that index.
        if (op->slider3.max > 0 && op->params.size() <= 2)
            for (double b : {std::nan(""), -1.0, op->slider3.max + 1.0}) bad.emplace_back(2, b);
        for (auto [i, b] : bad) {
            // Colour operations get three planes so the refusal comes from the value, not from the
            // plane count.
            Image src = test_image(op->needs_colour ? 3 : 1), dst;
            OpValues v = initial_values(*op, test_settings());
            v.p[i] = b;
            WorkRegion whole{0, 0, src.width - 1, src.height - 1};
            Status s = run(*op, src, dst, v, whole, 2);
            EXPECT_EQ(s.code(), Error::bad_parameter) << op->name << " value " << i << " = " << b;
            // run copies src into dst before the kernel, so equality means the refused kernel
            // wrote nothing.
            EXPECT_IMAGE_IDENTICAL(dst, src) << op->name;
        }
    }
}

// Values that are no numbers at all never crash a kernel, whatever it answers.
TEST(EveryOperation, NonNumbersNeverCrash) {
    const double odd[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e300};
    for (const OperationDescriptor* op : computing_operations())
        for (double b : odd) {
            Image src = test_image(1), dst;
            OpValues v = initial_values(*op, test_settings());
            v.plane_values = {b, b, b};
            WorkRegion whole{0, 0, src.width - 1, src.height - 1};
            Status s = run(*op, src, dst, v, whole, 2);
            // Any answer is accepted except a crash or an error other than bad_parameter or
            // unsupported.
            if (!s.ok()) {
                EXPECT_TRUE(s.code() == Error::bad_parameter || s.code() == Error::unsupported)
                    << op->name;
            }
        }
}

// A script chooses a radio item by its caption: the resize commands' interpolation.
TEST(Registry, RadioItemsAndNamedValues) {
    const OperationDescriptor* resize = find_operation_by_caption("bildgröße ändern");
    ASSERT_NE(resize, nullptr);
    EXPECT_EQ(resize->name, "resize");
    ASSERT_EQ(resize->choices.size(), 5u);
    EXPECT_EQ(resize->choices[2], "Bikubisch");
    Settings lanczos;
    lanczos.interpolation = 4;
    // The starting choice follows the settings' interpolation, here 4.
    EXPECT_EQ(initial_values(*resize, lanczos).choice, 4);  // starts at the settings' method
    OpValues v = initial_values(*resize, test_settings());
    EXPECT_TRUE(v.set("anti-moire", 0));
    EXPECT_EQ(v.value("anti-moire"), 0);
    EXPECT_FALSE(v.set("no-such-value", 1));
    // An unknown name reads as NaN rather than 0.
    EXPECT_TRUE(std::isnan(v.value("no-such-value")));
    // Linear and Lanczos3 give different pixels for the same doubling.
    Image src = test_image(1), linear, lanczos3;
    v.set("horizontal", 2);
    v.set("vertical", 2);
    v.choice = 0;
    ASSERT_TRUE(run(*resize, src, linear, v, {0, 0, src.width - 1, src.height - 1}, 1).ok());
    v.choice = 4;
    ASSERT_TRUE(run(*resize, src, lanczos3, v, {0, 0, src.width - 1, src.height - 1}, 1).ok());
    EXPECT_EQ(linear.width, 2 * src.width);
    // Only the first 40 floats (4 * 40 bytes) of the doubled images are compared.
    EXPECT_NE(std::memcmp(linear.plane(1).data(), lanczos3.plane(1).data(), 4 * 40), 0);
    // Choice 5 lies past the five items, 0 to 4.
    v.choice = 5;
    EXPECT_EQ(run(*resize, src, linear, v, {0, 0, src.width - 1, src.height - 1}, 1).code(),
              Error::bad_parameter);
}

}  // namespace
}  // namespace kv
