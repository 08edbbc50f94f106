// Partial stacks: the file keeps every value bit for bit, damaged files are refused
// before anything is allocated from their sizes, partials of one stack reduce to what
// one machine gives, and a whole partial becomes the finished image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/atomic_file.h"
#include "stack/stack_partial.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Builds a shift record with a single mark pair whose coordinates are exact in binary float, so a
// record read back from a file can be compared with ==.
FrameShift record(const std::string& path, float quality) {
    FrameShift f;
    f.path = path;
    f.quality = quality;
    f.pair.count = 1;
    f.pair.ref1 = {10.5f, 20.25f};
    f.pair.other1 = {11.0f, 19.75f};
    return f;
}

// A sum of `frames` frames over w x h with planes; values and coverage from a formula.
StackPartial sum_partial(int w, int h, int planes, int frames, double seed,
                         const std::string& name = "f") {
    // A sum covers the whole image, so rows equals height. Every pixel gets coverage equal to the
    // frame count. With zero frames, every value and coverage starts at 0, with no shifts and no
    // temperatures.
    StackPartial p;
    p.kind = StackPartial::Kind::sum;
    p.width = w, p.height = h, p.planes = planes, p.rows = h;
    const size_t n = size_t(w) * size_t(h) * size_t(planes);
    for (size_t k = 0; k < n; ++k) {
        // Example: k = 1, seed 0.1, frames 3 gives fmod(7.4, 113) × 3 = 22.2. The formula keeps
        // values below 113 per frame and makes neighbouring pixels differ.
        p.values.push_back(std::fmod(double(k) * 7.3 + seed, 113.0) * frames);
        p.coverage.push_back(double(frames));
    }
    p.frames = frames;
    for (int i = 0; i < frames; ++i)
        p.shifts.push_back(record(name + std::to_string(i) + ".fit", 99.0f - float(i)));
    // Every frame counts as -10 degrees, so the mean temperature of any such partial is -10.
    p.temperature_sum = -10.0 * frames;
    p.temperature_count = frames;
    p.attributes.colour_model = planes == 3 ? 1 : 0;
    p.header.grow_to(4);
    p.header.set(0, "SIMPLE  =                    T");
    p.header.set(1, "BITPIX  =                  -32");
    p.header.set(2, "NAXIS   =                    2");
    p.header.set(3, "END");
    // Inserted before END, this card lets partial_image be checked for carrying the OBJECT card
    // into its header.
    p.header.insert_card_before_end("OBJECT  = 'M 31    '");
    return p;
}

// Holds the rows first_row .. first_row + rows - 1, row after row, with value y × 100 + x. Each
// value therefore tells its own position: band(6, 10, 3, 4) holds 24 values, starting at 300. No
// coverage is stored.
StackPartial band(int w, int h, int first_row, int rows, int frames = 5) {
    StackPartial p;
    p.kind = StackPartial::Kind::band;
    p.width = w, p.height = h, p.first_row = first_row, p.rows = rows, p.frames = frames;
    for (int y = first_row; y < first_row + rows; ++y)
        for (int x = 0; x < w; ++x) p.values.push_back(y * 100.0 + x);
    return p;
}

// Bit for bit, so that -0.0 and NaN payloads count too; empty arrays have no data to compare.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Compares every field the partial file must keep. Of the shift records, only path, quality, mark
// count and other1.y are checked. Attributes and point lists are checked by the caller.
void expect_same(const StackPartial& a, const StackPartial& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.planes, b.planes);
    EXPECT_EQ(a.first_row, b.first_row);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_TRUE(same_bits(a.values, b.values));
    EXPECT_TRUE(same_bits(a.coverage, b.coverage));
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.temperature_sum, b.temperature_sum);
    EXPECT_EQ(a.temperature_count, b.temperature_count);
    ASSERT_EQ(a.shifts.size(), b.shifts.size());
    for (size_t i = 0; i < a.shifts.size(); ++i) {
        EXPECT_EQ(a.shifts[i].path, b.shifts[i].path);
        EXPECT_EQ(a.shifts[i].quality, b.shifts[i].quality);
        EXPECT_EQ(a.shifts[i].pair.count, b.shifts[i].pair.count);
        EXPECT_EQ(a.shifts[i].pair.other1.y, b.shifts[i].pair.other1.y);
    }
    EXPECT_EQ(a.header.header_lines(), b.header.header_lines());
}

