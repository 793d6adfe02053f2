// Lift targets: how deep a cut from either end of the score order still meets
// a cumulative lift, and the score limit of that cut.
#include "velmora/py/pybind.hpp"
#include "velmora/py/checks.hpp"
#include "curvebench.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <limits>

namespace curvebench {

namespace {

py::object calc_lift_apt(const vpy::Args& a) {
    py::module_ np = vpy::numpy();
    py::module_ pd = vpy::pandas();
    py::object start = a["start"], stop = a["stop"], step = a["step"];
    vpy::require_rows(a["y_true"], "y_true");  // no rows, no lift

    // Band count from the span the caller passed (a zero step divides by zero).
    py::object span = vpy::to_int((stop - start + step) / step);
    py::object bins = compare(span, py::int_(200), Py_GT) ? span : py::object(py::int_(200));

    // Targets below 1 run up to 1, targets from 1 up start at 1.
    if (compare(start, py::int_(1), Py_LT))
        stop = py::int_(1);
    else if (compare(start, py::int_(1), Py_GE))
        start = py::int_(1);
    const bool lift_ascending = compare(start, py::int_(1), Py_LT);
    py::object targets = pd.attr("DataFrame")(py::dict("lift"_a = np.attr("arange")(start, stop + step, step)));

    const bool ascending = compare(a["score_ascending"], py::bool_(lift_ascending), Py_EQ);
    py::object bands = vpy::this_module()
                           .attr("calc_equid_pct")("y_true"_a = a["y_true"], "y_score"_a = a["y_score"],
                                                   "y_group"_a = py::none(), "bins"_a = bins,
                                                   "ascending"_a = ascending);

    // Score limits of each cut: from the row's own lowest score to the lowest
    // score of the next row in score order (the open end at the last row).
    vpy::DoubleColumn lowest = vpy::read_doubles(bands["min_score"]);
    const py::ssize_t rows = lowest.size;
    auto lower = vpy::new_doubles(rows), upper = vpy::new_doubles(rows);
    const double inf = std::numeric_limits<double>::infinity();
    const double* mn = lowest.data;
    double* lo = lower.mutable_data();
    double* up = upper.mutable_data();
    for (py::ssize_t r = 0; r < rows; ++r) {
        if (ascending) {
            lo[r] = r == 0 ? -inf : mn[r];
            up[r] = r + 1 < rows ? mn[r + 1] : inf;
        } else {
            lo[r] = r + 1 < rows ? mn[r] : -inf;
            up[r] = r == 0 ? inf : mn[r - 1];
        }
    }
    bands = bands.attr("assign")("lower_limit"_a = lower, "upper_limit"_a = upper);

    // Every target against every cut; the band table's `lift` becomes `lift_actual`.
    py::object pairs = targets.attr("merge")(bands, "how"_a = "cross", "suffixes"_a = py::make_tuple("", "_actual"));
    py::object meets = py::object(pairs["lift"]).attr(lift_ascending ? "ge" : "le")(pairs["lift_actual"]);
    pairs = pairs[meets].attr("reset_index")("drop"_a = true);

    // Per target, the qualifying cut with the largest label: the deepest cut from
    // the chosen end that still meets the target. The whole row of that cut is kept.
    py::list by_lift, by_lift_label, order;
    by_lift.append("lift");
    by_lift_label.append("lift");
    by_lift_label.append("thresholds");
    order.append(py::bool_(lift_ascending));
    order.append(py::bool_(false));
    pairs = pairs.attr("sort_values")(by_lift_label, "ascending"_a = order);
    py::object chosen = pairs.attr("drop_duplicates")("subset"_a = by_lift, "keep"_a = "first");
    chosen = chosen.attr("sort_values")("lift", "kind"_a = "stable").attr("reset_index")("drop"_a = true);
    chosen = chosen.attr("sort_values")("lift", "ascending"_a = lift_ascending);

    py::list columns;
    for (const char* c : {"lift", "lift_actual"}) columns.append(c);
    columns.append(ascending ? "upper_limit" : "lower_limit");
    for (const char* c : {"cumsum_n", "cumsum_proportion", "cumsum_true", "cumavg_true"}) columns.append(c);
    return chosen[columns];
}

}  // namespace

void bind_lift(py::module_& m) {
    def_timed(m, "calc_lift_apt",
              {vpy::arg("y_true"), vpy::arg("y_score"), vpy::arg("start"), vpy::arg("stop"), vpy::arg("step"),
               vpy::arg("score_ascending", true)},
              calc_lift_apt,
              "给定Lift取值范围, 求解Lift表.\n\n"
              "For each target lift from `start` to `stop` in steps of `step` (targets below 1 run up\n"
              "to 1 from the low-risk end, targets from 1 up start at 1 from the high-risk end), the\n"
              "deepest cut of a fine equal-count banding whose cumulative lift still meets the target:\n"
              "columns lift, lift_actual, the score limit of the cut (upper_limit or lower_limit),\n"
              "cumsum_n, cumsum_proportion, cumsum_true and cumavg_true.");
}

}  // namespace curvebench
