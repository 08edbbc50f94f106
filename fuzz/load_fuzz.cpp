// The load dispatcher and the open dialog's preview as a whole, on a file whose
// extension need not match its content. The first input byte chooses: its low four bits
// the extension, 0x20 the preview instead of the load, 0x40 colour kept, 0x80 the FITS
// orientation option off. The rest is the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/host.h"
#include "scratch_folder.h"
#include "workbench/load_file.h"
#include "workbench/preview.h"
#include "workbench/workbench.h"

namespace {

constexpr const char* kExtensions[] = {".fit", ".fts", ".fits", ".bmp", ".jpg",
                                       ".tif", ".tiff", ".png", ".ppm", ".cr2"};
constexpr size_t kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder("load");
    if (size < 1 || folder.path.empty()) return 0;
    const uint8_t choice = data[0];
    const std::string path =
        folder.path + "/input" + kExtensions[(choice & 0x0F) % kExtensionCount];
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    } else {
        return 0;
    }
    kv::ScriptedHost host;
    kv::Workbench wb(host);
    wb.settings.flip_fits = (choice & 0x80) == 0;
    kv::PictureLoadOptions options;
    options.keep_colour = (choice & 0x40) != 0;
    if (choice & 0x20)
        (void)kv::file_preview(wb, path);
    else
        (void)kv::load_file_checked(wb, 1, path, options);
    std::remove(path.c_str());
    return 0;
}
