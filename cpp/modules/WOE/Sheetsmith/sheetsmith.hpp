// Velmora.WOE.Sheetsmith: one binder per topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"

namespace sheetsmith {

void bind_report_sheet(py::module_& m);  // get_woe_plot_report_new    report_sheet.cpp
void bind_builder(py::module_& m);       // Sheetsmith                 builder.cpp

}  // namespace sheetsmith
