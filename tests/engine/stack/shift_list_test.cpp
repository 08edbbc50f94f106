// Shift lists: the exact text of a list, reading back every kind of list, refusing
// damaged lists with the line at fault, the file's name in a folder, and the frames
// kept when only the best part of a list is to be used.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "core/atomic_file.h"
#include "stack/shift_list.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Builds a one-mark frame: pair.count is 1 and only ref1 and other1 are set, so the second pair
// stays default and the multipoint points stay empty unless a test fills them.
FrameShift frame(std::string path, float quality, PointF ref1, PointF other1) {
    FrameShift f;
    f.path = std::move(path);
    f.quality = quality;
    f.pair.count = 1;
    f.pair.ref1 = ref1;
    f.pair.other1 = other1;
    return f;
}

// Compares with exact float equality, because writing a list as text and reading it back is
// expected to return the very same floats.
void expect_same(const ShiftList& a, const ShiftList& b) {
    ASSERT_EQ(a.marks, b.marks);
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) {
        const FrameShift &x = a.frames[i], &y = b.frames[i];
        EXPECT_EQ(x.path, y.path) << i;
        EXPECT_EQ(x.quality, y.quality) << i;
        ASSERT_EQ(x.points.size(), y.points.size()) << i;
        for (size_t k = 0; k < x.points.size(); ++k) {
            const PointPair &p = x.points[k], &q = y.points[k];
            // All four coordinates go into one expectation so that a failure names both the frame
            // and the pair index.
            EXPECT_TRUE(p.ref.x == q.ref.x && p.ref.y == q.ref.y && p.other.x == q.other.x &&
                        p.other.y == q.other.y)
                << i << " pair " << k;
        }
        // Multipoint lists (marks 3) carry their positions only in points, so the pair fields are
        // not compared for them.
        if (a.marks == 3) continue;
        EXPECT_EQ(x.pair.count, y.pair.count) << i;
        EXPECT_EQ(x.pair.ref1.x, y.pair.ref1.x) << i;
        EXPECT_EQ(x.pair.ref1.y, y.pair.ref1.y) << i;
        EXPECT_EQ(x.pair.other1.x, y.pair.other1.x) << i;
        EXPECT_EQ(x.pair.other1.y, y.pair.other1.y) << i;
        // One-mark lists never set ref2 and other2, so only two-mark lists compare the second
        // pair.
        if (a.marks == 1) continue;
        EXPECT_EQ(x.pair.ref2.x, y.pair.ref2.x) << i;
        EXPECT_EQ(x.pair.ref2.y, y.pair.ref2.y) << i;
        EXPECT_EQ(x.pair.other2.x, y.pair.other2.x) << i;
        EXPECT_EQ(x.pair.other2.y, y.pair.other2.y) << i;
    }
}

// The expected text gives the layout: frame count, mark count, then per frame its path, a line
// with ref1.x and other1.x, a line with ref1.y and other1.y, and the quality. All lines end in CR
// LF and numbers have 14 decimals in exponent form. 1e-7f appears as 1.00000001168610E-07 because
// the float's own value is printed, not the decimal literal.
TEST(ShiftList, TextHasTheFixedNumberFormat) {
    ShiftList list;
    list.marks = 1;
    list.frames = {frame("/night/m31_001.fit", 99, {120.5f, 80.25f}, {-3.125f, 1e-7f}),
                   frame("/night/m31_002.fit", 12.75f, {0, 0}, {1234.5f, 99999.f})};
    EXPECT_EQ(shift_list_text(list),
              "2\r\n"
              "1\r\n"
              "/night/m31_001.fit\r\n"
              "1.20500000000000E+02  -3.12500000000000E+00\r\n"
              "8.02500000000000E+01  1.00000001168610E-07\r\n"
              "9.90000000000000E+01\r\n"
              "/night/m31_002.fit\r\n"
              "0.00000000000000E+00  1.23450000000000E+03\r\n"
              "0.00000000000000E+00  9.99990000000000E+04\r\n"
              "1.27500000000000E+01\r\n");
    // The widest number still leaves a blank before the second.
    list.frames = {frame("a", -3.4e38f, {-3.4e38f, -1.5e-38f}, {0, 0})};
    // "1.20500000000000E+02" plus two blanks fills 22 columns, and the 21-character negative
    // number plus one blank also fills 22. Fields are padded to a fixed width, and that width must
    // still leave a separator.
    const std::string text = shift_list_text(list);
    EXPECT_NE(text.find("-3.39999995214436E+38 0.00000000000000E+00\r\n"), std::string::npos)
        << text;
}

