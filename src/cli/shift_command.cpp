// shift and starfit: where marked stars lie, and how one image maps onto another.

#include <cstdio>

#include "commands.h"
#include "json.h"
#include "stack/shift.h"
#include "colour/load_commands.h"

namespace kv::cli {

namespace {

// Writes a point as a two-element JSON array, so every position in the output line reads as [x,
// y].
std::string point_json(PointF p) {
    return "[" + json_number(p.x) + "," + json_number(p.y) + "]";
}

// Narrows a double to float before passing it to json_number; it is used only for the match
// quality, which needs no more digits than that.
std::string number(double v) {
    return json_number(static_cast<float>(v));
}

/// Doubles keep their digits: the transform is applied to thousands of pixels.
std::string precise(double v) {
    // JSON has no text for NaN or infinity, so a non-finite value becomes null. fmt's "{}" prints
    // the shortest text that reads back as the same double.
    if (!std::isfinite(v)) return "null";
    return fmt::format("{}", v);
}

// Appends one rectangle to out for each text, truncating the numbers with int(). It stops at the
// first text that does not hold exactly four numbers, puts the message in bad and returns false,
// leaving out with the rectangles parsed before it. An empty list returns true and adds nothing.
bool parse_rects(const std::vector<std::string>& texts, std::vector<PixelRect>& out,
                 std::string& bad) {
    for (const std::string& t : texts) {
        auto v = parse_list(t);
        if (v.size() != 4) {
            bad = "bad rectangle " + t + " (x0,y0,x1,y1)";
            return false;
        }
        out.push_back(PixelRect{int(v[0]), int(v[1]), int(v[2]), int(v[3])});
    }
    return true;
}

}  // namespace

// Registers the shift and starfit subcommands. Their callbacks print one JSON line to stdout and
// report through exit_code: 2 for bad usage or settings, 1 for an unreadable image or a failed
// measurement.
void add_shift_commands(CLI::App& app, Common& common, int& exit_code) {
    struct Args {
        std::string ref, other, method = "Helligkeitsschwerpunkt", bayer = "no";
        std::vector<std::string> rects, points, with_rects, with_points, multi, with_multi;
    };
    // Static because CLI11 binds the options to these members and fills them, and runs the
    // callback, only after this function has returned. The callback also captures common and
    // exit_code by reference, so the caller's objects must live until parsing is done.
    static Args a;
    auto* cmd = app.add_subcommand(
        "shift", "Measure where the marked stars of REF lie in OTHER; one JSON line");
    cmd->footer(R"(Marks: --rect and --point mark REF (the first given becomes mark 1, the
next mark 2; rectangles before points), --with-rect and --with-point mark OTHER. With
marks 1 only the result is a translation (dx, dy); with marks 1 and 2 a similarity
other = (ox + c x - sn y, oy + sn x + c y). --multi marks stars of REF for multipoint
alignment; they are searched in OTHER at the same places, or where --with-multi puts
them (as a batch's rectangles follow their stars from frame to frame). Positions are [x, y] in image
pixels as the pixel read-out counts them. quality is the match quality (99 best, below
about 3 a doubtful measurement, 0 a failed one).)");
    cmd->add_option("reference", a.ref, "reference image")->required();
    cmd->add_option("other", a.other, "image to measure against it")->required();
    cmd->add_option("--rect", a.rects, "rectangle mark of REF x0,y0,x1,y1 (repeatable)");
    cmd->add_option("--point", a.points, "point mark of REF x,y (repeatable)");
    cmd->add_option("--with-rect", a.with_rects, "rectangle mark of OTHER (repeatable)");
    cmd->add_option("--with-point", a.with_points, "point mark of OTHER (repeatable)");
    cmd->add_option("--multi", a.multi, "multipoint star rectangle of REF (repeatable)");
    cmd->add_option("--with-multi", a.with_multi,
                    "where OTHER's multipoint rectangles are, one per --multi (repeatable)");
    cmd->add_option("--shift-method", a.method, "how rectangles are measured")
        ->check(CLI::IsMember({"Helligkeitsschwerpunkt", "Kreuzkorrelation"}));
    cmd->add_option("--bayer", a.bayer, "images are undebayered sensor mosaics")
        ->check(CLI::IsMember({"yes", "no"}));
    cmd->callback([&] {
        // Prints the text to stderr and sets the code. Each check returns its void result to leave
        // the callback at once.
        auto fail = [&](int code, const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            exit_code = code;
        };
        Marks ref_marks, other_marks;
        // add_marks returns an error text, which is empty when every mark parsed.
        if (std::string bad = add_marks(ref_marks, a.rects, a.points); !bad.empty())
            return fail(2, bad);
        if (std::string bad = add_marks(other_marks, a.with_rects, a.with_points); !bad.empty())
            return fail(2, bad);
        std::vector<PixelRect> multi, with_multi;
        std::string bad;
        if (!parse_rects(a.multi, multi, bad) || !parse_rects(a.with_multi, with_multi, bad))
            return fail(2, bad);
        // Rectangles are paired by index, so --with-multi must be given either not at all or once
        // for each --multi.
        if (!with_multi.empty() && with_multi.size() != multi.size())
            return fail(2, "give --with-multi once for every --multi");
        // Without --multi, at least the first mark of REF must be set; mark[0] is the one the
        // first --rect or --point fills.
        if (multi.empty() && !ref_marks.mark[0].shown())
            return fail(2, "mark a star of the reference: --rect, --point or --multi");

        ConsoleHost host;
        Workbench wb(host);
        if (!setup_workbench(wb, common)) return fail(2, "unusable settings");
        // REF goes into slot 1 and OTHER into slot 2; the references below point into the
        // workbench, which keeps them alive.
        if (Status s = load_image_file(wb, 1, a.ref); !s)
            return fail(1, a.ref + ": " + error_text(s));
        if (Status s = load_image_file(wb, 2, a.other); !s)
            return fail(1, a.other + ": " + error_text(s));
        const Image& ref = wb.slot(1).image;
        const Image& other = wb.slot(2).image;

        ShiftContext ctx;
        // Any word other than "Kreuzkorrelation" selects the centroid; the IsMember check allows
        // only the two words.
        ctx.method = a.method == "Kreuzkorrelation" ? ShiftMethod::cross_correlation
                                                    : ShiftMethod::centroid;
        const bool bayer = a.bayer == "yes";
        // Multipoint takes precedence: when --multi is given, any --rect, --point, --with-rect or
        // --with-point marks are parsed but not used.
        if (!multi.empty()) {
            std::vector<MultipointEntry> ref_list, other_list;
            for (size_t i = 0; i < multi.size(); ++i) {
                MultipointEntry e;
                e.rect = multi[i];
                ref_list.push_back(e);
                // e was already pushed into ref_list, so the OTHER entry differs only in its
                // rectangle. Without --with-multi, both lists search the same rectangle.
                if (!with_multi.empty()) e.rect = with_multi[i];
                other_list.push_back(e);
            }
            int matched = 0;
            const AlignmentTransform t =
                multipoint_align(ref, ref_list, other, other_list, bayer, ctx, &matched);
            // The multipoint line always carries the similarity fields c, sn, ox and oy, whatever
            // matched comes to. The exit code stays 0 here.
            std::printf("{\"count\":%d,\"c\":%s,\"sn\":%s,\"ox\":%s,\"oy\":%s,\"quality\":%s}\n",
                        matched, precise(t.c).c_str(), precise(t.sn).c_str(),
                        precise(t.ox).c_str(), precise(t.oy).c_str(), number(ctx.quality).c_str());
            return;
        }
        // Without marks of its own, OTHER is measured where REF is marked.
        if (!other_marks.mark[0].shown()) other_marks = ref_marks;
        // The pair's count says how many marks were measured in both images. The transform's count
        // says which form was derived from them: 1 for a translation, 2 for a similarity.
        const MarkPair pair = determine_pair_shift(ref, ref_marks, other, other_marks, bayer, ctx);
        const AlignmentTransform t = transform_from_pair(pair, ctx);
        // Fields are added only when they apply. For example, pair.count 2 with t.count 2 gives
        // count, ref1, other1, ref2, other2, c, sn, ox, oy and quality, while t.count 1 gives dx
        // and dy instead of c to oy.
        std::string line = fmt::format("{{\"count\":{}", t.count);
        if (pair.count >= 1)
            line += ",\"ref1\":" + point_json(pair.ref1) + ",\"other1\":" + point_json(pair.other1);
        if (pair.count == 2)
            line += ",\"ref2\":" + point_json(pair.ref2) + ",\"other2\":" + point_json(pair.other2);
        if (t.count == 1)
            line += ",\"dx\":" + precise(t.dx) + ",\"dy\":" + precise(t.dy);
        if (t.count == 2)
            line += ",\"c\":" + precise(t.c) + ",\"sn\":" + precise(t.sn) + ",\"ox\":" +
                    precise(t.ox) + ",\"oy\":" + precise(t.oy);
        line += ",\"quality\":" + number(ctx.quality) + "}";
        std::printf("%s\n", line.c_str());
        // Only a result with no matched mark counts as a failure; a doubtful quality still exits
        // 0.
        if (pair.count == 0) exit_code = 1;
    });

    struct FitArgs {
        std::string file;
        std::vector<std::string> rects;
        int radius = 1;
    };
    static FitArgs f;
    auto* fit = app.add_subcommand("starfit", "Fit the star in a rectangle; one JSON line");
    fit->add_option("file", f.file, "image")->required();
    fit->add_option("--rect", f.rects, "rectangle around the star x0,y0,x1,y1")->required();
    // The box that finds the brightest spot has this radius; 0 to 5 is accepted.
    fit->add_option("--radius", f.radius, "radius of the box that finds the brightest spot")
        ->check(CLI::Range(0, 5));
    fit->callback([&] {
        auto fail = [&](int code, const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            exit_code = code;
        };
        std::vector<PixelRect> rects;
        std::string bad;
        if (!parse_rects(f.rects, rects, bad)) return fail(2, bad);
        ConsoleHost host;
        Workbench wb(host);
        if (!setup_workbench(wb, common)) return fail(2, "unusable settings");
        if (Status s = load_image_file(wb, 1, f.file); !s)
            return fail(1, f.file + ": " + error_text(s));
        const Image& im = wb.slot(1).image;
        // --rect is required, so at least one rectangle exists; only the first one is measured.
        PixelRect r = rects.front();
        // clamp_to_image narrows r to the image in place and returns false when nothing measurable
        // is left.
        if (!clamp_to_image(im, r)) return fail(1, f.file + ": image too small to measure");
        const int plane = measuring_plane(im);
        int px = 0, py = 0;
        float level = 0;
        // brightest_spot writes the spot's pixel to px and py, and returns false when the
        // rectangle holds no defined pixel.
        if (!brightest_spot(im, plane, r, f.radius, px, py, level))
            return fail(1, "no defined pixel in the rectangle");
        // The fitted centre cx, cy is relative to the box read around (px, py). The box starts 16
        // pixels left of and above that spot, so the image position is px - 16 + cx. For example,
        // px 100 with cx 16.4 gives x 100.4.
        const StarFit s =
            star_profile_fit(read_star_box(im, plane, px, py), saturation_level(im, plane));
        std::printf(
            "{\"fitted\":%s,\"x\":%s,\"y\":%s,\"background\":%s,\"amplitude\":%s,"
            "\"sigmaX\":%s,\"sigmaY\":%s,\"fwhmX\":%s,\"fwhmY\":%s,\"snr\":%s,\"flux\":%s}\n",
            s.fitted ? "true" : "false", precise(px - 16 + s.cx).c_str(),
            precise(py - 16 + s.cy).c_str(), precise(s.background).c_str(),
            precise(s.amplitude).c_str(), precise(s.sigma_x).c_str(), precise(s.sigma_y).c_str(),
            precise(s.fwhm_x).c_str(), precise(s.fwhm_y).c_str(), precise(s.snr).c_str(),
            precise(s.flux).c_str());
        // A failed fit still prints its line, with "fitted":false, and then exits with 1.
        if (!s.fitted) exit_code = 1;
    });
}

}  // namespace kv::cli
