// super_binning: general binning, optionally refined by chi-square merging that
// starts from the general path's inner edges.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "cutwright.hpp"
#include "bin_columns.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>
#include <tuple>

namespace cutwright {

namespace {

bool differs(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_NE);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object super_binning(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    // The chi-square refinement and the tree read the target after the general
    // binning has written its bin columns into the frame: a target label naming two
    // columns is refused before anything is written.
    // Nor over the target, which the chi-square step and the tree read, and the callers after them.
    refuse_bin_columns_over_inputs(a["data"], a["bin_colnames"], {a["score"], a["dep"]});
    if (vpy::truth(a["chi2_method"]) || vpy::truth(a["tree_binning"])) {
        py::list read;
        read.append(a["score"]);
        read.append(a["dep"]);
        vpy::check_labels(a["data"], read);
    }
    // The chi-square step reads the target: one other than 0/1 is refused before the
    // general binning writes its bin columns into the frame.
    // A target of texts, which the chi-square step names as not numeric, is named here too,
    // before the bin columns are written.
    if (vpy::truth(a["chi2_method"]))
        vpy::check_target_reads_as_numbers(vpy::checked_target_column(a["data"], a["dep"]), a["dep"]);
    // A frame without rows has no cut points to read (run_binning refuses a bin count there):
    // it is binned on no edges, one bin for every row, of which there is none.
    py::object nbins = a["nbins"];
    if (counts_bins(nbins) && PyObject_Length(a["data"].ptr()) == 0) nbins = py::list();
    if (PyErr_Occurred()) PyErr_Clear();  // a value without a length: run_binning's own error
    py::object general = m.attr("run_binning")(
        "data"_a = a["data"], "column"_a = a["score"], "nbins"_a = nbins, "precision"_a = a["precision"],
        "min_bin_prop"_a = a["min_bin_prop"], "include_missing"_a = a["include_missing"],
        "equal_freq"_a = a["equal_freq"], "bin_colnames"_a = a["bin_colnames"], "ascending"_a = a["ascending"],
        "tree_binning"_a = a["tree_binning"], "target"_a = a["dep"], "random_state"_a = a["random_state"],
        "spec_values"_a = a["spec_values"]);
    auto [res, output_edges] = unpack_two(general);

    if (vpy::truth(a["chi2_method"])) {
        const py::float_ minus_inf(-INFINITY), plus_inf(INFINITY);
        py::list init_points;
        for (py::handle e : output_edges)
            if (differs(e, minus_inf) && differs(e, plus_inf)) init_points.append(e);
        py::object refined = m.attr("chi2_binning")(
            "data"_a = a["data"], "column"_a = a["score"], "tgt_name"_a = a["dep"], "nbins"_a = a["nbins"],
            "precision"_a = a["precision"], "min_bin_prop"_a = a["min_bin_prop"],
            "include_missing"_a = a["include_missing"], "equal_freq"_a = a["equal_freq"],
            "bin_colnames"_a = a["bin_colnames"], "ascending"_a = a["ascending"], "chi2_p"_a = a["chi2_p"],
            "init_equi_bins"_a = a["init_equi_bins"], "fillna"_a = a["fillna"], "spec_values"_a = a["spec_values"],
            "init_points"_a = init_points);
        std::tie(res, output_edges) = unpack_two(refined);
    }
    if (vpy::truth(a["return_edges"])) return py::make_tuple(res, output_edges);
    return res;
}

}  // namespace

void bind_super_binning(py::module_& m) {
    vpy::def(m, "super_binning",
             {vpy::arg("data"), vpy::arg("score"), vpy::arg("dep"), vpy::arg("nbins", 10), vpy::arg("precision", 5),
              vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", true), vpy::arg("equal_freq", true),
              vpy::arg("chi2_method", false), vpy::arg("chi2_p", 0.95), vpy::arg("init_equi_bins", 2000),
              vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list()), vpy::arg("tree_binning", false),
              vpy::arg("random_state", 42), vpy::arg("return_edges", false), vpy::arg("ascending", true),
              vpy::arg("bin_colnames", py::make_tuple("_bin_num", "_bin_range"))},
             super_binning,
             "Bins column `score` of `data` against the 0/1 target `dep`: run_binning (intervals closed on\n"
             "the right), then, with `chi2_method`, chi2_binning started from run_binning's inner edges.\n"
             "Returns the binned frame, or (frame, edges) when `return_edges`.");
}

}  // namespace cutwright