TEST(ShiftList, EveryKindReadsBackAsWritten) {
    ShiftList one;
    one.marks = 1;
    one.frames = {frame("a.fit", 99, {10.1f, 20.2f}, {11.3f, 19.9f}),
                  frame("Bilder/Größe ü.fit", 0.5f, {-1e-3f, 3e5f}, {7, 8})};
    // The two-mark list reuses the one-mark frames and adds a second pair to each, so only the
    // mark count and pair 2 differ.
    ShiftList two = one;
    two.marks = 2;
    for (FrameShift& f : two.frames) {
        f.pair.count = 2;
        f.pair.ref2 = {300.7f, 410.1f};
        f.pair.other2 = {299.9f, 411.0f};
    }
    ShiftList multi;
    multi.marks = 3;
    multi.frames = {FrameShift{"m1.fit", 42, {}, {{{1, 2}, {3, 4}}, {{5.5f, 6.5f}, {7.25f, 8}}}},
                    FrameShift{"m2.fit", 41, {}, {}}};
    // SCOPED_TRACE prints the mark count, so a failure shows which of the three kinds broke.
    for (const ShiftList* list : {&one, &two, &multi}) {
        SCOPED_TRACE(list->marks);
        auto back = parse_shift_list(shift_list_text(*list));
        ASSERT_TRUE(back) << back.status().detail();
        expect_same(*list, *back);
    }
    // Lists of other programs: bare line ends, the first number without a blank after
    // its 22 columns, a comma as decimal separator, blank lines at the end.
    auto other = parse_shift_list(
        "1\n1\nx.fit\n  1.50000000000000E+01-2.5E+00\n  3,5   4\n99\n\n\n");
    ASSERT_TRUE(other) << other.status().detail();
    // The first field of "  1.50000000000000E+01-2.5E+00" ends at column 22, giving ref1.x 15 and
    // other1.x -2.5. "  3,5   4" gives ref1.y 3.5 and other1.y 4.
    EXPECT_EQ(other->frames[0].pair.ref1.x, 15.0f);
    EXPECT_EQ(other->frames[0].pair.other1.x, -2.5f);
    EXPECT_EQ(other->frames[0].pair.ref1.y, 3.5f);
    EXPECT_EQ(other->frames[0].pair.other1.y, 4.0f);
}

TEST(ShiftList, DamagedListsAreRefusedNamingTheLine) {
    struct Case {
        const char* name;
        std::string text;
        int line;
    };
    // A valid one-mark frame of four lines (path, two coordinate lines, quality), so the line at
    // fault can be counted in each case.
    const std::string frame1 = "a.fit\n1 2\n3 4\n99\n";
    const Case cases[] = {
        {"count beyond the lines", "3\n1\n" + frame1, 1},
        {"huge count", "999999999999999\n1\n" + frame1, 1},
        {"count not a number", "zwei\n1\n" + frame1, 1},
        {"negative count", "-1\n1\n", 1},
        {"empty text", "", 1},
        {"marks 0", "1\n0\n" + frame1, 2},
        {"marks 4", "1\n4\n" + frame1, 2},
        {"marks not a number", "1\nM\n" + frame1, 2},
        {"coordinate not a number", "1\n1\na.fit\n1 2\n3 vier\n99\n", 5},
        {"one coordinate", "1\n1\na.fit\n1\n3 4\n99\n", 4},
        {"undefined coordinate", "1\n1\na.fit\nnan 2\n3 4\n99\n", 4},
        {"coordinate beyond a float", "1\n1\na.fit\n1e300 2\n3 4\n99\n", 4},
        {"quality not a number", "1\n1\na.fit\n1 2\n3 4\ngut\n", 6},
        {"empty path", "1\n1\n\n1 2\n3 4\n99\n", 3},
        {"second mark missing", "1\n2\n" + frame1, 6},
        {"pair count beyond the lines", "1\n3\nm.fit\n500000\n1 2\n3 4\n99\n", 4},
        {"pair count not a number", "1\n3\nm.fit\nviele\n1 2\n3 4\n99\n", 4},
        {"frame cut short", "2\n1\n" + frame1 + "b.fit\n1 2\n", 9},
        {"more frames than counted", "1\n1\n" + frame1 + frame1, 7},
    };
    // Every case must fail with Error::format, and its detail must contain "line N:" so the user
    // can find the damaged line.
    for (const Case& c : cases) {
        auto list = parse_shift_list(c.text);
        ASSERT_FALSE(list) << c.name;
        EXPECT_EQ(list.status().code(), Error::format) << c.name;
        EXPECT_NE(list.status().detail().find("line " + std::to_string(c.line) + ":"),
                  std::string::npos)
            << c.name << ": " << list.status().detail();
    }
}

class ShiftListFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the process id and the test name, so concurrent runs and the tests
        // in this fixture never share files. TearDown removes it with all its contents.
        dir = fs::temp_directory_path() /
              ("kv_shift_list_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ShiftListFiles, NamesAreNumberedWhenTaken) {
    // shift_list_path only picks a name. A name counts as taken once a file is saved there, which
    // is why each save comes before the next call expects the next suffix.
    const std::string first = shift_list_path(dir.string(), 2, 10);
    EXPECT_EQ(fs::path(first).filename(), "VList_2Stars_10files.fvl");
    ShiftList list;
    ASSERT_TRUE(save_shift_list(first, list));
    const std::string second = shift_list_path(dir.string(), 2, 10);
    EXPECT_EQ(fs::path(second).filename(), "VList_2Stars_10files_1.fvl");
    ASSERT_TRUE(save_shift_list(second, list));
    EXPECT_EQ(fs::path(shift_list_path(dir.string(), 2, 10)).filename(),
              "VList_2Stars_10files_2.fvl");
    // The mark count is part of the name, so a three-mark list starts again without a suffix even
    // though two-mark names are taken.
    EXPECT_EQ(fs::path(shift_list_path(dir.string(), 3, 10)).filename(),
              "VList_3Stars_10files.fvl");
}

TEST_F(ShiftListFiles, PathsKeepEveryCharacter) {
    ShiftList list;
    list.frames = {frame("/daten/Nacht ü 北斗/a.fit", 99, {1, 2}, {3, 4})};
    const std::string path = (dir / "list.fvl").string();
    ASSERT_TRUE(save_shift_list(path, list));
    auto back = load_shift_list(path);
    ASSERT_TRUE(back) << back.status().detail();
    EXPECT_EQ(back->frames[0].path, list.frames[0].path);

    // A list in the 8-bit code page.
    ASSERT_TRUE(write_file_atomically(path, "1\r\n1\r\nC:\\Bilder\\M\xFC\x63ke.fit\r\n1 2\r\n"
                                            "3 4\r\n99\r\n"));
    // The path written in the 8-bit code page must come back as the UTF-8 text checked on the next
    // line.
    back = load_shift_list(path);
    ASSERT_TRUE(back) << back.status().detail();
    EXPECT_EQ(back->frames[0].path, "C:\\Bilder\\Mücke.fit");

    // A path that cannot be a line is refused rather than written as a broken list.
    list.frames[0].path = "a\nb.fit";
    // A newline in a path would split the list's line structure, so saving is refused with
    // bad_parameter and the file on disk keeps the earlier list, as the load below shows.
    EXPECT_EQ(save_shift_list(path, list).code(), Error::bad_parameter);
    ASSERT_TRUE(load_shift_list(path));  // the old list is untouched
    // A missing file is an io error, kept apart from the format error of a damaged list.
    EXPECT_EQ(load_shift_list((dir / "none.fvl").string()).status().code(), Error::io);
}

TEST(ShiftList, KeepsTheBestFramesInListOrder) {
    struct Case {
        const char* name;
        std::vector<float> qualities;
        double percent;
        std::vector<int> kept;  // indices into the list
    };
    const std::vector<float> ten = {5, 9, 1, 7, 7, 3, 8, 2, 7, 6};
    // In "half of ten", 50 percent of 10 keeps 5: qualities 9, 8 and the three 7s (indices 1, 6,
    // 3, 4, 8), returned in list order. At 40 percent only two of the three 7s fit, and the
    // earlier indices 3 and 4 beat 8. Percentages of zero or below, or undefined, still keep the
    // single best frame, index 1.
    const Case cases[] = {
        {"half of ten", ten, 50, {1, 3, 4, 6, 8}},
        {"ties resolved by list order", ten, 40, {1, 3, 4, 6}},
        {"everything", ten, 100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"more than everything", ten, 250, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"nothing still keeps one", ten, 0, {1}},
        {"a negative percentage keeps one", ten, -20, {1}},
        {"an undefined percentage keeps one", ten, NAN, {1}},
        {"all equal", {4, 4, 4, 4}, 50, {0, 1}},
        {"undefined quality is the worst", {NAN, 1, NAN, 2}, 50, {1, 3}},
    };
    for (const Case& c : cases) {
        std::vector<FrameShift> frames;
        for (size_t i = 0; i < c.qualities.size(); ++i)
            frames.push_back(frame(std::string(1, 'f').append(std::to_string(i)), c.qualities[i],
                                   {}, {}));
        std::vector<int> kept;
        // Frame paths are "f" plus the index, so the number after the first character recovers the
        // position in the list.
        for (const FrameShift& f : keep_best_frames(frames, c.percent))
            kept.push_back(std::stoi(f.path.substr(1)));
        EXPECT_EQ(kept, c.kept) << c.name;
    }
    // An empty list stays empty: keeping at least one frame applies only when there is a frame to
    // keep.
    EXPECT_TRUE(keep_best_frames({}, 50).empty());
}

}  // namespace
}  // namespace kv
