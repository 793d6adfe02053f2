// What the two WOE bar-and-line chart modules share: the CJK font object of their
// titles and tables, their colour table, and the styling of the table's cells.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// FontProperties of ref_font/KaiTi.ttf in the package root, one level above the
// folder of module `m` (the path keeps its ".." step).
py::object package_cjk_font(const py::module_& m, py::handle font_properties);

// {"single_01": [...], "grey": ..., "blue": ..., "red_list": [...]}.
py::dict woe_chart_palette();

// Every cell of a Matplotlib table in `font` at 7 points; the header row and the
// row labels oblique. The font is set first: it replaces size and style.
void style_table_cells(py::handle table, py::handle font);

}  // namespace vpy
