// Master frames: the per-pixel rules, the stacking of files in strips with level
// normalisation, the whole creation of dark, flat dark and flat masters, and the focus
// stack. Frames are written as FITS files into a scratch folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <fstream>

#include "core/numbers.h"
#include "image/noise_estimate.h"
#include "io/fits.h"
#include "stack/master.h"
#include "stack/master_commands.h"
#include "stack_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::filled;

class MasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kv_master_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    // Writes an image as a 32-bit float FITS file, with a CCD-TEMP card when given.
    std::string frame(const std::string& name, const Image& im, const char* temperature = nullptr) {
        HeaderCards cards;
        cards.make_minimal(im.width, im.height, im.plane_count == 3, 0);
        if (temperature) cards.set_raw("CCD-TEMP", temperature);
        FitsWriteOptions o;
        o.bitpix = -32;
        const std::string path = (dir / name).string();
        EXPECT_TRUE(write_fits(path, im, cards, o).ok());
        return path;
    }
    Image read(const std::string& path, HeaderCards* cards = nullptr) {
        Image im;
        HeaderCards c;
        EXPECT_TRUE(read_fits(path, FitsReadOptions{}, im, c).ok()) << path;
        if (cards) *cards = c;
        return im;
    }
    Result<StackReport> stack(const std::vector<std::string>& files, StackMethod method,
                              FrameKind kind = FrameKind::dark, int64_t max_values = 200'000'000) {
        StackRequest r;
        r.files = files;
        r.method = method;
        r.kind = kind;
        r.max_strip_values = max_values;
        return stack_files(b.wb, 1, r);
    }
    const Image& result() { return b.wb.slot(1).image; }

    fs::path dir;
    test::Bench b;
};

// A fixed pattern with a range of about 100.
float pattern(int x, int y, int p = 1) {
    return float(10 + (x * 7 + y * 13) % 90 + 3 * p);
}

TEST(SigmaMean, RejectsOneOutlierEachSide) {
    struct Case {
        std::vector<float> values;
        float expected;
    } cases[] = {
        {{}, kTransparent},
        {{7}, 7},
        {{4, 6}, 5},
        {{1, 2, 3}, 2},
        // A population variance drops the 100; a sample variance would keep it (32.5).
        {{10, 10, 10, 100}, 10},
        {{10, 11, 9, 10, 50}, 10},
        // The low outlier goes only when three values are left after the high one.
        {{-80, 10, 11, 9, 10, 10}, 10},
        {{100, 102, 98, 101, 99, 100, 100, 0, 500}, 100},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(sigma_mean(c.values), c.expected) << c.values.size() << " values";

    // More than 4096 values take the fixed factors and still reject.
    std::vector<float> many(5000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = i % 2 ? 1.f : -1.f;
    many[17] = 40;
    const float got = sigma_mean(many);
    EXPECT_NEAR(got, -1.f / 4999, 1e-6);  // 2499 ones, 2500 minus ones
}

TEST(CombineValues, TrimmedMeanAndInterpolatedMedian) {
    std::vector<float> v{5, 1, 9, 3};
    EXPECT_FLOAT_EQ(combine_values(StackMethod::trimmed, v), 4);  // (3 + 5) / 2
    v = {5, 1, 9, 3};
    EXPECT_FLOAT_EQ(combine_values(StackMethod::median, v), 4);   // between 3 and 5
    v = {2, 8};
    EXPECT_FLOAT_EQ(combine_values(StackMethod::trimmed, v), 5);
    // The short path for stacks and quantile_of agree on every count.
    for (size_t k = 1; k <= 70; ++k) {
        std::vector<float> a(k), b;
        for (size_t i = 0; i < k; ++i) a[i] = float((i * 7919) % 101) * 0.37f - 11;
        b = a;
        EXPECT_EQ(combine_values(StackMethod::median, a), quantile_of(b, 0.5)) << k;
    }
    v = {};
    EXPECT_EQ(combine_values(StackMethod::median, v), kTransparent);
}

TEST(StripRows, FitsTheBudgetAndTheValueCap) {
    EXPECT_EQ(strip_rows(1000, 1000, 1, 10, 0, 200'000'000), 400);  // height x 4 / n
    EXPECT_EQ(strip_rows(1000, 1000, 1, 10, 7 * 1000 * 10 * 50, 200'000'000), 50);
    EXPECT_EQ(strip_rows(2048, 2048, 1, 64, int64_t(1) << 40, 200'000'000), 1525);
    EXPECT_EQ(strip_rows(100, 10, 3, 5, 1, 200'000'000), 1);
}

TEST_F(MasterTest, PlainMeanOfTwoDarksAndItsNoiseFigure) {
    // Two darks: a pattern, noise of its own in each, and a pixel transparent in both.
    auto noisy = [](int seed) {
        return [seed](int x, int y, int) {
            if (x == 3 && y == 4) return kTransparent;
            const uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed);
            return pattern(x, y) + float(h % 1000) / 100.f;
        };
    };
    const Image a = filled(64, 48, 1, noisy(1)), c = filled(64, 48, 1, noisy(977));
    MasterJob job;
    job.darks.files = {frame("d1.fit", a, "-10.5"), frame("d2.fit", c, "-11.5")};
    job.darks.output = (dir / "md").string();
    auto out = create_masters(b.wb, job);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->saved.size(), 1u);
    EXPECT_TRUE(out->complete);
    EXPECT_EQ(out->saved[0], (dir / "md.fit").string());
    HeaderCards cards;
    const Image m = read(out->saved[0], &cards);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            if (x == 3 && y == 4) {
                EXPECT_EQ(at(m, x, y), kTransparent);
                continue;
            }
            ASSERT_NEAR(at(m, x, y), (at(a, x, y) + at(c, x, y)) / 2, 1e-4) << x << "," << y;
        }
    // The noise figure: that of the difference over sqrt(2 n) = /2.
    Image diff = a;
    for (size_t i = 0; i < diff.pixel_count(); ++i)
        if (is_defined(a.plane(1)[i])) diff.plane(1)[i] -= c.plane(1)[i];
    EXPECT_NEAR(m.dark_rms, estimate_noise(diff, 1, 1) / 2, 1e-4);
    EXPECT_EQ(parse_double(trim(cards.card_value("CCD-TEMP", true))), -11.0);
    std::string all;
    for (const std::string& line : cards.header_lines()) all += line + "\n";
    EXPECT_NE(all.find("HISTORY 2 Bilder gemittelt"), std::string::npos) << all;
    EXPECT_EQ(b.host.outcomes, std::vector<std::string>{"Bearbeitung fertig"});
}

