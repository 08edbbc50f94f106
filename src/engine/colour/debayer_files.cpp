// ".fcm" files: the colour-sensor settings, one value a line (CR LF), in Windows-1252.
// A file is read whole and checked before anything changes, so a damaged file never
// leaves half of its values behind.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "colour/debayer.h"
#include "core/atomic_file.h"
#include "core/numbers.h"
#include "core/text_codec.h"

namespace kv {
namespace {

// Larger than any settings file can sensibly be: refused before it is read.
constexpr std::streamoff kMaxFileBytes = 1 << 20;

// Splits on LF and drops one CR before it, so CR LF and LF files read alike. A final line without
// LF is kept, and a trailing LF adds no empty line. Example: "1\r\n2" gives {"1", "2"}, and empty
// text gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// Line numbers in the messages count from 1.
Status line_error(size_t line, std::string_view what) {
    return Status{Error::format, "line " + std::to_string(line) + ": " + std::string(what)};
}

}  // namespace

// Writes the order parse_debayer_settings reads: four colour codes, then Ja or Nein for four rows,
// and four more codes only with four rows. Then come the algorithm and the pixel filter, then
// rmul, bmul, bias, red_ratio, blue_ratio and g1mul, then the network path, highlights and camera
// profile. Each line is converted to Windows-1252 and ended with CR LF.
std::string debayer_settings_text(const DebayerSettings& s) {
    std::string t;
    auto line = [&](std::string_view v) {
        t += utf8_to_cp1252(v);
        t += "\r\n";
    };
    auto yes = [](bool b) { return b ? "Ja" : "Nein"; };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) line(std::to_string(s.pattern[size_t(r)][size_t(c)]));
    line(yes(s.four_rows));
    if (s.four_rows)
        for (int r = 2; r < 4; ++r)
            for (int c = 0; c < 2; ++c) line(std::to_string(s.pattern[size_t(r)][size_t(c)]));
    line(std::to_string(s.algorithm));
    line(yes(s.pix_filter));
    for (const std::string* v : {&s.rmul, &s.bmul, &s.bias, &s.red_ratio, &s.blue_ratio, &s.g1mul})
        line(*v);
    line(s.network_path);
    line(yes(s.highlights));
    line(yes(s.camera_profile));
    return t;
}

Status parse_debayer_settings(std::string_view bytes, DebayerSettings& settings) {
    const std::vector<std::string> lines = split_lines(bytes);
    // Parses into a copy and assigns it only at the end, so any error leaves settings unchanged.
    // Without a four-row block, rows 2 and 3 keep their previous values.
    DebayerSettings s = settings;
    size_t n = 0;  // lines consumed
    // n is the 0-based index of the next line, so n + 1 is its line number. After next() has
    // advanced n, n itself is that number.
    auto colour = [&](int& out) -> Status {
        if (n >= lines.size()) return line_error(n + 1, "missing colour code");
        auto v = parse_int(trim(lines[n]));
        // A code outside the six colours would index past the composition table.
        if (!v || *v < 0 || *v >= kSensorColourCount)
            return line_error(n + 1, "colour code is not 0..5: " + lines[n]);
        out = int(*v);
        ++n;
        return Status::success();
    };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            if (Status st = colour(s.pattern[size_t(r)][size_t(c)]); !st.ok()) return st;
    if (n >= lines.size()) return line_error(n + 1, "missing \"Ja\" or \"Nein\"");
    // Only the exact text "Ja" turns four rows on; any other line, "ja" included, means two rows
    // rather than an error.
    s.four_rows = lines[n++] == "Ja";
    if (s.four_rows)
        for (int r = 2; r < 4; ++r)
            for (int c = 0; c < 2; ++c)
                if (Status st = colour(s.pattern[size_t(r)][size_t(c)]); !st.ok()) return st;
    // Everything after the pattern is optional: a missing line takes its default.
    auto next = [&]() -> const std::string* { return n < lines.size() ? &lines[n++] : nullptr; };
    s.algorithm = 0;
    if (const std::string* l = next()) {
        auto v = parse_int(trim(*l));
        if (!v || *v < 0) return line_error(n, "algorithm is not a number 0..5: " + *l);
        // Negative values are refused and larger ones clamped: 9 becomes kDebayerAlgorithmCount -
        // 1.
        s.algorithm = int(std::min<int64_t>(*v, kDebayerAlgorithmCount - 1));
    }
    const std::string* pf = next();
    s.pix_filter = pf && *pf == "Ja";
    // Defaults and fields follow the file order, so indices 3 and 4 are red_ratio and blue_ratio,
    // the only ones tested for above 0. A valid line is stored untrimmed.
    const char* defaults[6] = {"1.00", "1.00", "0", "1.000", "1.000", "1.00"};
    std::string* fields[6] = {&s.rmul, &s.bmul, &s.bias, &s.red_ratio, &s.blue_ratio, &s.g1mul};
    for (int i = 0; i < 6; ++i) {
        const std::string* l = next();
        if (!l) {
            *fields[i] = defaults[i];
            continue;
        }
        auto v = parse_double(trim(*l), true);
        if (!v || !std::isfinite(*v)) return line_error(n, "not a number: " + *l);
        // Size ratios divide in the resampling.
        if ((i == 3 || i == 4) && !(*v > 0)) return line_error(n, "size ratio must be above 0");
        *fields[i] = *l;
    }
    // A missing line keeps the previous network path.
    if (const std::string* l = next()) s.network_path = cp1252_to_utf8(*l);
    const std::string* hl = next();
    // A missing switch line means off, like any text other than "Ja".
    s.highlights = hl && *hl == "Ja";
    const std::string* cp = next();
    s.camera_profile = cp && *cp == "Ja";
    settings = s;
    return Status::success();
}

Status load_debayer_settings(const std::string& path, DebayerSettings& settings) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Status{Error::io, "cannot open " + path};
    // The size comes from seeking to the end, so a failed tellg (-1) or an oversized file is
    // refused before any allocation. The stream is then rewound to the start.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxFileBytes)
        return Status{Error::format, "not a settings file (too large): " + path};
    in.seekg(0);
    std::string bytes(size_t(size), '\0');
    if (!in.read(bytes.data(), size)) return Status{Error::io, "cannot read " + path};
    return parse_debayer_settings(bytes, settings);
}

Status save_debayer_settings(const std::string& path, const DebayerSettings& settings,
                             std::string* written) {
    std::string target = path;
    // The extension is replaced by or extended with .fcm. A dot before the last '/' belongs to a
    // folder, so "a.b/c" becomes "a.b/c.fcm" while "a/c.txt" becomes "a/c.fcm".
    const size_t slash = target.find_last_of('/');
    const size_t dot = target.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        target += ".fcm";
    else
        target = target.substr(0, dot) + ".fcm";
    // Open, write and commit run in that order, and written gets the final name only after commit
    // succeeds.
    AtomicFile f;
    if (Status s = f.open(target); !s.ok()) return s;
    if (Status s = f.write(debayer_settings_text(settings)); !s.ok()) return s;
    if (Status s = f.commit(); !s.ok()) return s;
    if (written) *written = target;
    return Status::success();
}

}  // namespace kv
