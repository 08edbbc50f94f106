// Filter-dialog modes of sharpening and the star filters whose computations are still
// to come: the dialog shows them and the result stays a copy of the source.

#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {

void add_sharpen_modes(OperationList& l) {
    OperationDescriptor sharpen =
        filter_mode(3, "gauss-sharpen", "&Gauss schärfen",
                    {quadratic_slider("radius", "Radius", 0.5, 10, 37),
                     quadratic_slider("threshold", "Schwelle", 0, 100, 0)},
                    true);
    sharpen.slider3 = {"percent", "Stärke in %", 500, 80};
    // The kept blur depends on the radius alone.
    sharpen.change_needs_compute = {true, false, false};
    l.push_back(std::move(sharpen));

    OperationDescriptor unsharp = filter_mode(6, "unsharp-mask", "Unscharfe &Maskierung",
                                              {whole(slider("radius", "Radius", 1, 60, 80)),
                                               slider("strength", "Stärke", 0, 120, 80)},
                                              true);
    unsharp.params[0].digits = -1;  // a whole radius, shown like the other values
    unsharp.change_needs_compute = {true, false, false};
    l.push_back(std::move(unsharp));

    OperationDescriptor shrink =
        filter_mode(8, "star-shrink", "Sternradius &verkleinern",
                    {slider("radius", "Radius", 0.4, 5, 40),
                     quadratic_slider("low-threshold", "Untere Schwelle", 0.01, 5, 71)},
                    true);
    shrink.slider3 = {"hide-stars", "Sterne ausblenden", 100, 40};
    shrink.check_labels = {"Nur horizontal", ""};
    shrink.initial_checks = {false, false};
    l.push_back(std::move(shrink));

    // The result of this mode is the copy itself: "&Ok" is ready at once.
    OperationDescriptor nebula = filter_mode(11, "gauss-sample-nebula", "Gauss &abtasten für Nebel",
                                             {quadratic_slider("radius", "Radius", 0.4, 5, 0)},
                                             true);
    nebula.compute_starts_disabled = true;
    l.push_back(std::move(nebula));

    OperationDescriptor larson = filter_mode(16, "larson-sekanina", "&Larson-Sekanina Filter",
                                             {slider("radius", "Radius in Pixel", 0, 10, 64),
                                              slider("rotation", "Drehung in Grad", 0, 30, 80)},
                                             true);
    larson.check_labels = {"Winkel glätten (langsam)", ""};
    larson.initial_checks = {false, false};
    l.push_back(std::move(larson));

    for (auto [name, caption] :
         {std::pair{"star-trail", "&Strichspuraufnahme zurückrechnen"},
          std::pair{"adaptive-noise", "Adaptiver Rauschfilter"}}) {
        OperationDescriptor d = filter_mode(21, name, caption,
                                            {whole(slider("width", "Breite", 1, 80, 5)),
                                             quadratic_slider("threshold", "Schwelle", 0, 4, 80)},
                                            true);
        l.push_back(std::move(d));
    }
}

}  // namespace kv
