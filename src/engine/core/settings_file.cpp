/*
 * Reads and writes the settings file as lines "key: value" in Windows-1252, driven by one table of
 * keys. Each row pairs a key with a fallback text, an apply function that parses a value into
 * Settings, and a value function that renders it back. Reading and writing both walk this table,
 * so a row's place in the table is its place in the file. An option whose key is absent, whose
 * value equals the fallback or, for many keys, whose value does not parse keeps whatever the
 * caller passed in. The path helpers choose between the program folder and a per-user config
 * folder, and reading and writing agree on that choice.
 */
#include "core/settings_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "core/text_codec.h"

namespace kv {
namespace {

// A settings file is a few kilobytes; anything far beyond that is not one.
constexpr size_t kMaxSettingsFileBytes = 1u << 20;

using ApplyFn = void (*)(Settings&, std::string_view value_utf8);
using ValueFn = std::string (*)(const Settings&);

// One line of the file. A value equal to `fallback` (ignoring case) is not applied: it
// stands for what the program starts with anyway. It is either the text the program
// writes for its start value or a text it never writes ("" for the histogram window
// bounds, "Ja" for the zoom), so every value the program writes reads back as itself.
struct SettingsKey {
    // Matched as a prefix of the line; the value is taken from two characters after it, past the
    // ": ".
    std::string_view key;
    std::string_view fallback;
    ApplyFn apply;  // called only for values that differ from `fallback`
    ValueFn value;  // text written for the current options (UTF-8)
    // Marks values that are written empty when they do not survive the round trip through
    // Windows-1252 (see file_value).
    bool is_path = false;
};

// A number outside int's range gives nullopt rather than a truncated value, so "3000000000"
// changes nothing.
std::optional<int> read_int(std::string_view v) {
    std::optional<int64_t> n = parse_int(v);
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*n);
}

std::string int_text(int v) {
    return fmt::format("{}", v);
}
std::string yes_no(bool on) {
    // These are the file's words for yes and no; reading never parses them, it only compares a
    // value with the row's fallback.
    return on ? "Ja" : "Nein";
}

// Yes/no keys: a value different from the default word flips the option away from it,
// whatever the word is.
template <bool Settings::*M, bool DefaultOn>
void apply_flag(Settings& s, std::string_view) {
    // Reached only when the value differs from the fallback, so for "Histogramm" (fallback "Ja")
    // both "Nein" and "x" turn the window off.
    s.*M = !DefaultOn;
}
template <bool Settings::*M>
std::string flag_value(const Settings& s) {
    return yes_no(s.*M);
}

// Whole numbers that are taken as they are; a text that is no number changes nothing.
template <int Settings::*M>
void apply_int(Settings& s, std::string_view v) {
    // Any int is taken, negative ones included.
    if (auto n = read_int(v)) s.*M = *n;
}
template <int Settings::*M>
std::string int_value(const Settings& s) {
    return int_text(s.*M);
}

// Whole numbers with a valid range; out-of-range values change nothing.
template <int Settings::*M, int Lo, int Hi>
void apply_int_in(Settings& s, std::string_view v) {
    // For "Interpolation" (0..4) a value of 7 leaves the previous choice in place.
    if (auto n = read_int(v); n && *n >= Lo && *n <= Hi) s.*M = *n;
}

template <std::string Settings::*M>
void apply_text(Settings& s, std::string_view v) {
    // The value arrives already converted from Windows-1252 to UTF-8.
    s.*M = std::string(v);
}
template <std::string Settings::*M>
std::string text_value(const Settings& s) {
    return s.*M;
}

template <size_t I>
void apply_recent(Settings& s, std::string_view v) {
    // An empty value equals the fallback "" and never reaches here, so an empty line in the file
    // cannot clear a slot the caller filled.
    s.recent_files[I] = std::string(v);
}
template <size_t I>
std::string recent_value(const Settings& s) {
    return s.recent_files[I];
}
template <size_t I>
void apply_command(Settings& s, std::string_view v) {
    s.last_commands[I] = std::string(v);
}
template <size_t I>
std::string command_value(const Settings& s) {
    return s.last_commands[I];
}

template <WindowBounds Settings::*W, int WindowBounds::*M>
void apply_bound(Settings& s, std::string_view v) {
    // There is no range check: negative or huge positions and sizes are stored as read.
    if (auto n = read_int(v)) (s.*W).*M = *n;
}
template <WindowBounds Settings::*W, int WindowBounds::*M>
std::string bound_value(const Settings& s) {
    return int_text((s.*W).*M);
}

// The automatic black and white points are percentages of the pixels; a value that is
// not a finite number in 0..100 would make the histogram quantile meaningless.
template <double Settings::*M>
void apply_percent(Settings& s, std::string_view v) {
    std::optional<double> d = parse_double(v, true);
    // The comma is accepted as separator, so "0,5" gives 0.5.
    if (d && std::isfinite(*d) && *d >= 0.0 && *d <= 100.0) s.*M = *d;
}
template <double Settings::*M>
std::string percent_value(const Settings& s) {
    // Writes the shortest form that reads back as the same double, with "." as separator.
    return format_double(s.*M);
}

void apply_bitpix(Settings& s, std::string_view v) {
    // Any number other than 32 becomes 16. "-32" never gets here because it is the fallback, so
    // the file can only move the depth to 32 or 16; a non-number leaves it unchanged.
    if (auto n = read_int(v)) s.fits_bitpix = *n == 32 ? 32 : 16;
}
void apply_jpeg_quality(Settings& s, std::string_view v) {
    // A text that is no number counts as 90; numbers are clamped, so 0 gives 1 and 150 gives 100.
    int q = read_int(v).value_or(90);
    s.jpeg_quality = q < 1 ? 1 : q > 100 ? 100 : q;
}
void apply_png_level(Settings& s, std::string_view v) {
    // A text that is no number counts as 5; -3 gives 0 and 12 gives 9.
    int q = read_int(v).value_or(5);
    s.png_compression = q < 0 ? 0 : q > 9 ? 9 : q;
}
void apply_extension(Settings& s, std::string_view v) {
    // A value not starting with "." becomes ".fts", including an empty one. The fallback ".fit"
    // never reaches here, and any other dotted text is kept as written.
    s.fits_extension = !v.empty() && v[0] == '.' ? std::string(v) : ".fts";
}
void apply_zoom(Settings& s, std::string_view v) {
    // The fallback "Ja" is never written, so every written number is applied. Anything outside
    // 1..6, including a non-number, gives 6.
    std::optional<int> n = read_int(v);
    s.global_zoom = n && *n >= 1 && *n <= 6 ? *n : 6;
}
std::string zoom_value(const Settings& s) {
    // A zoom outside 1..6 in memory is written as 6, the same value apply_zoom would turn it into.
    return int_text(s.global_zoom >= 1 && s.global_zoom <= 6 ? s.global_zoom : 6);
}
// "RawWB" is always written as "Kamera" and never applied, so it has no field in Settings.
void apply_nothing(Settings&, std::string_view) {}
std::string camera_white_balance(const Settings&) {
    return "Kamera";
}

using S = Settings;
using B = WindowBounds;

// The file's keys in the order they are written. Texts are the file format and stay
// exactly as they are.
const std::array<SettingsKey, kSettingsKeyCount> kKeys = {{
    {"Fits Speicherformat", "-32", apply_bitpix, int_value<&S::fits_bitpix>},
    {"JPEG Qualitaet in %", "90", apply_jpeg_quality, int_value<&S::jpeg_quality>},
    {"Histogramm", "Ja", apply_flag<&S::histogram_window, true>, flag_value<&S::histogram_window>},
    {"Fits Header", "Nein", apply_flag<&S::header_window, false>, flag_value<&S::header_window>},
    {"Letzte Datei 1", "", apply_recent<0>, recent_value<0>, true},
    {"Letzte Datei 2", "", apply_recent<1>, recent_value<1>, true},
    {"Letzte Datei 3", "", apply_recent<2>, recent_value<2>, true},
    {"Letzte Datei 4", "", apply_recent<3>, recent_value<3>, true},
    {"Letzte Datei 5", "", apply_recent<4>, recent_value<4>, true},
    {"Letzte Datei 6", "", apply_recent<5>, recent_value<5>, true},
    {"Letzte Datei 7", "", apply_recent<6>, recent_value<6>, true},
    {"Letzte Datei 8", "", apply_recent<7>, recent_value<7>, true},
    {"Links", "0", apply_bound<&S::main_window, &B::left>, bound_value<&S::main_window, &B::left>},
    {"Oben", "0", apply_bound<&S::main_window, &B::top>, bound_value<&S::main_window, &B::top>},
    {"Breite", "640", apply_bound<&S::main_window, &B::width>,
     bound_value<&S::main_window, &B::width>},
    {"Hoehe", "480", apply_bound<&S::main_window, &B::height>,
     bound_value<&S::main_window, &B::height>},
    {"Hlinks", "", apply_bound<&S::histogram_bounds, &B::left>,
     bound_value<&S::histogram_bounds, &B::left>},
    {"Hoben", "", apply_bound<&S::histogram_bounds, &B::top>,
     bound_value<&S::histogram_bounds, &B::top>},
    {"Hbreite", "", apply_bound<&S::histogram_bounds, &B::width>,
     bound_value<&S::histogram_bounds, &B::width>},
    {"Hhoehe", "", apply_bound<&S::histogram_bounds, &B::height>,
     bound_value<&S::histogram_bounds, &B::height>},
    {"Skalieren", "Ja", apply_flag<&S::scale_division_results, true>,
     flag_value<&S::scale_division_results>},
    {"Fits Dateiendung", ".fit", apply_extension, text_value<&S::fits_extension>},
    {"Interpolation", "2", apply_int_in<&S::interpolation, 0, 4>, int_value<&S::interpolation>},
    {"Preview", "Ja", apply_flag<&S::open_preview, true>, flag_value<&S::open_preview>},
    {"Histo Min%", "0.2", apply_percent<&S::black_percent>, percent_value<&S::black_percent>},
    {"Histo Max%", "99.95", apply_percent<&S::white_percent>, percent_value<&S::white_percent>},
    {"Panel", "Ja", apply_flag<&S::side_panel, true>, flag_value<&S::side_panel>},
    {"Fits umdrehen", "Ja", apply_flag<&S::flip_fits, true>, flag_value<&S::flip_fits>},
    {"Font", "Arial", apply_text<&S::text_font>, text_value<&S::text_font>},
    {"Foptions", "165", apply_int<&S::text_options>, int_value<&S::text_options>},
    {"Farbe", "16777215", apply_int<&S::text_colour>, int_value<&S::text_colour>},
    {"Text", "", apply_text<&S::text_last>, text_value<&S::text_last>},
    {"Fstyle", "0", apply_int<&S::text_style>, int_value<&S::text_style>},
    {"Rawinterpolation", "Ja", apply_flag<&S::raw_interpolation, true>,
     flag_value<&S::raw_interpolation>},
    {"Schwarzwert auf 0", "Nein", apply_flag<&S::black_always_zero, false>,
     flag_value<&S::black_always_zero>},
    {"Ganzer Pfad", "Ja", apply_flag<&S::full_path_caption, true>,
     flag_value<&S::full_path_caption>},
    {"PSF skalieren", "Ja", apply_flag<&S::scale_psf, true>, flag_value<&S::scale_psf>},
    {"PNG Kompression", "5", apply_png_level, int_value<&S::png_compression>},
    {"PNG interlaced", "Nein", apply_flag<&S::png_interlaced, false>,
     flag_value<&S::png_interlaced>},
    {"FFTKurve beibehalten", "Nein", apply_flag<&S::fft_keep_curve, false>,
     flag_value<&S::fft_keep_curve>},
    {"TIFF skalieren", "Nein", apply_flag<&S::scale_tiff, false>, flag_value<&S::scale_tiff>},
    {"NNordner", "", apply_text<&S::network_folder>, text_value<&S::network_folder>, true},
    {"Zoom", "Ja", apply_zoom, zoom_value},
    // The blink window's timer runs in steps of 50 ms; 0 or less would spin it.
    {"BlinkzeitM10", "10", apply_int_in<&S::blink_interval, 1, 40>, int_value<&S::blink_interval>},
    {"RawWB", "Kamera", apply_nothing, camera_white_balance},
    {"RScale", "Ja", apply_flag<&S::raw_scale, true>, flag_value<&S::raw_scale>},
    // Transparency is a percentage of the text tool's colour.
    {"Ttrans", "50", apply_int_in<&S::text_transparency, 0, 100>, int_value<&S::text_transparency>},
    {"Highlight", "Nein", apply_flag<&S::raw_highlights, false>, flag_value<&S::raw_highlights>},
    {"Bildpuffern", "Ja", apply_flag<&S::buffered_display, true>, flag_value<&S::buffered_display>},
    {"Letzte Funktion 1", "", apply_command<0>, command_value<0>},
    {"Letzte Funktion 2", "", apply_command<1>, command_value<1>},
    {"Letzte Funktion 3", "", apply_command<2>, command_value<2>},
    {"Debayerfunktion", "-1", apply_int<&S::debayer_function>, int_value<&S::debayer_function>},
    {"MMXundSSE", "Ja", apply_flag<&S::allow_simd, true>, flag_value<&S::allow_simd>},
    {"Gammaanpassung", "Ja", apply_flag<&S::gamma_adjust, true>, flag_value<&S::gamma_adjust>},
    {"Multicores", "Ja", apply_flag<&S::multicore, true>, flag_value<&S::multicore>},
}};

// The value as it goes into the file: one line, Windows-1252.
std::string file_value(const SettingsKey& k, const Settings& s) {
    // Line breaks become blanks because each value must stay on its own line; a CR or LF would
    // start a new line that reading takes as another key.
    std::string v = k.value(s);
    for (char& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    std::string bytes = utf8_to_cp1252(v);
    // A path with a character the code page lacks would come back as a different path.
    if (k.is_path && cp1252_to_utf8(bytes) != v) return {};
    return bytes;
}

bool is_writable_folder(const std::string& dir) {
    // Needs write and search permission on the folder itself; an empty name counts as not
    // writable.
    return !dir.empty() && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    // Errors go into ec, so a path that cannot be examined counts as missing.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string join(const std::string& dir, std::string_view name) {
    // An empty folder gives an empty path, not a bare file name relative to the working directory.
    if (dir.empty()) return {};
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

void apply_settings_text(std::string_view bytes, Settings& s) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Lines end at LF, and a trailing CR is stripped below, so CR LF and LF files both read; a
        // file with bare CR line ends is a single line.
        size_t eol = bytes.find('\n', pos);
        std::string_view line = bytes.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
        pos = eol == std::string_view::npos ? bytes.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        for (const SettingsKey& k : kKeys) {
            // The first row whose key begins the line takes it. Lines that match no key, such as
            // the closing blank line, are skipped.
            if (line.substr(0, k.key.size()) != k.key) continue;
            // The two characters after the key are skipped without being checked, so "Histogramm:
            // Nein" gives "Nein". A line no longer than the key plus two, like "Histogramm: ",
            // gives an empty value.
            std::string_view raw =
                line.size() > k.key.size() + 2 ? line.substr(k.key.size() + 2) : std::string_view();
            std::string value = cp1252_to_utf8(raw);
            // The comparison ignores ASCII case, so "ja" for "Histogramm" counts as the fallback
            // and is not applied.
            if (to_upper(value) != to_upper(k.fallback)) k.apply(s, value);
            break;
        }
    }
    // 5 was a debayer method that no longer exists.
    if (s.debayer_function == 5) s.debayer_function = -1;
}

// Writes every row in table order as "key: value" with CR LF, then one closing line that holds a
// single blank and matches no key.
std::string settings_text(const Settings& s) {
    std::string out;
    out.reserve(2048);
    for (const SettingsKey& k : kKeys) {
        out += k.key;
        out += ": ";
        out += file_value(k, s);
        out += "\r\n";
    }
    out += " \r\n";
    return out;
}

Status load_settings(const std::string& path, Settings& s) {
    // Passes the 1 MiB cap. On a read error it returns before applying anything, so s keeps the
    // values it came in with.
    Result<std::string> content = read_small_file(path, kMaxSettingsFileBytes);
    if (!content) return content.status();
    apply_settings_text(*content, s);
    return Status::success();
}

Status save_settings(const std::string& path, const Settings& s) {
    // An empty path is what settings_path_for_writing returns when no folder can be written.
    if (path.empty()) return {Error::io, "no place to save the settings"};
    return write_file_atomically(path, settings_text(s));
}

// Only absolute XDG_CONFIG_HOME or HOME values are used. HOME=/home/u gives
// /home/u/.config/kelvarin, and with no usable HOME the result is empty, which join turns into
// empty paths.
std::string settings_fallback_folder() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = std::filesystem::path(home) / ".config";
    }
    return (base / "kelvarin").string();
}

// Prefers the file where a save would go (the program folder when writable, else the user folder),
// then the program folder's file. Otherwise it returns the user path, even when that file does not
// exist. With a read-only program folder, its file is read until the first save creates the user
// file, which then wins.
std::string settings_path_for_reading(const std::string& program_dir) {
    std::string program_file = join(program_dir, kSettingsFileName);
    std::string fallback_file = join(settings_fallback_folder(), kSettingsFileName);
    std::string written = is_writable_folder(program_dir) ? program_file : fallback_file;
    if (file_exists(written)) return written;
    if (file_exists(program_file)) return program_file;
    return fallback_file;
}

std::string settings_path_for_writing(const std::string& program_dir) {
    // A writable program folder always wins, matching the first choice of
    // settings_path_for_reading.
    if (is_writable_folder(program_dir)) return join(program_dir, kSettingsFileName);
    std::string folder = settings_fallback_folder();
    if (folder.empty()) return {};
    std::error_code ec;
    // Creation errors are ignored; the writability check that follows decides.
    std::filesystem::create_directories(folder, ec);
    // An empty result means there is no place to save, which save_settings reports as an error.
    if (!is_writable_folder(folder)) return {};
    return join(folder, kSettingsFileName);
}

}  // namespace kv
