// Filter-dialog modes of colour correction whose computations are still to come: the
// dialog shows them and the result stays a copy of the source.

#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {

void add_colour_correction_modes(OperationList& l) {
    l.push_back(filter_mode(7, "saturation", "Farbsättigung einstellen",
                            {slider("strength", "Stärke", 0, 400, 40)}, false));
    OperationDescriptor halo =
        filter_mode(18, "star-halo", "Farbhöfe um Sterne &verringern",
                    {quadratic_slider("gain", "Gain", 1, 5, 32), slider("offset", "Offset %", 0, 50, 32)},
                    false);
    halo.choice_title = "Farbe der Höfe";
    halo.choices = {"Rot", "Grün", "Blau", "Gelb", "Magenta", "Cyan"};
    halo.initial_choice = 2;
    halo.choice_recomputes = true;
    l.push_back(std::move(halo));
    OperationDescriptor cielab = filter_mode(19, "cielab-brightness-contrast",
                                             "CIELAB Helligkeit+Kontrast",
                                             {slider("brightness", "Helligkeit", -90, 90, 80),
                                              quadratic_slider("contrast", "Kontrast", 0.24, 5, 64)},
                                             false);
    cielab.change_needs_compute = {true, false, true};
    l.push_back(std::move(cielab));
}

}  // namespace kv
