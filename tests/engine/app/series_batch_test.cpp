// The batch's add step over a folder of synthetic star frames written here: the target,
// the shift list and its reload, the two-pass functions, aborting at the star check.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "app/batch_recipe.h"
#include "app/batch_run.h"
#include "image_assert.h"
#include "core/numbers.h"
#include "colour/debayer.h"
#include "io/fits.h"
#include "stack/shift_list.h"
#include "stack/stack_partial.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr int kSize = 96;

float pixel(const Image& im, int x, int y) {
    return im.plane(1)[size_t(y) * size_t(im.width) + size_t(x)];
}

class SeriesBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kv_series_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
    }
    void TearDown() override {
        set_immutable(dir / "in", false);
        fs::permissions(dir / "in", fs::perms::owner_all);
        fs::remove_all(dir);
    }
    // A folder nobody may write to, the superuser included (where the file system and
    // the process's capabilities allow it). False when it cannot be set.
    static bool set_immutable(const fs::path& folder, bool on) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    // Frame n (1-based) of a star field drifting one pixel right per frame; `noise` its
    // background noise; `trail` a bright line across row 70.
    std::string frame(int n, double noise = 4, bool trail = false, float hot = 0) {
        std::mt19937 rng(unsigned(100 + n));
        std::normal_distribution<double> gauss(0.0, noise);
        Image im = test::make_image(kSize, kSize, 1, [&](int x, int y, int) {
            double v = 200 + gauss(rng);
            const double stars[3][2] = {{30.4, 30.6}, {64.2, 50.3}, {40.7, 75.1}};
            for (const auto& s : stars) {
                const double ex = x - (s[0] + n), ey = y - s[1];
                v += 2500 * std::exp(-(ex * ex + ey * ey) / (2 * 1.5 * 1.5));
            }
            if (trail && y == 70) v += 3000;
            if (hot > 0 && is_hot(x, y)) v += hot;
            return float(v);
        });
        HeaderCards cards;
        cards.make_minimal(kSize, kSize, false, 0);
        cards.set_real("CCD-TEMP", -10.0 - n);
        const std::string path = (dir / "in" / ("s" + std::to_string(n) + ".fit")).string();
        EXPECT_TRUE(write_fits(path, im, cards, FitsWriteOptions{}).ok());
        return path;
    }
    static bool is_hot(int x, int y) { return (x == 50 && y == 20) || (x == 70 && y == 85); }
    Recipe stacking(int marks, StackFunction f = StackFunction::add) {
        Recipe r;
        r.steps[0].values = {(dir / "in" / "s1.fit").string(), (dir / "out" / "stack.fit").string(),
                             "", ""};
        r.set_step(1, 10);
        r.steps[1].int_option = marks;
        r.steps[1].add.function = f;
        return r;
    }
    BatchOptions headless(int marks) {
        BatchOptions o;
        o.headless = true;
        Marks m;
        m.mark[0] = Mark::rectangle(23, 23, 39, 39);  // around the first star of frame 1
        if (marks > 0) o.first_marks = m;
        return o;
    }
    BatchSummary run(const Recipe& r, const BatchOptions& o) {
        BatchRun b(wb, r, o);
        Status s = b.start();
        EXPECT_TRUE(s.ok()) << s.detail();
        while (b.next()) {
        }
        b.finish();
        return b.summary();
    }
    Image read(const std::string& path, HeaderCards* cards_out = nullptr) {
        Image im;
        HeaderCards cards;
        EXPECT_TRUE(read_fits(path, FitsReadOptions{}, im, cards).ok()) << path;
        if (cards_out) *cards_out = cards;
        return im;
    }
    static bool history(const HeaderCards& cards, const std::string& text) {
        for (const std::string& line : cards.header_lines())
            if (line.rfind("HISTORY", 0) == 0 && line.find(text) != std::string::npos) return true;
        return false;
    }

    fs::path dir;
    ScriptedHost host;
    Workbench wb{host};
};

