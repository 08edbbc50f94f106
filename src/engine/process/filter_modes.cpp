// The 21 modes of the filter dialog: captions, sliders and the compute-button rule.
// A mode's computation is attached where its family exists; until then the dialog
// shows the mode and the result slot stays a copy of the source.

#include "process/geometry/geometry_ops.h"
#include "process/registry.h"
#include "process/smooth/smooth_ops.h"

namespace kv {
namespace {

using R = ParamSpec::Rounding;

// lin and quad build the same ParamSpec except for its sixth field, which is false for lin and
// true for quad. Both put 0 in the second field and pass on lo, hi, the starting knob position pos
// and the rounding rule, which defaults to R::none.
ParamSpec lin(std::string_view key, std::string_view label, double lo, double hi, int pos,
              R rounding = R::none) {
    return ParamSpec{key, 0, label, lo, hi, false, pos, rounding};
}
ParamSpec quad(std::string_view key, std::string_view label, double lo, double hi, int pos,
               R rounding = R::none) {
    return ParamSpec{key, 0, label, lo, hi, true, pos, rounding};
}

// Every descriptor made here carries Frame::filter_dialog and its mode number m, and stores
// slider3_max and compute as given. Fields not set here, such as kernel or auxiliary, keep their
// defaults unless the caller sets them afterwards through l.back().
OperationDescriptor mode(int m, std::string_view name, std::string_view caption,
                         std::vector<ParamSpec> params, int slider3_max, bool compute) {
    OperationDescriptor d;
    d.name = name;
    d.caption = caption;
    d.frame = Frame::filter_dialog;
    d.filter_mode = m;
    d.params = std::move(params);
    d.slider3_max = slider3_max;
    d.needs_compute = compute;
    return d;
}

}  // namespace

// Appends entries in mode order. Modes 1 to 16, 18 and 19 add one descriptor each, while 17, 20
// and 21 each add two with the same mode number but their own name and caption, so the list grows
// by 24 entries for 21 mode numbers.
void add_filter_modes(OperationList& l) {
    l.push_back(mode(1, "unsmear", "&Unsmear", {lin("strength", "Stärke", 0, 100, 0)}, 0, false));
    l.push_back(mode(2, "gradient-manual", "Hintergrund Gradient ebnen &manuell",
                     {lin("vertical", "Vertikal", -10, 10, 80),
                      lin("horizontal", "Horizontal", -10, 10, 80)},
                     0, false));
    l.push_back(mode(3, "gauss-sharpen", "&Gauss schärfen",
                     {quad("radius", "Radius", 0.5, 10, 37), quad("threshold", "Schwelle", 0, 100, 0)},
                     500, true));
    l.push_back(mode(4, "noise-filter", "&Rauschfilter",
                     {lin("threshold", "Schwelle", 0, 100, 24), quad("radius", "Radius", 1, 10, 80)},
                     100, true));
    // l.back() is the descriptor pushed just before, so each such assignment must stay directly
    // after its own push_back; placed later, it would land on a different mode.
    l.back().kernel = noise_filter_kernel();
    l.push_back(mode(5, "gauss-smooth", "&Gauss glätten",
                     {quad("radius", "Radius", 0.5, 100, 16),
                      lin("strength", "Stärke in %", 0, 100, 160)},
                     0, true));
    l.back().kernel = gauss_smooth_kernel();
    // Mode 5 is the only mode here that also gets an auxiliary.
    l.back().auxiliary = gauss_smooth_auxiliary();
    l.push_back(mode(6, "unsharp-mask", "Unscharfe &Maskierung",
                     {lin("radius", "Radius", 1, 60, 80, R::to_int),
                      lin("strength", "Stärke", 0, 120, 80)},
                     0, true));
    l.push_back(mode(7, "saturation", "Farbsättigung einstellen",
                     {lin("strength", "Stärke", 0, 400, 40)}, 0, false));
    l.push_back(mode(8, "star-shrink", "Sternradius &verkleinern",
                     {lin("radius", "Radius", 0.4, 5, 40),
                      quad("low-threshold", "Untere Schwelle", 0.01, 5, 71)},
                     100, true));
    l.push_back(mode(9, "psf-sharpen", "Iteratives &PSF-schärfen",
                     {lin("strength", "Stärke", 0, 2, 80),
                      lin("iterations", "Iterationen", 1, 30, 80, R::to_int)},
                     0, true));
    l.push_back(mode(10, "gauss-sharpen-iterative", "&Iteratives Gauss-schärfen",
                     {quad("radius", "Radius", 0.5, 20, 38),
                      lin("iterations", "Iterationen", 1, 40, 80, R::to_int)},
                     400, true));
    l.push_back(mode(11, "gauss-sample-nebula", "Gauss &abtasten für Nebel",
                     {quad("radius", "Radius", 0.4, 5, 0)}, 0, true));
    l.push_back(mode(12, "chroma-noise", "F&arbrauschen filtern",
                     {lin("threshold", "Schwelle", 0, 100, 40), quad("radius", "Radius", 0.5, 20, 81)},
                     0, true));
    l.back().kernel = chroma_noise_kernel();
    // Mode 12 alone sets yuv_while_open, next to its kernel.
    l.back().yuv_while_open = true;
    l.push_back(mode(13, "field-align", "&Halbbilder ausrichten manuell",
                     {lin("horizontal", "Horizontal", -4, 4, 80),
                      lin("vertical", "Vertikal", -4, 4, 80)},
                     0, false));
    l.back().kernel = field_align_kernel();
    l.push_back(mode(14, "median", "&Medianfilter",
                     {lin("pixels", "Pixelanzahl", 5, 45, 0, R::median_window),
                      lin("centre-weight", "Gewichtung Mitte", 1, 20, 0, R::to_int)},
                     0, true));
    l.back().kernel = median_kernel();
    l.push_back(mode(15, "rows-equal", "&Zeilen gleichhell",
                     {lin("target", "Richtwert", 0, 100, 80)}, 0, false));
    l.push_back(mode(16, "larson-sekanina", "&Larson-Sekanina Filter",
                     {lin("radius", "Radius in Pixel", 0, 10, 64),
                      lin("rotation", "Drehung in Grad", 0, 30, 80)},
                     0, true));
    // The caption's first character picks the name: 'U' gives nn-filter and any other gives
    // nn-filter-own, so changing a caption's first letter changes its name too. Neither entry gets
    // a kernel.
    for (auto caption : {"Universeller Filter (Neuronales Netzwerk)", "Eigene NN-Filter"})
        l.push_back(mode(17, caption[0] == 'U' ? "nn-filter" : "nn-filter-own", caption,
                         {quad("scale", "Skalierung", 0.26, 4, 71)}, 0, true));
    l.push_back(mode(18, "star-halo", "Farbhöfe um Sterne &verringern",
                     {quad("gain", "Gain", 1, 5, 32), lin("offset", "Offset %", 0, 50, 32)}, 0,
                     false));
    l.push_back(mode(19, "cielab-brightness-contrast", "CIELAB Helligkeit+Kontrast",
                     {lin("brightness", "Helligkeit", -90, 90, 80),
                      quad("contrast", "Kontrast", 0.24, 5, 64)},
                     0, false));
    for (auto caption : {"Iterativer Rauschfilter", "NLM Rauschfilter"})
        l.push_back(mode(20, caption[0] == 'I' ? "noise-filter-iterative" : "nlm", caption,
                         {lin("radius", "Radius", 1, 5, 30, R::to_int),
                          lin("search", "Such-Umgebung", 2, 12, 80, R::to_int)},
                         200, true));
    // l.size() - 2 reaches exactly the two descriptors the mode-20 loop just appended, so both
    // captions get nlm_kernel. Adding or removing an entry in that loop would shift which
    // descriptors this touches.
    for (size_t i = l.size() - 2; i < l.size(); ++i) l[i].kernel = nlm_kernel();  // both captions
    // Only the first caption starts with '&', so it becomes star-trail and the other
    // adaptive-noise. Neither mode-21 entry gets a kernel, and both share the width and threshold
    // sliders.
    for (auto caption : {"&Strichspuraufnahme zurückrechnen", "Adaptiver Rauschfilter"})
        l.push_back(mode(21, caption[0] == '&' ? "star-trail" : "adaptive-noise", caption,
                         {lin("width", "Breite", 1, 80, 5, R::to_int),
                          quad("threshold", "Schwelle", 0, 4, 80)},
                         0, true));
}

}  // namespace kv
