/*
 * Exercises the operation frame with two small test operations: an in-place adder that adds a
 * per-plane value inside the work region, and a filter-dialog scaler that multiplies plane 1 by
 * its first parameter and reports it in a summary. The fixture fills slot 1 with a 6×4 one-plane
 * image whose pixel (x, y) holds x + 10·y, makes pixel 0 transparent and sets the whole image as
 * work region, so each test starts from known pixels and a known header. Tests drive run_in_place,
 * ask_in_place_values and a FilterJob through start, compute, accept and cancel. They then check
 * the pixels, the slots chosen, the questions put to the scripted host and the HISTORY card.
 */
#include "ops/frame.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/statistics.h"
#include "image_assert.h"
#include "ops/text_ids.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace {

// A small in-place operation: adds the per-plane value inside the region.
OperationDescriptor add_op() {
    OperationDescriptor d;
    d.name = "test-add";
    d.caption = "&Addieren";
    d.frame = Frame::in_place;
    d.per_plane_values = true;
    // The kernel writes only into dst, which must already hold the source pixels, because += works
    // on them: pixel 1 holding 1 comes out as 101.
    d.kernel = [](const Image& src, Image& dst, const OpValues& v, const WorkRegion& r,
                  const kv::Run& run, std::string&) -> Status {
        // Planes are numbered from 1, so plane p takes plane_values[p - 1], and the region bounds
        // are inclusive, hence <=.
        for (int p = 1; p <= src.plane_count; ++p)
            for (int y = r.y0; y <= r.y1; ++y) {
                // The cancel flag is polled once per row, so a long run stops within a row and
                // returns the cancelled status the frame reacts to.
                if (run.cancelled()) return {Error::cancelled, "cancelled"};
                for (int x = r.x0; x <= r.x1; ++x) {
                    float& d = dst.plane(p)[size_t(y) * src.width + x];
                    // Transparent pixels are skipped, so pixel 0 stays transparent after the run.
                    if (is_defined(d)) d += float(v.plane_values[size_t(p - 1)]);
                }
            }
        return Status::success();
    };
    return d;
}

// A filter-dialog operation that multiplies by parameter 1 and reports it.
OperationDescriptor scale_op() {
    OperationDescriptor d;
    d.name = "test-scale";
    d.caption = "&Skalieren";
    d.frame = Frame::filter_dialog;
    // The later test shows the initial value: position 32 on a 160-step scale over 0..10 gives 32
    // / 160 · 10 = 2.
    d.params = {ParamSpec{"factor", 0, "Faktor", 0, 10, false, 32}};
    d.kernel = [](const Image& src, Image& dst, const OpValues& v, const WorkRegion& r,
                  const kv::Run&, std::string& summary) -> Status {
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x)
                dst.plane(1)[size_t(y) * src.width + x] *= float(v.p[0]);
        // The summary is appended to the HISTORY card, so a factor of 3 gives "HISTORY Skalieren
        // F3".
        summary = " F" + std::to_string(int(v.p[0]));
        return Status::success();
    };
    return d;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        Slot& s = wb.slot(1);
        // Row-major values: index 1 holds 1, index 3 holds 3, and index 8 (x 2, y 1) holds 12.
        s.image = test::make_image(6, 4, 1, [](int x, int y, int) { return x + 10 * y; });
        s.image.plane(1)[0] = kTransparent;
        s.used = true;
        s.file_name = "M31.fit";
        s.header.make_minimal(6, 4, false, 0);
        // Statistics are computed before any run, so a later check of max_value shows that the
        // frame recomputed them after the kernel.
        recompute_statistics(s.image);
        wb.active_slot = 1;
        set_whole_image_region(wb, 1);
    }
    // Records each question and message, and answers prompts in turn from values; a std::nullopt
    // answer acts as a cancelled prompt.
    ScriptedHost host;
    Workbench wb{host};
};

TEST_F(FrameTest, InPlaceChangesRegionOnlyAndWritesHistory) {
    OperationDescriptor op = add_op();
    OpValues v = initial_values(op, wb.settings);
    v.plane_values = {100, 0, 0};
    // Inclusive region x 0..2, y 0..1: index 3 (x 3) lies outside, and index 8 (x 2, y 1) lies
    // inside and becomes 12 + 100 = 112.
    wb.work_region = {0, 0, 2, 1};
    ASSERT_TRUE(run_in_place(wb, op, v).ok());
    const Plane& p = wb.slot(1).image.plane(1);
    EXPECT_EQ(p[0], kTransparent);  // stays transparent
    EXPECT_EQ(p[1], 101);
    EXPECT_EQ(p[3], 3);             // outside the region
    EXPECT_EQ(p[6 + 2], 112);
    // 112 can only be the maximum if statistics were refreshed, because the largest untouched
    // pixel is 35 (x 5, y 3).
    EXPECT_EQ(wb.slot(1).image.max_value, 112);
    auto lines = wb.slot(1).header.header_lines();
    EXPECT_EQ(lines[5].substr(0, 17), "HISTORY Addieren ");
}

