/*
 * Moves FITS files into and out of workbench slots. load_fits reads into a local image and header
 * and reports header and content problems through the workbench. Only on success does it copy the
 * image fields into the slot, move the header cards in and hand the file's stored display, if any,
 * to finish_load_display. save_fits fixes the extension and settles the bit depth from the
 * options, the settings or the user's answer. It then recomputes the statistics that drive the
 * scaling and writes the file. On success the slot takes the written header cards and the final
 * path.
 */
#include "workbench/fits_file.h"

#include <algorithm>

#include "core/numbers.h"
#include "image/noise_estimate.h"
#include "image/statistics.h"
#include "workbench/load_display.h"

namespace kv {

Status load_fits(Workbench& wb, int slot, const std::string& path) {
    if (!SlotTable::valid(slot)) return {Error::bad_parameter, "no such slot"};
    if (wb.slots().count_used() >= kSlotCount)
        return {Error::no_free_slot, "every slot is in use"};
    Slot& s = wb.slot(slot);
    FitsReadOptions options;
    options.flip = wb.settings.flip_fits;
    // Read into a fresh record so that a failed load leaves the slot as it was.
    Image image;
    HeaderCards cards;
    // read_fits fills image and cards and returns the display settings found in the file in
    // info->display; on failure info carries the status that the branches below inspect.
    auto info = read_fits(path, options, image, cards, wb.run());
    if (!info) {
        if (info.status().code() == Error::bad_header)
            wb.message(13577, "Der Header konnte nicht erkannt werden!");
        // A file that holds something else than an image says what it holds.
        if (info.status().code() == Error::unsupported) {
            // The reader's detail text tells a random-groups file from one that holds only tables;
            // any other unsupported detail gets the table message.
            if (info.status().detail().find("random groups") != std::string::npos)
                wb.message(text_id(44, 14),
                           "Die Datei enthält Zufallsgruppen (random groups), kein Bild.");
            else
                wb.message(text_id(44, 15), "Die Datei enthält nur Tabellen, kein Bild.");
        }
        // Every failure returns before the slot is touched, so its image, header, file name and
        // used flag stay as they were.
        return info.status();
    }
    // Attributes the loader resets stay as the dispatcher set them.
    Image& dst = s.image;
    dst.width = image.width;
    dst.height = image.height;
    dst.dark_rms = image.dark_rms;
    dst.is_colour = image.is_colour;
    dst.plane_count = image.plane_count;
    dst.colour_model = image.colour_model;
    dst.planes = std::move(image.planes);
    dst.numbered_name = false;
    s.header = std::move(cards);
    s.file_name = path;
    s.used = true;
    // finish_load_display recomputes statistics and histograms from the slot's image, so it must
    // run after the planes, size and header are in place.
    finish_load_display(wb, slot, info->display);
    return Status::success();
}

Result<std::string> save_fits(Workbench& wb, int slot, const std::string& requested,
                              const FitsSaveOptions& options) {
    if (!SlotTable::valid(slot) || !wb.slot(slot).used)
        return Status{Error::bad_parameter, "the slot holds no image"};
    Slot& s = wb.slot(slot);
    Image& image = s.image;
    const Run run = wb.run();

    // 1. The extension decides nothing but must say FITS.
    std::string path = requested;
    {
        // Example: "/data/m31.fts" gives ".FTS" and stays. "/data/m31.png" loses ".png" and gets
        // the configured extension. "/data.v2/m31" has its last dot before the last slash, so ext
        // is empty and the extension is only appended.
        size_t dot = path.rfind('.');
        size_t sep = path.rfind('/');
        std::string ext = (dot == std::string::npos || (sep != std::string::npos && dot < sep))
                              ? std::string()
                              : to_upper(path.substr(dot));
        if (ext != ".FIT" && ext != ".FTS" && ext != ".FITS") {
            if (!ext.empty()) path.resize(dot);
            path += wb.settings.fits_extension;
        }
    }
    // A depth of 0 in the options defers to the settings; the check below then applies to the
    // configured depth too.
    int bitpix = options.bitpix != 0 ? options.bitpix : wb.settings.fits_bitpix;
    if (bitpix != 16 && bitpix != 32 && bitpix != -32)
        return Status{Error::bad_parameter, "FITS depth must be 16, 32 or -32"};

    // 2. Statistics decide the scaling.
    recompute_statistics(image, run);

    // 3. A range far beyond the noise would lose its faint end in 16 bits.
    if (options.ask_for_depth && bitpix == 16) {
        // Noise is taken from the plane at index 2 when the image has three planes and that plane
        // is not empty, else from plane 1. The 0.0001 floor keeps the ratio finite on a noiseless
        // image. Example: min 0, max 60000 and noise 2 give 30000, above 15000, so the user is
        // asked.
        int plane = image.plane_count == 3 && !image.plane(2).empty() ? 2 : 1;
        double noise = std::max(0.0001, double(estimate_noise(image, plane, 1, run)));
        if ((double(image.max_value) - image.min_value) / noise > 15000 &&
            wb.host().ask(wb.tr(13065,
                                "Die Bilddynamik ist sehr groß und mit 16 Bit können Verluste "
                                "beim Speichern auftreten. Soll das Bild mit 32 Bit gespeichert "
                                "werden?")) == Answer::yes)
            bitpix = 32;
    }
    FitsWriteOptions write;
    write.bitpix = bitpix;
    write.flip = wb.settings.flip_fits;
    write.processed_by = wb.tr(13321, "Bearbeitet mit Kelvarin am");
    // The soft gamma flag is stored as type 1 or 0, the encoding finish_load_display reads back
    // when the file is loaded.
    if (options.with_display) {
        const SlotView& v = s.view;
        write.display = StoredDisplay{v.black, v.white, v.gamma, v.soft_gamma ? 1 : 0};
    }
    // write_fits returns the header cards as written; on failure the slot keeps its old header and
    // file name.
    auto cards = write_fits(path, image, s.header, write, run);
    if (!cards) return cards.status();
    s.header = std::move(*cards);
    s.file_name = path;
    wb.host().header_changed(slot);
    return path;
}

}  // namespace kv