TEST_F(MasterTest, SigmaRemovesACosmicRayAndStripsChangeNothing) {
    // Darks: one fixed pattern, a bias offset each, a cosmic ray in the third.
    const float offsets[] = {0, 3, -2, 5, 1};
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        Image im = filled(40, 30, 1, [&](int x, int y, int) { return pattern(x, y) + offsets[i]; });
        if (i == 2) im.plane(1)[5 * 40 + 5] += 1000;
        files.push_back(frame("d" + std::to_string(i) + ".fit", im));
    }
    ASSERT_TRUE(stack(files, StackMethod::sigma).ok());
    const Image one = result();
    // Each pixel: the pattern plus the median offset, the cosmic ray gone.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_NEAR(at(one, x, y), pattern(x, y) + 1, 0.05);
    EXPECT_TRUE(test::has_history(b.wb.slot(1), "5 Bilder Sigma"));

    // Strips of one row, and another thread count, give the same bytes.
    b.wb.settings.multicore = false;
    ASSERT_TRUE(stack(files, StackMethod::sigma, FrameKind::dark, 40 * 5).ok());
    EXPECT_TRUE(std::equal(result().plane(1).begin(), result().plane(1).end(), one.plane(1).begin()));
}

TEST_F(MasterTest, BandsOfRowsGiveTheWholeRunsRows) {
    // Colour darks with their own offsets, holes and an outlier: every method's rows come
    // out of a band run (other threads, other strips) exactly as out of the whole run,
    // and the bands' partials put together are the whole result.
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i) {
        Image im = filled(37, 23, 3, [i](int x, int y, int p) {
            const uint32_t h = uint32_t(x * 2654435761u) ^ uint32_t((y * 31 + i * 7 + p) * 40503u);
            if (h % 13 == 0) return kTransparent;
            return pattern(x, y, p) + float(i % 4) * 1.5f + float(h % 100) * 0.01f;
        });
        if (i == 4) im.plane(2)[7 * 37 + 11] += 5000;
        files.push_back(frame("c" + std::to_string(i) + ".fit", im));
    }
    for (StackMethod method :
         {StackMethod::sigma, StackMethod::trimmed, StackMethod::median, StackMethod::mean}) {
        SCOPED_TRACE(int(method));
        b.wb.settings.multicore = true;
        StackRequest r;
        r.files = files;
        r.method = method;
        auto whole = stack_files(b.wb, 1, r);
        ASSERT_TRUE(whole) << whole.status().detail();
        EXPECT_EQ(whole->first_row, 0);
        EXPECT_EQ(whole->rows, 23);
        const Image all = result();

        b.wb.settings.multicore = false;
        r.max_strip_values = 37 * 9 * 3 * 2;  // strips of two rows
        r.bands = 3;
        std::vector<StackPartial> bands;
        for (int k : {3, 1, 2}) {
            r.band = k;
            auto got = stack_files(b.wb, 1, r);
            ASSERT_TRUE(got) << got.status().detail();
            EXPECT_EQ(got->used, 9);
            bands.push_back(band_partial(result(), b.wb.slot(1).header, *got));
        }
        EXPECT_EQ(bands[0].first_row, 15);
        EXPECT_EQ(bands[0].rows, 8);
        auto joined = reduce_partials(bands);
        ASSERT_TRUE(joined) << joined.status().detail();
        HeaderCards header;
        auto image = partial_image(*joined, header);
        ASSERT_TRUE(image) << image.status().detail();
        for (int p = 1; p <= 3; ++p)
            ASSERT_TRUE(std::equal(all.plane(p).begin(), all.plane(p).end(),
                                   image->plane(p).begin(), [](float a, float c) {
                                       return std::memcmp(&a, &c, sizeof a) == 0;
                                   }))
                << "plane " << p;

        // Rows by number, to the last row.
        r.band = r.bands = 0;
        r.first_row = 20;
        auto tail = stack_files(b.wb, 1, r);
        ASSERT_TRUE(tail) << tail.status().detail();
        EXPECT_EQ(tail->rows, 3);
        for (int p = 1; p <= 3; ++p)
            EXPECT_TRUE(std::equal(all.plane(p).begin() + 20 * 37, all.plane(p).end(),
                                   result().plane(p).begin() + 20 * 37));
    }

    // Rows the image does not have.
    StackRequest r;
    r.files = files;
    r.method = StackMethod::median;
    for (auto [first, rows, band, bands] : {std::tuple{23, 0, 0, 0}, std::tuple{-1, 5, 0, 0},
                                            std::tuple{20, 4, 0, 0}, std::tuple{0, 0, 4, 3},
                                            std::tuple{0, 0, 1, 24}, std::tuple{0, 0, 0, 2}}) {
        r.first_row = first, r.rows = rows, r.band = band, r.bands = bands;
        auto got = stack_files(b.wb, 1, r);
        ASSERT_FALSE(got) << first << " " << rows << " " << band << "/" << bands;
        EXPECT_EQ(got.status().code(), Error::bad_parameter);
        EXPECT_FALSE(b.wb.slot(1).used);
    }
    EXPECT_EQ(band_rows(2, 3, 10), std::pair(3, 3));
    EXPECT_EQ(band_rows(3, 3, 10), std::pair(6, 4));
    EXPECT_EQ(band_rows(4, 3, 10), std::pair(0, 0));
}

