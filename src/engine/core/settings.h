#pragma once
// The program's options as they live in memory. The file "kelvarin.ini" carries them
// from one run to the next (settings_file.h); defaults here are the values the program
// starts with before any file is read.

#include <array>
#include <string>

namespace kv {

struct WindowBounds {
    int left = -1, top = -1, width = -1, height = -1;  ///< -1: not set
};

struct Settings {
    int fits_bitpix = -32;                 ///< FITS depth for saving: 16, 32 or -32
    int jpeg_quality = 90;                 ///< 1..100
    bool histogram_window = true;          ///< "&Histogramm" shown
    bool header_window = false;            ///< "&Fits-Header" shown
    std::array<std::string, 8> recent_files;  ///< newest first
    WindowBounds main_window{0, 0, 640, 480};
    WindowBounds histogram_bounds;         ///< all -1 until placed
    bool scale_division_results = true;    ///< "Ergebnis &skalieren (standard)"
    std::string fits_extension = ".fit";   ///< ".fit" or ".fts"
    int interpolation = 2;                 ///< 0 linear .. 4 Lanczos3
    bool open_preview = true;              ///< "&Vorschau Fenster anzeigen"
    double black_percent = 0.2;            ///< automatic black point, percent of pixels
    double white_percent = 99.95;          ///< automatic white point
    bool side_panel = true;                ///< "&Info/Werkzeugleiste"
    bool flip_fits = true;                 ///< "... Bild auf den Kopf stellen"
    std::string text_font = "Arial";
    int text_options = 165;
    int text_colour = 16777215;
    std::string text_last;
    int text_style = 0;
    bool raw_interpolation = true;         ///< "Raw Bilder Farbinterpolieren"
    bool black_always_zero = false;        ///< "Schwarz &immer auf 0 setzen"
    bool full_path_caption = true;         ///< "&Den ganzen Dateipfad beim Bild anzeigen"
    bool scale_psf = true;                 ///< "PSF Bilder automatisch skalieren"
    int png_compression = 5;               ///< 0..9
    bool png_interlaced = false;
    bool fft_keep_curve = false;
    bool scale_tiff = false;               ///< "&TIFF Dateien automatisch skalieren"
    std::string network_folder;
    int global_zoom = 6;                   ///< 1 25%, 2 50%, 3 100%, 4 200%, 5 400%, 6 automatic
    int blink_interval = 10;               ///< steps of 50 ms, 1..40
    bool raw_scale = true;                 ///< false: "Bei Raw ohne Farbinterpolation ... nicht skalieren"
    int text_transparency = 50;            ///< percent
    bool raw_highlights = false;           ///< "Raw Highlights erhalten"
    bool buffered_display = true;          ///< "Bildanzeige &puffern"
    std::array<std::string, 3> last_commands;  ///< captions without "&", newest first
    int debayer_function = -1;
    bool allow_simd = true;                ///< "MMX und SSE zulassen"
    bool gamma_adjust = true;              ///< "Gamma bei Bildern mit mehr als 8 Bit skalieren"
    bool multicore = true;                 ///< "Mehrere CPU Kerne benutzen"
};

}  // namespace kv
