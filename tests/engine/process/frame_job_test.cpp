// The filter job's computation as the dialog drives it: abort after some rows, the
// intermediate-image cache, the busy flag, tiny regions, progress.
#include <gtest/gtest.h>

#include <map>

#include <random>

#include "core/parallel.h"
#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "image_assert.h"
#include "ops/registry.h"
#include "ops/frame.h"
#include "ops/progress.h"
#include "ops/registry.h"
#include "ops/work_region.h"

namespace kv {
namespace {

// Adds 1000 to every row of the region, row by row; the host's pump sets the abort
// flag once `abort_after` rows are done, as Esc would.
struct RowHost : ScriptedHost {
    Workbench* wb = nullptr;
    int rows_done = 0;
    int abort_after = -1;
    std::vector<std::pair<int, std::string>> shown;  ///< progress the face was given
    void progress(int percent, std::string_view label) override {
        shown.emplace_back(percent, std::string(label));
    }
    void pump() override {
        ++pumps;
        if (abort_after >= 0 && rows_done >= abort_after) wb->abort_requested = true;
    }
};

OperationDescriptor rows_op(RowHost& host) {
    OperationDescriptor d;
    d.name = "test-rows";
    d.caption = "&Zeilen";
    d.frame = Frame::filter_dialog;
    d.filter_mode = 1;
    d.params = {ParamSpec{"v", 0, "Wert", 0, 10, false, 80}};
    d.kernel = [&host](const Image& src, Image& dst, const OpValues&, const WorkRegion& r,
                       const kv::Run& run, std::string& summary) -> Status {
        Status s = parallel_for(run, r.y1 - r.y0 + 1, 1, [&](int64_t b, int64_t e) {
            for (int64_t y = r.y0 + b; y < r.y0 + e; ++y) {
                for (int x = r.x0; x <= r.x1; ++x) dst.plane(1)[size_t(y) * src.width + x] += 1000;
                ++host.rows_done;
            }
            run.report(double(e) / (r.y1 - r.y0 + 1));
        });
        if (s.ok()) summary = " W5";
        return s;
    };
    return d;
}

// A blur-like intermediate (counted) and a cheap recombination that reads it.
struct CountingOp {
    int aux_runs = 0;
    bool abort_next = false;  ///< the next intermediate image is stopped by Esc
    OperationDescriptor op;
    CountingOp() {
        op.name = "test-aux";
        op.caption = "&Gauss schärfen";
        op.frame = Frame::filter_dialog;
        op.filter_mode = 3;
        op.change_needs_compute = {true, false, false};  // the intermediate needs "r" only
        op.params = {ParamSpec{"r", 0, "Radius", 0, 10, false, 80},
                     ParamSpec{"s", 0, "Schwelle", 0, 10, false, 80}};
        op.auxiliary = [this](const Image& src, Image& aux, const OpValues& v, const WorkRegion& r,
                              const kv::Run&) -> Status {
            ++aux_runs;
            if (abort_next) return {Error::cancelled, "cancelled"};
            for (int y = r.y0; y <= r.y1; ++y)
                for (int x = r.x0; x <= r.x1; ++x)
                    aux.plane(1)[size_t(y) * src.width + x] = float(v.p[0]);
            return {};
        };
        op.kernel = [](const Image& src, Image& dst, const OpValues& v, const WorkRegion& r,
                       const kv::Run&, std::string& summary) -> Status {
            if (!v.auxiliary) return {Error::bad_parameter, "no intermediate image"};
            for (int y = r.y0; y <= r.y1; ++y)
                for (int x = r.x0; x <= r.x1; ++x) {
                    const size_t i = size_t(y) * src.width + x;
                    dst.plane(1)[i] = v.auxiliary->plane(1)[i] + float(v.p[1]);
                }
            summary = " R" + std::to_string(int(v.p[0]));
            return {};
        };
    }
};

class FilterJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.wb = &wb;
        Slot& s = wb.slot(1);
        s.image = test::make_image(8, 12, 1, [](int x, int y, int) { return x + 10 * y; });
        s.used = true;
        s.has_window = true;
        s.file_name = "M31.fit";
        s.header.make_minimal(8, 12, false, 0);
        recompute_statistics(s.image);
        wb.active_slot = 1;
        wb.settings.multicore = false;  // the abort point below counts rows in order
    }
    // Text of every HISTORY card, one after the other.
    std::string history(int slot) const {
        std::string text;
        for (const std::string& card : wb.slot(slot).header.header_lines())
            if (card.rfind("HISTORY", 0) == 0) text += card.substr(8) + "|";
        return text;
    }
    RowHost host;
    Workbench wb{host};
};