TEST_F(MasterTest, MedianOfManyFilesWithGapsEqualsTheSortedValues) {
    // Three quarters of every frame are 0, so every level is 0 and no offset enters; the
    // rest holds values with holes (transparent) here and there.
    for (int files : {7, 40}) {
        std::vector<std::string> paths;
        std::vector<Image> frames;
        for (int i = 0; i < files; ++i) {
            frames.push_back(filled(70, 12, 1, [i](int x, int y, int) {
                if (y < 9) return 0.f;
                const uint32_t h = uint32_t(x * 2654435761u) ^ uint32_t((y * 31 + i) * 40503u);
                return h % 11 == 0 ? kTransparent : float(h % 1000) / 10.f + 1;
            }));
            paths.push_back(frame("m" + std::to_string(files) + "_" + std::to_string(i) + ".fit",
                                  frames.back()));
        }
        ASSERT_TRUE(stack(paths, StackMethod::median).ok());
        for (int y = 9; y < 12; ++y)
            for (int x = 0; x < 70; ++x) {
                std::vector<float> v;
                for (const Image& f : frames)
                    if (is_defined(at(f, x, y))) v.push_back(at(f, x, y));
                ASSERT_EQ(at(result(), x, y), quantile_of(v, 0.5)) << files << ": " << x << "," << y;
            }
    }
}

TEST_F(MasterTest, FlatsAreScaledToTheFirstAndTheMedianLevelShiftIsAdded) {
    // Vignetting whose 70 % point is 1; the flats are it x 1000, 1100, 900.
    auto vignette = [](int x, int y) {
        return float(0.6 + 0.4 * std::exp(-((x - 20) * (x - 20) + (y - 15) * (y - 15)) / 300.0));
    };
    const double levels[] = {1000, 1100, 900};
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(frame("f" + std::to_string(i) + ".fit",
                              filled(40, 30, 1, [&](int x, int y, int) {
                                  return float(levels[i] * vignette(x, y));
                              })));
    ASSERT_TRUE(stack(files, StackMethod::median, FrameKind::flat).ok());
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_NEAR(at(result(), x, y), 1000 * vignette(x, y), 0.05);
}

