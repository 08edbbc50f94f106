/*
 * Tests the settings file. settings_text writes a Settings as one "key: value" line per key with
 * CRLF endings, plus a closing blank line. apply_settings_text reads such text into an existing
 * Settings and changes only the options whose lines it finds. The expectations cover the exact
 * start file, a round trip of changed values with Windows-1252 text, a parameterised table of
 * single lines, forged keys inside values, and noisy or cut input. A fixture gives each file test
 * its own scratch folder and points XDG_CONFIG_HOME into it, so save_settings, load_settings and
 * the path helpers stay inside that folder.
 */
#include "core/settings_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/atomic_file.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The file a program writes when nothing was changed: every key in its place with the
// value the program starts with.
const std::vector<std::pair<std::string, std::string>> kStartFile = {
    {"Fits Speicherformat", "-32"},
    {"JPEG Qualitaet in %", "90"},
    {"Histogramm", "Ja"},
    {"Fits Header", "Nein"},
    {"Letzte Datei 1", ""},
    {"Letzte Datei 2", ""},
    {"Letzte Datei 3", ""},
    {"Letzte Datei 4", ""},
    {"Letzte Datei 5", ""},
    {"Letzte Datei 6", ""},
    {"Letzte Datei 7", ""},
    {"Letzte Datei 8", ""},
    {"Links", "0"},
    {"Oben", "0"},
    {"Breite", "640"},
    {"Hoehe", "480"},
    {"Hlinks", "-1"},
    {"Hoben", "-1"},
    {"Hbreite", "-1"},
    {"Hhoehe", "-1"},
    {"Skalieren", "Ja"},
    {"Fits Dateiendung", ".fit"},
    {"Interpolation", "2"},
    {"Preview", "Ja"},
    {"Histo Min%", "0.2"},
    {"Histo Max%", "99.95"},
    {"Panel", "Ja"},
    {"Fits umdrehen", "Ja"},
    {"Font", "Arial"},
    {"Foptions", "165"},
    {"Farbe", "16777215"},
    {"Text", ""},
    {"Fstyle", "0"},
    {"Rawinterpolation", "Ja"},
    {"Schwarzwert auf 0", "Nein"},
    {"Ganzer Pfad", "Ja"},
    {"PSF skalieren", "Ja"},
    {"PNG Kompression", "5"},
    {"PNG interlaced", "Nein"},
    {"FFTKurve beibehalten", "Nein"},
    {"TIFF skalieren", "Nein"},
    {"NNordner", ""},
    {"Zoom", "6"},
    {"BlinkzeitM10", "10"},
    {"RawWB", "Kamera"},
    {"RScale", "Ja"},
    {"Ttrans", "50"},
    {"Highlight", "Nein"},
    {"Bildpuffern", "Ja"},
    {"Letzte Funktion 1", ""},
    {"Letzte Funktion 2", ""},
    {"Letzte Funktion 3", ""},
    {"Debayerfunktion", "-1"},
    {"MMXundSSE", "Ja"},
    {"Gammaanpassung", "Ja"},
    {"Multicores", "Ja"},
};

// Builds the expected text: "key: value\r\n" for each entry, then one line holding a single blank;
// {{"Zoom", "6"}} gives "Zoom: 6\r\n \r\n".
std::string file_from(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    for (const auto& [key, value] : entries) out += key + ": " + value + "\r\n";
    return out + " \r\n";
}