TEST_F(FilterJobTest, AbortAfterSomeRowsKeepsThemAndOkWritesTheCaptionAlone) {
    OperationDescriptor op = rows_op(host);
    FilterJob job;
    ASSERT_TRUE(job.start(wb, op).ok());
    const int result = wb.result_slot;
    host.abort_after = 5;
    Status s = job.compute(wb, initial_values(op, wb.settings));
    EXPECT_EQ(s.code(), Error::cancelled);
    EXPECT_FALSE(wb.busy);
    EXPECT_TRUE(job.summary().empty());
    // Rows 0..4 finished, the rest is still the copy; the source never changed.
    const Image& out = wb.slot(result).image;
    const Image& src = wb.slot(1).image;
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(out.plane(1)[size_t(y) * 8 + 3],
                  src.plane(1)[size_t(y) * 8 + 3] + (y < 5 ? 1000 : 0))
            << "row " << y;
    EXPECT_EQ(src.plane(1)[3], 3);
    EXPECT_EQ(out.max_value, 1000 + 47);  // statistics follow the partial result
    // The bar showed the command's caption and was hidden at the end.
    ASSERT_GE(host.shown.size(), 2u);
    EXPECT_EQ(host.shown.front().second, "Zeilen");
    EXPECT_EQ(host.shown.back(), std::make_pair(100, std::string()));

    // Ok after the abort: the card names the command only.
    EXPECT_EQ(job.accept(wb), result);
    EXPECT_NE(history(result).find("Zeilen"), std::string::npos) << history(result);
    EXPECT_EQ(history(result).find("W5"), std::string::npos) << history(result);

    // A finished run leaves its summary on the card.
    wb.active_slot = 1;
    host.abort_after = -1;
    wb.abort_requested = false;
    FilterJob again;
    ASSERT_TRUE(again.start(wb, op).ok());
    ASSERT_TRUE(again.compute(wb, initial_values(op, wb.settings)).ok());
    const int second = again.accept(wb);
    EXPECT_NE(history(second).find("Zeilen W5"), std::string::npos) << history(second);
}

TEST_F(FilterJobTest, BusyWorkbenchRefusesEveryStep) {
    OperationDescriptor op = rows_op(host);
    FilterJob job;
    ASSERT_TRUE(job.start(wb, op).ok());
    const int result = wb.result_slot;
    wb.busy = true;  // a computation of this job is running
    FilterJob other;
    EXPECT_FALSE(other.start(wb, op).ok());
    EXPECT_EQ(wb.slots().count_used(), 2);
    EXPECT_FALSE(job.compute(wb, initial_values(op, wb.settings)).ok());
    EXPECT_EQ(job.accept(wb), -1);
    job.cancel(wb);  // only asks the running computation to stop
    EXPECT_TRUE(wb.abort_requested);
    EXPECT_TRUE(wb.slot(result).used);
    wb.busy = false;
    job.cancel(wb);
    EXPECT_FALSE(wb.slot(result).used);
    EXPECT_EQ(wb.result_slot, -1);
    // A job that runs already cannot be started twice.
    ASSERT_TRUE(job.start(wb, op).ok());
    EXPECT_FALSE(job.start(wb, op).ok());
    EXPECT_EQ(wb.slots().count_used(), 2);
}

