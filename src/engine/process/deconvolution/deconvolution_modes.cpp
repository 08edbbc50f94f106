// Filter-dialog modes of the iterative sharpening whose computations are still to come:
// the dialog shows them and the result stays a copy of the source.

#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {

void add_deconvolution_modes(OperationList& l) {
    OperationDescriptor psf = filter_mode(9, "psf-sharpen", "Iteratives &PSF-schärfen",
                                          {slider("strength", "Stärke", 0, 2, 80),
                                           whole(slider("iterations", "Iterationen", 1, 30, 80))},
                                          true);
    psf.params[1].digits = -1;
    psf.check_labels = {"Schwarzschwelle", "Umgebungsschwelle"};
    psf.choice_title = "Funktion";
    psf.choices = {"Linear", "Quadrat."};
    l.push_back(std::move(psf));

    OperationDescriptor gauss =
        filter_mode(10, "gauss-sharpen-iterative", "&Iteratives Gauss-schärfen",
                    {quadratic_slider("radius", "Radius", 0.5, 20, 38),
                     whole(slider("iterations", "Iterationen", 1, 40, 80))},
                    true);
    gauss.params[1].digits = -1;
    gauss.slider3 = {"percent", "Stärke in %", 400, 40};
    gauss.check_labels = {"Schwarzschwelle", ""};
    l.push_back(std::move(gauss));
}

}  // namespace kv