TEST_F(MasterTest, FilesThatCannotServeAreLeftOutAndNotCounted) {
    auto flat = [](double level) {
        return [level](int x, int y, int) { return float(level * (1 + 0.001 * (x + y))); };
    };
    // A black flat (level 0), a grey frame among colour flats, a missing file.
    const std::vector<std::string> files = {
        frame("a.fit", filled(20, 10, 3, flat(1000)), "5"),
        frame("black.fit", filled(20, 10, 3, flat(0))),
        frame("grey.fit", filled(20, 10, 1, flat(1000))),
        (dir / "missing.fit").string(),
        frame("b.fit", filled(20, 10, 3, flat(1200)), "'n/a'"),
        frame("c.fit", filled(20, 10, 3, flat(800)), "-999"),
    };
    auto r = stack(files, StackMethod::trimmed, FrameKind::flat);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->used, 3);
    EXPECT_EQ(r->left_out.size(), 3u);
    EXPECT_TRUE(test::has_history(b.wb.slot(1), "3 Bilder Mittelmed"));
    EXPECT_EQ(r->temperature_count, 1);  // "n/a" and -999 are no readings
    for (int p = 1; p <= 3; ++p) EXPECT_NEAR(at(result(), 7, 3, p), 1000 * 1.01, 0.1);
    auto named = [&](const char* name) {
        for (const std::string& m : b.host.messages)
            if (m.find(name) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(named("black.fit"));
    EXPECT_TRUE(named("grey.fit"));
    EXPECT_TRUE(named("missing.fit ist nicht vorhanden."));
}

TEST_F(MasterTest, AtMost4048FilesAreReadAndTheUserIsTold) {
    const std::string one = frame("one.fit", filled(2, 2, 1, [](int x, int, int) { return float(x); }));
    auto r = stack(std::vector<std::string>(kMaxStackFiles + 1, one), StackMethod::trimmed);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->used, kMaxStackFiles);
    EXPECT_EQ(r->listed, kMaxStackFiles + 1);
    EXPECT_TRUE(test::has_history(b.wb.slot(1), "4048 Bilder Mittelmed"));
    ASSERT_FALSE(b.host.messages.empty());
    EXPECT_NE(b.host.messages.front().find("4048"), std::string::npos);
}

TEST_F(MasterTest, SmallerFilesContributeWhereTheyOverlap) {
    const std::vector<std::string> files = {
        frame("big.fit", filled(30, 20, 1, [](int, int, int) { return 10.f; })),
        frame("small.fit", filled(10, 8, 1, [](int, int, int) { return 20.f; })),
    };
    StackRequest request;
    request.files = files;
    auto r = mean_files(b.wb, 1, request);
    ASSERT_TRUE(r.ok());
    EXPECT_FLOAT_EQ(at(result(), 5, 5), 15);
    EXPECT_FLOAT_EQ(at(result(), 25, 15), 10);
    EXPECT_EQ(result().width, 30);
}

TEST_F(MasterTest, FlatDarkIsStackedAndSubtractedFromTheFlats) {
    auto constant = [](float v) { return [v](int, int, int) { return v; }; };
    auto flat = [](int x, int, int) { return float(1100 + 10 * (x % 4)); };
    MasterJob job;
    job.flat_darks.files = {frame("fd1.fit", filled(16, 8, 1, constant(100))),
                            frame("fd2.fit", filled(16, 8, 1, constant(102))),
                            frame("fd3.fit", filled(16, 8, 1, constant(98)))};
    job.flat_darks.method = StackMethod::median;
    job.flats.files = {frame("f1.fit", filled(16, 8, 1, flat)), frame("f2.fit", filled(16, 8, 1, flat))};
    job.flats.output = "mf.fits";
    auto out = create_masters(b.wb, job);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->saved, std::vector<std::string>{(dir / "mf.fits").string()});
    HeaderCards cards;
    const Image m = read(out->saved[0], &cards);
    for (int x = 0; x < 16; ++x) EXPECT_NEAR(at(m, x, 2), 1000 + 10 * (x % 4), 1e-3);
    // No file had a temperature: no card (the mean of nothing is no reading).
    EXPECT_EQ(cards.card_value("CCD-TEMP"), "");
    // The flat dark is not saved, and the job's slots are free again.
    EXPECT_EQ(b.wb.slots().count_used(), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6);
}