class StackPartialFiles : public ::testing::Test {
protected:
    // The directory name joins the process id with the test name, so tests running at the same
    // time never share files. TearDown deletes the directory with everything in it.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kv_partial_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// One case per kind. The colour sum carries -0.0, a subnormal, the double just above 1.0 and a
// zero coverage. The minimum has no coverage and a transparent pixel. One case has zero marks, and
// one has point lists instead of a mark pair.
TEST_F(StackPartialFiles, EveryKindReadsBackBitForBit) {
    StackPartial colour = sum_partial(5, 4, 3, 3, 0.1);
    colour.values[7] = -0.0;
    colour.values[8] = 1e-310;  // subnormal
    colour.values[9] = std::nextafter(1.0, 2.0);
    colour.coverage[3] = 0;
    // The pattern word has its top bit set, so a sign lost in the file would show here.
    colour.attributes.cfa_pattern = 0x94949494u;
    colour.attributes.camera_matrix[1][2] = -0.3125f;
    colour.attributes.channel_multipliers[3] = 1.7f;
    StackPartial minimum = sum_partial(3, 2, 1, 2, 5);
    minimum.kind = StackPartial::Kind::minimum;
    minimum.coverage.clear();
    minimum.values[0] = kTransparent;
    StackPartial unaligned = sum_partial(2, 2, 1, 2, 1);
    for (FrameShift& f : unaligned.shifts) f.pair.count = 0;  // marks 0
    StackPartial multipoint = sum_partial(2, 2, 1, 1, 1);
    // Two point pairs with a non-integral coordinate replace the mark pair, whose default has no
    // marks.
    multipoint.shifts[0].pair = MarkPair{};
    multipoint.shifts[0].points = {{{1, 2}, {3, 4}}, {{5, 6}, {7, 8.5f}}};
    const StackPartial cases[] = {colour, minimum, unaligned, multipoint, band(6, 10, 3, 4)};
    for (const StackPartial& p : cases) {
        SCOPED_TRACE(int(p.kind));
        // Each case overwrites the same file, so what is loaded is always the case just saved.
        ASSERT_TRUE(save_stack_partial(file("p.kvp"), p));
        auto back = load_stack_partial(file("p.kvp"));
        ASSERT_TRUE(back) << back.status().detail();
        expect_same(p, *back);
        EXPECT_EQ(back->attributes.cfa_pattern, p.attributes.cfa_pattern);
        EXPECT_EQ(back->attributes.camera_matrix, p.attributes.camera_matrix);
        EXPECT_EQ(back->attributes.channel_multipliers, p.attributes.channel_multipliers);
        EXPECT_EQ(back->attributes.colour_model, p.attributes.colour_model);
        if (!p.shifts.empty()) {
            EXPECT_EQ(back->shifts[0].points.size(), p.shifts[0].points.size());
        }
    }
}

TEST_F(StackPartialFiles, DamagedFilesAreRefused) {
    ASSERT_TRUE(save_stack_partial(file("good.kvp"), sum_partial(4, 3, 1, 2, 0)));
    auto good = read_small_file(file("good.kvp"));
    ASSERT_TRUE(good);
    // Both helpers patch a copy of the good file in little-endian byte order, at the head offsets
    // listed below.
    auto put32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
        return s;
    };
    auto put64 = [](std::string s, size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
        return s;
    };
    // Offsets of the head: magic 0, version 8, kind 12, width 16, height 20, planes 24,
    // first row 28, rows 32, frames 36, marks 40, temperature count 44, temperature sum
    // 48, value count 56, coverage count 64, text lengths 72, 80, 88; data from 96.
    const std::string& g = *good;
    // The first byte after the value and coverage arrays of the 4 × 3 one-plane sum, 12 doubles
    // each: 96 + 2 × 12 × 8 = 288.
    const size_t shifts_at = 96 + 2 * 12 * 8;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In "huge image, small file", width, height and rows are 20000, planes is 3, and both counts
    // are 20000 × 20000 × 3 = 1.2e9. The head is therefore consistent with itself, and only the
    // file's length can give it away before 9.6 GB would be allocated. The other cases each break
    // one rule: 11 values instead of 12, a sum with no coverage, 2 rows of a 3-row sum, 3
    // temperatures for 2 frames, and a mark count of 7.
    const Case cases[] = {
        {"empty", ""},
        {"head cut short", g.substr(0, 50)},
        {"cut short by one byte", g.substr(0, g.size() - 1)},
        {"one byte too many", g + "x"},
        {"other magic", "KVPARTX" + g.substr(7)},
        {"later version", put32(g, 8, 2)},
        {"unknown kind", put32(g, 12, 9)},
        {"huge image, small file",
         put32(put32(put32(put32(put64(put64(g, 56, 1200000000ull), 64, 1200000000ull), 16,
                                 20000),
                           20, 20000),
                     24, 3),
               32, 20000)},
        {"size beyond the program's", put32(put32(g, 16, 100000), 20, 100000)},
        {"negative width", put32(g, 16, uint32_t(-4))},
        {"two planes", put32(g, 24, 2)},
        {"value count against the size", put64(g, 56, 11)},
        {"sum without coverage", put64(put64(g, 64, 0), 56, 12)},
        {"rows of a sum", put32(g, 32, 2)},
        {"text length beyond the file", put64(g, 80, ~0ull)},
        {"more temperatures than frames", put32(g, 44, 3)},
        {"marks 7", put32(g, 40, 7)},
        {"shift records broken", g.substr(0, shifts_at) + "9" + g.substr(shifts_at + 1)},
    };
    // Every damaged file must fail with a format error. A file that does not exist gives an io
    // error instead, which is checked right after the loop.
    for (const Case& c : cases) {
        ASSERT_TRUE(write_file_atomically(file("bad.kvp"), c.bytes)) << c.name;
        auto p = load_stack_partial(file("bad.kvp"));
        ASSERT_FALSE(p) << c.name;
        EXPECT_EQ(p.status().code(), Error::format) << c.name << ": " << p.status().detail();
    }
    EXPECT_EQ(load_stack_partial(file("none.kvp")).status().code(), Error::io);