TEST_F(FilterJobTest, IntermediateImageIsKeyedByParameterOneAndRegion) {
    CountingOp c;
    FilterJob job;
    ASSERT_TRUE(job.start(wb, c.op).ok());
    const int result = wb.result_slot;
    OpValues v = initial_values(c.op, wb.settings);
    v.p = {4, 1, 0};
    ASSERT_TRUE(job.compute(wb, v).ok());
    EXPECT_EQ(c.aux_runs, 1);
    const int aux = job.auxiliary_slot();
    ASSERT_GT(aux, 0);
    EXPECT_TRUE(wb.slot(aux).used);
    EXPECT_FALSE(wb.slot(aux).has_window);
    EXPECT_EQ(wb.slot(result).image.plane(1)[0], 5);

    // Parameter 2 only: recombined from the kept image, and no need for "Berechnen".
    EXPECT_FALSE(job.change_enables_compute(2, 4));
    EXPECT_FALSE(job.change_enables_compute(3, 4));
    EXPECT_TRUE(job.change_enables_compute(0, 4));
    v.p[1] = 3;
    ASSERT_TRUE(job.compute(wb, v).ok());
    EXPECT_EQ(c.aux_runs, 1);
    EXPECT_EQ(wb.slot(result).image.plane(1)[0], 7);

    // A new parameter 1 or a new region remakes it.
    EXPECT_FALSE(job.change_enables_compute(1, 4));
    EXPECT_TRUE(job.change_enables_compute(1, 6));
    v.p[0] = 6;
    ASSERT_TRUE(job.compute(wb, v).ok());
    EXPECT_EQ(c.aux_runs, 2);
    wb.work_region = {0, 0, 3, 3};
    ASSERT_TRUE(job.compute(wb, v).ok());
    EXPECT_EQ(c.aux_runs, 3);

    // After an abort the next change always asks for a full computation.
    c.abort_next = true;
    v.p[0] = 7;
    EXPECT_EQ(job.compute(wb, v).code(), Error::cancelled);
    EXPECT_FALSE(job.auxiliary_valid());
    EXPECT_EQ(job.auxiliary_p1(), -1);
    EXPECT_TRUE(job.change_enables_compute(2, 7));
    EXPECT_FALSE(wb.abort_requested);  // used up by the stopped computation

    // Ok closes the intermediate slot, the result stays.
    EXPECT_EQ(job.accept(wb), result);
    EXPECT_FALSE(wb.slot(aux).used);
    EXPECT_TRUE(wb.slot(result).used);
}

TEST_F(FilterJobTest, NoSlotForTheIntermediateImageIsReportedAndChangesNothing) {
    CountingOp c;
    for (int n = 2; n <= kSlotCount - 1; ++n) {
        wb.slot(n).image = wb.slot(1).image;
        wb.slot(n).used = true;
    }
    FilterJob job;
    ASSERT_TRUE(job.start(wb, c.op).ok());  // takes slot 49, the last one
    const Image before = wb.slot(wb.result_slot).image;
    OpValues v = initial_values(c.op, wb.settings);
    EXPECT_EQ(job.compute(wb, v).code(), Error::out_of_memory);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("Keine Resourcen"), std::string::npos);
    EXPECT_IMAGE_IDENTICAL(wb.slot(wb.result_slot).image, before);
    EXPECT_FALSE(wb.busy);
    EXPECT_EQ(c.aux_runs, 0);
}

// Regions of one and two pixels on the result of a job: the kernel sees a clamped
// region inside the image, also for an image one pixel wide.
TEST_F(FilterJobTest, TinyRegionsStayInsideTheImage) {
    struct Case {
        const char* name;
        int w, h;
        WorkRegion region;
        WorkRegion seen;
    };
    const Case cases[] = {
        {"one pixel", 8, 12, {3, 4, 3, 4}, {3, 4, 4, 5}},
        {"two pixels", 8, 12, {3, 4, 4, 4}, {3, 4, 4, 5}},
        {"last pixel", 8, 12, {7, 11, 7, 11}, {6, 10, 7, 11}},
        {"one-pixel-wide image", 1, 12, {0, 4, 0, 4}, {0, 4, 0, 5}},
    };
    for (const Case& c : cases) {
        Slot& s = wb.slot(1);
        s.image = test::make_image(c.w, c.h, 1, [](int x, int y, int) { return x + 10 * y; });
        WorkRegion seen{-9, -9, -9, -9};
        OperationDescriptor op;
        op.name = "test-region";
        op.caption = "Region";
        op.frame = Frame::filter_dialog;
        op.kernel = [&seen](const Image& src, Image& dst, const OpValues&, const WorkRegion& r,
                            const kv::Run&, std::string&) -> Status {
            seen = r;
            if (r.x0 < 0 || r.y0 < 0 || r.x1 >= src.width || r.y1 >= src.height)
                return {Error::bad_parameter, "region outside the image"};
            for (int y = r.y0; y <= r.y1; ++y)
                for (int x = r.x0; x <= r.x1; ++x) dst.plane(1)[size_t(y) * src.width + x] = -1;
            return {};
        };
        FilterJob job;
        ASSERT_TRUE(job.start(wb, op).ok()) << c.name;
        wb.work_region = c.region;
        ASSERT_TRUE(job.compute(wb, {}).ok()) << c.name;
        EXPECT_EQ(seen.x0, c.seen.x0) << c.name;
        EXPECT_EQ(seen.y0, c.seen.y0) << c.name;
        EXPECT_EQ(seen.x1, c.seen.x1) << c.name;
        EXPECT_EQ(seen.y1, c.seen.y1) << c.name;
        job.cancel(wb);
    }
}

