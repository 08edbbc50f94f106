// Batch recipes and runs: series names, output names, the ".kvb" text, and runs over a
// folder of small FITS frames made here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/batch_recipe.h"
#include "app/batch_run.h"
#include "image_assert.h"
#include "colour/debayer.h"
#include "io/fits.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Each case pairs an input with the expected next name, or nullptr where none exists. The trailing
// number of the base name counts up with carry: "img9" gives "img10" and "img099" gives "img100".
// No next name is expected for "img999" and "img9999", for a base name without trailing digits, or
// for a digit only in the folder name.
TEST(BatchNames, SeriesCountsUpWithCarryOverThreeDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"/d/a1.fit", "/d/a2.fit"},        {"/d/img9.fit", "/d/img10.fit"},
        {"/d/img099.fit", "/d/img100.fit"}, {"/d/img99.fit", "/d/img100.fit"},
        {"/d/img0999.fit", "/d/img1000.fit"}, {"/d/img7", "/d/img8"},
        {"/d/img999.fit", nullptr},        {"/d/img9999.fit", nullptr},
        {"/d/x.fit", nullptr},             {"/d9/x.fit", nullptr},
    };
    for (auto [from, to] : cases) {
        const auto got = next_series_name(from);
        if (to)
            EXPECT_EQ(got.value_or("none"), to) << from;
        else
            EXPECT_FALSE(got) << from << " -> " << *got;
    }
}

// The expectations show the naming rules. A target containing "*" yields "KV_" plus the input's
// base name. Otherwise the target's base name gets "_" and a four-digit counter. The extension is
// upper-cased, with ".fits" and ".tiff" shortened to ".FIT" and ".TIF". A too-short extension
// falls back to the last argument exactly as passed.
TEST(BatchNames, OutputNames) {
    const struct {
        const char *target, *input;
        int counter;
        const char* want;
    } cases[] = {
        {"/o/out*.fit", "/i/a1.fit", 3, "/o/KV_a1.FIT"},
        {"/o/*.png", "/i/a1.fit", 3, "/o/KV_a1.PNG"},
        {"/o/out.fit", "/i/a1.fit", 1, "/o/out_0001.FIT"},
        {"/o/out.fits", "/i/a1.fit", 12, "/o/out_0012.FIT"},
        {"/o/out.tiff", "/i/a1.fit", 2, "/o/out_0002.TIF"},
        {"/o/out.f", "/i/a1.fit", 2, "/o/out_0002.fit"},  // too short: the settings' one
    };
    for (const auto& c : cases)
        EXPECT_EQ(batch_output_name(c.target, c.input, c.counter, ".fit"), c.want) << c.target;
}

// A recipe with every function the batch runs, options and values set.
Recipe every_built_step() {
    // Step 0 holds the start file, the target and its option. The loop appends steps in this code
    // order and breaks once kMaxBatchSteps is reached, so later codes are dropped.
    Recipe r;
    r.steps[0].values = {"/data/a1.fit", "/out/res.fit", "", ""};
    r.steps[0].option = true;
    for (int code : {11, 12, 20, 1, 2, 3, 4, 5, 17, 18, 6, 7, 8, 23, 26, 22, 15, 29, 9, 19, 21,
                     16, 30}) {
        if (r.steps.size() == size_t(kMaxBatchSteps)) break;
        r.set_step(r.steps.size(), code);
        BatchStep& s = r.steps.back();
        const BatchFunction* f = batch_function(code);
        for (size_t k = 0; k < 4; ++k)
            if (!f->labels[k].empty()) s.values[k] = f->labels[k] == "Dateiname" ? "/cal/m.fit" : "2.5";
        s.option = !f->option.empty();
        // Codes 3 and 11 also get their extra settings, so the round trip covers int_option and
        // temperature too.
        if (code == 3) s.int_option = 4;
        if (code == 11) s.temperature = true;
    }
    return r;
}