    // Attribute values outside their field (written in place of a two-digit value, so the
    // text keeps its length): the pattern word is unsigned, the rest signed 32-bit.
    StackPartial patterned = sum_partial(4, 3, 1, 2, 0);
    // A two-digit value is set here so that it can be swapped in place for "-1" or ".5". Because
    // the swap keeps the text length, the text lengths in the head still match.
    patterned.attributes.cfa_pattern = 10;
    patterned.attributes.raw_info = 10;
    ASSERT_TRUE(save_stack_partial(file("attr.kvp"), patterned));
    const std::string a = *read_small_file(file("attr.kvp"));
    // -1 does not fit the unsigned pattern word, and .5 is not an integer.
    for (const auto& [from, to] : {std::pair{"cfa_pattern=10", "cfa_pattern=-1"},
                                   std::pair{"raw_info=10", "raw_info=.5"}}) {
        const size_t at = a.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        ASSERT_TRUE(write_file_atomically(file("bad.kvp"),
                                          a.substr(0, at) + to + a.substr(at + std::strlen(from))));
        EXPECT_EQ(load_stack_partial(file("bad.kvp")).status().code(), Error::format) << to;
    }
}

// Seven frames are dealt round-robin: shard 0 gets frames 0, 3 and 6, shard 1 gets 1 and 4, shard
// 2 gets 2 and 5. All values are integers below 4096, so their sums are exact in double in any
// order, and reduce_partials must match whole exactly.
TEST(StackPartial, ShardsReduceToTheWholeSum) {
    // Integer-valued frames: the shards' sums add up exactly to one machine's sum.
    StackPartial whole = sum_partial(4, 3, 1, 0, 0);
    std::vector<StackPartial> shards;
    for (int s = 0; s < 3; ++s) shards.push_back(sum_partial(4, 3, 1, 0, 0));
    for (int f = 0; f < 7; ++f) {
        StackPartial& shard = shards[size_t(f % 3)];
        for (size_t k = 0; k < whole.values.size(); ++k) {
            const double v = double((k * 31 + size_t(f) * 17) % 4096);
            // Example: pixel 0 in frame 0 has (0 + 0) % 5 == 0, so that frame does not cover it.
            const double c = (k + size_t(f)) % 5 == 0 ? 0.0 : 1.0;  // frame edges
            whole.values[k] += v * c;
            whole.coverage[k] += c;
            shard.values[k] += v * c;
            shard.coverage[k] += c;
        }
        for (StackPartial* p : {&whole, &shard}) {
            p->frames += 1;
            p->shifts.push_back(record("frame" + std::to_string(f), 50));
            // The sum over f = 0..6 is 7 × -5.5 - 21 = -59.5. Its mean, -8.5, is what the CCD-TEMP
            // card must show.
            p->temperature_sum += -5.5 - f;
            p->temperature_count += 1;
        }
    }
    auto reduced = reduce_partials(shards);
    ASSERT_TRUE(reduced) << reduced.status().detail();
    EXPECT_EQ(reduced->values, whole.values);
    EXPECT_EQ(reduced->coverage, whole.coverage);
    EXPECT_EQ(reduced->frames, 7);
    EXPECT_EQ(reduced->temperature_count, 7);
    EXPECT_DOUBLE_EQ(reduced->temperature_sum, whole.temperature_sum);
    EXPECT_EQ(reduced->shifts.size(), 7u);

    // The image: frame mean times frame count where a frame covered the pixel.
    HeaderCards header;
    auto image = partial_image(*reduced, header);
    ASSERT_TRUE(image) << image.status().detail();
    for (size_t k = 0; k < whole.values.size(); ++k) {
        // Example: a pixel covered by 6 of the 7 frames shows (sum / 6) × 7.
        const float v = image->plane(1).data()[k];
        if (whole.coverage[k] == 0)
            EXPECT_FALSE(is_defined(v)) << k;
        else
            EXPECT_EQ(v, float(whole.values[k] / whole.coverage[k] * 7)) << k;
    }
    const int temp = header.find_card("CCD-TEMP");
    ASSERT_GE(temp, 0);
    EXPECT_NE(header[temp].find("-8.5"), std::string::npos) << header[temp];
    EXPECT_GE(header.find_card("OBJECT"), 0);
}

