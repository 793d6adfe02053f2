// GainsTableCalculator: get_gains_table as an object. The constructor keeps the
// frame and the score and banding settings; calculate adds the grouping and
// output options.
#include "velmora/py/pybind.hpp"
#include "gainsmith.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"

namespace gainsmith {

namespace {

// The one list that both the constructor and calculate loop over. Each name must be a parameter of
// `__init__` and is also the attribute name. A new setting therefore has to be added here, to the
// `__init__` signature and to the get_gains_table call; if it is missing from that call, it is
// stored but has no effect.
const char* const kCalculatorSettings[] = {"data", "dep", "nbins", "precision", "min_bin_prop", "include_missing",
                                           "score", "model", "varlist", "equal_freq", "chi2_method", "chi2_p",
                                           "init_equi_bins", "fillna", "spec_values", "tree_binning", "random_state",
                                           "ascending"};

py::object calculator_init(const vpy::Args& a) {
    py::object self = a["self"];
    // Only references are stored and no value is checked here, so an unsuitable setting shows up
    // when calculate runs, and later changes made in place to the frame are seen by it.
    for (const char* name : kCalculatorSettings) self.attr(name) = a[name];
    return py::none();
}

// Nothing is cached: each call reads the attributes afresh and computes the table again. Setting
// `nbins` to 20 on the object between two calls therefore changes the second result.
py::object calculate(const vpy::Args& a) {
    py::object self = a["self"];
    py::dict s;
    for (const char* name : kCalculatorSettings) s[name] = self.attr(name);
    // The function is looked up by name on each call. Everything goes by keyword, so the order
    // here need not follow its signature. Values from `s` are the kept settings; those from `a`
    // belong to this call alone and are not remembered for the next one.
    return vpy::this_module().attr("get_gains_table")(
        "data"_a = s["data"], "dep"_a = s["dep"], "nbins"_a = s["nbins"], "precision"_a = s["precision"],
        "min_bin_prop"_a = s["min_bin_prop"], "include_missing"_a = s["include_missing"], "score"_a = s["score"],
        "model"_a = s["model"], "varlist"_a = s["varlist"], "equal_freq"_a = s["equal_freq"],
        "chi2_method"_a = s["chi2_method"], "grp_name"_a = a["grp_name"], "min_data_size"_a = a["min_data_size"],
        "grp_colname"_a = a["grp_colname"], "sync_range"_a = a["sync_range"], "chi2_p"_a = s["chi2_p"],
        "init_equi_bins"_a = s["init_equi_bins"], "fillna"_a = s["fillna"], "spec_values"_a = s["spec_values"],
        "retSummary"_a = a["retSummary"], "tree_binning"_a = s["tree_binning"],
        "random_state"_a = s["random_state"], "ascending"_a = s["ascending"], "withSummary"_a = a["withSummary"],
        "wholeGroup"_a = a["wholeGroup"], "add_func"_a = a["add_func"]);
}

}  // namespace

void bind_calculator(py::module_& m) {
    // Only `data` and `dep` must be given. For example, an object made with nbins=20 whose
    // calculate gets just grp_name="region" calls get_gains_table with nbins 20, grp_name
    // "region", min_data_size 100 and the defaults below for the rest. Since every setting and
    // option is passed explicitly, these defaults apply here, not those of get_gains_table.
    vpy::ClassBuilder(m, "GainsTableCalculator",
                      "get_gains_table as an object: the frame, target and score and banding settings are kept\n"
                      "as attributes; calculate() adds the grouping and output options.")
        .method("__init__",
                {vpy::arg("self"), vpy::bools_kept(vpy::arg("data")), vpy::arg("dep"), vpy::arg("nbins", 10),
                 vpy::arg("precision", 5),
                 vpy::arg("min_bin_prop", 0.05), vpy::arg("include_missing", true), vpy::arg("score", py::none()),
                 vpy::arg("model", py::none()), vpy::names_arg("varlist", py::none()), vpy::arg("equal_freq", true),
                 vpy::arg("chi2_method", false), vpy::arg("chi2_p", 0.95), vpy::arg("init_equi_bins", 100),
                 vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list()), vpy::arg("tree_binning", false),
                 vpy::arg("random_state", 42), vpy::arg("ascending", false)},
                calculator_init,
                "Keeps every argument, unchanged and uncopied, as the attribute of the same name (columns of\n"
                "Arrow's bools as given: calculate hands the frame to get_gains_table, which reads them).")
        .method("calculate",
                {vpy::arg("self"), vpy::arg("grp_name", py::none()), vpy::arg("min_data_size", 100),
                 vpy::arg("grp_colname", py::none()), vpy::arg("sync_range", true), vpy::arg("retSummary", false),
                 vpy::arg("withSummary", false), vpy::arg("wholeGroup", false), vpy::arg("add_func", py::none())},
                calculate, "get_gains_table on the kept frame and settings with these options.")
        .finish();
}

}  // namespace gainsmith