// Every option away from its start value, text values with characters from the upper
// half of the code page.
Settings changed_settings() {
    Settings s;
    s.fits_bitpix = 16;
    s.jpeg_quality = 77;
    s.histogram_window = false;
    s.header_window = true;
    // The ö must reach the file as its single Windows-1252 byte and come back as UTF-8, which is
    // checked after the round trip.
    for (int i = 0; i < 8; ++i) s.recent_files[i] = fmt::format("/home/jörg/bild_{}.fit", i);
    s.main_window = {12, -34, 1024, 768};
    s.histogram_bounds = {5, 6, 300, 200};
    s.scale_division_results = false;
    s.fits_extension = ".fts";
    s.interpolation = 4;
    s.open_preview = false;
    s.black_percent = 0.125;
    s.white_percent = 99.5;
    s.side_panel = false;
    s.flip_fits = false;
    s.text_font = "DejaVu Sans";
    s.text_options = 7 * 16 + 5;
    s.text_colour = 255;
    s.text_last = "M 31 – Andromeda";
    s.text_style = 5;
    s.raw_interpolation = false;
    s.black_always_zero = true;
    s.full_path_caption = false;
    s.scale_psf = false;
    s.png_compression = 9;
    s.png_interlaced = true;
    s.fft_keep_curve = true;
    s.scale_tiff = true;
    s.network_folder = "/opt/netze";
    s.global_zoom = 2;
    s.blink_interval = 5;  // the key's default text: must survive the round trip
    s.raw_scale = false;
    s.text_transparency = 20;
    s.raw_highlights = true;
    s.buffered_display = false;
    // The ä here and the en dash in text_last both exist in Windows-1252, so both texts must read
    // back unchanged.
    s.last_commands = {"Gauss schärfen", "Median", "Drehen"};
    s.debayer_function = 3;
    s.allow_simd = false;
    s.gamma_adjust = false;
    s.multicore = false;
    return s;
}

// Default Settings must reproduce kStartFile byte for byte, which fixes the key order, the default
// texts, the CRLF endings and the closing blank line.
TEST(SettingsFile, StartValuesWriteEveryKeyInOrder) {
    EXPECT_EQ(settings_text(Settings{}), file_from(kStartFile));
}

TEST(SettingsFile, ChangedOptionsSurviveWriteAndRead) {
    const Settings changed = changed_settings();
    std::string text = settings_text(changed);
    // The UTF-8 text held in memory must appear in the file as its single Windows-1252 byte.
    EXPECT_NE(text.find("Letzte Datei 1: /home/j\xF6rg/bild_0.fit\r\n"), std::string::npos)
        << "text values are Windows-1252 in the file";

    Settings read;
    apply_settings_text(text, read);
    // Writing what was read must reproduce the same bytes, so no option is lost or altered on the
    // way.
    EXPECT_EQ(settings_text(read), text);
    EXPECT_EQ(read.recent_files[7], "/home/jörg/bild_7.fit");
    EXPECT_EQ(read.last_commands[0], "Gauss schärfen");
    EXPECT_EQ(read.text_last, "M 31 – Andromeda");
    EXPECT_EQ(read.blink_interval, 5);
    EXPECT_EQ(read.black_percent, 0.125);
    EXPECT_EQ(read.histogram_bounds.height, 200);
}

TEST(SettingsFile, OneLineChangesOnlyItsOption) {
    Settings s;
    // A single line is enough, without the closing blank line; only Histogramm, entry 2 of
    // kStartFile, changes.
    apply_settings_text("Histogramm: Nein\r\n", s);
    auto expected = kStartFile;
    expected[2].second = "Nein";
    EXPECT_EQ(settings_text(s), file_from(expected));
}

// What one line of the file does to options that start away from their defaults (so
// that "changes nothing" can be seen).
struct LineCase {
    const char* name;
    std::string line;
    // Reads one option back as text, so numbers, flags and strings are compared the same way.
    std::string (*option)(const Settings&);
    std::string expected;
};

// Starts options away from their defaults, so the table can tell an ignored line, which leaves
// this value, from one that resets the option to its default. JPEG quality starts at 50: "gut"
// giving 90 is a reset, while "90" giving 50 is ignored.
Settings start_for_lines() {
    Settings s;
    s.fits_bitpix = 32;
    s.jpeg_quality = 50;
    s.png_compression = 3;
    s.global_zoom = 3;
    s.blink_interval = 20;
    s.interpolation = 1;
    s.main_window.left = 7;
    s.main_window.top = 7;
    s.black_percent = 1.0;
    s.white_percent = 99.0;
    s.fits_extension = ".abc";
    s.debayer_function = 2;
    s.text_transparency = 40;
    s.multicore = false;
    s.png_interlaced = true;
    return s;
}

// Flags print as "on" or "off" so the expected column stays readable.
std::string flag(bool b) {
    return b ? "on" : "off";
}

