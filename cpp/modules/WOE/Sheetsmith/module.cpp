// Velmora.WOE.Sheetsmith: the bivariate WOE report workbook. Through an Excel
// writer that the caller opens, each grouping column gets a sheet on which every
// variable of a list shows its reference and group WOE chart images side by side
// and its means table by group.
//
// Loading imports os, logging and pandas and makes the sheet function and the
// builder class; it imports no sibling module (the builder's constructor loads
// the statistics function when none is given) and changes no process-wide setting.
#include "velmora/py/pybind.hpp"
#include "sheetsmith.hpp"
#include "velmora/py/imports.hpp"

PYBIND11_MODULE(Sheetsmith, m) {
    m.attr("os") = vpy::import("os");
    m.attr("logging") = vpy::logging_module();
    m.attr("pd") = vpy::pandas();
    sheetsmith::bind_report_sheet(m);
    sheetsmith::bind_builder(m);
}
