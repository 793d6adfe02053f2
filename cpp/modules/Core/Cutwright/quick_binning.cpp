// quick_binning: cut points of one column (equal frequency, equal width, a tree,
// or the caller's edges), special values as edges of their own, then pandas' cut.
#include "velmora/py/pybind.hpp"
#include "velmora/kernels/binning.hpp"
#include "velmora/py/arrays.hpp"
#include "cutwright.hpp"
#include "bin_columns.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/cut_points.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace cutwright {

namespace {

namespace kn = velmora::kernels;

// True for the interval categories that pandas' cut makes of a float or integer column.
bool number_intervals(py::handle categories) {
    if (!py::isinstance(categories, vpy::pandas().attr("IntervalIndex"))) return false;
    const std::string subtype = vpy::str(categories.attr("dtype").attr("subtype"));
    return subtype == "float64" || subtype == "int64";
}

template <class Code>
void mirror_into(const py::array& codes, std::int64_t k, py::array& out) {
    const Code* in = static_cast<const Code*>(codes.data());
    Code* dst = static_cast<Code*>(out.mutable_data());
    const std::size_t n = static_cast<std::size_t>(codes.size());
    // Two integer buffers only (the codes kept alive by `codes`, the fresh array).
    py::gil_scoped_release nogil;
    kn::mirror_codes(in, n, k, dst);
}

// binned.cat.reorder_categories(<the categories reversed>, ordered=True). For the
// interval categories of a cut of numbers the same categorical is built directly
// (categories reversed, codes mirrored), without reorder_categories' checks of the
// new categories against the old.
py::object reverse_categories(py::handle binned, py::handle categories) {
    py::object cat = binned.attr("cat");
    if (!number_intervals(categories)) {
        py::list order(categories.attr("tolist")());
        order.attr("reverse")();
        return cat.attr("reorder_categories")(order, "ordered"_a = true);
    }
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    py::array codes = np.attr("ascontiguousarray")(cat.attr("codes").attr("to_numpy")());
    py::array mirrored = np.attr("empty_like")(codes);
    const std::int64_t k = static_cast<std::int64_t>(py::len(categories));
    switch (codes.itemsize()) {
        case 1: mirror_into<std::int8_t>(codes, k, mirrored); break;
        case 2: mirror_into<std::int16_t>(codes, k, mirrored); break;
        case 4: mirror_into<std::int32_t>(codes, k, mirrored); break;
        default: mirror_into<std::int64_t>(codes, k, mirrored); break;
    }
    py::object reversed = categories[py::slice(py::none(), py::none(), py::int_(-1))];
    py::object dtype = pd.attr("CategoricalDtype")(reversed, "ordered"_a = true);
    // The mirrored codes are the cut's own, in range by construction: pandas need not check them.
    py::object values = pd.attr("Categorical").attr("from_codes")(mirrored, "dtype"_a = dtype, "validate"_a = false);
    return pd.attr("Series")(values, "index"_a = binned.attr("index"), "name"_a = binned.attr("name"));
}

// pandas' cut names its intervals by the edges rounded as numpy rounds (to three
// decimals or more), which makes a finite edge beyond about 1.8e305 infinite: its
// interval gets an infinite bound, and intervals whose names coincide are merged
// into one category. Edges below kHugeEdge round safely to any number of decimals
// pandas tries (up to 19).
const double kHugeEdge = std::numeric_limits<double>::max() / 1e20;

bool is_huge(double e) { return std::isfinite(e) && std::fabs(e) > kHugeEdge; }

// Whether the interval categories of a cut on `edges` lost an edge to that overflow.
bool names_overflowed(py::handle categories, const vpy::DoubleColumn& e) {
    const std::size_t n = static_cast<std::size_t>(e.size);
    if (n < 2 || std::none_of(e.data, e.data + n, is_huge)) return false;
    if (!number_intervals(categories) || py::len(categories) + 1 != n) return true;
    vpy::DoubleColumn left = vpy::read_doubles(categories.attr("left"));
    vpy::DoubleColumn right = vpy::read_doubles(categories.attr("right"));
    for (std::size_t i = 0; i < n; ++i) {
        const double bound = i + 1 < n ? left.data[i] : right.data[i - 1];
        if (std::isinf(bound) != std::isinf(e.data[i])) return true;
    }
    return false;
}

// The interval categories pandas' cut would give `edges` if its rounding did not
// overflow: such an edge has no decimals to round and names its intervals as it
// is; every other edge is named as pandas names it (pandas' texts of those edges).
py::object interval_names(const vpy::DoubleColumn& e, bool right, bool include_lowest) {
    py::module_ pd = vpy::pandas();
    const std::size_t n = static_cast<std::size_t>(e.size);
    std::vector<double> names(e.data, e.data + n);
    py::list others;
    for (std::size_t i = 0; i < n; ++i)
        if (!is_huge(e.data[i])) others.append(py::float_(e.data[i]));
    if (others.size() >= 2) {
        // pandas widens the first edge when the lowest interval is closed on both
        // sides; a huge first edge stays as it is (the widening is below its precision).
        py::object probe = pd.attr("cut")(pd.attr("Series")(py::list(), "dtype"_a = "float64"), "bins"_a = others,
                                          "right"_a = right, "include_lowest"_a = include_lowest && !is_huge(e.data[0]));
        py::object categories = probe.attr("cat").attr("categories");
        if (py::len(categories) + 1 == others.size()) {
            vpy::DoubleColumn left = vpy::read_doubles(categories.attr("left"));
            vpy::DoubleColumn last = vpy::read_doubles(categories.attr("right"));
            std::size_t j = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (is_huge(e.data[i])) continue;
                names[i] = j + 1 < others.size() ? left.data[j] : last.data[j - 1];
                ++j;
            }
        }
    }
    py::array_t<double> breaks(static_cast<py::ssize_t>(n), names.data());
    return pd.attr("IntervalIndex").attr("from_breaks")(breaks, "closed"_a = right ? "right" : "left");
}