// kTransparent marks a pixel that a partial has no value for. Pixel 0 gives min(5, 3) = 3 and max
// 5. Pixel 1 only has b's 7. Pixel 2 has no value at all and stays undefined. The frame counts add
// up, 1 + 1 = 2.
TEST(StackPartial, MinimaMaximaAndBandsCombine) {
    StackPartial a = sum_partial(3, 1, 1, 1, 0, "a"), b = sum_partial(3, 1, 1, 1, 0, "b");
    a.coverage.clear(), b.coverage.clear();
    a.values = {5, kTransparent, kTransparent};
    b.values = {3, 7, kTransparent};
    for (auto [kind, want] : {std::pair{StackPartial::Kind::minimum, 3.0},
                              std::pair{StackPartial::Kind::maximum, 5.0}}) {
        a.kind = b.kind = kind;
        auto r = reduce_partials({a, b});
        ASSERT_TRUE(r) << r.status().detail();
        EXPECT_EQ(r->values[0], want);
        EXPECT_EQ(r->values[1], 7.0);
        EXPECT_FALSE(is_defined(float(r->values[2])));
        EXPECT_EQ(r->frames, 2);
    }

    // Bands in any order make up the whole image, plane after plane.
    StackPartial whole = band(5, 9, 0, 9);
    // The bands are given as rows 6–8, 0–1 and 2–5. Reduction must order them by first row, and
    // the result must start at row 0.
    std::vector<StackPartial> bands = {band(5, 9, 6, 3), band(5, 9, 0, 2), band(5, 9, 2, 4)};
    auto r = reduce_partials(bands);
    ASSERT_TRUE(r) << r.status().detail();
    EXPECT_EQ(r->values, whole.values);
    EXPECT_EQ(r->rows, 9);
    EXPECT_EQ(r->first_row, 0);
    // Each band stores its planes one after another. The reduced image must hold plane 1 for both
    // rows, then plane 2, then plane 3, not one band's three planes followed by the other's.
    StackPartial colour_top = band(2, 2, 0, 1), colour_bottom = band(2, 2, 1, 1);
    colour_top.planes = colour_bottom.planes = 3;
    colour_top.values = {1, 2, 10, 20, 100, 200};
    colour_bottom.values = {3, 4, 30, 40, 300, 400};
    r = reduce_partials({colour_bottom, colour_top});
    ASSERT_TRUE(r) << r.status().detail();
    EXPECT_EQ(r->values, (std::vector<double>{1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 400}));
}