TEST_F(MasterTest, RefusalsAndAnAbortLeaveNoHalfWrittenFile) {
    auto constant = [](float v) { return [v](int, int, int) { return v; }; };
    // No list with two files.
    MasterJob none;
    none.darks.files = {frame("d.fit", filled(8, 8, 1, constant(1)))};
    EXPECT_EQ(create_masters(b.wb, none).status().code(), Error::bad_parameter);
    EXPECT_EQ(b.host.messages.back(),
              "Es sind nicht genug Dateien zur Bearbeitung ausgewählt worden.");

    // A target in a folder that does not exist: a message naming it, nothing written.
    MasterJob bad;
    bad.darks.files = {frame("d1.fit", filled(8, 8, 1, constant(1))),
                       frame("d2.fit", filled(8, 8, 1, constant(3)))};
    bad.darks.output = (dir / "no" / "md.fit").string();
    auto r = create_masters(b.wb, bad);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->complete);
    EXPECT_TRUE(r->saved.empty());
    EXPECT_NE(b.host.messages.back().find("no/md.fit"), std::string::npos);

    // An existing master whose replacement the user declines stays as it was.
    const std::string old = frame("md.fit", filled(8, 8, 1, constant(42)));
    bad.darks.output = old;
    b.host.values = {std::nullopt};
    r = create_masters(b.wb, bad);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->complete);
    EXPECT_EQ(at(read(old), 1, 1), 42);

    // Abort during the flats: the master dark saved before stays, no flat appears.
    // The abort button is pressed as the flats' stacking reports its first file.
    struct AbortingHost : ScriptedHost {
        Workbench* wb = nullptr;
        void job_status(std::string_view title, std::string_view file,
                        std::string_view progress) override {
            ScriptedHost::job_status(title, file, progress);
            if (title == "Sigma Funktion") wb->abort_requested = true;
        }
    } host;
    Workbench wb(host);
    host.wb = &wb;
    MasterJob job;
    job.darks = bad.darks;
    job.darks.output = (dir / "dark2.fit").string();
    job.flats.files = {frame("f1.fit", filled(8, 8, 1, constant(500))),
                       frame("f2.fit", filled(8, 8, 1, constant(510))),
                       frame("f3.fit", filled(8, 8, 1, constant(490)))};
    job.flats.method = StackMethod::sigma;
    job.flats.output = (dir / "flat2.fit").string();
    EXPECT_EQ(create_masters(wb, job).status().code(), Error::cancelled);
    EXPECT_TRUE(fs::exists(dir / "dark2.fit"));
    EXPECT_FALSE(fs::exists(dir / "flat2.fit"));
    EXPECT_EQ(host.outcomes, std::vector<std::string>{"Bearbeitung abgebrochen"});
    EXPECT_EQ(wb.slots().count_used(), 0);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(MasterTest, FocusStackTakesEachRegionFromItsSharpFile) {
    // Point-like detail every fourth pixel over noise: in focus in the left half of the
    // first file and the right half of the second, spread over 3 x 3 pixels elsewhere.
    auto noise = [](int x, int y, int seed) {
        const uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed);
        return float(h % 200) / 100.f;
    };
    auto spike = [](int x, int y) { return x % 4 == 1 && y % 4 == 1 ? 100.f : 0.f; };
    auto blurred = [&](int x, int y) {
        float s = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) s += spike(x + dx, y + dy);
        return s / 9;
    };
    auto scene = [&](bool left_sharp, int seed) {
        return filled(64, 32, 1, [=](int x, int y, int) {
            return 20 + noise(x, y, seed) + ((x < 32) == left_sharp ? spike(x, y) : blurred(x, y));
        });
    };
    const Image a = scene(true, 1), c = scene(false, 2);
    MasterList list;
    list.files = {frame("z1.fit", a), frame("z2.fit", c)};
    list.output = "stack";
    auto out = create_focus_stack(b.wb, list);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->saved, std::vector<std::string>{(dir / "stack.fit").string()});
    const Image m = read(out->saved[0]);
    // Where the files differ clearly, the stack lies close to the sharp one.
    int checked = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const float sharp = x < 32 ? at(a, x, y) : at(c, x, y);
            const float soft = x < 32 ? at(c, x, y) : at(a, x, y);
            if (std::abs(x - 32) <= 10 || std::abs(sharp - soft) < 20) continue;
            ASSERT_LT(std::abs(at(m, x, y) - sharp), std::abs(sharp - soft) / 4) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 30);
}

}  // namespace
}  // namespace kv