// Numbers use fmt's shortest form, so black_percent 1.0 prints as "1" and 0.5 as "0.5".
std::string fits_bitpix(const Settings& s) {
    return fmt::format("{}", s.fits_bitpix);
}
std::string jpeg_quality(const Settings& s) {
    return fmt::format("{}", s.jpeg_quality);
}
std::string png_compression(const Settings& s) {
    return fmt::format("{}", s.png_compression);
}
std::string fits_extension(const Settings& s) {
    return s.fits_extension;
}
std::string global_zoom(const Settings& s) {
    return fmt::format("{}", s.global_zoom);
}
std::string blink_interval(const Settings& s) {
    return fmt::format("{}", s.blink_interval);
}
std::string text_transparency(const Settings& s) {
    return fmt::format("{}", s.text_transparency);
}
std::string main_window_left(const Settings& s) {
    return fmt::format("{}", s.main_window.left);
}
std::string main_window_top(const Settings& s) {
    return fmt::format("{}", s.main_window.top);
}
std::string histogram_bounds_width(const Settings& s) {
    return fmt::format("{}", s.histogram_bounds.width);
}
std::string black_percent(const Settings& s) {
    return fmt::format("{}", s.black_percent);
}
std::string white_percent(const Settings& s) {
    return fmt::format("{}", s.white_percent);
}
std::string interpolation(const Settings& s) {
    return fmt::format("{}", s.interpolation);
}
std::string debayer_function(const Settings& s) {
    return fmt::format("{}", s.debayer_function);
}
std::string side_panel(const Settings& s) {
    return flag(s.side_panel);
}
std::string multicore(const Settings& s) {
    return flag(s.multicore);
}
std::string header_window(const Settings& s) {
    return flag(s.header_window);
}
std::string png_interlaced(const Settings& s) {
    return flag(s.png_interlaced);
}
std::string recent_file_3(const Settings& s) {
    return s.recent_files[2];
}
std::string recent_file_1(const Settings& s) {
    return s.recent_files[0];
}
std::string text_font(const Settings& s) {
    return s.text_font;
}
std::string last_command_2(const Settings& s) {
    return s.last_commands[1];
}

