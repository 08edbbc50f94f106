// Stacking a series frame by frame: marks that follow the stars, the sums in double
// precision, the comet shift and the star check, on synthetic star fields made here.

#include "stack/series_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stack_fixture.h"

namespace kv {
namespace {

using test::Bench;

struct Star {
    double x, y, amplitude;
};

constexpr int kSize = 128;
constexpr double kSigma = 1.6;  // star width in pixels
const Star kStars[] = {{30.3, 40.6, 3000}, {90.7, 30.2, 2500}, {60.4, 95.5, 2800},
                       {100.2, 100.8, 2000}};

// A frame of the star field moved by (dx, dy), background 100 and Gaussian noise of
// sigma `noise` drawn from `seed`. `drop` leaves out that star; `blob` adds a wider
// object at (bx, by) that does not follow the stars.
struct FrameSpec {
    double dx = 0, dy = 0;
    unsigned seed = 1;
    double noise = 5;
    int drop = -1;
    bool blob = false;
    double bx = 0, by = 0;
};

Image star_frame(const FrameSpec& f) {
    std::mt19937 rng(f.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> noise(size_t(kSize) * kSize);
    for (double& n : noise) n = gauss(rng) * f.noise;
    return test::filled(kSize, kSize, 1, [&](int x, int y, int) {
        double v = 100 + noise[size_t(y) * kSize + size_t(x)];
        for (int i = 0; i < 4; ++i) {
            if (i == f.drop) continue;
            const double ex = x - (kStars[i].x + f.dx), ey = y - (kStars[i].y + f.dy);
            v += kStars[i].amplitude * std::exp(-(ex * ex + ey * ey) / (2 * kSigma * kSigma));
        }
        if (f.blob) {
            const double ex = x - f.bx, ey = y - f.by;
            v += 1500 * std::exp(-(ex * ex + ey * ey) / (2 * 2.0 * 2.0));
        }
        return float(v);
    });
}

Mark box(double x, double y) {
    return Mark::rectangle(int(x) - 8, int(y) - 8, int(x) + 8, int(y) + 8);
}

// Runs a series through the stack: frame 0 into slot 1 with `marks`, the others one after
// another through slot 2. Returns the outcomes of the further frames.
// Files are named stem + number, or stem + letter with `lettered`.
std::vector<FrameOutcome> run_series(Bench& b, SeriesStack& stack, const std::vector<FrameSpec>& frames,
                                     const Marks& marks, const char* stem = "f",
                                     bool lettered = false) {
    auto name = [&](size_t i) {
        return std::string(stem) + (lettered ? std::string(1, char('a' + i)) : std::to_string(i + 1)) +
               ".fit";
    };
    Slot& first = b.put(1, star_frame(frames[0]));
    first.marks = marks;
    EXPECT_TRUE(stack.first(1, name(0)).ok());
    std::vector<FrameOutcome> out;
    for (size_t i = 1; i < frames.size(); ++i) {
        b.put(2, star_frame(frames[i]));
        out.push_back(stack.add(2, name(i)));
    }
    return out;
}

double fwhm_at(const Image& im, double x, double y) {
    const StarFit fit = star_profile_fit(read_star_box(im, 1, int(std::lround(x)), int(std::lround(y))),
                                         1e9);
    EXPECT_TRUE(fit.fitted);
    return (fit.fwhm_x + fit.fwhm_y) / 2;
}

// Standard deviation over a star-free square.
double background_noise(const Image& im, double scale = 1) {
    double s = 0, s2 = 0;
    int n = 0;
    for (int y = 60; y < 80; ++y)
        for (int x = 5; x < 25; ++x) {
            const double v = test::at(im, x, y) / scale;
            s += v, s2 += v * v, ++n;
        }
    return std::sqrt(s2 / n - (s / n) * (s / n));
}

TEST(SeriesStack, MarksFollowTheStarsAndTheSumKeepsThemSharp) {
    // Whole-pixel drifts, so that resampling adds no smoothing and the noise falls by
    // the square root of the frame count.
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 9; ++i) frames.push_back({double(i % 3) * 2 - 2, double(i) * 1 - 4, unsigned(10 + i)});
    Marks one, two, multi;
    one.mark[0] = box(kStars[0].x - 2, kStars[0].y - 4);
    two.mark = {box(kStars[0].x - 2, kStars[0].y - 4), box(kStars[2].x - 2, kStars[2].y - 4)};
    for (const Star& s : kStars) multi.extra.push_back(box(s.x - 2, s.y - 4));
    const struct {
        const char* name;
        int marks;
        Marks m;
    } cases[] = {{"one", 1, one}, {"two", 2, two}, {"multipoint", 3, multi}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        SeriesSettings s;
        s.marks = c.marks;
        s.interactive = false;
        SeriesStack stack(b.wb, s);
        for (FrameOutcome o : run_series(b, stack, frames, c.m)) EXPECT_EQ(o, FrameOutcome::added);
        HeaderCards cards;
        auto sum = stack.result(cards);
        ASSERT_TRUE(sum.ok());
        const int n = stack.partial().frames;
        ASSERT_EQ(n, 9);
        Image mean = *sum;
        for (float& v : mean.plane(1)) v /= float(n);
        const double single = fwhm_at(star_frame(frames[0]), kStars[1].x - 2, kStars[1].y - 4);
        EXPECT_NEAR(fwhm_at(mean, kStars[1].x - 2, kStars[1].y - 4) / single, 1.0, 0.05);
        const double gain = background_noise(star_frame(frames[0])) / background_noise(mean);
        EXPECT_NEAR(gain / 3.0, 1.0, 0.10);
        // Every frame's record went in, the first as the reference.
        EXPECT_EQ(stack.shift_list().frames.size(), 9u);
    }
}

TEST(SeriesStack, NoMarksAddsAsTheyAreAndCoverageKeepsFrameMeanTimesCount) {
    Bench b;
    SeriesSettings s;
    s.interactive = false;
    SeriesStack stack(b.wb, s);
    auto flat = [](float v, bool left_missing) {
        return test::filled(16, 8, 1, [=](int x, int, int) {
            return left_missing && x < 8 ? kTransparent : v + float(x);
        });
    };
    b.put(1, flat(10, false));
    ASSERT_TRUE(stack.first(1, "a1.fit").ok());
    const float values[] = {20, 30, 40};
    for (size_t i = 0; i < 3; ++i) {
        b.put(2, flat(values[i], i == 1));
        EXPECT_EQ(stack.add(2, "a" + std::to_string(i + 2) + ".fit"), FrameOutcome::added);
    }
    HeaderCards cards;
    auto sum = stack.result(cards);
    ASSERT_TRUE(sum.ok());
    for (int x : {0, 7, 8, 15}) {
        // Right half: all four frames; left half: three, scaled up to four.
        const double want = x >= 8 ? 100.0 + 4 * x : (10 + 20 + 40 + 3.0 * x) / 3 * 4;
        EXPECT_DOUBLE_EQ(test::at(*sum, x, 3), float(want)) << x;
    }
}

TEST(SeriesStack, CometShiftKeepsTheMovingObjectSharp) {
    // The stars stand still; the comet moves 1.5 px right and 0.5 px down per frame.
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 6; ++i) {
        FrameSpec f;
        f.seed = unsigned(40 + i);
        f.blob = true;
        f.bx = 50 + 1.5 * i, f.by = 60 + 0.5 * i;
        frames.push_back(f);
    }
    auto blob_width = [&](double cx, double cy, bool lettered) {
        Bench b;
        SeriesSettings s;
        s.interactive = false;
        s.comet_x = cx, s.comet_y = cy;
        SeriesStack stack(b.wb, s);
        run_series(b, stack, frames, Marks{}, "comet", lettered);
        HeaderCards cards;
        Image im = *stack.result(cards);
        for (float& v : im.plane(1)) v /= 6;
        return fwhm_at(im, 50, 60);
    };
    const double single = fwhm_at(star_frame(frames[0]), 50, 60);
    // By series numbers, and (names without numbers) frame after frame.
    EXPECT_NEAR(blob_width(1.5, 0.5, false) / single, 1.0, 0.05);
    EXPECT_NEAR(blob_width(1.5, 0.5, true) / single, 1.0, 0.05);
    EXPECT_GT(blob_width(0, 0, false) / single, 1.3);
}

TEST(SeriesStack, HeadlessStarCheckHandlesAFrameWithoutItsStar) {
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 8; ++i) frames.push_back({double(i), 0, unsigned(70 + i)});
    frames[4].drop = 0;  // the marked star is missing from frame 5
    Marks m;
    m.mark[0] = box(kStars[0].x, kStars[0].y);
    for (LowQualityPolicy policy :
         {LowQualityPolicy::skip, LowQualityPolicy::accept, LowQualityPolicy::abort}) {
        Bench b;
        SeriesSettings s;
        s.marks = 1;
        s.interactive = false;
        s.low_quality = policy;
        SeriesStack stack(b.wb, s);
        const auto out = run_series(b, stack, frames, m);
        ASSERT_EQ(stack.low_quality_frames(), std::vector<std::string>{"f5.fit"});
        switch (policy) {
        case LowQualityPolicy::skip:
            EXPECT_EQ(out[3], FrameOutcome::skipped);
            // The marks stayed on the star, so the frames after it are found again.
            for (size_t i : {4u, 5u, 6u}) EXPECT_EQ(out[i], FrameOutcome::added) << i;
            EXPECT_EQ(stack.partial().frames, 7);
            EXPECT_NEAR(stack.partial().shifts.back().pair.other1.x -
                            stack.partial().shifts.back().pair.ref1.x,
                        7.0, 0.1);
            break;
        case LowQualityPolicy::accept: EXPECT_EQ(out[3], FrameOutcome::added); break;
        case LowQualityPolicy::abort: EXPECT_EQ(out[3], FrameOutcome::aborted); break;
        }
    }
}