TEST_F(SeriesBatchTest, ShiftListIsWrittenAndAReloadKeepsTheBestFrames) {
    // Noise differs per frame, so do the match qualities.
    const double noise[] = {3, 9, 4, 12, 5, 2, 15, 6, 8, 3.5};
    for (int n = 1; n <= 10; ++n) frame(n, noise[n - 1]);
    const BatchSummary first = run(stacking(1), headless(1));
    ASSERT_EQ(first.stacked.size(), 10u);
    EXPECT_EQ(first.shift_list, (dir / "in" / "VList_1Stars_10files.fvl").string());
    EXPECT_EQ(first.target, (dir / "out" / "stack.fit").string());
    HeaderCards cards;
    const Image sum = read(first.target, &cards);
    EXPECT_TRUE(history(cards, "10 Bilder Add"));
    EXPECT_EQ(parse_double(cards.card_value("CCD-TEMP", true)).value_or(0), -15.5);

    auto list = load_shift_list(first.shift_list);
    ASSERT_TRUE(list.ok()) << list.status().detail();
    ASSERT_EQ(list->frames.size(), 10u);
    for (size_t i = 1; i < 10; ++i)
        EXPECT_NEAR(list->frames[i].pair.other1.x - list->frames[i].pair.ref1.x, double(i), 0.1);
    std::vector<std::string> best;
    for (const FrameShift& f : keep_best_frames(list->frames, 50)) best.push_back(f.path);
    ASSERT_EQ(best.size(), 5u);

    // The reload measures nothing: no marks are needed, and the half asked for is used.
    Recipe again = stacking(1);
    again.steps[0].values[1] = (dir / "out" / "best.fit").string();
    again.steps[1].add.shift_list = first.shift_list;
    host.values = {"50"};
    const BatchSummary second = run(again, headless(0));
    EXPECT_EQ(second.stacked, best);
    EXPECT_TRUE(second.shift_list.empty());
    ASSERT_FALSE(host.questions.empty());
    HeaderCards best_cards;
    const Image five = read(second.target, &best_cards);
    EXPECT_TRUE(history(best_cards, "5 Bilder Add"));
    // Aligned by the list: the stars stay where frame 1 has them.
    EXPECT_GT(pixel(five, 31, 31) / 5, 1500);
}

TEST_F(SeriesBatchTest, AnUnwritableFrameFolderSendsTheListToTheTargetFolder) {
    for (int n = 1; n <= 3; ++n) frame(n);
    fs::permissions(dir / "in", fs::perms::owner_read | fs::perms::owner_exec);
    if (::access((dir / "in").c_str(), W_OK) == 0 && !set_immutable(dir / "in", true))
        GTEST_SKIP() << "no folder here can be made read-only";
    const BatchSummary s = run(stacking(1), headless(1));
    EXPECT_EQ(s.shift_list, (dir / "out" / "VList_1Stars_3files.fvl").string());
    EXPECT_TRUE(fs::exists(s.shift_list));
    EXPECT_TRUE(std::any_of(host.messages.begin(), host.messages.end(), [&](const std::string& m) {
        return m.find("Zielordner: " + s.shift_list) != std::string::npos;
    }));
}

TEST_F(SeriesBatchTest, AbortAtTheStarCheckKeepsTheTargetAndWritesNoList) {
    for (int n = 1; n <= 6; ++n) frame(n);
    host.star_checks = {{StarCheckReply::ok, false},
                        {StarCheckReply::ok, false},
                        {StarCheckReply::abort, false}};
    BatchOptions o = headless(1);
    o.headless = false;  // a user answers the star check
    const BatchSummary s = run(stacking(1), o);
    EXPECT_TRUE(s.aborted);
    EXPECT_EQ(s.stacked.size(), 3u);
    HeaderCards cards;
    read(s.target, &cards);
    EXPECT_TRUE(history(cards, "3 Bilder Add"));
    EXPECT_TRUE(s.shift_list.empty());
    for (const auto& e : fs::directory_iterator(dir / "in"))
        EXPECT_NE(e.path().extension(), ".fvl") << e.path();
}