template <class Code>
py::array searched_codes(const vpy::DoubleColumn& x, const vpy::DoubleColumn& e, bool right, bool include_lowest) {
    py::array_t<Code> codes(x.size);
    Code* out = codes.mutable_data();
    {
        // Raw buffers of arrays the caller holds and of the fresh codes; no Python object is touched.
        py::gil_scoped_release nogil;
        kn::cut_codes(x.data, static_cast<std::size_t>(x.size), e.data, static_cast<std::size_t>(e.size), right,
                      include_lowest, out);
    }
    return codes;
}

// pandas' cut of a float64 series on `breakpoints` with its own interval labels,
// (binned, bins) as cut(..., retbins=True) gives them, with the rows' bins found
// by a kernel instead of pandas' search and take. What the cut makes of the edges
// alone (their checks and errors, the returned edges, the interval categories) is
// pandas' own, from a cut of no rows on the same edges; the rows' codes are the
// positions its search gives them. Nothing where the cut is not of that kind (a
// series of another dtype or type, edges that are not float64 or whose labels
// coincide), which pandas then cuts itself.
std::optional<py::object> searched_cut(py::handle series, py::handle breakpoints, py::handle right,
                                       py::handle include_lowest) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    if (reinterpret_cast<PyObject*>(Py_TYPE(series.ptr())) != pd.attr("Series").ptr()) return std::nullopt;
    py::object dtype = series.attr("dtype");
    if (!py::isinstance(dtype, np.attr("dtype")) || vpy::str(dtype.attr("str")) != "<f8") return std::nullopt;
    py::object probe;
    try {
        probe = pd.attr("cut")(pd.attr("Series")(py::list(), "dtype"_a = "float64"), "bins"_a = breakpoints,
                               "right"_a = right, "include_lowest"_a = include_lowest, "retbins"_a = true);
    } catch (py::error_already_set&) {
        return std::nullopt;  // the cut of the rows raises its own error
    }
    auto [empty, bins] = unpack_two(probe);
    if (!py::isinstance<py::array>(bins) || vpy::str(bins.attr("dtype").attr("str")) != "<f8") return std::nullopt;
    vpy::DoubleColumn e = vpy::read_doubles(bins);
    if (e.size < 2) return std::nullopt;
    for (py::ssize_t j = 0; j < e.size; ++j)
        if (std::isnan(e.data[j]) || (j > 0 && e.data[j] < e.data[j - 1])) return std::nullopt;
    py::object cat_dtype = empty.attr("dtype");
    const auto k = static_cast<py::ssize_t>(py::len(cat_dtype.attr("categories")));
    // Labels that coincide merge categories: their codes are no longer positions.
    if (k != e.size - 1) return std::nullopt;
    vpy::DoubleColumn x = vpy::read_doubles(series);
    const bool r = vpy::truth(right), lowest = vpy::truth(include_lowest);
    // The narrowest codes pandas keeps for k categories.
    py::array codes = k < 127     ? searched_codes<std::int8_t>(x, e, r, lowest)
                      : k < 32767 ? searched_codes<std::int16_t>(x, e, r, lowest)
                                  : searched_codes<std::int32_t>(x, e, r, lowest);
    py::object values = pd.attr("Categorical").attr("from_codes")(codes, "dtype"_a = cat_dtype, "validate"_a = false);
    py::object binned = pd.attr("Series")(values, "index"_a = series.attr("index"), "name"_a = series.attr("name"));
    return py::make_tuple(binned, bins);
}

