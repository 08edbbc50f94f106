// Filter-dialog modes of the background and row corrections whose computations are
// still to come: the dialog shows them and the result stays a copy of the source.

#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {

void add_background_modes(OperationList& l) {
    l.push_back(filter_mode(1, "unsmear", "&Unsmear", {slider("strength", "Stärke", 0, 100, 0)},
                            false));
    l.push_back(filter_mode(2, "gradient-manual", "Hintergrund Gradient ebnen &manuell",
                            {slider("vertical", "Vertikal", -10, 10, 80),
                             slider("horizontal", "Horizontal", -10, 10, 80)},
                            false));
    OperationDescriptor rows = filter_mode(15, "rows-equal", "&Zeilen gleichhell",
                                           {slider("target", "Richtwert", 0, 100, 80)}, false);
    rows.choices = {"Absolut", "Relativ"};
    rows.choice_recomputes = true;
    l.push_back(std::move(rows));
}

}  // namespace kv