TEST(SeriesStack, StarCheckWithAUser) {
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 6; ++i) frames.push_back({0, double(i), unsigned(90 + i)});
    Marks m;
    m.mark[0] = box(kStars[1].x, kStars[1].y);
    Bench b;
    // Frame 2 checked and kept, frame 3 left out, frame 4: no more checks, report
    // problems, strictly.
    b.host.star_checks = {{StarCheckReply::ok, false},
                          {StarCheckReply::skip, false},
                          {StarCheckReply::ok, true}};
    b.host.answers = {Answer::yes, Answer::yes};
    SeriesSettings s;
    s.marks = 1;
    SeriesStack stack(b.wb, s);
    const auto out = run_series(b, stack, frames, m);
    EXPECT_EQ(out, (std::vector<FrameOutcome>{FrameOutcome::added, FrameOutcome::skipped,
                                              FrameOutcome::added, FrameOutcome::added,
                                              FrameOutcome::added}));
    ASSERT_EQ(b.host.star_check_questions.size(), 3u);
    EXPECT_EQ(b.host.star_check_questions[0],
              "Ist der richtige Stern markiert? Wenn nein, dann bitte korrigieren und danach "
              "auf \"Ok, weiter\" klicken.");
    ASSERT_EQ(b.host.questions.size(), 2u);
    EXPECT_EQ(stack.limit().k, 1.9);

    // "Kontrolle an" brings the check back for the next frame; "Abbrechen" ends the run.
    b.wb.star_check_requested = true;
    b.host.star_checks = {{StarCheckReply::abort, false}};
    b.put(2, star_frame({0, 6, 99}));
    EXPECT_EQ(stack.add(2, "f7.fit"), FrameOutcome::aborted);
    EXPECT_EQ(b.host.star_check_questions.size(), 4u);
    EXPECT_EQ(stack.partial().frames, 5);
}

