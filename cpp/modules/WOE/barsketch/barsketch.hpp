// Velmora.WOE.barsketch: one binder per topic, called in order by module.cpp,
// and the helpers the two charts share. Module-level names (plt, np, pd, os,
// palette, zhfont, calc_iv and the module's own functions) are looked up on the
// module when they are used, so a replaced attribute is the one used.
#pragma once
#include "velmora/py/pybind.hpp"

#include "velmora/py/chart_layout.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

namespace barsketch {

void bind_woe_chart(py::module_& m);    // plot_woe                                  woe_chart.cpp
void bind_group_chart(py::module_& m);  // plot_woe_group                            group_chart.cpp
void bind_psi(py::module_& m);          // extract_group_value, cre_psi_table        psi.cpp

// ---- shared helpers (helpers.cpp) ----

inline py::module_ self() { return vpy::this_module(); }
inline py::object name(const char* n) { return self().attr(n); }

// "<pattern>".format(args...) of the interpreter.
template <class... A>
py::str fmt(const char* pattern, A&&... args) {
    return py::str(py::str(pattern).attr("format")(std::forward<A>(args)...));
}

// Text of every entry broken into lines of at most 20 characters between words
// (at spaces and after "/"; a word wider than a line at any character), at most
// `max_lines` of them (0: all, the whole name).
py::list bin_labels(py::handle values, long max_lines = 0);

// The WOE axis range: at least -1 to 1, else 10 % beyond the smallest and the
// largest finite WOE (missing and infinite values take no part).
std::pair<py::object, py::object> woe_limits(py::handle woe);

// Column-label and row-label cells oblique, every cell size 7, all in the CJK font.
void style_table_cells(py::handle table);

// The data table right of a chart's plot (grid columns 7 on, no axes): texts
// right-aligned, grey header and row-label cells, rows scaled 1.5 high, the cell
// font of style_table_cells kept at its size; a row as many lines high as its
// label, a column narrower than its texts widened to them.
py::object side_table(py::handle grid, py::handle cell_text, const py::list& col_labels, const py::list& row_labels,
                      const py::list& widths);

// `n` copies of one value.
py::list repeat(py::handle value, std::size_t n);

// grid[:, start:stop] of a GridSpec.
py::object grid_cols(py::handle grid, py::object start, py::object stop);

// Saves (when `save_dir` is truthy: into that folder, created when missing, as
// file_name, trimmed to the drawn content), then shows (when `to_show`), then closes the current figure.
void save_show_close(py::handle to_show, py::handle save_dir, py::handle file_name);


}  // namespace barsketch
