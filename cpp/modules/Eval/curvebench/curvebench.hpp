// Velmora.Eval.curvebench: one binder per topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/signature.hpp"

#include <limits>
#include <string>
#include <vector>

namespace curvebench {

// Module constants and the pass-through decorator.
void bind_setup(py::module_& m);  // timeit_decorator, palette, fontdicts

// Score metrics and score bands, in the module's definition order.
void bind_pr(py::module_& m);     // calc_pr, summarize_pr
void bind_roc(py::module_& m);    // calc_roc, summarize_roc
void bind_bands(py::module_& m);  // __agg, __calc_digit_max, __calc_digit_min, calc_equid_dist,
                                  // calc_equid_pct, calc_fixed_pct, summarize_pct
void bind_gains(py::module_& m);  // resturct_gains
void bind_lift(py::module_& m);   // calc_lift_apt

// Charts and evaluation drivers, in the module's definition order.
void bind_curve_charts(py::module_& m);  // P-R, KS, ROC, densities
void bind_dist_charts(py::module_& m);   // distribution and cumulative distribution
void bind_band_charts(py::module_& m);   // percentile, cumulative percentile, gain
void bind_drivers(py::module_& m);       // evaluate_performance, evaluate_distribution, comparison_performance

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The parameters of a renderer: the table argument, then ax and fontdicts.
inline std::vector<vpy::Param> renderer(const char* table) {
    return {vpy::arg(table), vpy::arg("ax"), vpy::arg("fontdicts")};
}

// a <op> b with the interpreter's comparison (op: Py_LT, Py_GE, ...).
inline bool compare(py::handle a, py::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Publishes `name` on the module as the function that the module's
// timeit_decorator returns for it; the undecorated function is its __wrapped__.
py::object def_timed(py::module_& m, const std::string& name, std::vector<vpy::Param> params, vpy::Impl impl,
                     const std::string& doc);

// The label that names an input in an error: a column's own name, else the
// parameter's name `fallback` (an array, a list, a column without a name).
py::object input_label(py::handle input, const char* fallback);

// Scores that cannot be read as numbers: `e`, the TypeError or ValueError of
// reading them, is raised again as a TypeError "column 'x' is not numeric
// (dtype object)", the input named by input_label and none of its values quoted.
// Any other error, and any error of values that do read as numbers, as it is.
[[noreturn]] void raise_scores_not_numeric(const py::error_already_set& e, py::handle input, const char* fallback);

// A target given as a column keeps its own dtype in an error; a list or another
// sequence is named with the dtype numpy reads it as.
py::object target_column(py::handle input);

// Targets other than 0/1 (missing ones aside) are refused by the binding layer's
// check, named by input_label; targets that are not numbers are left to the reader.
void check_targets(py::handle y_true);

// A library call that read the targets and the scores failed with `e`: a target
// that does not hold numbers (text, say) is refused with the binding layer's target
// message, else scores that are not numbers with raise_scores_not_numeric, both as
// TypeError, and none of the values is quoted. Any other failure is raised as
// it is. `y_score` may be None when the call read only the targets.
[[noreturn]] void refuse_inputs(const py::error_already_set& e, py::handle y_true, py::handle y_score);

// The targets and scores of a chart or driver, checked before its figure opens, so
// that a refusal leaves no figure behind: one column each; targets that are not
// numbers (texts, categories even of 0 and 1, dates) and then targets other than
// 0/1 are refused by name, as are scores that are not numbers (texts, dates,
// complex numbers), with the messages of refuse_inputs (TypeError for texts).
// `y_score` may be None.
void check_chart_inputs(py::handle y_true, py::handle y_score);

// The targets and scores of a driver that draws their ROC, read as calc_roc reads
// them (numpy's isfinite), before its figure opens: a target column that numpy
// cannot read as numbers is refused with the message calc_roc gives it, scores with
// raise_scores_not_numeric. Numbers held as objects are read as their plain column.
void check_roc_inputs(py::handle y_true, py::handle y_score);

// The one column of an input: a frame of one column (what a label of the first
// level of two-level columns names) as that column, a frame of several refused as
// check_one_column refuses it, anything else as it is.
py::object one_column(py::handle values);

}  // namespace curvebench