TEST_F(FrameTest, InPlaceCancelAndMissingKernelLeaveTheSlot) {
    OperationDescriptor op = add_op();
    OpValues v = initial_values(op, wb.settings);
    v.plane_values = {100, 0, 0};
    Image before = wb.slot(1).image;
    // Abort requested from outside while the kernel runs: the frame clears the flag at
    // start, so simulate with a kernel that sees it set.
    OperationDescriptor cancelling = op;
    cancelling.kernel = [](const Image&, Image& dst, const OpValues&, const WorkRegion&,
                           const kv::Run&, std::string&) -> Status {
        // The write into dst comes before the failure, so the identical-image check shows that the
        // frame discards a partial result.
        dst.plane(1)[1] = 999;
        return {Error::cancelled, "cancelled"};
    };
    EXPECT_EQ(run_in_place(wb, cancelling, v).code(), Error::cancelled);
    EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, before);
    OperationDescriptor none = op;
    none.kernel = nullptr;
    EXPECT_EQ(run_in_place(wb, none, v).code(), Error::unsupported);
    wb.active_slot = 7;  // an empty slot
    // An empty active slot is refused as bad_parameter before any kernel runs.
    EXPECT_EQ(run_in_place(wb, op, v).code(), Error::bad_parameter);
    // None of the three failed runs added a card, so the header keeps its line count.
    EXPECT_EQ(wb.slot(1).header.header_lines().size(), 6u);  // no HISTORY
}

TEST_F(FrameTest, PromptsPerPlaneAndRemembersValues) {
    OperationDescriptor op = add_op();
    OpValues v = initial_values(op, wb.settings);
    // The comma decimal separator is accepted: "2,5" reads as 2.5.
    host.values = {std::string("2,5")};
    ASSERT_TRUE(ask_in_place_values(wb, op, v));
    EXPECT_EQ(v.plane_values[0], 2.5);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], "Addieren: Wert:");
    // A cancelled prompt ends the command; garbage gives a message.
    host.values = {std::nullopt};
    EXPECT_FALSE(ask_in_place_values(wb, op, v));
    host.values = {std::string("abc")};
    EXPECT_FALSE(ask_in_place_values(wb, op, v));
    // Only the unreadable answer produced a message; the cancelled prompt did not.
    EXPECT_EQ(host.messages.size(), 1u);
    // Colour: three prompts.
    wb.slot(2).image = test::make_image(2, 2, 3, [](int, int, int) { return 1; });
    wb.slot(2).used = true;
    wb.active_slot = 2;
    host.questions.clear();
    host.values = {std::string("1"), std::string("2"), std::string("3")};
    ASSERT_TRUE(ask_in_place_values(wb, op, v));
    EXPECT_EQ(host.questions[2], "Addieren: Blau:");
    EXPECT_EQ(v.plane_values[2], 3);
    // With a language file the question takes the word's translation and keeps its colon.
    const uint32_t blue = operation_text_id("Blau");
    std::string file;
    // Builds a language file with an empty section for each number below the one holding "Blau",
    // then that section with its key and the translation.
    for (int n = 1; n < text_section(blue); ++n) file += fmt::format("[{}_\r\n", n);
    file += fmt::format("[{}_\r\n{}Blue\r\n", text_section(blue), text_key(blue));
    wb.language.use_table(LanguageTable::from_bytes(file));
    host.questions.clear();
    host.values = {std::string("1"), std::string("2"), std::string("3")};
    ASSERT_TRUE(ask_in_place_values(wb, op, v));
    EXPECT_EQ(host.questions[2], "Addieren: Blue:");
}

TEST_F(FrameTest, FilterJobKeepsSourceAndAcceptsOrCancels) {
    OperationDescriptor op = scale_op();
    FilterJob job;
    ASSERT_TRUE(job.start(wb, op).ok());
    EXPECT_EQ(wb.source_slot, 1);
    // The result takes the first free slot, 2, and is named after the source with _2 before the
    // extension.
    EXPECT_EQ(wb.result_slot, 2);
    EXPECT_EQ(wb.slot(2).file_name, "M31_2.fit");
    OpValues v = initial_values(op, wb.settings);
    EXPECT_DOUBLE_EQ(v.p[0], 2);  // position 32 of 160 over 0..10
    ASSERT_TRUE(job.compute(wb, v).ok());
    // Because compute starts from the source again, pixel 1 (value 1) becomes 3 and not 2 · 3 = 6.
    v.p[0] = 3;  // recomputed from the source, not from the last result
    ASSERT_TRUE(job.compute(wb, v).ok());
    EXPECT_EQ(wb.slot(2).image.plane(1)[1], 3);
    EXPECT_EQ(wb.slot(1).image.plane(1)[1], 1);
    // accept returns the result slot, writes the HISTORY card with the summary and resets
    // source_slot to -1.
    EXPECT_EQ(job.accept(wb), 2);
    EXPECT_EQ(wb.slot(2).header.header_lines()[5].substr(0, 22), "HISTORY Skalieren F3  ");
    EXPECT_EQ(wb.source_slot, -1);

    wb.active_slot = 1;
    ASSERT_TRUE(job.start(wb, op).ok());
    // Slot 2 now holds the accepted result, so the next job takes slot 3.
    EXPECT_EQ(wb.result_slot, 3);
    job.cancel(wb);
    EXPECT_FALSE(wb.slot(3).used);
}

TEST_F(FrameTest, FilterJobWithoutFreeSlotDoesNothing) {
    for (int n = 2; n <= kSlotCount; ++n) wb.slot(n).used = true;
    FilterJob job;
    EXPECT_EQ(job.start(wb, scale_op()).code(), Error::no_free_slot);
    // A failed start leaves result_slot at -1 and the job inactive.
    EXPECT_EQ(wb.result_slot, -1);
    EXPECT_FALSE(job.active());
}

}  // namespace
}  // namespace kv