// The rows pin down the reader's rules. Text equal to the key's default text, in any case, leaves
// the option unchanged. Other values are clamped, reset to the default or ignored, depending on
// the key. Keys match case-sensitively as a prefix of the line. The value is read from two
// characters after the key, whatever those characters are, so "Links:100" yields 0 from "00" and
// "Oben:1234" yields 234.
const LineCase kLineCases[] = {
    {"bitpix_32", "Fits Speicherformat: 32", fits_bitpix, "32"},
    {"bitpix_other_number_is_16", "Fits Speicherformat: 8", fits_bitpix, "16"},
    {"bitpix_default_text_keeps", "Fits Speicherformat: -32", fits_bitpix, "32"},
    {"bitpix_garbage_keeps", "Fits Speicherformat: float", fits_bitpix, "32"},
    {"jpeg_150_is_100", "JPEG Qualitaet in %: 150", jpeg_quality, "100"},
    {"jpeg_0_is_1", "JPEG Qualitaet in %: 0", jpeg_quality, "1"},
    {"jpeg_garbage_is_90", "JPEG Qualitaet in %: gut", jpeg_quality, "90"},
    {"jpeg_default_text_keeps", "JPEG Qualitaet in %: 90", jpeg_quality, "50"},
    {"png_garbage_is_5", "PNG Kompression: stark", png_compression, "5"},
    {"png_12_is_9", "PNG Kompression: 12", png_compression, "9"},
    {"png_negative_is_0", "PNG Kompression: -3", png_compression, "0"},
    {"extension_without_point", "Fits Dateiendung: fts", fits_extension, ".fts"},
    {"extension_with_point", "Fits Dateiendung: .fits", fits_extension, ".fits"},
    {"extension_default_any_case", "Fits Dateiendung: .FIT", fits_extension, ".abc"},
    {"zoom_9_is_automatic", "Zoom: 9", global_zoom, "6"},
    {"zoom_2", "Zoom: 2", global_zoom, "2"},
    {"zoom_default_word_keeps", "Zoom: ja", global_zoom, "3"},
    {"blink_5_is_taken", "BlinkzeitM10: 5", blink_interval, "5"},
    {"blink_0_keeps", "BlinkzeitM10: 0", blink_interval, "20"},
    {"blink_garbage_keeps", "BlinkzeitM10: schnell", blink_interval, "20"},
    {"transparency_above_100_keeps", "Ttrans: 250", text_transparency, "40"},
    {"left_without_blank_reads_00", "Links:100", main_window_left, "0"},
    {"top_without_blank_loses_a_digit", "Oben:1234", main_window_top, "234"},
    {"left_overflow_keeps", "Links: 99999999999999999999", main_window_left, "7"},
    {"left_garbage_keeps", "Links: links", main_window_left, "7"},
    {"histogram_bound", "Hbreite: 333", histogram_bounds_width, "333"},
    {"percent_with_comma", "Histo Min%: 0,5", black_percent, "0.5"},
    {"percent_garbage_keeps", "Histo Min%: wenig", black_percent, "1"},
    {"percent_nan_keeps", "Histo Max%: nan", white_percent, "99"},
    {"percent_above_100_keeps", "Histo Max%: 250", white_percent, "99"},
    {"interpolation_4", "Interpolation: 4", interpolation, "4"},
    {"interpolation_7_keeps", "Interpolation: 7", interpolation, "1"},
    {"debayer_5_is_none", "Debayerfunktion: 5", debayer_function, "-1"},
    {"debayer_3", "Debayerfunktion: 3", debayer_function, "3"},
    {"yes_key_other_word_is_off", "Panel: vielleicht", side_panel, "off"},
    {"line_shorter_than_key_and_colon", "Panel", side_panel, "off"},
    {"yes_key_default_word_keeps_off", "Multicores: JA", multicore, "off"},
    {"no_key_other_word_is_on", "Fits Header: Ja", header_window, "on"},
    {"no_key_default_word_keeps_on", "PNG interlaced: nein", png_interlaced, "on"},
    {"keys_are_case_sensitive", "panel: Nein", side_panel, "on"},
    {"key_with_more_text_still_matches", "Panelbreite: Nein", side_panel, "off"},
    {"recent_file", "Letzte Datei 3: C:\\Bilder\\M31.fit", recent_file_3, "C:\\Bilder\\M31.fit"},
    {"value_is_windows_1252", "Letzte Datei 1: /home/j\xF6rg/a.fit", recent_file_1,
     "/home/jörg/a.fit"},
    {"font_default_any_case_keeps", "Font: ARIAL", text_font, "Arial"},
    {"last_command", "Letzte Funktion 2: Median", last_command_2, "Median"},
};

class SettingsLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SettingsLine, Applies) {
    const LineCase& c = GetParam();
    // Each ending gets fresh start settings, so a line must apply the same with no ending, with
    // CRLF or with a bare LF; a trailing "\r" must not become part of the value.
    for (const char* ending : {"", "\r\n", "\n"}) {
        Settings s = start_for_lines();
        apply_settings_text(c.line + ending, s);
        EXPECT_EQ(c.option(s), c.expected) << "line ending " << testing::PrintToString(ending);
    }
}

// Each row's name becomes the test's name, so every name must be a valid and unique identifier.
INSTANTIATE_TEST_SUITE_P(Table, SettingsLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, LineBreaksInTextsCannotForgeKeys) {
    Settings s;
    s.text_last = "Titel\r\nZoom: 1";
    s.recent_files[0] = "/tmp/a\nMulticores: Nein";
    std::string text = settings_text(s);

    Settings read;
    apply_settings_text(text, read);
    EXPECT_EQ(read.global_zoom, 6);
    EXPECT_TRUE(read.multicore);
    // The "\r\n" inside text_last comes back as two blanks, and Zoom and Multicores keep their
    // defaults, so neither forged line was read as a key.
    EXPECT_EQ(read.text_last, "Titel  Zoom: 1");
    // One LF per key plus the closing line, so no value added a line break of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kSettingsKeyCount + 1);
}

