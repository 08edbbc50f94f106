// info, header, convert: loading and saving from the command line.

#include <cstdio>
#include <filesystem>

#include "colour/colour_models.h"
#include "colour/load_commands.h"
#include "commands.h"
#include "core/numbers.h"
#include "core/settings_file.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "workbench/fits_file.h"
#include "workbench/load_file.h"
#include "workbench/raw_adapter.h"
#include "workbench/save_file.h"
#include "json.h"

namespace kv::cli {

// Turns a failed Status into message text; a failure whose detail is empty still gives "failed",
// so every stderr message and every JSON "error" field has some text.
std::string error_text(const Status& s) {
    return s.detail().empty() ? std::string("failed") : s.detail();
}

namespace {

// The folder the program runs from: the user raw format files live beside it.
std::string program_folder() {
    std::error_code ec;
    // On Linux /proc/self/exe links to the running executable, so its parent is the program's
    // folder; when the link can't be read (ec set), "." is used, and the user raw formats are then
    // looked for in the current folder.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}


// Decides by extension alone and ignores case by upper-casing it. rfind takes the last dot, so
// "m31.tar.fits" gives ".FITS" and counts, while a name with no dot never does.
bool is_fits_name(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = to_upper(path.substr(dot));
    return ext == ".FIT" || ext == ".FITS" || ext == ".FTS" || ext == ".FZ";
}

// Builds one JSON object for the image that was loaded into slot 1. Per-plane min and max come
// from the image's stored arrays, the means are computed again for each plane, and black, white
// and gamma report the slot's display state. A three-plane image gives three-element planeMin,
// planeMax and planeMean arrays.
std::string info_json(Workbench& wb, const std::string& path) {
    const Slot& s = wb.slot(1);
    const Image& im = s.image;
    std::vector<float> mins, maxs, means;
    // plane_mean counts planes from 1 and the min/max arrays are indexed from 0, hence p - 1.
    for (int p = 1; p <= im.plane_count; ++p) {
        mins.push_back(im.plane_min[size_t(p - 1)]);
        maxs.push_back(im.plane_max[size_t(p - 1)]);
        means.push_back(static_cast<float>(plane_mean(im, p, wb.run())));
    }
    // Counts the cards up to and including END. find_end's index is capped at the last index,
    // size() - 1, and then one is added: END at index 9 of 36 cards gives 10.
    int cards = std::min(s.header.find_end(), s.header.size() - 1) + 1;
    // Where in a FITS file the image was and how many planes the file holds.
    std::string layout;
    // A second read_fits with layout_only asks only where the image lies in the file; the image
    // and cards it fills are discarded. For a non-FITS name or a failed read, layout stays empty
    // and the hdu and planesInFile keys are simply absent. "compressed" appears only when it is
    // true.
    FitsReadOptions only_layout;
    only_layout.layout_only = true;
    Image unused;
    HeaderCards unused_cards;
    if (is_fits_name(path))
        if (auto l = read_fits(path, only_layout, unused, unused_cards); l.ok())
            layout = fmt::format(",\"hdu\":{},\"planesInFile\":{}{}", l->hdu,
                                 l->planes_in_file, l->compressed ? ",\"compressed\":true" : "");
    // Doubled braces are literal braces in fmt; the last {} puts the optional layout text inside
    // the object, just before its closing brace.
    return fmt::format(
        "{{\"file\":{},\"ok\":true,\"width\":{},\"height\":{},\"planes\":{},"
        "\"colourModel\":{},\"min\":{},\"max\":{},\"planeMin\":{},\"planeMax\":{},"
        "\"planeMean\":{},\"transparent\":{},\"black\":{},\"white\":{},\"gamma\":{},"
        "\"cards\":{}{}}}",
        json_string(path), im.width, im.height, im.plane_count, im.colour_model,
        json_number(im.min_value), json_number(im.max_value), json_numbers(mins),
        json_numbers(maxs), json_numbers(means), count_transparent(im, wb.run()),
        json_number(s.view.black), json_number(s.view.white), json_number(s.view.gamma), cards,
        layout);
}


// fwrite writes exactly size() bytes without any format parsing, so a '%' in a path or message is
// printed as it is.
void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

// Splits the text at commas and parses each field. One field that parse_double rejects makes the
// whole result empty, which callers see as a wrong count. Trace for "10,20": it reads "10" from 0,
// then "20" from 3; start becomes 6, which is above the size of 5, and the loop ends.
std::vector<double> parse_list(const std::string& text) {
    std::vector<double> values;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        auto v = parse_double(text.substr(start, end - start), false);
        if (!v) return {};
        values.push_back(*v);
        start = end + 1;
    }
    return values;
}

// Returns an empty string on success, otherwise a message naming the bad entry. All rectangles are
// added before any point, and marks added before an error stay in marks. int() truncates toward
// zero, so "1.7,2,3,4" starts the rectangle at x 1.
std::string add_marks(Marks& marks, const std::vector<std::string>& rects,
                      const std::vector<std::string>& points) {
    for (const std::string& r : rects) {
        auto v = parse_list(r);
        if (v.size() != 4) return "bad rectangle " + r + " (x0,y0,x1,y1)";
        marks.add(Mark::rectangle(int(v[0]), int(v[1]), int(v[2]), int(v[3])));
    }
    for (const std::string& p : points) {
        auto v = parse_list(p);
        if (v.size() != 2) return "bad point " + p + " (x,y)";
        marks.add(Mark::point(int(v[0]), int(v[1])));
    }
    return {};
}

Status load_into_slot(Workbench& wb, const std::string& path) {
    // Every command loads into slot 1 and reads its results from slot 1 afterwards.
    return load_image_file(wb, 1, path);
}

Status save_slot(Workbench& wb, int slot, const std::string& path, int bitpix) {
    // FITS records a Y, U, V slot as such (CTYPE3 'YUV', read back as YUV); the picture
    // formats hold R, G, B, and save_file converts the slot first.
    SaveFormat format = format_for_extension(path);
    // FITS output goes through save_fits with the requested bitpix, and its Result is reduced to a
    // plain Status. Every other format, chosen by the output's extension, goes through save_file.
    if (format == SaveFormat::fits) {
        FitsSaveOptions o;
        o.bitpix = bitpix;
        auto saved = save_fits(wb, slot, path, o);
        return saved.ok() ? Status::success() : saved.status();
    }
    SaveOptions o;
    o.ask_before_replacing = false;  // the command line names its target on purpose
    return save_file(wb, slot, path, format, o);
}

// main adds these four options to the top-level app and each subcommand adds them again, all bound
// to the same Common fields, so a RAW option works before or after the subcommand name.
void add_raw_options(CLI::App& app, Common& common) {
    app.add_option("--raw-interpolate", common.raw_interpolate,
                   "camera RAW files as colour images (yes) or as the sensor mosaic (no)")
        ->check(CLI::IsMember({"yes", "no"}));
    app.add_option("--raw-noscale", common.raw_noscale,
                   "camera RAW mosaic: subtract only the black level, no scaling (yes|no)")
        ->check(CLI::IsMember({"yes", "no"}));
    app.add_option("--raw-highlights", common.raw_highlights,
                   "camera RAW: keep clipped highlights (yes|no)")
        ->check(CLI::IsMember({"yes", "no"}));
    app.add_option("--rawdef-dir", common.rawdef_dir,
                   "folder of the user raw formats rawdef1.ini..rawdef5.ini (default: the "
                   "program's folder)");
}

// Applies the settings in order: the settings file first, then each command-line option that was
// given overrides its setting. An option left empty keeps the settings' value. It returns false
// after printing to stderr, and the callers turn that into exit status 2.
bool setup_workbench(Workbench& wb, const Common& common) {
    if (!common.settings_path.empty()) {
        if (Status s = load_settings(common.settings_path, wb.settings); !s) {
            std::fprintf(stderr, "cannot use settings %s: %s\n", common.settings_path.c_str(),
                         s.detail().c_str());
            return false;
        }
    }
    if (common.flip == "yes") wb.settings.flip_fits = true;
    if (common.flip == "no") wb.settings.flip_fits = false;
    if (!common.scale_result.empty())
        wb.settings.scale_division_results = common.scale_result == "yes";
    if (!common.raw_interpolate.empty())
        wb.settings.raw_interpolation = common.raw_interpolate == "yes";
    // The sense is inverted: --raw-noscale yes turns raw_scale off.
    if (!common.raw_noscale.empty()) wb.settings.raw_scale = common.raw_noscale != "yes";
    if (!common.raw_highlights.empty())
        wb.settings.raw_highlights = common.raw_highlights == "yes";
    std::error_code ec;
    // The error_code overload of is_directory doesn't throw; an error there is treated as a
    // missing folder.
    if (!common.rawdef_dir.empty() && !std::filesystem::is_directory(common.rawdef_dir, ec)) {
        std::fprintf(stderr, "--rawdef-dir %s: no such folder\n", common.rawdef_dir.c_str());
        return false;
    }
    read_user_raw_formats(wb, common.rawdef_dir.empty() ? program_folder() : common.rawdef_dir);
    // A method's index in this list becomes the interpolation setting, so "bicubic" gives 2. An
    // empty or unmatched name leaves the setting as it was.
    const char* methods[] = {"linear", "neural", "bicubic", "dsinc", "lanczos3"};
    for (int i = 0; i < 5; ++i)
        if (common.interpolation == methods[i]) wb.settings.interpolation = i;
    return true;
}

void add_fits_commands(CLI::App& app, Common& common, int& exit_code) {
    auto* info = app.add_subcommand("info", "Print size, statistics and display state as JSON");
    // Option targets are function-local statics because CLI11 keeps references to them, and the
    // callbacks run later, during parse in main, after this function has returned.
    static std::vector<std::string> info_files;
    info->add_option("files", info_files, "image files")->required();
    add_raw_options(*info, common);
    info->callback([&] {
        // Each file gets a fresh host and workbench, so no slot or setting carries over from one
        // file to the next. A failed load prints an ok:false line, sets exit status 1 and goes on
        // to the next file. A setup failure stops the loop with status 2.
        for (const std::string& path : info_files) {
            ConsoleHost host;
            host.quiet = true;  // the JSON line carries the error
            Workbench wb(host);
            if (!setup_workbench(wb, common)) {
                exit_code = 2;
                return;
            }
            Status s = load_into_slot(wb, path);
            if (s) {
                print_line(info_json(wb, path));
            } else {
                print_line(fmt::format("{{\"file\":{},\"ok\":false,\"error\":{}}}",
                                       json_string(path), json_string(error_text(s))));
                exit_code = 1;
            }
        }
    });

    auto* header = app.add_subcommand("header", "Print the header cards up to END");
    static std::string header_file;
    header->add_option("file", header_file, "FITS, picture or camera RAW file")->required();
    add_raw_options(*header, common);
    header->callback([&] {
        HeaderCards cards;
        // For these extensions the header is read straight from the file, without a workbench or
        // any settings; any other extension is fully loaded.
        const std::string ext = load_extension(header_file);
        // FITS files give their header without reading the pixels; every other file
        // gives the cards its reader writes.
        Status s;
        if (ext == ".FTS" || ext == ".FIT" || ext == ".FZ") {
            s = read_fits_header(header_file, cards);
        } else {
            ConsoleHost host;
            Workbench wb(host);
            if (!setup_workbench(wb, common)) {
                exit_code = 2;
                return;
            }
            s = load_into_slot(wb, header_file);
            // Cards are taken only after a successful load; on failure the error is reported
            // below.
            if (s) cards = wb.slot(1).header;
        }
        if (!s) {
            std::fprintf(stderr, "%s: %s\n", header_file.c_str(), error_text(s).c_str());
            exit_code = 1;
            return;
        }
        // Each line is copied so its trailing spaces can be cut off. For an all-blank line,
        // find_last_not_of returns npos, npos + 1 wraps to 0, and the line becomes empty.
        for (std::string line : cards.header_lines()) {
            line.erase(line.find_last_not_of(' ') + 1);
            print_line(line);
        }
    });

    auto* convert = app.add_subcommand("convert", "Load a file and save it in another form");
    static std::string in_file, out_file;
    // When --bitpix is absent, 0 is passed on to save_slot and save_fits.
    static int bitpix = 0;
    // 0 and -1 mean "not given": the settings' values apply.
    static int quality = 0, compression = -1;
    convert->add_option("input", in_file, "file to read")->required();
    convert->add_option("output", out_file, "file to write")->required();
    add_raw_options(*convert, common);
    convert->add_option("--bitpix", bitpix, "FITS depth: 16, 32 or -32")
        ->check(CLI::IsMember({16, 32, -32}));
    convert->add_option("--quality", quality,
                        "JPEG quality 1..100 (default: the settings' JPEG quality, 90)")
        ->check(CLI::Range(1, 100));
    convert->add_option("--compression", compression,
                        "PNG compression level 0..9 (default: the settings' PNG level, 5)")
        ->check(CLI::Range(0, 9));
    convert->callback([&] {
        ConsoleHost host;
        Workbench wb(host);
        if (!setup_workbench(wb, common)) {
            exit_code = 2;
            return;
        }
        // These overrides are applied after setup_workbench, so they win over both the settings
        // file and the defaults.
        if (quality > 0) wb.settings.jpeg_quality = quality;
        if (compression >= 0) wb.settings.png_compression = compression;
        if (Status s = load_into_slot(wb, in_file); !s) {
            std::fprintf(stderr, "%s: %s\n", in_file.c_str(), error_text(s).c_str());
            exit_code = 1;
            return;
        }
        // The output's extension picks the format inside save_slot.
        if (Status s = save_slot(wb, 1, out_file, bitpix); !s) {
            std::fprintf(stderr, "%s: %s\n", out_file.c_str(), error_text(s).c_str());
            exit_code = 1;
        }
    });
}

}  // namespace kv::cli