// The edges of an integer bin count: cut points of `values` (the binning series less
// its special values) by equal frequency or equal width, and the special values, or
// with tree binning the tree's edges instead; rounded, bounded by infinities, sorted.
py::object cut_points_of(const vpy::Args& a, py::handle col, py::handle series, py::handle values,
                         py::handle nbins, bool spread_fits) {
    py::module_ m = vpy::this_module();
    py::module_ np = vpy::numpy();
    py::object data = a["data"];
    py::object column = a["column"];
    py::object fillna = a["fillna"];
    py::object spec_values = a["spec_values"];
    const bool include_missing = vpy::truth(a["include_missing"]);

    py::object k_obj = vpy::to_int(m.attr("get_max_nbins")(data, nbins, a["min_bin_prop"]));
    // Percentiles and widths subtract values, which a bool column cannot take.
    py::object cut_points = numeric_step(col, column, true, [&] {
        if (vpy::truth(a["equal_freq"])) {
            py::list percentages = vpy::equal_freq_percentages(k_obj);
            // Values known to be no more than the largest double apart are interpolated
            // by numpy without overflow: the guard's own look at the values is not needed.
            if (spread_fits) return np.attr("percentile")(values, percentages);
            return vpy::percentile_points(values, percentages);
        }
        py::object min_value;
        if (include_missing) {
            py::object not_fill =
                py::reinterpret_steal<py::object>(PyObject_RichCompare(series.ptr(), fillna.ptr(), Py_NE));
            if (!not_fill) throw py::error_already_set();
            min_value = series.attr("where")(not_fill).attr("min")();
        } else {
            min_value = values.attr("min")();
        }
        py::object max_value = values.attr("max")();
        py::object points = vpy::equal_width_points(min_value, max_value, k_obj, column);
        if (include_missing) points = np.attr("sort")(np.attr("unique")(np.attr("append")(points, fillna)));
        return points;
    });
    py::list raw(cut_points);
    for (py::handle v : spec_values) raw.append(v);
    const bool tree = vpy::truth(a["tree_binning"]);
    py::object target = tree ? vpy::checked_target_column(data, a["target"]) : py::object();
    return numeric_step(col, column, false, [&] {
        if (tree) {
            raw = py::list(m.attr("get_decision_tree_binning_edges")(
                series, target, "max_leaf_nodes"_a = k_obj, "min_samples_leaf"_a = a["min_bin_prop"],
                "random_state"_a = a["random_state"],
                "missing_ref_value"_a = include_missing ? fillna : py::object(py::none()),
                "spec_values"_a = spec_values));
        }
        return vpy::bounded_edges(raw, a["precision"]);
    });
}