TEST(SettingsFile, PathsTheCodePageCannotSpellAreLeftEmpty) {
    Settings s;
    s.recent_files[0] = "/home/anna/снимок.fit";
    s.network_folder = "/opt/网络";
    s.text_last = "Ω Centauri";  // a plain text keeps what it can
    std::string text = settings_text(s);
    // A path with characters Windows-1252 lacks is written empty rather than altered, while the
    // plain text under Text turns each such character into "?".
    EXPECT_NE(text.find("Letzte Datei 1: \r\n"), std::string::npos);
    EXPECT_NE(text.find("NNordner: \r\n"), std::string::npos);
    EXPECT_NE(text.find("Text: ? Centauri\r\n"), std::string::npos);
}

TEST(SettingsFile, GarbageAndCutFilesNeverHarm) {
    // Binary noise, with a few real lines mixed in so the matcher works on them.
    std::string noise;
    // Noise comes from a linear congruential generator whose top byte is appended at each step;
    // the fixed seed gives every run the same bytes.
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1664525u + 1013904223u;
        noise += static_cast<char>(x >> 24);
        // At i = 0 and at every 9973rd step after it, 21 times in all, real keys are mixed in: an
        // empty Links value, a Zoom of two high bytes and a JPEG key cut off before its colon.
        if (i % 9973 == 0) noise += "\r\nLinks: \r\nZoom: \xFF\xFE\r\nJPEG Qualitaet in %";
    }
    Settings s;
    apply_settings_text(noise, s);
    // Only ranges are required after the noise: JPEG quality from 1 to 100 and zoom from 1 to 6.
    EXPECT_GE(s.jpeg_quality, 1);
    EXPECT_LE(s.jpeg_quality, 100);
    EXPECT_GE(s.global_zoom, 1);
    EXPECT_LE(s.global_zoom, 6);

    // A file cut after any line reads exactly the lines before the cut; a cut anywhere
    // else does no harm.
    const std::string full = settings_text(changed_settings());
    const std::string start = settings_text(Settings{});
    // Every prefix of the changed file, from empty to whole, is read into default Settings; only
    // cuts right after an LF are then compared.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        Settings t;
        apply_settings_text(std::string_view(full).substr(0, cut), t);
        if (cut > 0 && full[cut - 1] != '\n') continue;
        size_t lines = static_cast<size_t>(std::count(full.begin(), full.begin() + cut, '\n'));
        size_t rest = 0;
        // rest ends at the start of line lines + 1 of the start file. Both files hold the same key
        // on each line, so the expected text is the kept changed lines followed by the remaining
        // default lines. For cut = 0 that is the whole start file; at full length rest reaches the
        // end, and the changed file is expected unchanged.
        for (size_t k = 0; k < lines; ++k) rest = start.find('\n', rest) + 1;
        EXPECT_EQ(settings_text(t), full.substr(0, cut) + start.substr(rest)) << "cut " << cut;
    }
}

// A scratch folder per test, removed afterwards.
class SettingsFolder : public ::testing::Test {
protected:
    // The process id and the test name keep concurrent runs and separate tests apart, and the
    // first remove_all clears anything an aborted run left behind.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                fmt::format("kv_settings_{}_{}", ::getpid(),
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "program");
        fs::create_directories(m_dir / "config");
        // The old value is kept so TearDown can restore or unset it; pointing the variable at the
        // scratch config folder keeps every fallback path inside m_dir.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_old_xdg = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    }
    void TearDown() override {
        if (m_old_xdg)
            ::setenv("XDG_CONFIG_HOME", m_old_xdg->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_dir);
    }
    std::string path(const std::string& rel) const { return (m_dir / rel).string(); }
    static void write(const std::string& p, const std::string& content) {
        // An ASSERT in a helper only leaves the helper, so the calling test goes on after a failed
        // write.
        ASSERT_TRUE(write_file_atomically(p, content).ok());
    }

    fs::path m_dir;
    std::optional<std::string> m_old_xdg;
};

