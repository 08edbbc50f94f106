// The batch's add step over a folder of synthetic star frames written here: the target,
// the shift list and its reload, the two-pass functions, aborting at the star check.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "app/batch_recipe.h"
#include "app/batch_run.h"
#include "image_assert.h"
#include "io/fits.h"
#include "stack/shift_list.h"
#include "stack/stack_partial.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// This is the width and height of every frame. The star positions plus a drift of up to ten pixels
// stay inside it.
constexpr int kSize = 96;

// Reads plane 1, which is stored row by row at index y * width + x.
float pixel(const Image& im, int x, int y) {
    return im.plane(1)[size_t(y) * size_t(im.width) + size_t(x)];
}

class SeriesBatchTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so concurrent runs and different
    // tests never share files.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kv_series_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
    }
    void TearDown() override {
        // Write permission is restored first because one test makes the input folder read-only,
        // which could stop remove_all from deleting the frames.
        fs::permissions(dir / "in", fs::perms::owner_all);
        fs::remove_all(dir);
    }

    // Frame n (1-based) of a star field drifting one pixel right per frame; `noise` its
    // background noise; `trail` a bright line across row 70.
    std::string frame(int n, double noise = 4, bool trail = false) {
        // The seed 100 + n gives each frame noise that is the same on every run but differs
        // between frames.
        std::mt19937 rng(unsigned(100 + n));
        std::normal_distribution<double> gauss(0.0, noise);
        Image im = test::make_image(kSize, kSize, 1, [&](int x, int y, int) {
            double v = 200 + gauss(rng);
            const double stars[3][2] = {{30.4, 30.6}, {64.2, 50.3}, {40.7, 75.1}};
            for (const auto& s : stars) {
                // In frame n each star is n pixels right of its listed x. Frame 1 is therefore
                // already shifted by one, putting the first star near (31.4, 30.6).
                const double ex = x - (s[0] + n), ey = y - s[1];
                // Each star is a Gaussian with sigma 1.5 pixels and a peak of 2500 above the 200
                // background.
                v += 2500 * std::exp(-(ex * ex + ey * ey) / (2 * 1.5 * 1.5));
            }
            if (trail && y == 70) v += 3000;
            return float(v);
        });
        HeaderCards cards;
        cards.make_minimal(kSize, kSize, false, 0);
        const std::string path = (dir / "in" / ("s" + std::to_string(n) + ".fit")).string();
        EXPECT_TRUE(write_fits(path, im, cards, FitsWriteOptions{}).ok());
        return path;
    }
    // Builds a two-step recipe. Step 0 takes the first frame as input and out/stack.fit as target.
    // Step 1, set with set_step(1, 10), carries the mark count and the stacking function.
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
        // With zero marks no first marks are passed, so the frames are stacked without alignment,
        // which the shard test relies on for an exact sum.
        if (marks > 0) o.first_marks = m;
        return o;
    }
    // Drives a batch to the end: start must succeed, next is called until it returns false, and
    // finish comes before the summary is read.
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
    // Checks for a header line that starts with HISTORY and contains the text; rfind at position 0
    // tests the prefix.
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
    // One mark, so the shift list is named after one star and ten files and written beside the
    // frames.
    const BatchSummary first = run(stacking(1), headless(1));
    ASSERT_EQ(first.stacked.size(), 10u);
    EXPECT_EQ(first.shift_list, (dir / "in" / "VList_1Stars_10files.fvl").string());
    EXPECT_EQ(first.target, (dir / "out" / "stack.fit").string());
    HeaderCards cards;
    const Image sum = read(first.target, &cards);
    EXPECT_TRUE(history(cards, "10 Bilder Add"));

    auto list = load_shift_list(first.shift_list);
    ASSERT_TRUE(list.ok()) << list.status().detail();
    ASSERT_EQ(list->frames.size(), 10u);
    for (size_t i = 1; i < 10; ++i)
        EXPECT_NEAR(list->frames[i].pair.other1.x - list->frames[i].pair.ref1.x, double(i), 0.1);
    std::vector<std::string> best;
    // Keeping the best 50 percent of ten frames leaves five.
    for (const FrameShift& f : keep_best_frames(list->frames, 50)) best.push_back(f.path);
    ASSERT_EQ(best.size(), 5u);

    // The reload measures nothing: no marks are needed, and the half asked for is used.
    Recipe again = stacking(1);
    again.steps[0].values[1] = (dir / "out" / "best.fit").string();
    again.steps[1].add.shift_list = first.shift_list;
    // The scripted answer "50" goes to the question the reload asks, and the test checks below
    // that a question was asked.
    host.values = {"50"};
    const BatchSummary second = run(again, headless(0));
    // The reload stacks exactly the five frames keep_best_frames chose and writes no new list.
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
    // The input folder becomes read-only, so the shift list cannot be written beside the frames.
    fs::permissions(dir / "in", fs::perms::owner_read | fs::perms::owner_exec);
    // When permission bits are not enforced, as for root, the folder stays writable and the test
    // has nothing to show.
    if (::access((dir / "in").c_str(), W_OK) == 0) GTEST_SKIP() << "permissions are not enforced here";
    const BatchSummary s = run(stacking(1), headless(1));
    EXPECT_EQ(s.shift_list, (dir / "out" / "VList_1Stars_3files.fvl").string());
    EXPECT_TRUE(fs::exists(s.shift_list));
    // The last host message names the path the list was written to.
    EXPECT_NE(host.messages.back().find(s.shift_list), std::string::npos);
}