TEST(BatchRecipe, TextRoundTripAndTheStackingStepEndsTheRecipe) {
    Recipe r = every_built_step();
    ASSERT_EQ(r.steps.size(), size_t(kMaxBatchSteps));
    const std::string text = recipe_text(r);
    // The recipe text uses CRLF line ends and three spaces between label and value, as these
    // searched strings require.
    EXPECT_NE(text.find("1. DATEIEN FESTLEGEN\r\nAnfangsdatei   /data/a1.fit\r\n"), std::string::npos);
    EXPECT_NE(text.find("5. AUSSCHNEIDEN\r\nOben minus   2.5\r\n"), std::string::npos);
    // Code 3's int_option of 4 is expected to appear as "Lanczos3", the same name that
    // interpolation 4 gets in the stacking test below.
    EXPECT_NE(text.find("Interpolation   Lanczos3"), std::string::npos);
    auto back = parse_recipe(text);
    ASSERT_TRUE(back.ok()) << back.status().detail();
    EXPECT_EQ(*back, r);

    // The input list and the all-files flag must also survive the text round trip.
    r.input_list = {"/x/one.fit", "/x/two.fit"};
    r.all_files_in_folder = true;
    back = parse_recipe(recipe_text(r));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, r);

    // "Zur Zieldatei addieren" as step 3 of five ends the recipe there.
    Recipe five;
    for (int code : {4, 5, 6, 7}) five.set_step(five.steps.size(), code);
    ASSERT_EQ(five.steps.size(), 5u);
    // Putting code 10 at index 2 of five steps cuts the recipe to three, leaving the stacking step
    // last.
    five.set_step(2, 10);
    ASSERT_EQ(five.steps.size(), 3u);
    EXPECT_EQ(five.steps[2].code, 10);
}

TEST(BatchRecipe, StackingStepSettingsRoundTrip) {
    // Four sets of stacking extras on different pages: comet shift with per-minute and Sigma,
    // planet edges with a percentage, a planet page with defaults, and a Bayer file.
    AddStepExtras comet;
    comet.comet_x = 1.25, comet.comet_y = -0.5, comet.per_minute = true;
    comet.function = StackFunction::sigma;
    comet.interpolation = 4;
    comet.shift_list = "/data/VList_1Stars_10files.fvl";
    AddStepExtras edges;
    edges.page = AddStepPage::planet, edges.planet_edges = true, edges.edge_percent = 42.5;
    edges.function = StackFunction::maximum;
    AddStepExtras xcorr;
    xcorr.page = AddStepPage::planet;
    AddStepExtras bayer;
    bayer.page = AddStepPage::bayer, bayer.bayer_file = "/cal/canon.fcm";
    const struct {
        int code;
        AddStepExtras x;
        int marks;
        const char* line;
    } cases[] = {
        {10, comet, 1, "+ Verschiebung X   1.25\r\n+ Verschiebung Y   -0.5\r\nPro Minute\r\n"
                       "Funktion   Sigma\r\nInterpolation   Lanczos3\r\n"},
        {10, edges, 3, "Randerkennung   42.5\r\nFunktion   Max\r\nSternanzahl   3\r\n"},
        {10, xcorr, 2, "Kreuzkorrelation\r\nSternanzahl   2\r\n"},
        {10, bayer, 0, "Bayeripol   /cal/canon.fcm\r\n"},
        {14, comet, 1, "Funktion   Sigma\r\n"},
    };
    for (const auto& c : cases) {
        Recipe r;
        r.steps[0].values = {"/data/a1.fit", "/out/res.fit", "", ""};
        r.set_step(1, c.code);
        r.steps[1].add = c.x;
        // For stacking steps, int_option is written as "Sternanzahl", as the edge and
        // cross-correlation lines show.
        r.steps[1].int_option = c.marks;
        // Only code 14 gets its option set, and for it only the "Funktion" line of the extras is
        // checked.
        r.steps[1].option = c.code == 14;
        const std::string text = recipe_text(r);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        auto back = parse_recipe(text);
        ASSERT_TRUE(back.ok()) << back.status().detail() << "\n" << text;
        EXPECT_EQ(*back, r) << text;
    }
    const std::string head = "1. DATEIEN FESTLEGEN\r\n2. ZUR ZIELDATEI ADDIEREN\r\n";
    // Each bad line must be refused: an unknown function name, an edge percentage of 150, and a
    // shift that is no number.
    for (const char* bad : {"Funktion   Mean", "Randerkennung   150", "+ Verschiebung X   x"})
        EXPECT_FALSE(parse_recipe(head + bad + "\r\n").ok()) << bad;
}

TEST(BatchRecipe, GarbageIsRefusedWithItsLine) {
    const std::string head = "1. DATEIEN FESTLEGEN\r\nAnfangsdatei   a1.fit\r\n\r\n";
    const struct {
        std::string text;
        const char* detail;
    } cases[] = {
        {head + "2. ZAUBERN\r\n", "line 4: unknown batch function: \"2. ZAUBERN\""},
        {head + "3. INVERTIEREN\r\n", "line 4: step number out of order"},
        {head + "2. WERT ADDIEREN\r\nWert 5\r\n", "line 5: the value column is missing"},
        {head + "2. WERT ADDIEREN\r\nRadius   5\r\n", "line 5: not a line of this step"},
        {"Wert   5\r\n", "line 1: text before the first step"},
        {"2. INVERTIEREN\r\n", "line 1: step number out of order"},
        {head + "2. BLUR\r\nInterpolation   Kubus\r\n", "line 5: unknown interpolation"},
        // The integer option is a star count in stacking steps, an interpolation elsewhere;
        // the stacking steps' own lines belong to them only.
        {head + "2. BLUR\r\nFunktion   Sigma\r\n", "line 5: not a line of this step"},
        {head + "2. BLUR\r\nSternanzahl   2\r\n", "line 5: not a line of this step"},
        {"", "no step 1"},
    };
    for (const auto& c : cases) {
        auto r = parse_recipe(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.status().detail().find(c.detail), std::string::npos) << r.status().detail();
    }
    std::string many = head;
    // Steps 1 to 21 make one step more than the limit of 20 named in the detail.
    for (int n = 2; n <= 21; ++n) many += std::to_string(n) + ". INVERTIEREN\r\n";
    EXPECT_NE(parse_recipe(many).status().detail().find("more than 20 steps"), std::string::npos);
}

class BatchRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the process id and the test name, so parallel processes and
        // separate tests get separate folders.
        dir = fs::temp_directory_path() /
              ("kv_batch_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string frame(const std::string& name, float value) {
        // Each frame is 12 x 8 with one plane whose pixel at column x holds the base value plus x,
        // so pixel 0 equals the base.
        Image im = test::make_image(12, 8, 1, [value](int x, int, int) { return value + x; });
        HeaderCards cards;
        cards.make_minimal(12, 8, false, 0);
        const std::string path = (dir / name).string();
        EXPECT_TRUE(write_fits(path, im, cards, FitsWriteOptions{}).ok());
        return path;
    }
    // A recipe adding 1 to each frame of the series starting at `first`.
    Recipe recipe(const std::string& first, bool skip_gaps = false) {
        Recipe r;
        r.steps[0].values = {first, (dir / "out" / "r.fit").string(), "", ""};
        r.steps[0].option = skip_gaps;
        // Code 4 is "Wert addieren", as the error text in StartRefusesWhatCannotRun shows; here it
        // adds 1.
        r.set_step(1, 4);
        r.steps[1].values[0] = "1";
        return r;
    }
    // Runs a recipe to the end: start must succeed, next() is called until it returns false, and
    // finish() is called before the summary is read.
    BatchSummary run(Recipe r, BatchOptions o = {}) {
        BatchRun b(wb, std::move(r), o);
        EXPECT_TRUE(b.start().ok());
        while (b.next()) {
        }
        b.finish();
        return b.summary();
    }
    std::vector<std::string> outputs() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    ScriptedHost host;
    Workbench wb{host};
};

TEST_F(BatchRunTest, SeriesWithAGapEndsThereUnlessGapsAreSkipped) {
    const std::string first = frame("a1.fit", 10);
    frame("a2.fit", 20);
    frame("a4.fit", 40);
    host.answers = {Answer::yes};  // create the target folder
    // Without gap skipping, the series a1, a2, a4 stops at the missing a3, giving two outputs.
    BatchSummary s = run(recipe(first));
    EXPECT_EQ(s.done, 2);
    EXPECT_EQ(outputs(), (std::vector<std::string>{"r_0001.FIT", "r_0002.FIT"}));
    fs::remove_all(dir / "out");
    host.answers = {Answer::yes};
    s = run(recipe(first, true));
    EXPECT_EQ(s.done, 3);
    EXPECT_EQ(outputs(), (std::vector<std::string>{"r_0001.FIT", "r_0002.FIT", "r_0003.FIT"}));
    Image im;
    HeaderCards cards;
    ASSERT_TRUE(read_fits((dir / "out" / "r_0003.FIT").string(), FitsReadOptions{}, im, cards).ok());
    // a4 has base 40, so its first pixel is 40 plus the recipe's 1, which is 41.
    EXPECT_FLOAT_EQ(im.plane(1)[0], 41);
    EXPECT_EQ(host.outcomes.back(), "Bearbeitung fertig.");
}

TEST_F(BatchRunTest, ACorruptFrameIsCountedAndTheRestIsDone) {
    const std::string first = frame("b1.fit", 1);
    frame("b2.fit", 2);
    // b3 begins like a FITS header but is not a valid one, so reading it fails during the run.
    std::ofstream(dir / "b3.fit") << "SIMPLE  =   garbage";
    frame("b4.fit", 4);
    fs::create_directories(dir / "out");
    // No yes answer is queued here, so the out folder is created beforehand.
    const BatchSummary s = run(recipe(first));
    EXPECT_EQ(s.done, 3);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.failed_inputs, std::vector<std::string>{(dir / "b3.fit").string()});
    // The corrupt frame used up its number: the fourth input is the fourth output.
    EXPECT_EQ(outputs(), (std::vector<std::string>{"r_0001.FIT", "r_0002.FIT", "r_0004.FIT"}));
}

