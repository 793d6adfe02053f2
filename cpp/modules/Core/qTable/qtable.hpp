// Velmora.Core.qTable: the extended frame and series types. module.cpp builds the
// two classes through bind_types; each topic file adds its methods to a class
// while it is being built, so the classes list their members in one fixed order.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"

namespace qtable {

// qSeries (a pandas Series) and qTable (a pandas DataFrame), with their type
// hooks, constructors, conversions back to plain pandas objects and every method below.
void bind_types(py::module_& m);

// Score transforms (scores.cpp).
void add_odds_score(vpy::ClassBuilder& cls);          // qSeries.odds_score
void add_series_scale_score(vpy::ClassBuilder& cls);  // qSeries.scale_score
void add_table_scale_score(vpy::ClassBuilder& cls);   // qTable.scale_score

// Frequency tables (freq.cpp).
void add_series_proc_freq(vpy::ClassBuilder& cls);  // qSeries.proc_freq
void add_table_proc_freq(vpy::ClassBuilder& cls);   // qTable.proc_freq

// Column and row utilities of qTable (columns.cpp).
void add_move_column(vpy::ClassBuilder& cls);
void add_convert_to_vintage(vpy::ClassBuilder& cls);
void add_col_filter_regex(vpy::ClassBuilder& cls);
void add_row_filter_regex(vpy::ClassBuilder& cls);
void add_unify_table_col_names(vpy::ClassBuilder& cls);
void add_convert_strlist_to_list(vpy::ClassBuilder& cls, py::module_ m);

// The object a method with `inplace` works on: the object itself when `inplace`
// is true, otherwise a deep copy made by its own `copy`.
inline py::object working_object(const py::object& self, py::handle inplace) {
    return vpy::truth(inplace) ? self : py::object(self.attr("copy")());
}

}  // namespace qtable
