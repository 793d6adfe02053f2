// Precision-recall table (scikit-learn's precision_recall_curve plus the share
// of the sample at or below each threshold) and its break-even point.
#include "velmora/py/pybind.hpp"
#include "curvebench.hpp"
#include "velmora/kernels/bands.hpp"
#include "velmora/kernels/curves.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"

#include <limits>
#include <optional>
#include <string>

namespace curvebench {

namespace K = velmora::kernels;

namespace {

// The input `values` as floats when numpy reads it so, else nothing.
std::optional<vpy::DoubleColumn> as_floats(py::handle values) {
    try {
        return vpy::read_doubles(vpy::numpy().attr("asarray")(values, "dtype"_a = "float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return std::nullopt;
    }
}

[[noreturn]] void raise_like(const py::error_already_set& e, const std::string& msg) {
    PyErr_SetString(e.matches(PyExc_TypeError) ? PyExc_TypeError : PyExc_ValueError, msg.c_str());
    throw py::error_already_set();
}

// The curve failed with `e`: no rows, and targets or scores that are missing or
// infinite, are refused by naming the input (the library quotes none of it, but
// says neither which input nor why); then text as refuse_inputs refuses it.
[[noreturn]] void refuse_pr_inputs(const py::error_already_set& e, py::handle y_true, py::handle y_score) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw e;
    vpy::check_one_column(y_true);
    vpy::check_one_column(y_score);
    const char* names[2] = {"y_true", "y_score"};
    const char* what[2] = {"target", "score"};
    py::handle inputs[2] = {y_true, y_score};
    for (int i = 0; i < 2; ++i) {
        const Py_ssize_t n = PyObject_Length(inputs[i].ptr());
        if (n < 0) {
            PyErr_Clear();
            continue;
        }
        if (n == 0)
            raise_like(e, vpy::str(input_label(inputs[i], names[i])) +
                              " holds no rows: a precision-recall curve needs at least one " + what[i]);
    }
    for (int i = 0; i < 2; ++i) {
        std::optional<vpy::DoubleColumn> x = as_floats(inputs[i]);
        if (!x) continue;
        double lo = 0.0, hi = 0.0;
        const std::size_t n = static_cast<std::size_t>(x->size);
        if (K::finite_range(x->data, n, &lo, &hi) == n) continue;
        raise_like(e, vpy::str(input_label(inputs[i], names[i])) +
                          " holds missing or infinite values: a precision-recall curve needs a " + what[i] +
                          " on every row");
    }
    refuse_inputs(e, y_true, y_score);
}

py::object calc_pr(const vpy::Args& a) {
    py::module_ np = vpy::numpy();
    vpy::check_one_column(a["y_true"]);
    vpy::check_one_column(a["y_score"]);
    // A target holds 0 and 1 (a missing one aside, which the curve refuses below): other
    // values (2, -1, 0.5, an infinity), texts, categories, dates and complex numbers are
    // refused by name before the library reads them, which would take them for other labels.
    check_targets(a["y_true"]);
    // Dates and times would be ranked as numbers of their unit, complex numbers by their
    // real part: they are no scores.
    // (Texts are refused where they fail to read, named by the dtype pandas gives them.)
    if (vpy::dates_or_times(target_column(a["y_score"])) || vpy::complex_numbers(target_column(a["y_score"])))
        vpy::raise_column_not_numeric(target_column(a["y_score"]), input_label(a["y_score"], "y_score"));
    // Numbers and bools held as objects as the plain column of their values (the library
    // reads objects as labels of an unknown kind); pandas' nullable numbers as floats.
    py::object y_true = vpy::plain_target_values(a["y_true"]);
    py::object y_score = vpy::plain_values(a["y_score"]);
    // Text targets or scores are refused by name; the library's own texts quote them.
    py::tuple curve;
    try {
        // Without numpy's warning of scikit-learn's quick finiteness sum, inf - inf for
        // finite scores near the largest double (as for the ROC).
        curve = vpy::overflow_mended(
            [&] { return vpy::this_module().attr("precision_recall_curve")(y_true, y_score); }, true);
    } catch (py::error_already_set& e) {
        refuse_pr_inputs(e, y_true, y_score);
    }
    py::object precision = curve[0];
    const py::ssize_t rows = py::len(precision);
    // One threshold fewer than points: the closing point (precision 1, recall 0) has none.
    py::object thresholds = np.attr("full")(rows, std::numeric_limits<double>::quiet_NaN());
    thresholds[py::slice(0, static_cast<py::ssize_t>(py::len(curve[2])), 1)] = curve[2];

    vpy::DoubleColumn scores = vpy::read_doubles(np.attr("asarray")(y_score));
    py::object sorted_arr = np.attr("sort")(scores.array);
    vpy::DoubleColumn sorted = vpy::read_doubles(sorted_arr);
    vpy::DoubleColumn thr = vpy::read_doubles(thresholds);
    auto pct = vpy::new_doubles(rows);
    double* pct_data = pct.mutable_data();
    {
        // Raw buffers of arrays held above; no Python object is touched.
        py::gil_scoped_release release;
        K::percent_at_or_below(sorted.data, static_cast<std::size_t>(sorted.size), thr.data,
                               static_cast<std::size_t>(thr.size), pct_data);
    }
    py::dict cols;
    cols["precision"] = precision;
    cols["recall"] = curve[1];
    cols["thresholds"] = thresholds;
    cols["thresholds_percentile"] = pct;
    return vpy::pandas().attr("DataFrame")(cols);
}

py::object summarize_pr(const vpy::Args& a) {
    py::object pr_df = a["pr_df"];
    vpy::DoubleColumn p = vpy::read_doubles(pr_df["precision"]);
    vpy::DoubleColumn r = vpy::read_doubles(pr_df["recall"]);
    if (p.size == 0) throw py::value_error("attempt to get argmin of an empty sequence");
    K::CurveGap gap = K::smallest_abs_gap(p.data, r.data, static_cast<std::size_t>(p.size));
    py::dict out;
    if (gap.index < 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (const char* key : {"bep_index", "bep_threshold", "bep_precision", "bep_recall"}) out[key] = nan;
        return out;
    }
    py::object loc = pr_df.attr("loc");
    py::int_ row(gap.index);
    out["bep_index"] = row;
    out["bep_threshold"] = loc[py::make_tuple(row, "thresholds")];
    out["bep_precision"] = loc[py::make_tuple(row, "precision")];
    out["bep_recall"] = loc[py::make_tuple(row, "recall")];
    return out;
}

}  // namespace

void bind_pr(py::module_& m) {
    def_timed(m, "calc_pr", {vpy::arg("y_true"), vpy::arg("y_score")}, calc_pr,
              "Precision-recall table of one sample: scikit-learn's precision_recall_curve laid out as\n"
              "the columns `precision`, `recall` and `thresholds` (thresholds rising; NaN on the closing\n"
              "row, precision 1 and recall 0), plus `thresholds_percentile`, 100 times the share of the\n"
              "scores at or below the threshold (0 on the closing row). Targets other than 0 and 1\n"
              "are refused; inputs then go to the library; where it refuses them, no rows and missing\n"
              "or infinite values raise ValueError naming the input.");

    def_timed(m, "summarize_pr", {vpy::arg("pr_df")}, summarize_pr,
              "Break-even point of a precision-recall table: the first row where precision and recall\n"
              "are closest, as a dict with `bep_index`, `bep_threshold`, `bep_precision` and `bep_recall`.");
}

}  // namespace curvebench