TEST_F(BatchRunTest, AbortStopsAfterTheCurrentFrame) {
    const std::string first = frame("c1.fit", 1);
    for (int i = 2; i <= 5; ++i) frame("c" + std::to_string(i) + ".fit", float(i));
    fs::create_directories(dir / "out");
    struct AbortAfterTwo : ScriptedHost {
        Workbench* wb = nullptr;
        // Sets the abort flag when the progress text reports two frames done, so the run stops
        // before the third frame.
        void job_status(std::string_view, std::string_view, std::string_view progress) override {
            if (progress == "2 Bilder bearbeitet") wb->abort_requested = true;
        }
    } aborting;
    // A separate workbench is built on this host because the fixture's wb is bound to the
    // fixture's host.
    Workbench wb2(aborting);
    aborting.wb = &wb2;
    BatchRun b(wb2, recipe(first));
    ASSERT_TRUE(b.start().ok());
    while (b.next()) {
    }
    b.finish();
    EXPECT_TRUE(b.summary().aborted);
    EXPECT_EQ(b.summary().done, 2);
    EXPECT_EQ(outputs(), (std::vector<std::string>{"r_0001.FIT", "r_0002.FIT"}));
    EXPECT_EQ(aborting.outcomes.back(), "Abbruch!");
}

TEST_F(BatchRunTest, ShardsNameTheirFilesAsOneRunDoes) {
    const std::string first = frame("s1.fit", 1);
    for (int i = 2; i <= 7; ++i) frame("s" + std::to_string(i) + ".fit", float(i));
    fs::create_directories(dir / "out");
    std::vector<std::string> all;
    for (int k = 1; k <= 3; ++k) {
        BatchOptions o;
        o.shard = k;
        o.shards = 3;
        // Seven frames over three shards: shard 1 takes three, and shards 2 and 3 take two each.
        // Together they name r_0001 to r_0007 without clashes.
        EXPECT_EQ(run(recipe(first), o).done, k == 1 ? 3 : 2);
    }
    EXPECT_EQ(outputs(), (std::vector<std::string>{"r_0001.FIT", "r_0002.FIT", "r_0003.FIT",
                                                   "r_0004.FIT", "r_0005.FIT", "r_0006.FIT",
                                                   "r_0007.FIT"}));
}

TEST_F(BatchRunTest, SensorMosaicsBecomeColourThroughTheirPreset) {
    const std::string first = frame("m1.fit", 100);
    frame("m2.fit", 200);
    fs::create_directories(dir / "out");
    DebayerSettings preset;  // RGGB, linear interpolation
    ASSERT_TRUE(save_debayer_settings((dir / "cam.fcm").string(), preset).ok());
    Recipe r = recipe(first);
    r.set_step(1, 13);
    r.steps[1].values[0] = "cam.fcm";
    EXPECT_EQ(run(r).done, 2);
    Image im;
    HeaderCards cards;
    ASSERT_TRUE(read_fits((dir / "out" / "r_0002.FIT").string(), FitsReadOptions{}, im, cards).ok());
    EXPECT_EQ(im.plane_count, 3);
    EXPECT_EQ(im.width, 10);  // linear interpolation gives (W - 2) x (H - 2)
    EXPECT_EQ(im.height, 6);

    r.steps[1].values[0] = "missing.fcm";
    // A preset file that does not exist is refused at start, before any frame is read.
    EXPECT_FALSE(BatchRun(wb, r).start().ok());
}

TEST_F(BatchRunTest, StartRefusesWhatCannotRun) {
    const std::string first = frame("d1.fit", 1);
    fs::create_directories(dir / "out");
    Recipe r = recipe(first);
    r.set_step(2, 27);  // background flattening is not built yet
    BatchRun b(wb, r);
    EXPECT_FALSE(b.start().ok());
    EXPECT_EQ(host.messages.back(), "3. Hintergrund ebnen: Diese Funktion gibt es noch nicht.");
    // After a refused start, next() returns false at once.
    EXPECT_FALSE(b.next());

    // nope1.fit was never written, so the start file is missing.
    r = recipe((dir / "nope1.fit").string());
    EXPECT_FALSE(BatchRun(wb, r).start().ok());
    EXPECT_EQ(host.messages.back(), "Die Anfangsdatei wurde nicht gefunden!");

    r = recipe(first);
    // A value that is no number is refused at start, and the message names the step number and the
    // function.
    r.steps[1].values[0] = "zwei";
    EXPECT_FALSE(BatchRun(wb, r).start().ok());
    EXPECT_EQ(host.messages.back(), "2. Wert addieren: Wert \"zwei\" ist keine Zahl");
}

}  // namespace
}  // namespace kv
