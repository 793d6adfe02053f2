// What the two WOE bar-and-line chart modules share: the CJK font object of their
// titles and tables, their colour table, the colours and styles of their group
// lines, the styling of the table's cells and the fitting of a table whose row
// labels run to several lines.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/pytext.hpp"

#include <cstddef>

namespace vpy {

// The label of a WOE point: "<woe .3f> (<bad rate .2%>)", through number_text (no
// negative zero).
py::str point_label(py::handle woe, py::handle bad_rate);

// FontProperties of ref_font/KaiTi.ttf in the package root, one level above the
// folder of module `m` (the path keeps its ".." step).
py::object package_cjk_font(const py::module_& m, py::handle font_properties);

// {"single_01": [...], "grey": ..., "blue": ..., "red_list": [...]}.
py::dict woe_chart_palette();

// Every cell of a Matplotlib table in `font` at 7 points; the header row and the
// row labels oblique. The font is set first: it replaces size and style.
void style_table_cells(py::handle table, py::handle font);

// The WOE line of group i (0-based) of a group chart, told apart from the others
// by colour: the palette's "grey" (black) for the first group, then qualitative
// colours that are neither the share bars' blue nor the target bars' red; after
// ten groups the colours come round again in the next line style ("-", "--",
// ":", "-.").
py::object group_line_colour(py::handle palette, std::size_t i);
const char* group_line_style(std::size_t i);

// A drawn side table fitted to its texts: a row whose cells (a row label or a
// column label, several lines broken by "\n") run to several lines is as many
// lines high, the others keep their height; the cells keep their font size (the
// table's own fitting would shrink it when a column is narrower than its texts)
// and such a column widens to its texts instead. `ax` holds the table.
void fit_side_table(py::handle table, py::handle ax);

// The data table beside a WOE chart, drawn in `ax` (whose axis is hidden): grey label
// cells, `font` in every cell, column labels broken into lines of 12 characters, then
// fit_side_table; `row_labels` come broken into lines (whole names). Returns the table.
py::object woe_side_table(py::handle ax, py::handle cell_text, const py::list& col_labels,
                          const py::list& row_labels, const py::list& widths, py::handle font);

}  // namespace vpy