// The bin count or cut points a caller gives: a count below 1, or cut points of which one is
// missing (None too) or below the one before it, bin nothing and are refused by the argument's
// name; so is a cut point given twice among more than two, unless the special values' edges
// are merged in (the edges are then a set). Two equal cut points are one interval that holds
// its edge (with include_lowest), as pandas' cut takes them.
void refuse_bin_count(py::handle nbins, const char* arg, bool repeats_merged) {
    if (is_host_int(nbins)) {
        if (vpy::truth(nbins.attr("__lt__")(1))) throw py::value_error(std::string(arg) + " must be at least 1");
        return;
    }
    // A list of cut points (a tuple is another reading: cross_risk's counts per score).
    if (!PyList_Check(nbins.ptr())) return;
    // The caller's cut points, read as numbers where they are numbers (dates and the like
    // are left to the cut): a missing one, or one below the one before it, bins nothing.
    double before = -HUGE_VAL;
    bool first = true;
    const std::string order = ": cut points are numbers in ascending order";
    for (py::handle e : nbins) {
        if (e.is_none() || e.is(vpy::pandas().attr("NA")))
            throw py::value_error(std::string(arg) + " holds a missing cut point (None)" + order);
        if (!PyFloat_Check(e.ptr()) && !PyLong_Check(e.ptr()) &&
            !py::isinstance(e, vpy::numpy().attr("number")))
            return;
        const double v = PyFloat_AsDouble(e.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return;
        }
        if (std::isnan(v)) throw py::value_error(std::string(arg) + " holds a missing cut point (NaN)" + order);
        if (v < before) throw py::value_error(std::string(arg) + " holds cut points out of ascending order" + order);
        if (v == before && !first && !repeats_merged && py::len(nbins) != 2)
            throw py::value_error(std::string(arg) + " holds a cut point twice" + order);
        before = v;
        first = false;
    }
}