TEST_F(SeriesBatchTest, SigmaInASecondPassRemovesASatelliteTrail) {
    for (int n = 1; n <= 8; ++n) frame(n, 4, n == 4);
    const BatchSummary added = run(stacking(1), headless(1));
    const Image with_trail = read(added.target);
    Recipe sigma = stacking(1, StackFunction::sigma);
    sigma.steps[0].values[1] = (dir / "out" / "sigma.fit").string();
    const BatchSummary s = run(sigma, headless(1));
    ASSERT_EQ(s.outputs.size(), 1u);
    HeaderCards cards;
    const Image clean = read(s.outputs[0], &cards);
    EXPECT_TRUE(history(cards, "Sigma"));
    // Row 70 against its neighbours, away from the stars: the sum (8 frames) shows the
    // trail, the sigma mean (one frame's scale) does not.
    double trail = 0, beside = 0, sum_trail = 0, sum_beside = 0;
    for (int x = 60; x < 90; ++x) {
        trail += pixel(clean, x, 70), beside += pixel(clean, x, 66);
        sum_trail += pixel(with_trail, x, 70), sum_beside += pixel(with_trail, x, 66);
    }
    EXPECT_GT((sum_trail - sum_beside) / 30, 2000);
    EXPECT_LT(std::abs(trail - beside) / 30, 5);
    // The stars were aligned before the sigma mean: the first star stays sharp where
    // frame 1 has it.
    EXPECT_GT(pixel(clean, 31, 31), 2000);
}

size_t reduced_records(const std::vector<StackPartial>& parts) {
    size_t n = 0;
    for (const StackPartial& p : parts) n += p.shifts.size();
    return n;
}

TEST_F(SeriesBatchTest, ThreeShardsReduceToTheOneMachineStack) {
    for (int n = 1; n <= 8; ++n) frame(n);
    // Integer-valued frames without alignment add exactly; aligned frames to rounding.
    for (int marks : {0, 1}) {
        SCOPED_TRACE(marks);
        Recipe whole = stacking(marks);
        const BatchSummary one = run(whole, headless(marks));
        HeaderCards cards;
        const Image reference = read(one.target, &cards);
        std::vector<StackPartial> parts;
        for (int i = 1; i <= 3; ++i) {
            BatchOptions o = headless(marks);
            o.shard = i, o.shards = 3;
            o.partial_path = (dir / "out" / ("p" + std::to_string(i) + ".kvp")).string();
            const BatchSummary s = run(stacking(marks), o);
            ASSERT_EQ(s.outputs, std::vector<std::string>{o.partial_path});
            EXPECT_TRUE(s.shift_list.empty());
            auto p = load_stack_partial(o.partial_path);
            ASSERT_TRUE(p.ok()) << p.status().detail();
            parts.push_back(std::move(*p));
        }
        // Only the whole run writes a shift list; shares keep the records in their partials.
        EXPECT_EQ(reduced_records(parts), 8u);
        auto reduced = reduce_partials(std::move(parts));
        ASSERT_TRUE(reduced.ok()) << reduced.status().detail();
        EXPECT_EQ(reduced->frames, 8);
        HeaderCards c2;
        auto sharded = partial_image(*reduced, c2);
        ASSERT_TRUE(sharded.ok());
        if (marks == 0) {
            EXPECT_IMAGE_NEAR(*sharded, reference, 0.0);
        } else {
            for (size_t i = 0; i < reference.pixel_count(); ++i) {
                const float a = reference.plane(1)[i], b = sharded->plane(1)[i];
                ASSERT_NEAR(a, b, 1e-6 * std::abs(a) + 1e-6) << i;
            }
        }
    }
    // Shares that would all write the one target are refused.
    BatchOptions o = headless(0);
    o.shard = 2, o.shards = 3;
    EXPECT_FALSE(BatchRun(wb, stacking(0), o).start().ok());
    EXPECT_NE(host.messages.back().find("--partial"), std::string::npos);
}

