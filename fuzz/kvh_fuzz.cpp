// Display-settings files (".kvh") on arbitrary bytes, taken into a slot and drawn: the
// values a file can give (black above white, gamma 0, the tone curve) must render.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/host.h"
#include "scratch_folder.h"
#include "image/statistics.h"
#include "workbench/histogram_presets.h"
#include "workbench/slot_display.h"
#include "workbench/workbench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder("kvh");
    // The scratch folder is static, so one folder serves every input of the process; when it could
    // not be made, every input is skipped.
    if (folder.path.empty()) return 0;
    // load_histogram_settings reads from a path, so each input overwrites this one file before it
    // is loaded.
    static const std::string path = folder.path + "/display.kvh";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    // A fresh host and workbench for each input, so no slot state carries over from the previous
    // file.
    kv::ScriptedHost host;
    kv::Workbench wb(host);
    kv::Slot& s = wb.slot(1);
    // The 9 by 7 colour image gives the renderer real data: pixel 4 of each plane is transparent,
    // the rest are i * 37 % 200 times the plane number, e.g. pixel 5 of plane 2 is 185 * 2 = 370.
    s.image.width = 9;
    s.image.height = 7;
    s.image.plane_count = 3;
    s.image.is_colour = true;
    s.image.allocate(3);
    for (int p = 1; p <= 3; ++p)
        for (size_t i = 0; i < s.image.plane(p).size(); ++i)
            s.image.plane(p)[i] = i == 4 ? kv::kTransparent : float(i * 37 % 200) * float(p);
    kv::recompute_statistics(s.image);
    s.header.make_minimal(9, 7, true, 0);
    s.used = true;
    // Only a file that loads is drawn, once in display mode 1 and once in mode 9.
    if (kv::load_histogram_settings(wb, 1, path)) {
        for (int mode : {1, 9}) {
            s.view.display_mode = mode;
            (void)kv::render_slot(wb, 1);
        }
    }
    return 0;
}