TEST_F(FilterJobTest, ProgressPercentAndLabel) {
    wb.work_region = {0, 2, 7, 11};
    ProgressStyle rows;
    rows.rows_of_region = true;
    EXPECT_EQ(progress_percent(wb, 1, 1, ProgressStyle{}, 6), 50);  // 6 of 12 rows
    EXPECT_EQ(progress_percent(wb, 1, 1, rows, 2), 0);
    EXPECT_EQ(progress_percent(wb, 1, 1, rows, 11), 100);
    ProgressStyle percent;
    percent.value_is_percent = true;
    EXPECT_EQ(progress_percent(wb, 1, 1, percent, 42.5), 42);  // ties to even
    EXPECT_EQ(progress_label(wb, 1, 1, ProgressStyle{}, "Glätten"), "Glätten");

    Slot& c = wb.slot(2);
    c.image = test::make_image(4, 10, 3, [](int, int, int) { return 1.0f; });
    c.used = true;
    c.has_window = true;
    ProgressStyle thirds;
    thirds.third_per_plane = true;
    EXPECT_EQ(progress_percent(wb, 2, 2, thirds, 5), 50);           // 33.3 + 16.65
    EXPECT_EQ(progress_percent(wb, 2, 3, ProgressStyle{}, 0), 67);  // third of three planes
    EXPECT_EQ(progress_label(wb, 2, 2, ProgressStyle{}, "Glätten"), "Glätten Grün");
    c.image.colour_model = 1;
    EXPECT_EQ(progress_label(wb, 2, 3, ProgressStyle{}, "Glätten"), "Glätten V");

    // Only a slot with a window shows progress; reporting pumps the face's events.
    const int pumps = host.pumps;
    report_progress(wb, 2, 2, 1, "Glätten", ProgressStyle{}, 5);
    EXPECT_EQ(host.pumps, pumps + 1);
    wb.slot(2).has_window = false;
    report_progress(wb, 2, 2, 1, "Glätten", ProgressStyle{}, 5);
    EXPECT_EQ(host.pumps, pumps + 1);
}

// A command's own prompts fill the per-plane values (one prompt fills all three) or the
// parameters in order; a cancelled prompt changes nothing.
TEST_F(FilterJobTest, OwnPromptsFillTheValuesInOrder) {
    OperationDescriptor op;
    op.name = "test-prompts";
    op.caption = "&Teilen";
    op.per_plane_values = true;
    op.prompts = [](const Workbench&, const OperationDescriptor&, const Image& im) {
        std::vector<ValuePrompt> list;
        for (int p = 0; p < (im.plane_count == 3 ? 3 : 1); ++p)
            list.push_back({"Teilen", "Divisor " + std::to_string(p + 1), std::nullopt, {}});
        return list;
    };
    OpValues v = initial_values(op, wb.settings);
    host.values = {std::string("2,5")};
    ASSERT_TRUE(ask_in_place_values(wb, op, v));
    EXPECT_EQ(v.plane_values[0], 2.5);
    EXPECT_EQ(v.plane_values[2], 2.5);

    wb.slot(1).image = test::make_image(4, 4, 3, [](int, int, int) { return 1.0f; });
    host.values = {std::string("1"), std::string("2"), std::nullopt};
    OpValues before = v;
    EXPECT_FALSE(ask_in_place_values(wb, op, v));
    EXPECT_EQ(v.plane_values, before.plane_values);
    host.values = {std::string("1"), std::string("2"), std::string("3")};
    ASSERT_TRUE(ask_in_place_values(wb, op, v));
    EXPECT_EQ(v.plane_values, (std::array<double, 3>{1, 2, 3}));

    op.per_plane_values = false;
    wb.active_slot = -1;  // a command that makes its own image asks without one
    host.values = {std::string("7")};
    ASSERT_TRUE(ask_in_place_values(wb, op, v));
    EXPECT_EQ(v.p[0], 7);
}

