// Velmora.Eval.Perfdeck: one binder per topic, called in order by module.cpp,
// and the row selections the topics share.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/classes.hpp"

namespace perfdeck {

inline constexpr const char* kClassName = "Model_Perfdeck";

// Utility_Functions and the aggregation helper of the default cross-risk dict.
void bind_utility(py::module_& m);

// Methods of Model_Perfdeck, one topic each, in the class's source order.
void add_construction(vpy::ClassBuilder& deck);  // __init__, __init_gridquill
void add_base_score(vpy::ClassBuilder& deck);    // get_base_score, get_score_correlation
void add_perf_compare(vpy::ClassBuilder& deck);  // model_perf_compare
void add_gains_summary(vpy::ClassBuilder& deck);        // get_gains_summary
void add_cust_metric_summary(vpy::ClassBuilder& deck);  // get_cust_metric_summary
void add_cross_risk_summary(vpy::ClassBuilder& deck);   // get_cross_risk_summary
void add_slices(vpy::ClassBuilder& deck);  // multi_subset/ylabel/group_wrapper, multi_dim_eval
void add_cross_perf(vpy::ClassBuilder& deck);    // cross_perf_eval
void add_var_analysis(vpy::ClassBuilder& deck);  // run_variable_analysis_summary
void add_pipe(vpy::ClassBuilder& deck);          // pipe

// EvaluationPipeline: evaluations chained over nested group and subset slices.
void bind_pipeline(py::module_& m);

// Row selections are boolean masks built from the column values, never query
// texts built from names, so any column label selects what it names.

// The rows of `frame` where every column of `names` is greater than 0 (a
// missing value is not); all rows when `names` is empty. Each column is checked
// by check_score_columns first.
py::object positive_mask(py::handle frame, py::handle names);
// A 0/1 target, checked before anything is evaluated or drawn: a label of several
// columns, a categorical column or dates, texts among the values (TypeError, as the
// evaluations refuse them) and values other than 0 and 1 are refused by name;
// missing values pass. Returns the column.
py::object check_target_label(py::handle frame, py::handle label);
// Each column of `names` read as numbers: a label of several columns, a column of
// texts (even of numbers) or of dates is refused by name before anything is banded,
// shown or drawn.
void check_score_columns(py::handle frame, py::handle names);
// `frame` with the workbench's scores (base_score, comp_scrlist) and the columns `more`
// (None: none) read as numbers: a categorical of numbers among them as the numbers it
// holds (a shallow copy then, else the frame itself).
py::object score_numbers(py::handle self, py::handle frame, py::handle more = py::none());
// frame[mask] through the frame's own indexing.
py::object select(py::handle frame, py::handle mask);

// frame.query(condition), the caller's condition text run as written. A label of
// several columns that the condition reads is refused with frame_column's
// ValueError; repeated labels it does not read are no obstacle.
py::object query_rows(py::handle frame, py::handle condition);

// A new empty data frame; with `columns`, one with those columns and no rows.
py::object empty_frame(py::handle columns = py::none());

}  // namespace perfdeck
