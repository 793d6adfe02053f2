// Velmora.Eval.Gainsmith: the cross-risk table and its aggregation forms.
#pragma once
#include "velmora/py/pybind.hpp"

namespace gainsmith {

// cross_risk, in the module's definition order.
void bind_cross_risk(py::module_& m);

}  // namespace gainsmith