py::object quick_binning_values(const vpy::Args& a, py::handle col) {
    py::module_ m = vpy::this_module();
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    py::module_ builtins = vpy::builtins();

    py::object data = a["data"];
    py::object column = a["column"];
    py::object nbins = a["nbins"];
    py::object precision = a["precision"];
    py::object spec_values = a["spec_values"];
    py::object fillna = a["fillna"];
    const bool include_missing = vpy::truth(a["include_missing"]);
    const bool has_spec = py::len(spec_values) > 0;

    bool spread_fits = false;
    py::object series = binning_series(data, column, precision, include_missing, fillna, &spread_fits);

    // A bin count may be any integral number; other scalars are refused.
    if (!is_host_int(nbins) && !PyList_Check(nbins.ptr()) && !PyTuple_Check(nbins.ptr())) {
        PyObject* as_index = PyIndex_Check(nbins.ptr()) ? PyNumber_Index(nbins.ptr()) : nullptr;
        if (!as_index) {
            PyErr_Clear();
            vpy::raise_arg_type("nbins", "int, list or tuple", nbins);
        }
        nbins = py::reinterpret_steal<py::object>(as_index);
    }

    refuse_bin_count(nbins, "nbins", has_spec);
    py::object breakpoints;
    if (is_host_int(nbins)) {
        // No row, no cut points (the caller's edges bin no rows as they bin any).
        vpy::require_rows(data, "data");
        py::object values = series;
        if (has_spec) values = series[series.attr("isin")(spec_values).attr("__invert__")()];
        if (py::len(values) == 0) return py::make_tuple(pd.attr("Series")(), py::list());
        // Values less special values are no further apart than the series' own.
        breakpoints = cut_points_of(a, col, series, values, nbins, spread_fits);
    } else {
        breakpoints = nbins;  // the caller's edges, used as given
    }
    if (has_spec) breakpoints = builtins.attr("sorted")(builtins.attr("set")(breakpoints).attr("union")(spec_values));

    // pandas warns of the overflow in naming huge edges, which is mended below.
    bool huge_edges = false;
    for (py::handle e : py::iter(breakpoints))
        huge_edges = huge_edges || (PyFloat_Check(e.ptr()) && is_huge(PyFloat_AS_DOUBLE(e.ptr())));
    auto cut_with = [&](py::handle labels) {
        return pd.attr("cut")(series, "bins"_a = breakpoints, "labels"_a = labels, "right"_a = a["right"],
                              "include_lowest"_a = a["include_lowest"], "retbins"_a = true);
    };
    std::optional<py::object> searched;
    if (!huge_edges && a["labels"].is_none()) searched = searched_cut(series, breakpoints, a["right"], a["include_lowest"]);
    py::object cut = searched      ? *searched
                     : huge_edges ? vpy::overflow_mended([&] { return cut_with(a["labels"]); })
                                  : cut_with(a["labels"]);
    auto [binned, bin_edges] = unpack_two(cut);
    // Read in either order: a cut that is not categorical fails here.
    py::object categories = binned.attr("cat").attr("categories");
    if (huge_edges && a["labels"].is_none() && py::hasattr(bin_edges, "dtype") &&
        vpy::str(bin_edges.attr("dtype")) == "float64") {
        vpy::DoubleColumn e = vpy::read_doubles(bin_edges);
        if (names_overflowed(categories, e)) {
            // Cut again on the same edges, with the intervals named without overflow.
            binned = unpack_two(cut_with(interval_names(e, vpy::truth(a["right"]), vpy::truth(a["include_lowest"]))))
                         .first;
            categories = binned.attr("cat").attr("categories");
        }
    }
    if (!vpy::truth(a["ascending"])) binned = reverse_categories(binned, categories);
    return py::make_tuple(binned, bin_edges);
}

py::object quick_binning(const vpy::Args& a) {
    py::object column = a["column"];
    vpy::require_columns(a["data"], "data", column, "column");
    py::object col = vpy::frame_column(a["data"], column);
    // A column that holds no numbers fails in some step of the cut; it is refused by name.
    return numeric_step(col, column, false, [&] { return quick_binning_values(a, col); });
}

}  // namespace

void bind_quick_binning(py::module_& m) {
    vpy::def(m, "quick_binning",
             {vpy::arg("data"), vpy::arg("column"), vpy::arg("labels", py::none()), vpy::arg("nbins", 10),
              vpy::arg("precision", 5), vpy::arg("equal_freq", true), vpy::arg("right", true),
              vpy::arg("include_lowest", false), vpy::arg("min_bin_prop", 0.05), vpy::arg("ascending", true),
              vpy::arg("include_missing", false), vpy::arg("tree_binning", false), vpy::arg("target", py::none()),
              vpy::arg("random_state", 42), vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list())},
             quick_binning,
             "Cuts column `column` of `data` into bins and returns (binned, bin_edges).\n\n"
             "`nbins` is a bin count (capped by get_max_nbins; cut points from equal-frequency percentiles,\n"
             "equal-width spacing or, with `tree_binning`, a decision tree against `target`) or a list or\n"
             "tuple of edges used as given. The column is rounded to `precision` places; missing values\n"
             "are replaced by `fillna` when `include_missing`, else left out. Each of `spec_values` becomes\n"
             "an edge. `binned` is an ordered categorical (lowest interval first when `ascending`), indexed\n"
             "like the rows it kept; `bin_edges` are the increasing edges pandas' cut used. A bin count on a\n"
             "frame without rows is refused (ValueError \"data has no rows\").");
}

}  // namespace cutwright