TEST_F(SeriesBatchTest, AbortAtTheStarCheckKeepsTheTargetAndWritesNoList) {
    for (int n = 1; n <= 6; ++n) frame(n);
    // The first two star checks pass and the third aborts.
    host.star_checks = {{StarCheckReply::ok, false},
                        {StarCheckReply::ok, false},
                        {StarCheckReply::abort, false}};
    BatchOptions o = headless(1);
    o.headless = false;  // a user answers the star check
    const BatchSummary s = run(stacking(1), o);
    EXPECT_TRUE(s.aborted);
    // The target still holds the three frames stacked before the abort, and its history says so.
    EXPECT_EQ(s.stacked.size(), 3u);
    HeaderCards cards;
    read(s.target, &cards);
    EXPECT_TRUE(history(cards, "3 Bilder Add"));
    EXPECT_TRUE(s.shift_list.empty());
    // No .fvl file may appear among the frames after an abort.
    for (const auto& e : fs::directory_iterator(dir / "in"))
        EXPECT_NE(e.path().extension(), ".fvl") << e.path();
}

TEST_F(SeriesBatchTest, SigmaInASecondPassRemovesASatelliteTrail) {
    // Only frame 4 carries the trail.
    for (int n = 1; n <= 8; ++n) frame(n, 4, n == 4);
    const BatchSummary added = run(stacking(1), headless(1));
    const Image with_trail = read(added.target);
    Recipe sigma = stacking(1, StackFunction::sigma);
    sigma.steps[0].values[1] = (dir / "out" / "sigma.fit").string();
    const BatchSummary s = run(sigma, headless(1));
    // The sigma result is read from the single entry of outputs.
    ASSERT_EQ(s.outputs.size(), 1u);
    HeaderCards cards;
    const Image clean = read(s.outputs[0], &cards);
    EXPECT_TRUE(history(cards, "Sigma"));
    // Row 70 against its neighbours, away from the stars: the sum (8 frames) shows the
    // trail, the sigma mean (one frame's scale) does not.
    double trail = 0, beside = 0, sum_trail = 0, sum_beside = 0;
    // On rows 66 and 70, columns 60 to 89 lie far enough from the drifting stars that only the
    // background and the trail count.
    for (int x = 60; x < 90; ++x) {
        trail += pixel(clean, x, 70), beside += pixel(clean, x, 66);
        sum_trail += pixel(with_trail, x, 70), sum_beside += pixel(with_trail, x, 66);
    }
    // A trail of 3000 in one frame stays above 2000 per column in the plain sum.
    EXPECT_GT((sum_trail - sum_beside) / 30, 2000);
    // In the sigma result, row 70 differs from row 66 by less than 5 per column on average, so the
    // trail is gone.
    EXPECT_LT(std::abs(trail - beside) / 30, 5);
    // The stars were aligned before the sigma mean: the first star stays sharp where
    // frame 1 has it.
    EXPECT_GT(pixel(clean, 31, 31), 2000);
}

TEST_F(SeriesBatchTest, ThreeShardsReduceToTheOneMachineStack) {
    for (int n = 1; n <= 8; ++n) frame(n);
    // Integer-valued frames without alignment add exactly; aligned frames to rounding.
    for (int marks : {0, 1}) {
        // Both runs, without and with alignment, are labelled so that a failure names the mark
        // count.
        SCOPED_TRACE(marks);
        Recipe whole = stacking(marks);
        const BatchSummary one = run(whole, headless(marks));
        HeaderCards cards;
        const Image reference = read(one.target, &cards);
        std::vector<StackPartial> parts;
        for (int i = 1; i <= 3; ++i) {
            BatchOptions o = headless(marks);
            // Shard i of 3 writes only a partial file, which must be the summary's single output.
            o.shard = i, o.shards = 3;
            o.partial_path = (dir / "out" / ("p" + std::to_string(i) + ".kvp")).string();
            const BatchSummary s = run(stacking(marks), o);
            ASSERT_EQ(s.outputs, std::vector<std::string>{o.partial_path});
            auto p = load_stack_partial(o.partial_path);
            ASSERT_TRUE(p.ok()) << p.status().detail();
            parts.push_back(std::move(*p));
        }
        // The three partials together must account for all eight frames.
        auto reduced = reduce_partials(std::move(parts));
        ASSERT_TRUE(reduced.ok()) << reduced.status().detail();
        EXPECT_EQ(reduced->frames, 8);
        HeaderCards c2;
        auto sharded = partial_image(*reduced, c2);
        ASSERT_TRUE(sharded.ok());
        if (marks == 0) {
            // Without alignment the sharded sum must equal the one-machine stack exactly.
            EXPECT_IMAGE_NEAR(*sharded, reference, 0.0);
        } else {
            for (size_t i = 0; i < reference.pixel_count(); ++i) {
                const float a = reference.plane(1)[i], b = sharded->plane(1)[i];
                // With alignment, a relative 1e-6 plus an absolute 1e-6 allows only rounding
                // differences.
                ASSERT_NEAR(a, b, 1e-6 * std::abs(a) + 1e-6) << i;
            }
        }
    }
}

TEST_F(SeriesBatchTest, TwoPassFunctionsMustBeTheSecondStep) {
    frame(1);
    Recipe r = stacking(0, StackFunction::median);
    // Step 1 is changed with set_step(1, 4), and the median stacking is moved to step 2, which
    // start must reject.
    r.set_step(1, 4);
    r.set_step(2, 10);
    r.steps[2].add.function = StackFunction::median;
    BatchRun b(wb, r, headless(0));
    EXPECT_FALSE(b.start().ok());
    // The refusal reaches the user as the host's last message.
    EXPECT_EQ(host.messages.back(),
              "Median, MitteM und Sigma müssen als 2.Bearbeitungsschritt folgen.\nDie "
              "Zwischenschritte müssen getrennt bearbeitet und Zwischengespeichert werden.");
}

}  // namespace
}  // namespace kv