// Each refusal's detail must contain the given text. Here, other and wider are named "b", so only
// the "same frames twice" case, which lists s twice, repeats a frame name.
TEST(StackPartial, MismatchedPartialsAreRefusedNamingWhatDiffers) {
    StackPartial s = sum_partial(4, 3, 1, 2, 0, "a");
    StackPartial other = sum_partial(4, 3, 1, 2, 0, "b");
    StackPartial wider = sum_partial(5, 3, 1, 2, 0, "b");
    StackPartial colour = sum_partial(4, 3, 3, 2, 0, "b");
    StackPartial minimum = other;
    minimum.kind = StackPartial::Kind::minimum;
    minimum.coverage.clear();
    // This band's frame count is 4, so it cannot come from the same run as bands with the default
    // 5.
    StackPartial fewer_frames = band(4, 6, 3, 3, 4);
    struct Case {
        const char* name;
        std::vector<StackPartial> partials;
        const char* says;
    };
    const Case cases[] = {
        {"nothing", {}, "no partial"},
        {"kind", {s, minimum}, "kind: sum against minimum"},
        {"width", {s, wider}, "width: 4 against 5"},
        {"planes", {s, colour}, "planes"},
        {"same frames twice", {s, other, s}, "a0.fit is in more than one partial"},
        {"overlapping bands", {band(4, 6, 0, 4), band(4, 6, 3, 3)}, "overlaps"},
        {"a gap", {band(4, 6, 0, 2), band(4, 6, 3, 3)}, "rows 2..2 are in no partial"},
        {"last rows missing", {band(4, 6, 0, 2), band(4, 6, 2, 2)}, "rows 4..5"},
        {"bands of other runs", {band(4, 6, 0, 3), fewer_frames}, "frame count: 5 against 4"},
    };
    for (const Case& c : cases) {
        auto r = reduce_partials(c.partials);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.status().detail().find(c.says), std::string::npos)
            << c.name << ": " << r.status().detail();
    }
    HeaderCards header;
    // A band that holds only rows 0–2 of a six-row image is not a whole image, so partial_image
    // refuses it.
    EXPECT_FALSE(partial_image(band(4, 6, 0, 3), header));
}

}  // namespace
}  // namespace kv
