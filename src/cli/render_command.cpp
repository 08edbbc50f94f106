// render: the bitmap an image window would show, written as PNG.

#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "io/fits.h"
#include "workbench/fits_file.h"
#include "io/png_write.h"
#include "view/render.h"
#include "workbench/slot_display.h"

namespace kv::cli {

void add_render_command(CLI::App& app, Common& common, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "render", "Write the display bitmap of a FITS file as PNG, at the bitmap's size");
    struct Options {
        std::string in, out;
        int zoom = 100;
        std::optional<int> mode;
        std::optional<float> black, white, gamma;
        std::optional<int> threads;
    };
    // Static because the options are bound to these fields and the callback reads them during
    // parse.
    static Options o;
    cmd->add_option("input", o.in, "FITS file")->required();
    cmd->add_option("output", o.out, "PNG file to write")->required();
    cmd->add_option("--zoom", o.zoom, "window zoom in percent")
        ->check(CLI::IsMember({17, 25, 35, 50, 70, 100, 140, 200, 280, 400}));
    cmd->add_option("--mode", o.mode,
                    "monochrome display mode: 1 grey, 2 isophotes, 3 gradient, 4 red, "
                    "5 green, 6 blue, 7 four gradients")
        ->check(CLI::Range(1, 7));
    cmd->add_option("--black", o.black, "black point (default: automatic)");
    cmd->add_option("--white", o.white, "white point (default: automatic)");
    cmd->add_option("--gamma", o.gamma,
                    "transfer: > 0 gamma, -10 tone curve, otherwise equalisation blend");
    cmd->add_option("--threads", o.threads, "threads to use (default: all cores)")
        ->check(CLI::Range(1, 256));
    cmd->callback([&] {
        ConsoleHost host;
        Workbench wb(host);
        if (!setup_workbench(wb, common)) {
            exit_code = 2;
            return;
        }
        // The thread count only changes this copy of the run, which render_slot gets; load_fits
        // doesn't take it.
        Run run = wb.run();
        if (o.threads) run.threads = *o.threads;
        if (Status s = load_fits(wb, 1, o.in); !s) {
            std::fprintf(stderr, "%s: %s\n", o.in.c_str(), s.detail().c_str());
            exit_code = 1;
            return;
        }
        Slot& slot = wb.slot(1);
        SlotView& v = slot.view;
        slot.has_window = true;  // the bitmap is what a window would show
        v.zoom_percent = o.zoom;
        // Images with three or more planes are always shown in colour: colour_model 1 selects YUV,
        // any other value RGB. --mode applies only to images with fewer planes.
        if (slot.image.plane_count >= 3)
            v.display_mode = slot.image.colour_model == 1 ? kModeYuv : kModeRgb;
        else if (o.mode)
            v.display_mode = *o.mode;
        if (o.black) v.black = *o.black;
        if (o.white) v.white = *o.white;
        if (o.gamma) v.gamma = *o.gamma;
        // Marks the view for redrawing so that render_slot builds the bitmap.
        v.redraw_requested = true;
        // A success that leaves no bitmap is still a failure, reported as "nothing rendered".
        if (Status s = render_slot(wb, 1, run); !s || !v.bitmap) {
            std::fprintf(stderr, "%s: %s\n", o.in.c_str(),
                         s.ok() ? "nothing rendered" : s.detail().c_str());
            exit_code = 1;
            return;
        }
        PngOptions png;
        // The PNG compression level comes from the settings, which --settings can change.
        png.compression = wb.settings.png_compression;
        if (Status s = write_png_rgb32(o.out, *v.bitmap, png); !s) {
            std::fprintf(stderr, "%s: %s\n", o.out.c_str(), s.detail().c_str());
            exit_code = 1;
        }
    });
}

}  // namespace kv::cli
