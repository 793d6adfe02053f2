// Velmora.Core.Cutwright: one binder per topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"

namespace cutwright {

void bind_nbins(py::module_& m);      // get_max_nbins
void bind_bin_range(py::module_& m);  // get_bin_range, get_bin_range_list, cat_2_list

}  // namespace cutwright