TEST_F(SettingsFolder, SaveAndLoad) {
    const Settings changed = changed_settings();
    const std::string file = path("program/kelvarin.ini");
    ASSERT_TRUE(save_settings(file, changed).ok());
    Result<std::string> bytes = read_small_file(file);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, settings_text(changed));
    ASSERT_GE(bytes->size(), 3u);
    // The save must write exactly settings_text, closing blank line included.
    EXPECT_EQ(bytes->substr(bytes->size() - 3), " \r\n");

    Settings read;
    ASSERT_TRUE(load_settings(file, read).ok());
    EXPECT_EQ(settings_text(read), settings_text(changed));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "program"), fs::directory_iterator()), 1)
        << "no temporary file left behind";
}

TEST_F(SettingsFolder, UnreadableFilesLeaveTheOptions) {
    const std::string before = settings_text(changed_settings());
    Settings s = changed_settings();
    // A missing file and a folder both fail; s is compared with its starting text at the end, so
    // neither failure may change it.
    EXPECT_FALSE(load_settings(path("program/missing.ini"), s).ok());
    EXPECT_FALSE(load_settings(path("program"), s).ok()) << "a folder is no settings file";

    // 2u << 20 gives 2 MiB of 'x' after one valid line; the load must refuse with too_large and
    // leave the options as they were.
    std::string huge(2u << 20, 'x');
    huge = "Histogramm: Nein\r\n" + huge;
    write(path("program/kelvarin.ini"), huge);
    Status st = load_settings(path("program/kelvarin.ini"), s);
    EXPECT_EQ(st.code(), Error::too_large);
    EXPECT_EQ(settings_text(s), before);
}

TEST_F(SettingsFolder, SaveIntoMissingFolderFailsCleanly) {
    // A failed save must not create the missing folder, and an empty path fails as well.
    EXPECT_FALSE(save_settings(path("nowhere/kelvarin.ini"), Settings{}).ok());
    EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
    EXPECT_FALSE(save_settings("", Settings{}).ok());
}

TEST_F(SettingsFolder, PlacesForReadingAndWriting) {
    const std::string program = path("program");
    const std::string program_file = path("program/kelvarin.ini");
    const std::string fallback_file = path("config/kelvarin/kelvarin.ini");

    // Nothing anywhere: read from the fallback (which does not exist), write beside the
    // program.
    EXPECT_EQ(settings_path_for_reading(program), fallback_file);
    EXPECT_EQ(settings_path_for_writing(program), program_file);

    // Only the fallback has a file: it is read.
    fs::create_directories(m_dir / "config/kelvarin");
    write(fallback_file, "Zoom: 1\r\n");
    EXPECT_EQ(settings_path_for_reading(program), fallback_file);

    // The program folder's file wins when it is where the program writes.
    write(program_file, "Zoom: 2\r\n");
    EXPECT_EQ(settings_path_for_reading(program), program_file);
}

TEST_F(SettingsFolder, ProgramFolderThatCannotBeWrittenUsesTheFallback) {
    // A program folder that does not exist cannot be written (this also holds for root,
    // for whom permission bits do not count).
    const std::string program = path("gone/bin");
    const std::string fallback_file = path("config/kelvarin/kelvarin.ini");
    // With config removed, the check below shows that settings_path_for_writing creates the
    // fallback folder itself.
    fs::remove_all(m_dir / "config");

    EXPECT_EQ(settings_path_for_writing(program), fallback_file);
    EXPECT_TRUE(fs::is_directory(m_dir / "config/kelvarin")) << "the folder is created";
    ASSERT_TRUE(save_settings(fallback_file, changed_settings()).ok());
    // With a file in the fallback and none beside the program, reading uses the fallback.
    EXPECT_EQ(settings_path_for_reading(program), fallback_file);

    // XDG_CONFIG_HOME unset: ~/.config/kelvarin.
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // The expected folder is built from HOME, so the check runs only when HOME is an absolute
    // path.
    if (home && home[0] == '/') {
        EXPECT_EQ(settings_fallback_folder(), (fs::path(home) / ".config/kelvarin").string());
    }
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    if (home && home[0] == '/') {
        EXPECT_EQ(settings_fallback_folder(), (fs::path(home) / ".config/kelvarin").string())
            << "a relative XDG_CONFIG_HOME is not used";
    }
}

}  // namespace
}  // namespace kv
