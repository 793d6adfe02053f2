// Velmora.Core.Cutwright: one binder per topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"

namespace cutwright {

void bind_nbins(py::module_& m);      // get_max_nbins
void bind_bin_range(py::module_& m);  // get_bin_range, get_bin_range_list, cat_2_list
void bind_tree_edges(py::module_& m);      // get_decision_tree_binning_edges
void bind_quick_binning(py::module_& m);   // quick_binning
void bind_run_binning(py::module_& m);     // run_binning
void bind_chi2_pivot(py::module_& m);  // cre_pvt, observed_laplace, merge_bins
void bind_chi2_merge(py::module_& m);  // chi2_auto_binning
void bind_numvar_binning(py::module_& m);  // NumVarBinning
void bind_chi2_binning(py::module_& m);  // chi2_binning
void bind_super_binning(py::module_& m);   // super_binning
void bind_binning_class(py::module_& m);   // Binning

}  // namespace cutwright
