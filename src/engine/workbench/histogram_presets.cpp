/*
 * Reads and writes a slot's display settings as a text file. format_histogram_settings writes five
 * numbers and three switch words, one per CRLF-ended line. Only when gamma equals kToneCurveGamma
 * does it add ten numbers for curve points 1 to 5. parse_histogram_settings reads the same layout
 * back; it accepts LF or CRLF and trimmed lines, and ignores lines beyond those it needs. The save
 * and load commands wrap these with a slot check and file access; load also resets the display,
 * refreshes the statistics and asks for a redraw.
 */
#include "workbench/histogram_presets.h"

#include <cmath>
#include <optional>
#include <vector>

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "view/histogram.h"
#include "view/render.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

// Size limit handed to read_small_file; a file in the written layout holds at most 18 short lines.
constexpr size_t kMaxFileBytes = 64 * 1024;  // a few hundred bytes when written by us

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // With no newline left, find gives npos, substr takes the rest and the loop stops.
        // Example: "a\r\nb\r\n" gives {"a", "b"}, because the final newline leaves the text empty
        // and adds no empty line.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(trim(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<float> finite_number(std::string_view line) {
    std::optional<double> v = parse_double(line);
    // Rejects unparsable text, NaN, infinities and magnitudes above 3.4e38, so the cast to float
    // below stays within float's range.
    if (!v || !std::isfinite(*v) || std::fabs(*v) > 3.4e38) return std::nullopt;
    return static_cast<float>(*v);
}

// Reads one of two words; nullopt for anything else.
std::optional<bool> switch_word(std::string_view line, std::string_view on, std::string_view off) {
    if (line == on) return true;
    if (line == off) return false;
    return std::nullopt;
}

}  // namespace

std::string format_histogram_settings(const SlotView& v) {
    std::string out;
    auto line = [&](std::string_view s) {
        out += s;
        out += "\r\n";
    };
    line(format_double(v.gamma));
    line(format_double(v.black));
    line(format_double(v.white));
    line(format_double(v.range_low));
    line(format_double(v.range_high));
    line(v.soft_gamma ? "gammanull" : "no gammanull");
    line(v.smooth_curve ? "abgerundet" : "eckig");
    line(v.luma_gamma ? "NurLgamma" : "RGBgamma");
    // Only points 1 to 5 are written; points 0 and 6 follow black and white, as
    // load_histogram_settings sets them.
    if (v.gamma == kToneCurveGamma)
        for (size_t i = 1; i <= 5; ++i) {
            line(format_double(v.curve_points[i].x));
            line(format_double(v.curve_points[i].y));
        }
    return out;
}

Result<HistogramSettings> parse_histogram_settings(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    auto bad = [](std::string what) { return Status(Error::format, "display settings: " + what); };
    // split_lines keeps blank lines, so a blank line counts towards the eight but then fails as a
    // number or switch.
    if (lines.size() < 8) return bad("fewer than 8 lines");
    HistogramSettings s;
    // Pointers into s let one loop fill the five numbers in file order.
    float* numbers[] = {&s.gamma, &s.black, &s.white, &s.range_low, &s.range_high};
    for (size_t i = 0; i < 5; ++i) {
        auto v = finite_number(lines[i]);
        if (!v) return bad("line " + std::to_string(i + 1) + " is not a number");
        *numbers[i] = *v;
    }
    auto soft = switch_word(lines[5], "gammanull", "no gammanull");
    auto smooth = switch_word(lines[6], "abgerundet", "eckig");
    auto luma = switch_word(lines[7], "NurLgamma", "RGBgamma");
    if (!soft || !smooth || !luma) return bad("unknown switch in lines 6 to 8");
    s.soft_gamma = *soft;
    s.smooth_curve = *smooth;
    s.luma_gamma = *luma;
    if (s.gamma == kToneCurveGamma) {
        if (lines.size() < 18) return bad("tone curve points missing");
        for (size_t i = 0; i < 5; ++i) {
            auto x = finite_number(lines[8 + 2 * i]);
            auto y = finite_number(lines[9 + 2 * i]);
            if (!x || !y) return bad("tone curve point " + std::to_string(i + 1));
            s.points[i] = {*x, *y};
        }
    }
    return s;
}

Status save_histogram_settings(const Workbench& wb, int slot, const std::string& path) {
    if (slot < 0 || slot > kSlotCount || !wb.slot(slot).used)
        return {Error::bad_parameter, "display settings: slot not in use"};
    // Only the view's values are written; the slot itself is not changed.
    return write_file_atomically(path, format_histogram_settings(wb.slot(slot).view));
}

Status load_histogram_settings(Workbench& wb, int slot, const std::string& path) {
    if (slot < 0 || slot > kSlotCount || !wb.slot(slot).used)
        return {Error::bad_parameter, "display settings: slot not in use"};
    Result<std::string> text = read_small_file(path, kMaxFileBytes);
    // A read failure is carried as the parse result's status, so one branch reports both a missing
    // file and bad content.
    Result<HistogramSettings> parsed =
        text ? parse_histogram_settings(*text) : Result<HistogramSettings>(text.status());
    if (!parsed) {
        wb.host().message(wb.tr(16649, "Fehler") + wb.tr(16905, " beim öffnen der Datei") + "\r\n" +
                          path);
        return parsed.status();
    }
    const HistogramSettings& s = *parsed;
    // The reset runs only after the file has parsed, so a bad file leaves the display as it was;
    // fields the file does not carry keep their reset values.
    reset_display(wb, slot);
    SlotView& v = wb.slot(slot).view;
    v.gamma = s.gamma;
    v.black = s.black;
    v.white = s.white;
    v.range_low = s.range_low;
    v.range_high = s.range_high;
    v.soft_gamma = s.soft_gamma;
    v.smooth_curve = s.smooth_curve;
    v.luma_gamma = s.luma_gamma;
    if (s.gamma == kToneCurveGamma)
        for (size_t i = 0; i < 5; ++i) v.curve_points[i + 1] = s.points[i];
    // The outer curve points 0 and 6 take black and white on every load, whether or not the file
    // holds curve points.
    v.curve_points[0].x = s.black;
    v.curve_points[6].x = s.white;
    // Statistics and histograms are recounted from the new values before the host is told and a
    // redraw is requested.
    refresh_statistics(wb, slot, false, false);
    wb.host().histogram_changed(slot);
    request_redraw(wb, slot);
    return Status::success();
}

}  // namespace kv
