#include "stack/shift_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <optional>

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "core/text_codec.h"

namespace kv {

namespace {

// No list of a real series comes near this: a hundred thousand frames with long paths
// and many multipoint pairs stay far below it.
constexpr size_t kMaxListBytes = size_t(64) << 20;

// Exponent format with 15 significant digits and at least a 2-digit exponent. Every
// value a list holds is a finite float, which such an exponent always covers.
std::string number_text(double v) { return fmt::format("{:.14E}", v); }

// One coordinate line: the reference image's value, padded with blanks to 22
// characters, then this frame's. The widest number is 21 characters, so at least one
// blank always separates the two.
std::string pair_line(float ref, float other) {
    return fmt::format("{:<22}{}", number_text(ref), number_text(other));
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        unsigned code = c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Reads the lines of a list one after the other and words every refusal with the
// 1-based number of the line it is about.
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) {}

    bool at_end() const { return m_pos > m_text.size(); }
    size_t line_number() const { return m_line; }  ///< of the line read last

    /// The next line without its end; nullopt past the last line.
    std::optional<std::string_view> next() {
        if (at_end()) return std::nullopt;
        size_t end = m_text.find('\n', m_pos);
        if (end == std::string_view::npos) end = m_text.size();
        std::string_view l = m_text.substr(m_pos, end - m_pos);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        m_pos = end + 1;
        ++m_line;
        return l;
    }

    /// Lines still to come (an upper bound: a text ending in a line end counts the
    /// empty rest as a line). Counting is cheap next to reading them.
    size_t lines_left() const {
        if (at_end()) return 0;
        return size_t(std::count(m_text.begin() + std::ptrdiff_t(m_pos), m_text.end(), '\n')) + 1;
    }