TEST_F(SeriesBatchTest, FitStepSavesEveryFrameOnTheFirstFramesGeometry) {
    for (int n = 1; n <= 4; ++n) frame(n);
    Recipe r = stacking(1);
    r.steps[0].values[1] = (dir / "out" / "fit.fit").string();
    r.set_step(1, 14);
    r.steps[1].int_option = 1;
    const BatchSummary s = run(r, headless(1));
    ASSERT_EQ(s.outputs.size(), 4u);
    EXPECT_EQ(fs::path(s.outputs[3]).filename(), "fit_0004.FIT");
    EXPECT_EQ(s.shift_list, (dir / "in" / "VList_1Stars_4files.fvl").string());
    const Image first = read(s.outputs[0]);
    for (const std::string& out : s.outputs) {
        // The star of frame n at 30.4 + n lies where frame 1 has it.
        const Image im = read(out);
        EXPECT_NEAR(pixel(im, 31, 31), pixel(first, 31, 31), 150) << out;
        EXPECT_LT(pixel(im, 33 + 1, 31), pixel(im, 31, 31) / 2) << out;
    }
}

TEST_F(SeriesBatchTest, HotPixelsOfTheDarkAreLeftOutOfTheStack) {
    // The dark's hot pixels are weaker than the frames': subtracted, they would leave
    // a residue; in a stack the other frames fill them instead.
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 2.0);
    Image dark = test::make_image(kSize, kSize, 1, [&](int x, int y, int) {
        return float(gauss(rng) + (is_hot(x, y) ? 3000 : 0));
    });
    HeaderCards dc;
    dc.make_minimal(kSize, kSize, false, 0);
    ASSERT_TRUE(write_fits((dir / "dark.fit").string(), dark, dc, FitsWriteOptions{}).ok());
    for (int n = 1; n <= 5; ++n) frame(n, 4, false, 5000);
    Recipe r = stacking(1);
    r.set_step(1, 11);
    r.steps[1].values[0] = (dir / "dark.fit").string();
    r.steps[1].option = true;
    r.set_step(2, 10);
    r.steps[2].int_option = 1;
    BatchOptions o = headless(1);
    o.partial_path = (dir / "out" / "p.kvp").string();
    const BatchSummary s = run(r, o);
    ASSERT_EQ(s.stacked.size(), 5u);
    auto p = load_stack_partial(o.partial_path);
    ASSERT_TRUE(p.ok());
    // Frame 1 is the reference: its hot pixels stay where they are, the others move
    // one pixel left per frame.
    EXPECT_EQ(p->coverage[size_t(20) * kSize + 50], 4);
    EXPECT_EQ(p->coverage[size_t(20) * kSize + 48], 4);
    EXPECT_EQ(p->coverage[size_t(10) * kSize + 10], 5);
    HeaderCards c;
    auto im = partial_image(*p, c);
    ASSERT_TRUE(im.ok());
    EXPECT_NEAR(pixel(*im, 50, 20) / 5, 200, 20);
}

TEST_F(SeriesBatchTest, AnExistingTargetIsAddedOntoOrKeptAndNumbered) {
    for (int n = 1; n <= 3; ++n) frame(n);
    const BatchSummary first = run(stacking(0), headless(0));
    const Image once = read(first.target);
    // No: the new stack gets a number, the old file stays.
    host.answers = {Answer::no};
    const BatchSummary numbered = run(stacking(0), headless(0));
    EXPECT_EQ(numbered.target, (dir / "out" / "stack1.fit").string());
    EXPECT_EQ(host.questions.back(),
              "Die Zieldatei existiert schon, soll auf dieses Bild aufaddiert werden?");
    // Yes: the new stack is added onto the file's image.
    host.answers = {Answer::yes};
    const BatchSummary onto = run(stacking(0), headless(0));
    EXPECT_EQ(onto.target, first.target);
    EXPECT_FLOAT_EQ(pixel(read(onto.target), 10, 10), 2 * pixel(once, 10, 10));
}

TEST_F(SeriesBatchTest, MissingMarksEndTheRunAtTheFirstFrame) {
    for (int n = 1; n <= 3; ++n) frame(n);
    const BatchSummary s = run(stacking(2), headless(0));
    EXPECT_TRUE(s.aborted);
    EXPECT_EQ(s.failed, 1);
    EXPECT_TRUE(s.outputs.empty());
    EXPECT_NE(std::find(host.messages.begin(), host.messages.end(), "Markieren Sie 2 Sterne"),
              host.messages.end());
}

