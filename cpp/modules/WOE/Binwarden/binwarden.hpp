// Velmora.WOE.Binwarden: one binder per topic, called in order by module.cpp,
// and the helpers the topics share. The services the module imports (pd, os,
// woe_transform, mapping_woe, get_bivar_graph, run_binning, get_bin_range_list,
// calc_woe, calc_iv) and its own public functions are looked up on the module
// when they are used, so a replaced module attribute is the one that runs.
#pragma once
#include "velmora/py/pybind.hpp"

#include "velmora/py/imports.hpp"

namespace binwarden {

void bind_rebinning(py::module_& m);     // get_overall_woe_table, get_group_woe_table   rebinning.cpp
void bind_manager(py::module_& m);       // Binwarden                                    manager.cpp
void bind_mapping_file(py::module_& m);  // load_mapping_table, get_mapping_table,       mapping_file.cpp
                                         // save_mapping_table
void bind_apply(py::module_& m);         // transform, plot_bivar_graph_func             apply.cpp

// A module-level name, read when used.
inline py::object name(const char* n) { return vpy::this_module().attr(n); }

// frame[key] = value through the bound method (a frame held only by C++ locals
// would otherwise look like a temporary to pandas' chained-assignment check).
void set_column(py::handle frame, py::handle key, py::handle value);

// ---- the WOE mapping table (mapping_file.cpp) ----

// The per-variable tables of `woe_dict` stacked in the dict's order.
py::object stack_tables(py::handle woe_dict);
// A CSV path or a frame read into the pair (variable list, WOE dict).
py::tuple read_mapping_table(py::handle mapping_table_csv);
// A mapping table about to be written as CSV, where each variable is named by the
// text of its label: two variables whose labels print as one text (0 and "0") would
// read back as one, and are refused naming both (ValueError).
void check_file_names(py::handle table);
// The mapping table as the chart driver takes it: without the helper column
// bin_value_list that re-binning other samples leaves in the stored tables.
py::object chart_table(py::handle table);

}  // namespace binwarden
