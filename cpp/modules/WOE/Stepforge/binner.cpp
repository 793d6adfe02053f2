// The binner object: constructor with its argument checks, the fitted-state
// guard and the text form.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>

namespace stepforge {

namespace {

// None, or a float (subclasses included, numpy doubles among them) that is NaN.
bool is_missing_marker(py::handle v) {
    // None is tested apart because it is no float. Other missing objects, such as NaT, pandas' NA
    // or a numpy float32 NaN, fail the float test below and count as ordinary special values.
    if (v.is_none()) return true;
    return PyFloat_Check(v.ptr()) && std::isnan(PyFloat_AS_DOUBLE(v.ptr()));
}

py::list list_or_empty(py::handle value) {
    // None has no length, so it must be tested before len. Both None and an empty list give a new
    // list, never the caller's object.
    if (value.is_none() || py::len(value) == 0) return py::list();
    return vpy::new_list(value);
}

py::object init(const vpy::Args& a) {
    // Conversions first, in parameter order, then the exact-type tests; nothing
    // is stored before every check has passed.
    py::object n_init_bins = int_param(a["n_init_bins"], "n_init_bins");
    // Wrapping the double in a Python float fixes the stored type: a setting passed as 1 is kept
    // as 1.0.
    py::float_ min_bin_size(real_param(a["min_bin_size"]));
    py::object min_n_bins = int_param(a["min_n_bins"], "min_n_bins");
    py::float_ eps(real_param(a["eps"]));
    py::float_ missing_woe(real_param(a["missing_woe"]));
    py::object bin_label_decimals = a["bin_label_decimals"].is_none()
                                        ? py::object(py::none())
                                        : int_param(a["bin_label_decimals"], "bin_label_decimals");
    // These type tests run after the number conversions, so a call with both a bad n_init_bins and
    // a bad feature_cols reports n_init_bins. The trailing true on the last two lets None through.
    vpy::require_list(a["feature_cols"], "feature_cols");
    vpy::require_str(a["target_col"], "target_col");
    vpy::require_list(a["special_values"], "special_values", true);
    vpy::require_list(a["cate_feats"], "cate_feats", true);

    // From here on the binner works on its own lists; a caller that later appends to the list it
    // passed does not change the binner's features.
    py::list feature_cols = vpy::new_list(a["feature_cols"]);
    py::list special_values = list_or_empty(a["special_values"]);
    py::list cate_feats = list_or_empty(a["cate_feats"]);
    // Building the set hashes each name, so an unhashable entry raises here, before self is
    // touched. PySet_New returns a new reference, which is why the pointer is stolen below rather
    // than borrowed. A repeated name stays twice in the list but once in the set.
    PyObject* cate_set_ptr = PySet_New(cate_feats.ptr());
    if (!cate_set_ptr) throw py::error_already_set();
    py::set cate_set = py::reinterpret_steal<py::set>(cate_set_ptr);
    bool sv_has_nan = false;
    py::list sv_numeric;
    // Splits the special values into a flag for the missing marker and a list of the rest, in
    // their given order. [None, -999, NaN] gives sv_has_nan true and sv_numeric [-999]. No number
    // test is made, so a text value lands in sv_numeric as well.
    for (py::handle v : special_values) {
        if (is_missing_marker(v)) sv_has_nan = true;
        else sv_numeric.append(v);
    }

    py::object self = a["self"];
    self.attr("feature_cols") = feature_cols;
    self.attr("target_col") = a["target_col"];
    self.attr("n_init_bins") = n_init_bins;
    self.attr("min_bin_size") = min_bin_size;
    self.attr("min_n_bins") = min_n_bins;
    self.attr("eps") = eps;
    self.attr("missing_woe") = missing_woe;
    // The full list is stored with its missing markers, beside the split form in _sv_has_nan and
    // _sv_numeric. All three describe the same setting and have to change together.
    self.attr("special_values") = special_values;
    self.attr("cate_feats") = cate_feats;
    // Derived from cate_feats at this point; replacing that list alone would leave the set out of
    // step with it.
    self.attr("_cate_feats_set") = cate_set;
    self.attr("bin_label_decimals") = bin_label_decimals;
    self.attr("_sv_has_nan") = py::bool_(sv_has_nan);
    self.attr("_sv_numeric") = sv_numeric;
    // Results and flag are reset as a pair, so running __init__ again on a fitted binner drops its
    // records and makes _check_fitted raise.
    self.attr("_results") = py::dict();
    self.attr("_is_fitted") = py::bool_(false);
    return py::none();
}

// Builds the text from the stored attributes, so it shows their current values. Two features with
// default settings give "MonotoneWOEBinner(not fitted, features=2, n_init_bins=20)"; optional
// settings appear only when they are set.
py::object repr(const vpy::Args& a) {
    py::object self = a["self"];
    std::string out = "MonotoneWOEBinner(";
    out += vpy::truth(self.attr("_is_fitted")) ? "fitted" : "not fitted";
    out += ", features=" + std::to_string(py::len(self.attr("feature_cols")));
    out += ", n_init_bins=" + vpy::str(self.attr("n_init_bins"));
    py::object sv = self.attr("special_values");
    // Special values are written out in full, while categorical features below are only counted,
    // as the feature columns are.
    if (py::len(sv) > 0) out += ", special_values=" + vpy::repr(sv);
    py::object cate = self.attr("cate_feats");
    if (py::len(cate) > 0) out += ", cate_feats=" + std::to_string(py::len(cate));
    py::object dec = self.attr("bin_label_decimals");
    // Tested against None rather than for truth, so a setting of 0 decimals is still shown.
    if (!dec.is_none()) out += ", bin_label_decimals=" + vpy::str(dec);
    return py::str(out + ")");
}

}  // namespace

void add_init(vpy::ClassBuilder& cls) {
    // The list settings default to None, which init turns into a new empty list for each binner,
    // so no default list is shared between instances.
    cls.method("__init__",
               {vpy::arg("self"), vpy::names_arg("feature_cols"), vpy::arg("target_col"), vpy::arg("n_init_bins", 20),
                vpy::arg("min_bin_size", 0.03), vpy::arg("min_n_bins", 2), vpy::arg("eps", 1e-6),
                vpy::arg("missing_woe", 0.0), vpy::arg("special_values", py::none()),
                vpy::names_arg("cate_feats", py::none()), vpy::arg("bin_label_decimals", py::none())},
               init,
               "Set up an unfitted binner.\n\n"
               "feature_cols: list of numeric feature names (copied). target_col: name of the 0/1 target\n"
               "(1 = bad). n_init_bins: number of equal-frequency starting bins. min_bin_size: stored as a\n"
               "float; no step of the binning is bounded by it, so it does not change the bins.\n"
               "min_n_bins: lower bound on the number of normal bins. eps: smoothing constant of the shares\n"
               "and the WOE. missing_woe: WOE given on application to values without a bin of their own.\n"
               "special_values: values that get bins of their own (None or NaN declares the missing value).\n"
               "cate_feats: categorical feature names. bin_label_decimals: decimals of interval labels\n"
               "(None: general number format).\n\n"
               "Integer settings take any number (truncated toward zero); float settings any real number;\n"
               "feature_cols must be exactly a list, target_col exactly a str, special_values and\n"
               "cate_feats exactly a list or None. No range is checked.");
}

void add_check_fitted(vpy::ClassBuilder& cls) {
    cls.method("_check_fitted", {vpy::arg("self")},
               [](const vpy::Args& a) -> py::object {
                   // Only the flag decides; _results is not examined, so code that fills the
                   // results must also set _is_fitted.
                   if (!vpy::truth(a["self"].attr("_is_fitted"))) {
                       // The message asks the user to call fit() or load_woe_bins() first. The
                       // Python error must be set before the throw, since error_already_set picks
                       // up the pending exception.
                       PyErr_SetString(PyExc_RuntimeError, "请先调用 fit() 或 load_woe_bins() 进行初始化");
                       throw py::error_already_set();
                   }
                   // A pass returns None; callers rely on the exception alone, not on a result.
                   return py::none();
               },
               "Raise RuntimeError unless the binner was fitted or loaded (tests the flag alone).");
}

void add_repr(vpy::ClassBuilder& cls) {
    cls.method("__repr__", {vpy::arg("self")}, repr,
               "MonotoneWOEBinner(<fitted|not fitted>, features=<count>, n_init_bins=<n>[, special_values=<list>]"
               "[, cate_feats=<count>][, bin_label_decimals=<d>])");
}

}  // namespace stepforge