    Status refuse(size_t line, std::string_view why) const {
        return {Error::format, fmt::format("shift list line {}: {}", line, why)};
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_line = 0;
};

std::string shown(std::string_view line) {
    constexpr size_t kShown = 60;
    std::string s(line.substr(0, kShown));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    if (line.size() > kShown) s += "...";
    return "\"" + s + "\"";
}

// A coordinate or a quality: a finite number a float holds.
std::optional<float> float_number(std::string_view token) {
    auto v = parse_double(token, true);
    if (!v || !std::isfinite(*v) || std::fabs(*v) > double(FLT_MAX)) return std::nullopt;
    return static_cast<float>(*v);
}

Status read_pair_line(LineReader& in, float& ref, float& other) {
    auto l = in.next();
    if (!l) return in.refuse(in.line_number() + 1, "the list ends before this frame's marks");
    // Two numbers separated by blanks; a line written without a blank between them
    // holds the first in its 22 columns.
    std::string_view t = trim(*l);
    std::string_view a, b;
    const size_t gap = t.find_first_of(" \t");
    if (gap != std::string_view::npos) {
        a = t.substr(0, gap);
        b = trim(t.substr(gap));
    } else if (l->size() > 22) {
        a = trim(l->substr(0, 22));
        b = trim(l->substr(22));
    }
    auto x = float_number(a), y = float_number(b);
    if (!x || !y)
        return in.refuse(in.line_number(), "two coordinates expected, found " + shown(*l));
    ref = *x, other = *y;
    return {};
}

Status read_mark(LineReader& in, PointF& ref, PointF& other) {
    if (Status s = read_pair_line(in, ref.x, other.x); !s) return s;
    return read_pair_line(in, ref.y, other.y);
}

}  // namespace

std::string shift_list_text(const ShiftList& list) {
    std::string out;
    auto line = [&out](std::string_view text) {
        out += text;
        out += "\r\n";
    };
    auto mark = [&line](PointF ref, PointF other) {
        line(pair_line(ref.x, other.x));
        line(pair_line(ref.y, other.y));
    };
    line(fmt::format("{}", list.frames.size()));
    line(fmt::format("{}", list.marks));
    for (const FrameShift& f : list.frames) {
        line(f.path);
        if (list.marks == 3) {
            line(fmt::format("{}", f.points.size()));
            for (const PointPair& p : f.points) mark(p.ref, p.other);
        } else {
            mark(f.pair.ref1, f.pair.other1);
            if (list.marks == 2) mark(f.pair.ref2, f.pair.other2);
        }
        // A quality that a failed measurement left undefined is stored as the worst.
        line(number_text(std::isfinite(f.quality) ? f.quality : 0.0f));
    }
    return out;
}

Result<ShiftList> parse_shift_list(std::string_view text) {
    LineReader in(text);
    ShiftList list;

    auto count_line = in.next();
    auto count = count_line ? parse_int(*count_line) : std::nullopt;
    if (!count || *count < 0)
        return in.refuse(1, "the number of files expected, found " +
                                shown(count_line.value_or("")));
    // Each frame takes at least three lines: its path, a coordinate line or the number
    // of its point pairs, and its quality.
    if (uint64_t(*count) > in.lines_left() / 3)
        return in.refuse(1, fmt::format("{} files announced, but the list has only {} more lines",
                                        *count, in.lines_left()));

    auto marks_line = in.next();
    auto marks = marks_line ? parse_int(*marks_line) : std::nullopt;
    if (!marks || *marks < 1 || *marks > 3)
        return in.refuse(2, "the number of marks (1, 2 or 3) expected, found " +
                                shown(marks_line.value_or("")));
    list.marks = int(*marks);

    for (int64_t n = 0; n < *count; ++n) {
        FrameShift f;
        auto path = in.next();
        if (!path) return in.refuse(in.line_number() + 1, "the list ends before a file's path");
        if (trim(*path).empty()) return in.refuse(in.line_number(), "a file's path is empty");
        f.path = std::string(*path);
        if (list.marks == 3) {
            auto pairs_line = in.next();
            auto pairs = pairs_line ? parse_int(*pairs_line) : std::nullopt;
            if (!pairs_line)
                return in.refuse(in.line_number() + 1, "the list ends before the pair count");
            if (!pairs || *pairs < 0)
                return in.refuse(in.line_number(),
                                 "the number of point pairs expected, found " + shown(*pairs_line));
            if (uint64_t(*pairs) > in.lines_left() / 2)
                return in.refuse(in.line_number(),
                                 fmt::format("{} point pairs announced, but the list has only "
                                             "{} more lines",
                                             *pairs, in.lines_left()));
            for (int64_t p = 0; p < *pairs; ++p) {
                PointPair pp;
                if (Status s = read_mark(in, pp.ref, pp.other); !s) return s;
                f.points.push_back(pp);
            }
        } else {
            f.pair.count = list.marks;
            if (Status s = read_mark(in, f.pair.ref1, f.pair.other1); !s) return s;
            if (list.marks == 2)
                if (Status s = read_mark(in, f.pair.ref2, f.pair.other2); !s) return s;
        }
        auto quality_line = in.next();
        if (!quality_line)
            return in.refuse(in.line_number() + 1, "the list ends before a file's quality");
        auto quality = float_number(*quality_line);
        if (!quality)
            return in.refuse(in.line_number(), "a quality number expected, found " +
                                                   shown(*quality_line));
        f.quality = *quality;
        list.frames.push_back(std::move(f));
    }
    // A count smaller than the frames present means the list was damaged.
    while (auto rest = in.next())
        if (!trim(*rest).empty())
            return in.refuse(in.line_number(), fmt::format("text after the {} files the list "
                                                           "announces: {}",
                                                           *count, shown(*rest)));
    return list;
}

Status save_shift_list(const std::string& path, const ShiftList& list) {
    if (list.marks < 1 || list.marks > 3)
        return {Error::bad_parameter, fmt::format("shift list with {} marks", list.marks)};
    for (const FrameShift& f : list.frames) {
        if (trim(f.path).empty() || f.path.find_first_of("\r\n") != std::string::npos)
            return {Error::bad_parameter,
                    "a path of the shift list is empty or holds a line end: " + shown(f.path)};
        auto finite = [](PointF p) { return std::isfinite(p.x) && std::isfinite(p.y); };
        bool ok = true;
        if (list.marks == 3) {
            for (const PointPair& p : f.points) ok = ok && finite(p.ref) && finite(p.other);
        } else {
            ok = finite(f.pair.ref1) && finite(f.pair.other1) &&
                 (list.marks == 1 || (finite(f.pair.ref2) && finite(f.pair.other2)));
        }
        if (!ok)
            return {Error::bad_parameter, "undefined mark coordinates for " + shown(f.path)};
    }
    // Paths go out as UTF-8, so that no character of a file name is lost.
    return write_file_atomically(path, shift_list_text(list));
}

Result<ShiftList> load_shift_list(const std::string& path) {
    auto bytes = read_small_file(path, kMaxListBytes);
    if (!bytes) return bytes.status();
    // Lists of the 8-bit code page (older lists, other programs) are converted; ours
    // are UTF-8.
    auto list = valid_utf8(*bytes) ? parse_shift_list(*bytes)
                                   : parse_shift_list(cp1252_to_utf8(*bytes));
    if (!list) return Status{list.status().code(), path + ": " + list.status().detail()};
    return list;
}

std::string shift_list_path(const std::string& folder, int marks, int frames) {
    namespace fs = std::filesystem;
    const std::string stem = fmt::format("VList_{}Stars_{}files", marks, frames);
    std::error_code ec;
    fs::path p = fs::path(folder) / (stem + ".fvl");
    for (int n = 1; fs::exists(p, ec) || ec; ++n) {
        ec.clear();
        p = fs::path(folder) / fmt::format("{}_{}.fvl", stem, n);
    }
    return p.string();
}

std::vector<FrameShift> keep_best_frames(const std::vector<FrameShift>& frames, double percent) {
    const size_t n = frames.size();
    if (n == 0) return {};
    double wanted = std::isnan(percent) ? 0.0 : round_even(double(n) * percent / 100.0);
    const size_t keep = size_t(std::clamp(wanted, 1.0, double(n)));
    // Best quality first; an undefined quality counts as the worst; equal qualities
    // keep list order (stable sort).
    auto key = [&frames](size_t i) {
        const float q = frames[i].quality;
        return std::isnan(q) ? -INFINITY : q;
    };
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&key](size_t a, size_t b) { return key(a) > key(b); });
    order.resize(keep);
    std::sort(order.begin(), order.end());
    std::vector<FrameShift> kept;
    kept.reserve(keep);
    for (size_t i : order) kept.push_back(frames[i]);
    return kept;
}

}  // namespace kv
