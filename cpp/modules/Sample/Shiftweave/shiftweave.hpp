// Covariate-shift weights of a training sample towards an out-of-time sample.
#pragma once
#include "velmora/py/pybind.hpp"

namespace shiftweave {

void bind_weights(py::module_& m);

}  // namespace shiftweave