// The colour-noise filter works on a Y, U, V view of an R, G, B source while the job
// runs; afterwards the source is exactly what it was, and so is every result pixel
// the filter did not change.
TEST_F(FilterJobTest, YuvViewGivesTheSourceBackExactly) {
    Slot& s = wb.slot(1);
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0, 6);
    s.image = test::make_image(24, 16, 3, [&](int x, int, int) { return 300.0 + 5 * x + noise(gen); });
    s.header.make_minimal(24, 16, true, 0);
    recompute_statistics(s.image);
    const Image original = s.image;
    const OperationDescriptor& op = *find_operation("chroma-noise");
    ASSERT_TRUE(op.yuv_while_open);
    OpValues v = initial_values(op, wb.settings);
    v.p = {80, 2, 0};
    const WorkRegion region{4, 3, 15, 11};

    // What the filter makes of the R, G, B image by itself (it converts internally).
    Image want = original;
    std::string summary;
    ASSERT_TRUE(op.kernel(original, want, v, region, kv::Run{}, summary).ok());

    for (bool keep : {false, true}) {
        FilterJob job;
        ASSERT_TRUE(job.start(wb, op).ok());
        EXPECT_EQ(wb.slot(1).image.colour_model, 1);  // shown as Y, U, V meanwhile
        const int result = wb.result_slot;
        wb.work_region = region;
        ASSERT_TRUE(job.compute(wb, v).ok());
        if (!keep) {
            job.cancel(wb);
            EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, original);
            EXPECT_FALSE(wb.slot(result).used);
            continue;
        }
        ASSERT_EQ(job.accept(wb), result);
        EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, original);
        const Image& out = wb.slot(result).image;
        EXPECT_EQ(out.colour_model, 0);
        EXPECT_IMAGE_NEAR(out, want, 1e-3);
        bool changed = false;
        for (int p = 1; p <= 3; ++p)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 24; ++x) {
                    const size_t i = size_t(y) * 24 + size_t(x);
                    const bool inside = x >= 4 && x <= 15 && y >= 3 && y <= 11;
                    if (!inside) {
                        ASSERT_EQ(out.plane(p)[i], original.plane(p)[i]) << x << "," << y;
                    }
                    changed = changed || out.plane(p)[i] != original.plane(p)[i];
                }
        EXPECT_TRUE(changed);
    }
}

// The per-mode facts the dialog shows come from the descriptors.
TEST(FilterDialogRules, ValuesAndStartStates) {
    auto param = [](std::string_view name, size_t i) -> const ParamSpec& {
        return find_operation(name)->params[i];
    };
    EXPECT_EQ(slider_value_text(param("gauss-smooth", 0), 3.14159), "3.14");
    EXPECT_EQ(slider_value_text(param("gauss-smooth", 0), -12.345), "-12.3");
    EXPECT_EQ(slider_value_text(param("gauss-smooth", 1), 100), "100");
    EXPECT_EQ(slider_value_text(param("median", 0), 9), "9");
    EXPECT_EQ(slider_value_text(param("median", 1), 3), "3");
    EXPECT_EQ(slider_value_text(param("star-trail", 0), 5), "5");
    EXPECT_EQ(slider_value_text(param("unsharp-mask", 0), 5), "5.00");  // whole, shown as others
    EXPECT_EQ(slider_range_text(0), "0");
    EXPECT_EQ(slider_range_text(0.26), "0.26");
    EXPECT_EQ(slider_range_text(100), "100");
    EXPECT_EQ(slider3_value(80, 500), 250);
    EXPECT_EQ(slider3_value(1, 100), 1);  // 0.625 rounds up
    EXPECT_EQ(slider3_value(400, 100), 100);
    EXPECT_EQ(find_operation("star-shrink")->slider3.initial_pos, 40);
    EXPECT_EQ(find_operation("gauss-sharpen")->slider3.initial_pos, 80);
    EXPECT_EQ(find_operation("noise-filter")->initial_checks[0], false);
    EXPECT_EQ(find_operation("psf-sharpen")->initial_checks[0], true);
    const OperationDescriptor& halo = *find_operation("star-halo");
    EXPECT_EQ(halo.choices[size_t(halo.initial_choice)], "Blau");
    // Every mode number is declared once per caption, and modes sharing a number agree.
    std::map<int, const OperationDescriptor*> modes;
    for (const OperationDescriptor& op : operations()) {
        if (op.filter_mode == 0) continue;
        auto [it, fresh] = modes.emplace(op.filter_mode, &op);
        if (!fresh) EXPECT_EQ(it->second->params.size(), op.params.size()) << op.name;
    }
    EXPECT_EQ(modes.size(), 21u);
}

}  // namespace
}  // namespace kv
