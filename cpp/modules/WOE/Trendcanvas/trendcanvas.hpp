// Velmora.WOE.Trendcanvas: one binder per topic, called in order by module.cpp,
// and the small helpers the topics share. Module-level names (plt, np, pd, os,
// palette, zhfont, the WOE helpers and the module's own functions) are looked
// up on the module when they are used, so a replaced attribute is the one used.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_layout.hpp"

#include "velmora/py/imports.hpp"

#include <string>
#include <vector>

namespace trendcanvas {

void bind_woe_chart(py::module_& m);   // plot_woe                                     woe_chart.cpp
void bind_woe_table(py::module_& m);   // get_woe_table                                woe_table.cpp
void bind_summaries(py::module_& m);   // get_mapped_woe_summary_single, _grp, and     summaries.cpp
                                       // get_mapped_woe_summary
void bind_group_chart(py::module_& m); // plot_woe_group                               group_chart.cpp
void bind_alignment(py::module_& m);   // align_bin_num                                alignment.cpp
void bind_bivar(py::module_& m);       // get_bivar_graph                              bivar.cpp
void bind_classes(py::module_& m);     // WOEPlotter, WOEAnalyzer                      classes.cpp

// ---- shared helpers (helpers.cpp) ----

inline py::module_ self() { return vpy::this_module(); }
// A module-level name, read when used.
inline py::object name(const char* n) { return self().attr(n); }

// frame[key] = value through the bound method (a frame held only by C++ locals
// would otherwise look like a temporary to pandas' chained-assignment check).
void set_column(py::handle frame, py::handle key, py::handle value);

// Column names turned to upper case in place, name by name: a name that is not
// text fails with the interpreter's error for it.
void upper_columns(py::handle frame);

// The WOE table and mapping dict of get_woe_table for a frame of any number of rows
// (the public function refuses a frame without rows).
py::object woe_table_of(py::handle binning_res, py::handle var, py::handle dep);

// A frame whose columns have several levels, where a call reads its columns by
// labels of one level: KeyError "the columns of <arg> have 2 levels (a MultiIndex):
// <why>", before anything is read, drawn or written.
void refuse_levelled_columns(py::handle data, const char* arg, const std::string& why);

// A grouping argument as a list of column names: a bare name stands for the
// one-element list holding it.
py::object group_list(py::handle grp_name);

// The table-row text of a bin: its text form, whole, for every entry of a series.
py::list bin_labels(py::handle values);
// The tick text of each bin label, broken into lines of at most 20 characters
// between words (at spaces and after "/"; a word wider than a line at any
// character), at most `max_lines` of them (0: all, the whole name).
py::list tick_labels(const py::list& labels, long max_lines = vpy::kTickLabelLines);

// "<fmt>".format(args...) of the interpreter.
template <class... A>
py::str fmt(const char* pattern, A&&... args) {
    return py::str(py::str(pattern).attr("format")(std::forward<A>(args)...));
}

// The opacity of group i (0-based) out of a rising series base + step * (i + 1),
// kept within the valid range: the last group's sum can come out a rounding step
// above 1.0, which the plotting library refuses.
py::float_ opacity(double base, double step, py::ssize_t i);

// Font of the table cells: header and row-label cells oblique, all size 7, in
// the module's CJK font.
void style_table_cells(py::handle table);

// Lower-case column names, then the infinite values of "woe" and "iv" replaced
// by `fill`, in the caller's frame. Before anything is changed, each of `read`
// (lower-case names the chart reads) that would label several columns once
// names are lower-cased is refused by name (vpy::check_labels).
void clean_woe_iv(py::handle frame, py::handle fill, py::handle read);
// Each of `read` (lower-case names a chart reads) that no column of `frame`
// names once lower-cased: KeyError "<arg> lacks the columns 'a', 'b': the chart
// reads the columns ... of a WOE mapping table (in upper or lower case)", before
// anything is changed or drawn.
void require_chart_columns(py::handle frame, const std::vector<const char*>& read, const char* arg);
// The columns plot_woe reads from its table (lower-case names).
std::vector<const char*> woe_chart_columns();
// What plot_woe refuses in its table `woe_df`, checked without changing it: a
// column it lacks (require_chart_columns), then one of its names that would label
// several columns once names are lower-cased (vpy::check_labels).
void check_woe_chart_table(py::handle woe_df);
// Columns start:stop of the one-row chart grid (None: open end).
py::object grid_cols(py::handle grid, py::object start, py::object stop);
// A list holding `value` n times.
py::list repeat(py::handle value, std::size_t n);
// The data table right of a chart's plot (grid columns 7 on, no axes): texts
// right-aligned, grey header and row-label cells (labels broken between words
// as the ticks are, a row as many lines high as its label), rows scaled 1.5 high, the
// cell font of style_table_cells kept at its size; a column narrower than its
// texts widens to them.
void side_table(py::handle grid, py::handle cell_text, const py::list& col_labels, const py::list& row_labels,
                const py::list& widths);
// The chart file of a WOE chart, checked before anything is drawn: `save_dir` a
// folder or a false value (no file), and `fig_name`, when a file is written, the
// file's name in it; TypeError naming the argument otherwise.
void check_chart_file(py::handle save_dir, py::handle fig_name);
// Saves (when `save_dir` is truthy, to save_dir joined with fig_name, trimmed to
// the drawn content), then shows (when `to_show`), then closes `fig`.
void save_show_close(py::handle fig, py::handle to_show, py::handle save_dir, py::handle fig_name);

}  // namespace trendcanvas