TEST_F(SeriesBatchTest, BayerSpecialAdditionBuildsColourFromTheMosaics) {
    // RGGB mosaics of a grey sky with red 100, green 200, blue 300 and a white star that
    // drifts one pixel per frame.
    for (int n = 1; n <= 4; ++n) {
        Image im = test::make_image(kSize, kSize, 1, [&](int x, int y, int) {
            const int colour = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
            const double ex = x - (40.3 + n), ey = y - 50.6;
            return float(100.0 * (colour + 1) + 4000 * std::exp(-(ex * ex + ey * ey) / 8));
        });
        HeaderCards cards;
        cards.make_minimal(kSize, kSize, false, 0);
        ASSERT_TRUE(write_fits((dir / "in" / ("s" + std::to_string(n) + ".fit")).string(), im,
                               cards, FitsWriteOptions{})
                        .ok());
    }
    ASSERT_TRUE(save_debayer_settings((dir / "in" / "rggb.fcm").string(), DebayerSettings{}).ok());
    for (bool swarp : {false, true}) {
        SCOPED_TRACE(swarp);
        Recipe r = stacking(1);
        r.steps[1].add.page = AddStepPage::bayer;
        r.steps[1].add.bayer_file = "rggb.fcm";
        r.steps[1].option = swarp;
        BatchOptions o = headless(1);
        o.first_marks->mark[0] = Mark::rectangle(33, 43, 49, 59);
        const BatchSummary s = run(r, o);
        ASSERT_EQ(s.stacked.size(), 4u);
        EXPECT_EQ(fs::path(s.target).filename(), swarp ? "Swarp_stack.fit" : "stack.fit");
        HeaderCards cards;
        const Image im = read(s.target, &cards);
        EXPECT_TRUE(history(cards, "4 Bilder Bayerspezial addiert"));
        ASSERT_EQ(im.plane_count, 3);
        const int f = swarp ? 2 : 1;
        EXPECT_EQ(im.width, kSize * f);
        for (int p = 1; p <= 3; ++p)
            EXPECT_NEAR(im.plane(p)[size_t(10 * f) * size_t(im.width) + size_t(10 * f)] / 4,
                        100.0 * p, 1e-3)
                << p;
        // The star stays where frame 1 has it, in every plane.
        for (int p = 1; p <= 3; ++p)
            EXPECT_GT(im.plane(p)[size_t(51 * f) * size_t(im.width) + size_t(41 * f)] / 4,
                      100.0 * p + 1000)
                << p;
    }
    Recipe bad = stacking(1);
    bad.steps[1].add.page = AddStepPage::bayer;
    bad.steps[1].add.bayer_file = "missing.fcm";
    EXPECT_FALSE(BatchRun(wb, bad, headless(1)).start().ok());
    EXPECT_EQ(host.messages.back(), "Die Bayer Spezial Funktion konnte nicht initialisiert werden!");
}

TEST_F(SeriesBatchTest, TwoPassFunctionsMustBeTheSecondStep) {
    frame(1);
    Recipe r = stacking(0, StackFunction::median);
    r.set_step(1, 4);
    r.set_step(2, 10);
    r.steps[2].add.function = StackFunction::median;
    BatchRun b(wb, r, headless(0));
    EXPECT_FALSE(b.start().ok());
    EXPECT_EQ(host.messages.back(),
              "Median, MitteM und Sigma müssen als 2.Bearbeitungsschritt folgen.\nDie "
              "Zwischenschritte müssen getrennt bearbeitet und Zwischengespeichert werden.");
    // Two frames are no median.
    frame(2);
    const BatchSummary two = run(stacking(0, StackFunction::median), headless(0));
    EXPECT_EQ(two.failed, 1);
    EXPECT_TRUE(two.outputs.empty());
    EXPECT_TRUE(std::any_of(host.messages.begin(), host.messages.end(), [](const std::string& m) {
        return m.find("Diese Methoden machen nur bei mehr als 2 Dateien") != std::string::npos;
    }));
}

}  // namespace
}  // namespace kv
