/*
 * Builds a stacked image from a series of frames: the first frame becomes the reference and sets
 * up the accumulation buffers, and each later frame is aligned to it and folded in.
 * SeriesStack::first must run before add, because it fixes the reference image, the reference
 * marks or points, and the size, plane count and kind of the partial stack. For each frame, add
 * takes a transform from a loaded shift list or measures one from one or two marks or from three
 * or more areas. It can then let the user check the marks, or drop frames below a running quality
 * limit. Finally it resamples and accumulates the frame, or spreads a Bayer mosaic's raw pixels
 * into three colour planes. Search marks, points and the previous rotation carry from frame to
 * frame and are restored when a frame is rejected, while shift records feed result and shift_list.
 */
#include "stack/series_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/numbers.h"
#include "core/parallel.h"
#include "ops/job_texts.h"

namespace kv {
namespace fs = std::filesystem;

namespace {

// A user who presses "Ok, weiter" without marking gets the prompt again, this often.
constexpr int kMarkPrompts = 20;

// Largest similarity of a list's point pairs by least squares: other = o + R ref.
AlignmentTransform similarity_of(const std::vector<PointPair>& pairs) {
    AlignmentTransform t;
    // No pairs gives the default transform with count 0, which callers treat as nothing found.
    if (pairs.empty()) return t;
    // One pair fixes only a translation, so count 1 marks that c and sn were not estimated.
    if (pairs.size() == 1) {
        t.count = 1;
        t.dx = pairs[0].other.x - pairs[0].ref.x;
        t.dy = pairs[0].other.y - pairs[0].ref.y;
        t.ox = t.dx, t.oy = t.dy;
        return t;
    }
    // The centroids are removed first, so the rotation-scale fit below does not depend on where
    // the points lie in the frame.
    double rx = 0, ry = 0, ox = 0, oy = 0;
    for (const PointPair& p : pairs) rx += p.ref.x, ry += p.ref.y, ox += p.other.x, oy += p.other.y;
    const double n = double(pairs.size());
    rx /= n, ry /= n, ox /= n, oy /= n;
    // With centred ref (x, y) and other (u, v): c = Σ(xu+yv)/Σ(x²+y²) and sn = Σ(xv−yu)/Σ(x²+y²).
    // Example: ref (0,0),(1,0) and other (10,10),(10,11) give a=0, b=0.5, d=0.5, so c=0 and sn=1,
    // a quarter turn.
    double a = 0, b = 0, d = 0;
    for (const PointPair& p : pairs) {
        const double x = p.ref.x - rx, y = p.ref.y - ry, u = p.other.x - ox, v = p.other.y - oy;
        a += x * u + y * v;
        b += x * v - y * u;
        d += x * x + y * y;
    }
    // d is zero when all reference points coincide, and NaN input also fails the test, so the fit
    // falls back to the first pair's translation.
    if (!(d > 0)) return similarity_of({pairs[0]});
    t.count = 2;
    t.c = a / d;
    t.sn = b / d;
    // The offset maps the reference centroid onto the other centroid. In the example, ox = 10 −
    // (0·0.5 − 1·0) = 10 and oy = 10.5 − (1·0.5 + 0) = 10, so ref (1,0) maps to (10,11).
    t.ox = ox - (t.c * rx - t.sn * ry);
    t.oy = oy - (t.sn * rx + t.c * ry);
    return t;
}

PixelRect rect_of(const Mark& m) { return {m.x0, m.y0, m.x1, m.y1}; }

// A rectangle mark of the same size centred on `p`.
Mark centred(const Mark& m, PointF p) {
    // Non-rectangle marks are returned unchanged.
    if (m.kind != Mark::Kind::rectangle) return m;
    // The rectangle keeps its exact width and height even when odd. Example: x0=10, x1=21 and
    // p.x=100.4 give hw=5, cx=100, so x0=95 and x1=106.
    const int hw = (m.x1 - m.x0) / 2, hh = (m.y1 - m.y0) / 2;
    const int cx = int(std::lround(p.x)), cy = int(std::lround(p.y));
    return Mark::rectangle(cx - hw, cy - hh, cx - hw + (m.x1 - m.x0), cy - hh + (m.y1 - m.y0));
}

// The PixelRect corners x1,y1,x2,y2 become the mark's corners in the same order.
Mark mark_of(const PixelRect& r) { return Mark::rectangle(r.x1, r.y1, r.x2, r.y2); }

}  // namespace

// Keeps a running mean and spread of measured qualities, so a frame is flagged when it falls k
// standard deviations below the mean so far.
void StarCheckLimit::accept(double quality) {
    // Qualities of 50 and above, and NaN, are left out of the statistics, so the 99 that a
    // measurement starts from never counts.
    if (!(quality < 50)) return;
    s1 += quality;
    s2 += quality * quality;
    ++n;
    // The limit only moves from the third accepted value on. Example: 10, 20, 30 give a mean of 20
    // and a spread of about 8.17, so with k = 2.5 the limit is about −0.41.
    if (n > 2) {
        const double mean = s1 / n;
        // The small term under the root keeps the spread at least 0.01, and max(0, …) guards
        // against rounding making the variance negative.
        limit = mean - k * std::sqrt(std::max(0.0, s2 / n - mean * mean + 1e-4));
    }
}

std::optional<double> ccd_temperature(const HeaderCards& cards) {
    const std::string v = cards.card_value("CCD-TEMP", true);
    if (v.empty()) return std::nullopt;
    auto t = parse_double(trim(v));
    // Unparsable, infinite or NaN values, and values at or below −300, count as no temperature.
    if (!t || !std::isfinite(*t) || *t <= -300) return std::nullopt;
    return t;
}

// Reads the frame counter as the trailing digits of the file stem. Example: "img_0042.fit" gives
// stem "img_0042" and number 42, and a stem without trailing digits gives nothing.
std::optional<long long> series_number(const std::string& path) {
    const std::string stem = fs::path(path).stem().string();
    size_t first = stem.size();
    while (first > 0 && stem[first - 1] >= '0' && stem[first - 1] <= '9') --first;
    // More than 15 digits is no frame counter.
    if (first == stem.size() || stem.size() - first > 15) return std::nullopt;
    // The 15-digit cap keeps stoll within long long range, and leading zeros parse away.
    return std::stoll(stem.substr(first));
}

SeriesStack::SeriesStack(Workbench& wb, SeriesSettings settings)
    : m_wb(wb), m_s(std::move(settings)) {
    // A loaded shift list fixes the mark count, overriding the settings, so that its records are
    // read the way they were written.
    if (m_s.shift_list) m_s.marks = m_s.shift_list->marks;
}

// Picks the prompt for the marks that are missing. It asks for areas when cross correlation is
// used and for stars otherwise, with the planet text only in planet edge mode.
std::string SeriesStack::mark_prompt() const {
    const bool areas = m_s.shift_method == ShiftMethod::cross_correlation;
    const char* text = "";
    if (m_s.planet && !areas && m_s.planet_edges) text = "Markieren Sie den Planeten";
    else if (m_s.marks == 1) text = areas ? "Markieren Sie einen Bereich" : "Markieren Sie einen Stern";
    else if (m_s.marks == 2) text = areas ? "Markieren Sie 2 Bereiche" : "Markieren Sie 2 Sterne";
    else if (m_s.marks >= 3)
        text = areas ? "Markieren Sie mindestens 3 Bereiche" : "Markieren Sie mindestens 3 Sterne";
    return job_text(m_wb.language, text);
}

std::string SeriesStack::check_question() const {
    const bool areas = m_s.shift_method == ShiftMethod::cross_correlation;
    const char* which;
    if (m_s.planet && m_s.planet_edges) which = "Ist der Planet richtig";
    else if (m_s.marks == 1) which = areas ? "Ist der richtige Bereich" : "Ist der richtige Stern";
    else which = areas ? "Sind die richtigen Bereiche" : "Sind die richtigen Sterne";
    // The question is built from two separately translated pieces.
    return job_text(m_wb.language, which) +
           job_text(m_wb.language,
                    " markiert? Wenn nein, dann bitte korrigieren und danach auf \"Ok, weiter\" "
                    "klicken.");
}

bool SeriesStack::has_required_marks(const Marks& marks) const {
    // No marks wanted, or shifts coming from a list, needs nothing marked.
    if (m_s.marks <= 0 || m_s.shift_list) return true;
    if (m_s.marks == 1) return marks.mark[0].shown();
    if (m_s.marks == 2) return marks.mark[0].shown() && marks.mark[1].shown();
    // Three or more marks are checked by counting rectangle marks among the extras, so other kinds
    // of extra marks do not count.
    return std::count_if(marks.extra.begin(), marks.extra.end(), [](const Mark& m) {
               return m.kind == Mark::Kind::rectangle;
           }) >= 3;
}

Status SeriesStack::first(int slot, const std::string& path, bool counted) {
    Slot& s = m_wb.slot(slot);
    // The first frame must carry the marks that every later frame is measured against.
    if (!has_required_marks(s.marks)) {
        // Without a user to ask, missing marks end the run and the prompt text goes into the
        // error.
        if (!m_s.interactive) {
            const std::string text = mark_prompt();
            m_wb.host().message(text);
            return {Error::bad_parameter, "the first frame lacks its marks: " + text};
        }
        m_wb.host().show_slot(slot);
        // The slot is read again on each pass because the host's star check lets the user set
        // marks in it. After kMarkPrompts unanswered prompts the run gives up.
        for (int tries = 0; !has_required_marks(m_wb.slot(slot).marks); ++tries) {
            if (tries == kMarkPrompts) return {Error::bad_parameter, "no marks were set"};
            const StarCheckAnswer a = m_wb.host().star_check(mark_prompt());
            if (a.reply != StarCheckReply::ok) return {Error::cancelled, "aborted at the marks"};
        }
    }
    // The reference is a copy, so later changes to the slot do not move it.
    m_reference = s.image;
    m_ref_marks = m_marks = s.marks;
    // Only rectangle extras become reference points, in their order, and that order pairs them
    // with the points found in later frames.
    for (const Mark& m : s.marks.extra) {
        if (m.kind != Mark::Kind::rectangle) continue;
        MultipointEntry e;
        e.rect = rect_of(m);
        m_ref_points.push_back(e);
    }
    // The search positions start at the reference points and then follow the frames.
    m_points = m_ref_points;
    m_first_path = path;
    m_first_number = series_number(path);
    // Minute-based comet motion needs the first frame's time. If none is found or the user
    // declines the file time, m_first_time stays empty and comet offsets stay zero.
    if (m_s.per_minute && (m_s.comet_x != 0 || m_s.comet_y != 0)) {
        const auto t = s.header.header_date_time();
        if (!t) {
            m_wb.host().message(job_text(m_wb.language, "In der Anfangsdatei ist leider keine Aufnahmezeit gefunden worden."));
        } else if (t->from_observation ||
                   m_wb.host().ask(job_text(m_wb.language, "In der Anfangsdatei ist nur eine Dateiänderungszeit gefunden worden, soll diese verwendet werden?")) ==
                       Answer::yes) {
            m_first_time = t->days;
        }
    }

    const Image& im = m_reference;
    const bool mosaic = m_s.bayer_pattern.has_value();
    // The Bayer addition reads raw single-plane mosaics only.
    if (mosaic && im.plane_count != 1)
        return {Error::bad_parameter, "the Bayer special addition needs mosaic frames"};
    // With swarp a mosaic stack is made at twice the frame size, and accumulate_mosaic reads the
    // factor back from the widths.
    const int scale = mosaic && m_s.swarp ? 2 : 1;
    m_partial = StackPartial{};
    // A mosaic is always summed, because its colours are spread with weights and need the coverage
    // to be finished.
    m_partial.kind = mosaic ? StackPartial::Kind::sum : m_s.combine;
    m_partial.width = im.width * scale;
    m_partial.height = im.height * scale;
    m_partial.planes = mosaic ? 3 : im.plane_count;
    m_partial.rows = m_partial.height;
    const size_t n = size_t(m_partial.planes) * size_t(m_partial.width) * size_t(m_partial.height);
    // In fit mode aligned frames go back into their slots instead of being combined, so no buffers
    // are allocated.
    if (!m_s.fit) {
        try {
            const bool sum = m_partial.kind == StackPartial::Kind::sum;
            // Sums start at zero with a coverage buffer. Minimum and maximum start undefined,
            // which accumulate takes as no value yet.
            m_partial.values.assign(n, sum ? 0.0 : double(kTransparent));
            if (sum) m_partial.coverage.assign(n, 0.0);
        } catch (const std::bad_alloc&) {
            return {Error::out_of_memory, "the stack's sums"};
        }
    }
    // The attributes keep the reference's metadata with its pixel planes emptied.
    m_partial.attributes = im;
    for (Plane& p : m_partial.attributes.planes) p = Plane();
    if (mosaic) {
        m_partial.attributes.plane_count = 3;
        m_partial.attributes.is_colour = true;
        m_partial.attributes.cfa_pattern = 0;
    }
    m_partial.header = s.header;
    // An uncounted first frame only sets up the reference and the buffers and is not added to the
    // stack.
    if (!counted) return Status::success();
    // With a loaded list the stack keeps the geometry of the frame the list was
    // measured on, which need not be among the frames kept: this one goes where its
    // record puts it.
    AlignmentTransform placed;
    FrameShift listed;
    // Looking up the record also advances the list position, so the next unnamed frame takes the
    // following record.
    const bool in_list = m_s.shift_list && list_record(path, listed, placed);
    // A mosaic is placed pixel by pixel as it is added, never resampled as a whole.
    if (in_list && placed.count > 0 && !mosaic) {
        // The reference is replaced by its resampled copy, so later frames are resampled onto the
        // placed geometry.
        Image aligned;
        aligned.width = im.width;
        aligned.height = im.height;
        if (Status st = resample_onto(im, aligned, placed, m_s.method, m_wb.run()); !st) return st;
        // In fit mode the slot shows the first frame as placed.
        if (m_s.fit) s.image = aligned;
        m_reference = std::move(aligned);
    }
    if (mosaic && !m_s.fit) {
        if (Status st = accumulate_mosaic(m_reference, placed, 0, 0); !st) return st;
    } else if (!m_s.fit) {
        if (Status st = accumulate(m_reference); !st) return st;
    }
    m_partial.frames = 1;
    // Temperatures are summed with a count, so the stack can report their mean and frames without
    // CCD-TEMP are left out.
    if (auto t = ccd_temperature(s.header)) m_partial.temperature_sum += *t, ++m_partial.temperature_count;
    FrameShift record;
    record.path = path;
    // The reference is its own match and gets the top quality.
    record.quality = 99;
    // Measuring the reference against itself fills the pair with the marks' positions and a zero
    // shift.
    if (m_s.marks == 1 || m_s.marks == 2) {
        ShiftContext ctx;
        ctx.method = m_s.shift_method;
        ctx.batch_running = true;
        ctx.planet_edge_mode = m_s.planet && m_s.planet_edges;
        ctx.edge_percent = m_s.edge_percent;
        record.pair = determine_pair_shift(m_reference, m_ref_marks, m_reference, m_ref_marks,
                                           false, ctx);
    } else if (m_s.marks >= 3) {
        // Each reference point is recorded paired with itself, at its rectangle's centre.
        for (const MultipointEntry& e : m_ref_points) {
            const PointF c{float((e.rect.x1 + e.rect.x2) / 2.0), float((e.rect.y1 + e.rect.y2) / 2.0)};
            record.points.push_back({c, c});
        }
    }
    // With a list, the first frame's record is the listed one, with its path replaced by this
    // frame's.
    if (m_s.shift_list) record = listed;
    m_partial.shifts.push_back(record);
    // The first frame gets no comet offset, since the offsets count from it.
    m_placed.push_back({path, placed, 0, 0});
    return Status::success();
}

// Computes the comet's shift for this frame, the per-step motion times the steps since the first
// frame.
void SeriesStack::comet_offset(const std::string& path, const HeaderCards& cards, double& ox,
                               double& oy) {
    ox = oy = 0;
    if (m_s.comet_x == 0 && m_s.comet_y == 0) return;
    double steps;
    if (m_s.per_minute) {
        // With per-minute motion and no time on either frame the offset stays zero, with no
        // fallback to frame numbers.
        if (!m_first_time) return;
        const auto t = cards.header_date_time();
        if (!t) return;
        // Days to minutes. Example: one hour later gives 60 steps.
        steps = (t->days - *m_first_time) * 1440.0;
    } else if (const auto number = series_number(path); number && m_first_number) {
        // Example: frames 10 and 14 with comet_x = 0.5 give 4 steps and ox = 2.
        steps = double(*number - *m_first_number);
    } else {
        // Without usable numbers, the count of frames passed to add so far stands in for the
        // steps.
        steps = m_processed;
    }
    ox = m_s.comet_x * steps;
    oy = m_s.comet_y * steps;
}

// Fills record and t from the loaded list and returns false when no record is left for the frame.
bool SeriesStack::list_record(const std::string& path, FrameShift& record,
                              AlignmentTransform& t) {
    // The frame's record by its name, else the next one in order.
    const auto& frames = m_s.shift_list->frames;
    // Only the file name is compared, so the list still applies when the frames move to another
    // directory.
    const std::string name = fs::path(path).filename().string();
    auto it = std::find_if(frames.begin(), frames.end(), [&](const FrameShift& f) {
        return fs::path(f.path).filename().string() == name;
    });
    if (it == frames.end()) {
        // A frame not named in the list takes the record after the last one used, or none once the
        // list is used up.
        if (m_list_pos >= frames.size()) return false;
        it = frames.begin() + std::ptrdiff_t(m_list_pos);
    }
    // The position moves past the record taken by name too, so order resumes from there.
    m_list_pos = size_t(it - frames.begin()) + 1;
    record = *it;
    // The record keeps this frame's real path, not the one stored in the list.
    record.path = path;
    // Records with points give a fitted similarity, and pair records give the transform of their
    // mark pair.
    if (m_s.marks >= 3) {
        t = similarity_of(record.points);
    } else {
        ShiftContext ctx;
        t = transform_from_pair(record.pair, ctx);
    }
    return true;
}

// Measures this frame against the reference. It moves the search marks or points onto what was
// found, shows them in the slot, and fills record with the matched positions.
AlignmentTransform SeriesStack::measure(int slot, ShiftContext& ctx, FrameShift& record) {
    Slot& s = m_wb.slot(slot);
    const Image& other = s.image;
    const bool bayer = m_s.bayer_pattern.has_value();
    if (m_s.marks >= 3) {
        // The lists are copies because multipoint_align rewrites them with the positions it found.
        std::vector<MultipointEntry> ref_list = m_ref_points, other_list = m_points;
        // The previous frame's rotation is passed on as the starting guess.
        ctx.previous_c = m_prev_c;
        ctx.previous_sn = m_prev_sn;
        int matched = 0;
        const AlignmentTransform t =
            multipoint_align(m_reference, ref_list, other, other_list, bayer, ctx, &matched);
        // Not a single matched point drops the quality to 0, below any limit.
        if (matched < 1) ctx.lower_quality(0);
        // The found positions become the next frame's search start.
        m_points = other_list;
        // The slot's extras are replaced with the found rectangles, so a star check shows them.
        s.marks.extra.clear();
        for (size_t i = 0; i < other_list.size(); ++i) {
            s.marks.extra.push_back(mark_of(other_list[i].rect));
            // Only points measured in both frames are recorded, paired by index.
            if (i < ref_list.size() && ref_list[i].measured && other_list[i].measured)
                record.points.push_back({ref_list[i].centre, other_list[i].centre});
        }
        m_prev_c = t.c, m_prev_sn = t.sn;
        return t;
    }
    // One or two marks are searched from their current positions m_marks and matched against the
    // reference marks.
    const MarkPair pair = determine_pair_shift(m_reference, m_ref_marks, other, m_marks, bayer, ctx);
    record.pair = pair;
    // Nothing found gives the default transform with the quality at 0, and the marks stay where
    // they were.
    if (pair.count == 0) {
        ctx.lower_quality(0);
        return {};
    }
    const AlignmentTransform t = transform_from_pair(pair, ctx);
    // The marks move onto what was found, so that the next frame searches there.
    m_marks.mark[0] = centred(m_marks.mark[0], pair.other1);
    // The second mark moves only when a second match was found.
    if (pair.count == 2) m_marks.mark[1] = centred(m_marks.mark[1], pair.other2);
    s.marks.mark = m_marks.mark;
    return t;
}

// Folds an aligned frame into the partial stack by its kind: a sum with coverage, or a running
// minimum or maximum.
Status SeriesStack::accumulate(const Image& aligned) {
    const size_t plane_size = size_t(m_partial.width) * size_t(m_partial.height);
    // Every frame must already be resampled to the reference size, since pixels are added by
    // index.
    if (aligned.width != m_partial.width || aligned.height != m_partial.height)
        return {Error::bad_parameter, "the frame does not have the first frame's size"};
    const int planes = m_partial.planes;
    const StackPartial::Kind kind = m_partial.kind;
    // Each pixel is its own sum, so the blocks of rows give the same bytes for any
    // thread count.
    return parallel_for(m_wb.run(), m_partial.height, 16, [&](int64_t b, int64_t e) {
        // Planes are numbered from 1 in Image::plane, but the buffers are indexed from 0.
        for (int p = 1; p <= planes; ++p) {
            // A monochrome frame serves every plane of a colour stack.
            const Plane& src = aligned.plane(std::min(p, aligned.plane_count));
            // Each plane owns a block of width × height values, and so does the coverage.
            double* values = m_partial.values.data() + size_t(p - 1) * plane_size;
            double* cover = kind == StackPartial::Kind::sum
                                ? m_partial.coverage.data() + size_t(p - 1) * plane_size
                                : nullptr;
            // The rows from b to e become a flat index range, so each thread touches only its own
            // rows.
            for (size_t i = size_t(b) * size_t(m_partial.width);
                 i < size_t(e) * size_t(m_partial.width); ++i) {
                const float v = src[i];
                // Undefined pixels add nothing and no coverage, so sums count only the frames that
                // reached each pixel.
                if (!is_defined(v)) continue;
                switch (kind) {
                case StackPartial::Kind::sum:
                    values[i] += v;
                    cover[i] += 1;
                    break;
                case StackPartial::Kind::minimum:
                    // An undefined stored value means no frame has reached the pixel, so the first
                    // defined value is taken as it is.
                    if (!is_defined(float(values[i])) || v < values[i]) values[i] = v;
                    break;
                case StackPartial::Kind::maximum:
                    if (!is_defined(float(values[i])) || v > values[i]) values[i] = v;
                    break;
                default: break;
                }
            }
        }
    });
}

// Aligns and adds one frame and reports whether it was added, skipped, failed or the run was
// aborted.
FrameOutcome SeriesStack::add(int slot, const std::string& path) {
    // Counted before anything else, so the comet fallback gives the first added frame one step.
    ++m_processed;
    Slot& s = m_wb.slot(slot);
    ShiftContext ctx;
    ctx.method = m_s.shift_method;
    ctx.batch_running = true;
    ctx.planet_edge_mode = m_s.planet && m_s.planet_edges;
    ctx.edge_percent = m_s.edge_percent;
    ctx.quality = 99;
    double ox = 0, oy = 0;
    // The comet offset is added to the alignment when resampling, so the comet stays fixed in the
    // stack.
    comet_offset(path, s.header, ox, oy);

    FrameShift record;
    record.path = path;
    AlignmentTransform t;
    // A snapshot of the search state: a rejected frame must not move where the next frame
    // searches.
    const Marks before = m_marks;
    const auto points_before = m_points;
    const double prev_c = m_prev_c, prev_sn = m_prev_sn;
    auto restore = [&] {
        m_marks = before;
        m_points = points_before;
        m_prev_c = prev_c, m_prev_sn = prev_sn;
    };
    // With a list, nothing is measured or checked, and frames with no record left are skipped.
    if (m_s.shift_list) {
        if (!list_record(path, record, t)) return FrameOutcome::skipped;
    } else if (m_s.marks > 0) {
        // Each frame is first measured from where the last frame's marks ended up.
        t = measure(slot, ctx, record);
        record.quality = float(ctx.quality);
        // The star check.
        const double q = ctx.quality;
        if (m_s.interactive) {
            // A check requested from elsewhere is taken once and turns on checking every frame.
            if (m_wb.star_check_requested.exchange(false)) m_check_all = m_report_problems = true;
            // A frame is shown when every frame is being checked, or when problems are reported
            // and its quality is below the limit.
            if (m_check_all || (m_report_problems && q < m_limit.limit)) {
                m_wb.host().show_slot(slot);
                const Marks shown = s.marks;
                const StarCheckAnswer a = m_wb.host().star_check(check_question());
                if (a.reply != StarCheckReply::ok) {
                    restore();
                    return a.reply == StarCheckReply::abort ? FrameOutcome::aborted
                                                            : FrameOutcome::skipped;
                }
                // Comparing with the marks shown tells whether the user corrected them.
                if (s.marks != shown) {
                    // The user moved the marks: measure again from where they now are.
                    m_marks = s.marks;
                    // Points are rebuilt from the corrected rectangles, so the next measurement
                    // searches there.
                    m_points.clear();
                    for (const Mark& m : s.marks.extra) {
                        MultipointEntry e;
                        e.rect = rect_of(m);
                        m_points.push_back(e);
                    }
                    // The new measurement starts from top quality and a fresh record, with none of
                    // the first attempt's points.
                    ctx.quality = 99;
                    record = FrameShift{};
                    record.path = path;
                    t = measure(slot, ctx, record);
                    record.quality = float(ctx.quality);
                }
                // Leaving every-frame checking lets the user choose whether low quality should
                // still stop the run, and how strict the limit is: k = 1.9 is stricter than 2.5.
                if (a.no_more_check) {
                    m_check_all = false;
                    m_report_problems =
                        m_wb.host().ask(job_text(m_wb.language, "Soll ich mich wieder melden, wenn es Probleme bei der Positionsbestimmung gibt?")) ==
                        Answer::yes;
                    m_limit.k = 2.5;
                    if (m_wb.host().ask(job_text(m_wb.language, "Soll streng geprüft werden (Seeingeinflüsse)?")) ==
                        Answer::yes)
                        m_limit.k = 1.9;
                }
            }
        } else if (q < m_limit.limit) {
            // Without a user, low frames are listed and announced, and the policy decides whether
            // they are still added.
            m_low.push_back(path);
            m_wb.host().message(job_text(m_wb.language, "Bild unter der Qualitätsgrenze:") + " " + path);
            if (m_s.low_quality != LowQualityPolicy::accept) {
                restore();
                return m_s.low_quality == LowQualityPolicy::abort ? FrameOutcome::aborted
                                                                  : FrameOutcome::skipped;
            }
        }
        // The limit is updated after the check, so each frame is judged only against the frames
        // before it.
        m_limit.accept(record.quality);
    }

    // Mosaic frames are spread into colour planes with the comet offset instead of being
    // resampled.
    if (m_s.bayer_pattern && !m_s.fit) {
        // The mosaic path needs raw single-plane frames, as the first frame did.
        if (s.image.plane_count != 1) return FrameOutcome::failed;
        if (Status st = accumulate_mosaic(s.image, t, ox, oy); !st)
            return st.code() == Error::cancelled ? FrameOutcome::aborted : FrameOutcome::failed;
        ++m_partial.frames;
        if (auto temp = ccd_temperature(s.header))
            m_partial.temperature_sum += *temp, ++m_partial.temperature_count;
        m_partial.shifts.push_back(record);
        m_placed.push_back({path, t, ox, oy});
        return FrameOutcome::added;
    }
    // Other frames are resampled onto the reference geometry and offset by the comet motion.
    Image aligned;
    aligned.width = m_reference.width;
    aligned.height = m_reference.height;
    // A cancelled resampling aborts the run, and any other error fails only this frame.
    if (Status st = resample_onto(s.image, aligned, t, m_s.method, m_wb.run(), nullptr, ox, oy);
        !st)
        return st.code() == Error::cancelled ? FrameOutcome::aborted : FrameOutcome::failed;
    if (m_s.fit) {
        s.image = std::move(aligned);
        // The header follows the new image size in fit mode.
        s.header.update_image_size(s.image.width, s.image.height);
    } else {
        if (Status st = accumulate(aligned); !st)
            return st.code() == Error::cancelled ? FrameOutcome::aborted : FrameOutcome::failed;
    }
    ++m_partial.frames;
    if (auto temp = ccd_temperature(s.header))
        m_partial.temperature_sum += *temp, ++m_partial.temperature_count;
    m_partial.shifts.push_back(record);
    m_placed.push_back({path, t, ox, oy});
    return FrameOutcome::added;
}

// Spreads a raw mosaic frame into the three colour planes of the stack through t and the comet
// offset.
Status SeriesStack::accumulate_mosaic(const Image& mosaic, const AlignmentTransform& t,
                                     double ox, double oy) {
    const auto& pattern = *m_s.bayer_pattern;
    // Gives 2 when swarp doubled the stack and 1 otherwise. The max keeps a zero width from
    // dividing by zero.
    const int scale = m_partial.width / std::max(1, m_reference.width);
    const size_t plane_size = size_t(m_partial.width) * size_t(m_partial.height);
    const Plane& src = mosaic.plane(1);
    const int w = mosaic.width, h = mosaic.height;
    // Each stack pixel takes the mosaic pixels around its source position, each into the
    // plane of its colour, weighted by a tent 1.5 pixels wide on each axis: wide enough
    // that every colour of the 2 x 2 pattern is always met. The coverage holds the
    // weights, so every plane ends as the frames' weighted mean times their count.
    return parallel_for(m_wb.run(), m_partial.height, 8, [&](int64_t b, int64_t e) {
        for (int64_t Y = b; Y < e; ++Y) {
            for (int X = 0; X < m_partial.width; ++X) {
                // Pixel centres map between grids. Example: with scale 2, stack columns 0 and 1
                // read the frame at x = −0.25 and x = 0.25.
                const double x = (X + 0.5) / scale - 0.5, y = (Y + 0.5) / scale - 0.5;
                const double u = t.ox + ox + t.c * x - t.sn * y;
                const double v = t.oy + oy + t.sn * x + t.c * y;
                // Positions just outside the frame are kept, because the 4 × 4 window can still
                // reach pixels inside it.
                if (!(u > -1 && v > -1 && u < w && v < h)) continue;  // also NaN
                const int u0 = int(std::floor(u)), v0 = int(std::floor(v));
                const double fu = u - u0, fv = v - v0;
                const size_t at = size_t(Y) * size_t(m_partial.width) + size_t(X);
                for (int dy = -1; dy <= 2; ++dy) {
                    for (int dx = -1; dx <= 2; ++dx) {
                        const int sx = u0 + dx, sy = v0 + dy;
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                        const float value = src[size_t(sy) * size_t(w) + size_t(sx)];
                        if (!is_defined(value)) continue;
                        // Example: fu = 0.25 gives weights 0.167, 0.833, 0.5 and 0 for dx = −1 to
                        // 2.
                        const double weight = std::max(0.0, 1 - std::abs(dx - fu) / 1.5) *
                                              std::max(0.0, 1 - std::abs(dy - fv) / 1.5);
                        if (weight <= 0) continue;
                        // The pattern is indexed by row parity, then column parity, and gives the
                        // pixel's colour plane.
                        const size_t p = size_t(pattern[size_t(sy & 1)][size_t(sx & 1)]);
                        m_partial.values[p * plane_size + at] += weight * value;
                        m_partial.coverage[p * plane_size + at] += weight;
                    }
                }
            }
        }
    });
}

// Finishes the partial stack with its header.
Result<Image> SeriesStack::result(HeaderCards& header) const {
    // The same finishing as a sharded run's reduced partials get.
    return partial_image(m_partial, header);
}

ShiftList SeriesStack::shift_list() const {
    ShiftList list;
    // The mark count is clamped to 1 to 3, so three or more marks are stored as 3 and no marks as
    // 1.
    list.marks = std::clamp(m_s.marks, 1, 3);
    list.frames = m_partial.shifts;
    return list;
}

}  // namespace kv
