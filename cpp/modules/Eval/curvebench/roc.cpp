// ROC table (scikit-learn's roc_curve plus the share of the sample at or below
// each threshold) and its AUC/KS summary.
#include "velmora/py/pybind.hpp"
#include "velmora/py/checks.hpp"
#include "curvebench.hpp"
#include "velmora/kernels/curves.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/block_arrays.hpp"
#include "velmora/py/imports.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace curvebench {

namespace K = velmora::kernels;

namespace {

py::object empty_roc_table() {
    py::module_ np = vpy::numpy();
    py::dict cols;
    for (const char* name : {"fpr", "tpr", "thresholds", "thresholds_percentile"})
        cols[name] = np.attr("empty")(0, "dtype"_a = "float64");
    return vpy::pandas().attr("DataFrame")(cols);
}

// Targets and scores in ascending score order, and the sorted scores.
//
// roc_curve sorts the pairs itself with a stable merge sort, which is by far
// its slowest step; on pairs that already come in score order that sort is a
// single pass. The curve does not depend on the order of the pairs (tied
// scores form one point), so ordering them first gives the same table. Two
// target values are ordered by sorting the scores of each and merging; other
// targets are handed over as they are (the library then reports them).
struct OrderedPairs {
    py::object y_true;
    py::object y_score;
    py::object sorted;  // ascending scores as float64, or None
    // Where the curve is drawn here (see roc_of_parts): the scores of the rows flagged 0,
    // sorted, then those flagged 1, sorted, in one array; `negatives` of them flagged 0.
    py::object parts;
    std::size_t negatives = 0;
};

// Scores of the rows flagged 0 sorted, then merged with those flagged 1: the
// merged scores, and for each of them whether it came from a flagged row.
std::pair<py::array_t<double>, std::size_t> sorted_by_flag(const vpy::DoubleColumn& scores,
                                                            const std::uint8_t* flag_data) {
    const auto n = static_cast<std::size_t>(scores.size);
    auto parts = vpy::block_doubles(static_cast<py::ssize_t>(n));
    std::size_t k;
    double* part_data = parts.mutable_data();
    {
        // Plain arrays held by `scores`, the caller's flags and `parts`; no Python object is touched.
        py::gil_scoped_release release;
        k = K::split_by_flag(scores.data, flag_data, n, part_data);
    }
    py::slice first(0, static_cast<py::ssize_t>(k), 1), second(static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(n), 1);
    parts[first].attr("sort")();
    parts[second].attr("sort")();
    return {parts, k};
}

// The two sorted runs of `parts` (the first k flagged 0) merged: the merged scores, and for
// each of them whether it came from the second run.
std::pair<py::array_t<double>, py::array_t<std::uint8_t>> merge_parts(const py::array_t<double>& parts, std::size_t k) {
    const auto n = static_cast<std::size_t>(parts.size());
    auto merged = vpy::new_doubles(static_cast<py::ssize_t>(n));
    py::array_t<std::uint8_t> from_second(static_cast<py::ssize_t>(n));
    const double* p = parts.data();
    double* merged_data = merged.mutable_data();
    std::uint8_t* second_data = from_second.mutable_data();
    {
        // As above: raw buffers of arrays this function holds.
        py::gil_scoped_release release;
        K::merge_ascending(p, k, p + k, n - k, merged_data, second_data);
    }
    return {merged, from_second};
}

std::pair<py::array_t<double>, py::array_t<std::uint8_t>> merge_by_flag(const vpy::DoubleColumn& scores,
                                                                         const std::uint8_t* flag_data) {
    auto [parts, k] = sorted_by_flag(scores, flag_data);
    return merge_parts(parts, k);
}

// Whether the sorted runs of `parts` (split at k) hold zeros of both signs: the library
// takes a tied group's threshold from a row whose place among equal scores its release
// decides, which only a zero's sign shows.
bool zeros_of_both_signs(const py::array_t<double>& parts, std::size_t k) {
    const double* p = parts.data();
    const std::size_t n = static_cast<std::size_t>(parts.size());
    bool negative = false, positive = false;
    for (auto [first, last] : {std::pair<const double*, const double*>{p, p + k}, {p + k, p + n}}) {
        const double* lo = std::lower_bound(first, last, 0.0);
        for (const double* z = lo; z != last && *z == 0.0; ++z) (std::signbit(*z) ? negative : positive) = true;
    }
    return negative && positive;
}

// Flags of targets that are all 0 or 1 (1 where the target is 1) and the number
// of ones, read in one pass; false for targets of any other value or dtype.
bool flag_zero_one_targets(py::handle y_true, std::uint8_t* flags, std::size_t n, std::size_t* ones) {
    const std::string kind = py::str(y_true.attr("dtype").attr("kind"));
    if (kind == "f") {
        // float16/32/64 read exactly as doubles; a longer float (long double) would
        // be rounded, and a value next to 0 or 1 taken for it: such targets take the
        // general path.
        if (py::int_(y_true.attr("dtype").attr("itemsize")).cast<int>() > 8) return false;
        vpy::DoubleColumn t = vpy::read_doubles(y_true);
        // Raw buffers of `t` and the caller's flags; no Python object is touched.
        py::gil_scoped_release release;
        return K::flag_zero_one(t.data, n, flags, ones);
    }
    if (kind == "i" || kind == "u" || kind == "b") {
        // As int64 only 0 and 1 read as 0 and 1 (a wrapped uint64 reads as neither).
        vpy::Int64Column t = vpy::read_int64s(y_true);
        // As above.
        py::gil_scoped_release release;
        return K::flag_zero_one(t.data, n, flags, ones);
    }
    return false;
}

// The ROC table of two sorted runs of scores (see OrderedPairs::parts), drawn in one pass
// that counts its rows and one that fills them: the table roc_curve and the share of the
// sample at or below each threshold give, without the library's sorted copies, index
// arrays and cumulative sums of every row.
py::object roc_of_parts(const OrderedPairs& pairs) {
    const vpy::DoubleColumn parts = vpy::read_doubles(pairs.parts);
    const double* neg = parts.data;
    const double* pos = parts.data + pairs.negatives;
    const std::size_t n_neg = pairs.negatives, n_pos = static_cast<std::size_t>(parts.size) - pairs.negatives;
    std::size_t rows;
    {
        // Raw buffers of `parts`; no Python object is touched.
        py::gil_scoped_release release;
        rows = K::roc_curve_points(neg, n_neg, pos, n_pos, nullptr, nullptr, nullptr, nullptr);
    }
    // The four columns one after another in one block, laid out as the frame's own
    // block of floats: the frame takes it as it is instead of copying four arrays into one.
    auto table = vpy::block_doubles(4, static_cast<py::ssize_t>(rows));
    double* fpr = table.mutable_data();
    double* tpr = fpr + rows;
    double* thr = tpr + rows;
    double* pct = thr + rows;
    {
        // As above, and the fresh block.
        py::gil_scoped_release release;
        K::roc_curve_points(neg, n_neg, pos, n_pos, fpr, tpr, thr, pct);
    }
    py::list names;
    for (const char* name : {"fpr", "tpr", "thresholds", "thresholds_percentile"}) names.append(name);
    return vpy::pandas().attr("DataFrame")(table.attr("T"), "columns"_a = names, "copy"_a = false);
}

// Whether the module's roc_curve is scikit-learn's own (a replaced one is called instead).
bool library_roc_curve() {
    return vpy::this_module().attr("roc_curve").is(vpy::import("sklearn.metrics").attr("roc_curve"));
}

OrderedPairs order_by_score(py::object y_true, py::object y_score) {
    py::module_ np = vpy::numpy();
    OrderedPairs out{y_true, y_score, py::none()};
    const std::string kind = py::str(y_score.attr("dtype").attr("kind"));
    if (kind != "f" && kind != "i" && kind != "u" && kind != "b") return out;
    if (py::len(y_score) != py::len(y_true) || py::int_(y_true.attr("ndim")).cast<int>() != 1) return out;
    const auto n = static_cast<std::size_t>(py::len(y_true));

    // The usual 0/1 targets are recognised by one pass instead of numpy's
    // unique, which numpy 2.3 and later does by hashing (slow on integers).
    // They go to the library as float64 0.0/1.0: it reads only which targets
    // equal 1, so the table is the same, and its own unique calls on float64
    // are fast on every numpy release. Targets of other values take the path
    // below and keep their dtype, so that the library reports them as before.
    auto flags = vpy::block_bytes(static_cast<py::ssize_t>(n));
    std::size_t ones = 0;
    if (flag_zero_one_targets(y_true, flags.mutable_data(), n, &ones)) {
        vpy::DoubleColumn scores = vpy::read_doubles(y_score);
        if (ones == 0 || ones == n) {
            out.sorted = np.attr("sort")(scores.array);
            out.y_score = out.sorted;
            out.y_true = np.attr("full")(n, ones == 0 ? 0.0 : 1.0);
            return out;
        }
        auto [parts, k] = sorted_by_flag(scores, flags.data());
        if (library_roc_curve() && !zeros_of_both_signs(parts, k)) {
            out.parts = parts;
            out.negatives = k;
            return out;
        }
        auto [merged, from_second] = merge_parts(parts, k);
        out.y_true = from_second.attr("astype")(np.attr("float64"));
        out.y_score = merged;
        out.sorted = merged;
        return out;
    }

    py::object classes = np.attr("unique")(y_true);
    const auto n_classes = py::len(classes);
    vpy::DoubleColumn scores = vpy::read_doubles(y_score);
    if (n_classes == 1) {
        out.sorted = np.attr("sort")(scores.array);
        out.y_score = out.sorted;
        return out;
    }
    if (n_classes != 2) return out;

    py::array eq = np.attr("equal")(y_true, classes[py::int_(1)]).attr("view")(np.attr("uint8"));
    eq = np.attr("ascontiguousarray")(eq);
    auto [merged, from_second] = merge_by_flag(scores, static_cast<const std::uint8_t*>(eq.data()));
    out.y_true = classes.attr("take")(from_second);
    out.y_score = merged;
    out.sorted = merged;
    return out;
}

py::object calc_roc(const vpy::Args& a) {
    py::module_ np = vpy::numpy();
    vpy::check_one_column(a["y_true"]);
    vpy::check_one_column(a["y_score"]);
    // Each target goes with the score of its row: lengths that differ pair nothing.
    const Py_ssize_t n_true = PyObject_Length(a["y_true"].ptr()), n_score = PyObject_Length(a["y_score"].ptr());
    if (n_true < 0 || n_score < 0) PyErr_Clear();  // no length: left to the reading below
    else if (n_true != n_score)
        throw py::value_error("y_true holds " + std::to_string(n_true) + " values and y_score " +
                              std::to_string(n_score) + ": a curve pairs each target with the score of its row");
    // A target holds 0 and 1 (a missing one aside): other values (2, -1, 0.5, an
    // infinity), texts, categories, dates, durations and complex numbers are refused
    // by name before the library reads them. pandas' nullable numbers and bools are
    // read as floats, a missing value as NaN; numbers held as objects as their plain column.
    check_targets(a["y_true"]);
    vpy::require_rows(a["y_true"], "y_true");  // no rows, no curve
    py::object y_true = np.attr("asarray")(vpy::plain_target_values(a["y_true"]));
    // Dates and times pass isfinite and would be ranked as numbers of their unit;
    // complex numbers would be ranked by their real part: they are no scores.
    // (Texts are refused where they fail to read, named by the dtype pandas gives them.)
    if (vpy::dates_or_times(target_column(a["y_score"])) || vpy::complex_numbers(target_column(a["y_score"])))
        vpy::raise_column_not_numeric(target_column(a["y_score"]), input_label(a["y_score"], "y_score"));
    py::object y_score = np.attr("asarray")(vpy::plain_values(a["y_score"]));
    // A pair counts only when both its score and its target are finite.
    // Values that are not numbers are refused by name, none of them quoted; the
    // targets first, as the other metrics do. A column is named with its own
    // dtype; anything else with numpy's.
    py::object finite_true = vpy::read_target(target_column(a["y_true"]), input_label(a["y_true"], "y_true"),
                                              [&] { return np.attr("isfinite")(y_true); });
    py::object finite_score;
    try {
        finite_score = np.attr("isfinite")(y_score);
    } catch (py::error_already_set& e) {
        raise_scores_not_numeric(e, a["y_score"], "y_score");
    }
    // The usual columns hold no missing value: then no mask of the pairs to keep is made.
    if (!py::cast<bool>(finite_score.attr("all")()) || !py::cast<bool>(finite_true.attr("all")())) {
        py::object keep = np.attr("logical_and")(finite_score, finite_true);
        y_true = y_true[keep];
        y_score = y_score[keep];
    }
    if (py::len(y_true) == 0) return empty_roc_table();

    OrderedPairs pairs = order_by_score(y_true, y_score);
    if (pairs.parts) return roc_of_parts(pairs);
    py::module_ self = vpy::this_module();
    // The scores are finite here; scikit-learn's quick finiteness check sums them, and
    // scores near the largest double make that sum inf - inf, which numpy warns of
    // before the check looks again value by value.
    py::tuple curve = vpy::overflow_mended([&] { return self.attr("roc_curve")(pairs.y_true, pairs.y_score); },
                                           true);
    if (pairs.sorted.is_none()) pairs.sorted = np.attr("sort")(vpy::read_doubles(pairs.y_score).array);

    vpy::DoubleColumn sorted = vpy::read_doubles(pairs.sorted);
    vpy::DoubleColumn thr = vpy::read_doubles(curve[2]);
    auto pct = vpy::new_doubles(thr.size);
    double* pct_data = pct.mutable_data();
    {
        // Raw buffers of arrays held above; no Python object is touched.
        py::gil_scoped_release release;
        K::percent_at_or_below(sorted.data, static_cast<std::size_t>(sorted.size), thr.data,
                               static_cast<std::size_t>(thr.size), pct_data);
    }
    py::dict cols;
    cols["fpr"] = curve[0];
    cols["tpr"] = curve[1];
    cols["thresholds"] = curve[2];
    cols["thresholds_percentile"] = pct;
    return vpy::pandas().attr("DataFrame")(cols);
}

bool plain_float64(py::handle column) {
    py::object dtype = column.attr("dtype");
    return py::isinstance(dtype, vpy::numpy().attr("dtype")) && py::str(dtype).cast<std::string>() == "float64";
}

// Whether scikit-learn's auc gives a Python float (newer releases) rather than numpy's float64.
bool library_auc_gives_float(py::handle library_auc) {
    static const bool gives_float = [&] {
        py::list points;
        points.append(0.0);
        points.append(1.0);
        return PyFloat_CheckExact(library_auc(points, points).ptr()) != 0;
    }();
    return gives_float;
}

// The module's auc of a ROC table's columns. scikit-learn's own, on float64 columns of
// at least two rows whose fpr never turns back, is taken here: the same terms, computed
// into one block, summed by numpy as the library sums them, without the library's four
// temporary arrays of the table's length. Anything else (another auc, other dtypes,
// values that the library refuses or warns of) goes to the module's auc.
py::object roc_auc(py::handle fpr, py::handle tpr) {
    py::object auc = vpy::this_module().attr("auc");
    if (auc.is(vpy::import("sklearn.metrics").attr("auc")) && plain_float64(fpr) && plain_float64(tpr) &&
        py::len(fpr) == py::len(tpr) && py::len(fpr) >= 2) {
        vpy::DoubleColumn x = vpy::read_doubles(fpr);
        vpy::DoubleColumn y = vpy::read_doubles(tpr);
        auto terms = vpy::block_doubles(x.size - 1);
        double* out = terms.mutable_data();
        bool sound;
        {
            // Raw buffers of `x`, `y` and the fresh block; no Python object is touched.
            py::gil_scoped_release release;
            sound = K::trapezoid_terms(x.data, y.data, static_cast<std::size_t>(x.size), out);
        }
        if (sound) {
            py::object area = vpy::numpy().attr("add").attr("reduce")(terms);
            const double value = area.cast<double>();
            if (std::isfinite(value)) return library_auc_gives_float(auc) ? py::object(py::float_(value)) : area;
        }
    }
    return auc(fpr, tpr);
}

py::object summarize_roc(const vpy::Args& a) {
    py::object roc_df = a["roc_df"];
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::dict out;
    if (py::cast<bool>(roc_df.attr("empty"))) {
        for (const char* key : {"auc", "ks_index", "ks_threshold", "ks"}) out[key] = nan;
        return out;
    }
    py::object fpr = roc_df["fpr"];
    py::object tpr = roc_df["tpr"];
    vpy::DoubleColumn f = vpy::read_doubles(fpr);
    vpy::DoubleColumn t = vpy::read_doubles(tpr);
    K::CurveGap gap = K::largest_gap(t.data, f.data, static_cast<std::size_t>(t.size));
    out["auc"] = roc_auc(fpr, tpr);
    if (gap.index >= 0) {
        out["ks_index"] = py::int_(gap.index);
        out["ks_threshold"] = roc_df.attr("loc")[py::make_tuple(py::int_(gap.index), "thresholds")];
    } else {
        out["ks_index"] = nan;
        out["ks_threshold"] = nan;
    }
    out["ks"] = gap.max_abs;
    return out;
}

}  // namespace

void bind_roc(py::module_& m) {
    def_timed(m, "calc_roc", {vpy::arg("y_true"), vpy::arg("y_score")}, calc_roc,
              "ROC table of one sample: one row per point of scikit-learn's roc_curve, with columns\n"
              "`fpr`, `tpr`, `thresholds` and `thresholds_percentile` (100 times the share of the\n"
              "kept scores at or below the threshold). Targets other than 0 and 1 (an infinite one\n"
              "among them) are refused; pairs whose target is missing or whose score is missing or\n"
              "infinite are dropped first; without a pair left the table is empty.");

    def_timed(m, "summarize_roc", {vpy::arg("roc_df")}, summarize_roc,
              "AUC and KS of a ROC table: a dict with `auc` (trapezoidal area), `ks_index` (first row\n"
              "of the largest tpr - fpr), `ks_threshold` (that row's threshold) and `ks` (the largest\n"
              "|tpr - fpr|). An empty table gives NaN for all four.");
}

}  // namespace curvebench
