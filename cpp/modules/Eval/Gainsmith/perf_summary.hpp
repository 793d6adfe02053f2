// Velmora.Eval.Gainsmith, performance summaries: binders called in order by
// module.cpp, and the steps the one-model summary and PerformanceEvaluator share.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/signature.hpp"

namespace gainsmith {

// Performance summaries, in the module's definition order.
void bind_perf_single(py::module_& m);   // _get_perf_summary_single
void bind_perf_grouped(py::module_& m);  // get_perf_summary
void bind_score_rates(py::module_& m);   // tie_score_rate, score_unique_rate
void bind_evaluator(py::module_& m);     // PerformanceEvaluator

// The seven columns of a one-row gains summary, in its order.
py::list gains_table_cols();
// The placeholder summary of an absent sample: no rows, the seven columns.
py::object empty_gains_summary();

// Adds the bottom and top lift columns and AUC_Shift and KS_Shift to the
// performance frame when it has a "Btm..." and a "Top..." column (the lift
// percent is the first run of digits of the first "Btm..." name, else
// `fallback`). Returns false, adding nothing, when either column is missing.
bool add_lifts_and_shifts(py::handle perf, py::handle fallback);

// Stacks the per-dataset gains summaries and left-merges the performance frame
// with them on "index": the performance rows in their order, a fresh row index.
py::object merge_gains_summaries(py::handle perf, const py::list& summaries);

// The chart file `fig_save_path` and the CSV report `rpt_save_path` of a summary:
// each a path, a false value (no file) or a file object or buffer; TypeError
// naming the argument otherwise, before anything is computed or written.
void check_save_paths(const vpy::Args& a);

// `from IPython.display import display`, made at the time of the call, then display(table).
void display_table(py::handle table);
// table.to_csv(path, index=False); a path by its text, so that bytes name the file too.
void write_report(py::handle table, py::handle path);

// "{root}_{tag}{ext}" around the last extension of the chart path's text (bytes decoded
// as the file system does); None for a false path, TypeError naming fig_save_path for
// anything but a path (a file object cannot be named after a group or label).
py::object suffix_path(py::handle path, py::handle tag);

}  // namespace gainsmith
