// Velmora.Core.Grademeter: one binder per topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"

namespace grademeter {

void bind_slope_functions(py::module_& m);   // calculate_slope_sklearn, _scipy, _numpy, _manual
void bind_slope_calculator(py::module_& m);  // SlopeCalculator

}  // namespace grademeter