TEST(SeriesStack, LimitFollowsTheAcceptedQualities) {
    StarCheckLimit l;
    for (double q : {60.0, 10.0, 12.0}) l.accept(q);
    EXPECT_EQ(l.limit, 2.0);  // two below 50 so far
    l.accept(14);
    // S1 = 36, S2 = 440, N = 3: 12 - 2.5 sqrt(440/3 - 144 + 1e-4)
    EXPECT_NEAR(l.limit, 12 - 2.5 * std::sqrt(440.0 / 3 - 144 + 1e-4), 1e-9);
}

TEST(SeriesStack, FirstFrameNeedsItsMarks) {
    Bench b;
    SeriesSettings s;
    s.marks = 2;
    s.interactive = false;
    SeriesStack headless(b.wb, s);
    b.put(1, star_frame({}));
    EXPECT_EQ(headless.first(1, "f1.fit").code(), Error::bad_parameter);
    EXPECT_EQ(b.host.messages.back(), "Markieren Sie 2 Sterne");

    // With a user the prompt returns until the marks are there, or the user aborts.
    s.interactive = true;
    SeriesStack asking(b.wb, s);
    b.host.star_checks = {{StarCheckReply::ok, false}, {StarCheckReply::abort, false}};
    EXPECT_EQ(asking.first(1, "f1.fit").code(), Error::cancelled);
    EXPECT_EQ(b.host.star_check_questions,
              (std::vector<std::string>{"Markieren Sie 2 Sterne", "Markieren Sie 2 Sterne"}));
}

TEST(SeriesStack, SeriesNumbersAndTemperature) {
    EXPECT_EQ(series_number("/d/m31_0042.fit").value_or(-1), 42);
    EXPECT_FALSE(series_number("/d/andromeda.fit"));
    HeaderCards cards;
    cards.make_minimal(4, 4, false, 0);
    EXPECT_FALSE(ccd_temperature(cards));
    cards.set_real("CCD-TEMP", -12.5);
    EXPECT_EQ(ccd_temperature(cards).value_or(0), -12.5);
}

}  // namespace
}  // namespace kv
