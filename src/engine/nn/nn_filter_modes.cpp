// Filter-dialog modes of the network filters whose computations are still to come: the
// dialog shows them and the result stays a copy of the source.

#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {

void add_nn_filter_modes(OperationList& l) {
    for (auto [name, caption] : {std::pair{"nn-filter", "Universeller Filter (Neuronales Netzwerk)"},
                                 std::pair{"nn-filter-own", "Eigene NN-Filter"}})
        l.push_back(filter_mode(17, name, caption,
                                {quadratic_slider("scale", "Skalierung", 0.26, 4, 71)}, true));
}

}  // namespace kv
