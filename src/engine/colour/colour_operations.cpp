// Descriptors of the colour-model commands, so that scripts reach them by name: "yuv"
// and "rgb" are the conversions (the channel views, whose captions are the same words,
// are listed in channel_views() under their own names).

#include "colour/colour_commands.h"
#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {
namespace {

OperationDescriptor command(std::string_view name, std::string_view caption, OpKernel kernel) {
    OperationDescriptor d = in_place(name, caption, {}, std::move(kernel));
    d.needs_colour = true;
    return d;
}

}  // namespace

void add_colour_models(OperationList& l) {
    l.push_back(command("yuv", "&YUV",
                        [](const Image& s, Image& d, const OpValues&, const WorkRegion&,
                           const Run& run, std::string&) { return rgb_to_yuv(s, d, run); }));
    l.push_back(command("rgb", "&RGB",
                        [](const Image& s, Image& d, const OpValues&, const WorkRegion&,
                           const Run& run, std::string&) { return yuv_to_rgb(s, d, run); }));
    // The menu and scripts convert through the slot commands, which also set the display
    // mode, CTYPE3 and the HISTORY cards "RGBtoYUV" / "YUVtoRGB".
    auto through = [](bool (*convert)(Workbench&, int)) {
        return [convert](Workbench& wb, const OperationDescriptor&, const OpValues&) -> Result<int> {
            const int slot = wb.active_slot;
            if (!convert(wb, slot))
                return Status{Error::bad_parameter, "not a colour image in the other model"};
            return slot;
        };
    };
    l[l.size() - 2].command = through(convert_to_yuv);
    l[l.size() - 2].needs_model = 0;
    l[l.size() - 1].command = through(convert_to_rgb);
    l[l.size() - 1].needs_model = 1;
    l.push_back(command("xyz-to-rgb", "Farbraum von XYZ nach RGB",
                        [](const Image& s, Image& d, const OpValues&, const WorkRegion&,
                           const Run& run, std::string&) { return xyz_to_rgb(s, d, run); }));
    l.push_back(command("colour-to-mono-luma", "Farb-Bild in s/w umwandeln (Luma)",
                        [](const Image& s, Image& d, const OpValues& v, const WorkRegion&,
                           const Run& run, std::string&) {
                            return colour_to_mono(s, d, false, v.display_black, v.display_white,
                                                  run);
                        }));
    l.push_back(command("colour-to-mono-luminance", "Farb-Bild in s/w umwandeln (Luminanz)",
                        [](const Image& s, Image& d, const OpValues& v, const WorkRegion&,
                           const Run& run, std::string&) {
                            return colour_to_mono(s, d, true, v.display_black, v.display_white,
                                                  run);
                        }));
}

}  // namespace kv
