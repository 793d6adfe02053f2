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

#include <cstdint>
#include <string>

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
    py::object values = pd.attr("Categorical").attr("from_codes")(mirrored, "dtype"_a = dtype);
    return pd.attr("Series")(values, "index"_a = binned.attr("index"), "name"_a = binned.attr("name"));
}

py::object quick_binning(const vpy::Args& a) {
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

    py::object series = binning_series(data, column, precision, include_missing, fillna);

    // A bin count may be any integral number; other scalars are refused.
    if (!is_host_int(nbins) && !PyList_Check(nbins.ptr()) && !PyTuple_Check(nbins.ptr())) {
        PyObject* as_index = PyIndex_Check(nbins.ptr()) ? PyNumber_Index(nbins.ptr()) : nullptr;
        if (!as_index) {
            PyErr_Clear();
            vpy::raise_arg_type("nbins", "int, list or tuple", nbins);
        }
        nbins = py::reinterpret_steal<py::object>(as_index);
    }

    py::object breakpoints;
    if (is_host_int(nbins)) {
        py::object values = series;
        if (has_spec) values = series[series.attr("isin")(spec_values).attr("__invert__")()];
        if (py::len(values) == 0) return py::make_tuple(pd.attr("Series")(), py::list());

        py::object k_obj = vpy::to_int(m.attr("get_max_nbins")(data, nbins, a["min_bin_prop"]));
        py::object cut_points;
        if (vpy::truth(a["equal_freq"])) {
            cut_points = np.attr("percentile")(values, vpy::equal_freq_percentages(k_obj));
        } else {
            py::object min_value;
            if (include_missing) {
                py::object not_fill = py::reinterpret_steal<py::object>(
                    PyObject_RichCompare(series.ptr(), fillna.ptr(), Py_NE));
                if (!not_fill) throw py::error_already_set();
                min_value = series.attr("where")(not_fill).attr("min")();
            } else {
                min_value = values.attr("min")();
            }
            py::object max_value = values.attr("max")();
            cut_points = vpy::equal_width_points(min_value, max_value, k_obj);
            if (include_missing)
                cut_points = np.attr("sort")(np.attr("unique")(np.attr("append")(cut_points, fillna)));
        }
        py::list raw(cut_points);
        for (py::handle v : spec_values) raw.append(v);
        if (vpy::truth(a["tree_binning"])) {
            py::object target = vpy::frame_column(data, a["target"]);
            raw = py::list(m.attr("get_decision_tree_binning_edges")(
                series, target, "max_leaf_nodes"_a = k_obj, "min_samples_leaf"_a = a["min_bin_prop"],
                "random_state"_a = a["random_state"],
                "missing_ref_value"_a = include_missing ? fillna : py::object(py::none()),
                "spec_values"_a = spec_values));
        }
        breakpoints = vpy::bounded_edges(raw, precision);
    } else {
        breakpoints = nbins;  // the caller's edges, used as given
    }
    if (has_spec) breakpoints = builtins.attr("sorted")(builtins.attr("set")(breakpoints).attr("union")(spec_values));

    py::object cut = pd.attr("cut")(series, "bins"_a = breakpoints, "labels"_a = a["labels"], "right"_a = a["right"],
                                    "include_lowest"_a = a["include_lowest"], "retbins"_a = true);
    auto [binned, bin_edges] = unpack_two(cut);
    // Read in either order: a cut that is not categorical fails here.
    py::object categories = binned.attr("cat").attr("categories");
    if (!vpy::truth(a["ascending"])) binned = reverse_categories(binned, categories);
    return py::make_tuple(binned, bin_edges);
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
             "like the rows it kept; `bin_edges` are the increasing edges pandas' cut used.");
}

}  // namespace cutwright
