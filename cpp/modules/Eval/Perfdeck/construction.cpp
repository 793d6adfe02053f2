// Model_Perfdeck construction: enforced argument types, the settings and the
// default lists and dicts every method falls back on, and the Excel writer hook.
// Utility_Functions and the cell aggregations of the default cross-risk dict.
#include "velmora/py/pybind.hpp"
#include "perfdeck.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <limits>
#include <string>

namespace perfdeck {

namespace {

py::object module_attr(const char* name) { return vpy::this_module().attr(name); }

py::list list_of(std::initializer_list<py::object> items) {
    py::list out;
    for (const auto& item : items) out.append(item);
    return out;
}

// The mean of the strictly positive values, rounded to 2 places; the integer 0 without any.
py::object valid_average(const vpy::Args& a) {
    py::object x = a["x"];
    py::module_ pd = vpy::pandas();
    if (!py::isinstance(x, pd.attr("Series")) && !py::isinstance(x, vpy::numpy().attr("ndarray")))
        x = pd.attr("Series")(x);
    py::object valid_mask = x.attr("__gt__")(0);
    py::object valid_count = valid_mask.attr("sum")();
    if (!vpy::truth(valid_count.attr("__gt__")(0))) return py::int_(0);
    py::object value_sum = x.attr("__getitem__")(valid_mask).attr("sum")();
    return vpy::round(value_sum.attr("__truediv__")(valid_count), 2);
}

// One cell aggregation of the default cross-risk dict. The data frame library
// labels a result column with the callable's __name__, "<lambda>" here.
// kind "rate": sum over the count of present values, 4 places (NaN when none);
// kind "positive_mean": the workbench's udf.valid_average, looked up per call.
py::object cell_init(const vpy::Args& a) {
    py::object self = a["self"];
    self.attr("kind") = a["kind"];
    // Kept out of the public state: the deck holds this cell in its cross-risk dict, and
    // the cell's public attributes describe the aggregation, not the deck it belongs to.
    self.attr("_deck") = a["deck"];
    return py::none();
}

py::object cell_call(const vpy::Args& a) {
    py::object self = a["self"], x = a["x"];
    if (vpy::str(self.attr("kind")) == "positive_mean")
        return self.attr("_deck").attr("udf").attr("valid_average")(x);
    py::object count = x.attr("count")();
    if (!vpy::truth(count)) return py::float_(std::numeric_limits<double>::quiet_NaN());
    return vpy::round(x.attr("sum")().attr("__truediv__")(count), 4);
}

// A float setting: a float is kept, anything else goes through the interpreter's
// float conversion, whose TypeError ("must be real number, not str") leaves as it is.
py::object to_float(py::handle value) {
    if (PyFloat_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return py::float_(v);
}

py::object deck_init(const vpy::Args& a) {
    // The conversions first, in parameter order, then the exact-type tests (dep,
    // comp_scrlist, base_score, the five integers, excel_path); no attribute is
    // set before all have passed. An integer setting converts any number, so it
    // can only fail as a type test.
    py::bool_ equal_freq(vpy::truth(a["equal_freq"]));
    py::bool_ chi2_method(vpy::truth(a["chi2_method"]));
    py::object chi2_p = to_float(a["chi2_p"]);
    py::bool_ tree_binning(vpy::truth(a["tree_binning"]));
    py::object min_bin_prop = to_float(a["min_bin_prop"]);
    py::bool_ include_missing(vpy::truth(a["include_missing"]));
    vpy::require_str(a["dep"], "dep");
    vpy::require_list(a["comp_scrlist"], "comp_scrlist");
    vpy::require_str(a["base_score"], "base_score", true);
    py::object min_data_size = vpy::as_int(a["min_data_size"], "min_data_size");
    py::object precision = vpy::as_int(a["precision"], "precision");
    py::object init_equi_bins = vpy::as_int(a["init_equi_bins"], "init_equi_bins");
    py::object random_seed = vpy::as_int(a["random_seed"], "random_seed");
    py::object nbins = vpy::as_int(a["nbins"], "nbins");
    vpy::require_str(a["excel_path"], "excel_path", true);

    py::object self = a["self"];
    self.attr("data") = a["data"];
    self.attr("dep") = a["dep"];
    self.attr("model") = a["model"];
    self.attr("comp_scrlist") = a["comp_scrlist"];
    self.attr("base_score") = a["base_score"];
    self.attr("min_data_size") = min_data_size;
    self.attr("equal_freq") = equal_freq;
    self.attr("precision") = precision;
    self.attr("nbins") = nbins;
    self.attr("min_bin_prop") = min_bin_prop;
    self.attr("include_missing") = include_missing;
    self.attr("tree_binning") = tree_binning;
    self.attr("seed") = random_seed;
    self.attr("excel_path") = a["excel_path"];
    self.attr("missing_rate_ref") = a["missing_rate_ref"];
    self.attr("fillna") = a["fillna"];
    self.attr("spec_values") = a["spec_values"];
    self.attr("chi2_method") = chi2_method;
    self.attr("chi2_p") = chi2_p;
    self.attr("init_equi_bins") = init_equi_bins;
    py::list metrics;
    for (const char* name : {"age", "monthlyincome", "education", "credit_limit"}) metrics.append(name);
    self.attr("eval_metrics") = metrics;
    self.attr("udf") = module_attr("Utility_Functions")();

    py::object cell = module_attr("_CellAggregate");
    py::dict cross_agg;
    cross_agg["is_dpd7"] = list_of({py::str("count"), cell("rate", self)});
    for (const char* name : {"credit_limit", "monthlyincome", "education"})
        cross_agg[name] = list_of({py::str("count"), cell("positive_mean", self)});
    self.attr("cross_agg_dict") = cross_agg;

    py::dict subsets;
    subsets["Overall"] = "";
    subsets["DRELIQ"] = "aprvvrsn_2 in ('DRELIQ')";
    subsets["NON_DRELIQ"] = "aprvvrsn_2 not in ('DRELIQ')";
    subsets["WINSOQ"] = "aprvvrsn_2 in ('WINSOQ2.0')";
    subsets["NON_WINSOQ"] = "aprvvrsn_2 not in ('WINSOQ2.0')";
    subsets["NON_WINSOQ_DRELIQ"] = "aprvvrsn_2 not in ('WINSOQ2.0') and aprvvrsn_2 not in ('DRELIQ')";
    self.attr("subset_condition_dict") = subsets;
    self.attr("eval_ylabels") = list_of({py::str("is_dpd7")});
    self.attr("grp_namelist") = list_of({py::str("sample_ind_fnl"), py::str("aprvvrsn_2"), py::str("week_start_date")});
    py::list display_metrics;
    for (const char* name : {"MIN", "MAX", "N", "PROP", "AVG_SCORE", "AVG_BAD", "CUM_BAD_PCT", "KS_PER_BIN", "LIFT",
                             "RANK_ORDER_BUMP"})
        display_metrics.append(name);
    self.attr("gains_display_metric_list") = display_metrics;
    return py::none();
}

// The Excel writer on excel_path; the writer's module is imported here, not at load.
py::object init_gridquill(const vpy::Args& a) {
    py::object writer = vpy::import("Gridquill.Gridquill").attr("Gridquill");
    return writer("filepath"_a = a["self"].attr("excel_path"), "verbose"_a = false);
}

}  // namespace

void bind_utility(py::module_& m) {
    vpy::ClassBuilder(m, "Utility_Functions", "Utility functions for data processing and calculations.")
        .staticmethod("valid_average", {vpy::arg("x")}, valid_average,
                      "Mean of the strictly positive values of the series `x`, rounded to 2 decimal places;\n"
                      "the integer 0 when there is none (missing values count as not positive).")
        .finish();

    vpy::ClassBuilder(m, "_CellAggregate",
                      "A cell aggregation of the workbench's default cross-risk dict: 'rate' (sum over the\n"
                      "count of present values, 4 places) or 'positive_mean' (the workbench's\n"
                      "udf.valid_average). Reported by the data frame library as '<lambda>'.")
        .attr("__name__", py::str("<lambda>"))
        .method("__init__", {vpy::arg("self"), vpy::arg("kind"), vpy::arg("deck", py::none())}, cell_init)
        .method("__call__", {vpy::arg("self"), vpy::arg("x")}, cell_call)
        .property("deck", [](py::handle self) { return py::object(self.attr("_deck")); },
                  "The workbench whose udf the positive mean goes through.")
        .finish();
}

void add_construction(vpy::ClassBuilder& deck) {
    deck.method("__init__",
                {vpy::arg("self"), vpy::bools_kept(vpy::arg("data")), vpy::arg("dep"), vpy::names_arg("comp_scrlist"),
                 vpy::arg("model", py::none()), vpy::arg("base_score", py::none()), vpy::arg("min_data_size", 500),
                 vpy::arg("equal_freq", true), vpy::arg("precision", 5), vpy::arg("chi2_method", false),
                 vpy::arg("chi2_p", 0.999), vpy::arg("init_equi_bins", 500), vpy::arg("tree_binning", false),
                 vpy::arg("random_seed", 3407), vpy::arg("nbins", 10), vpy::arg("min_bin_prop", 0.05),
                 vpy::arg("include_missing", true), vpy::arg("missing_rate_ref", -99999999),
                 vpy::arg("excel_path", py::none()), vpy::arg("fillna", -999999),
                 vpy::arg("spec_values", py::list(), "[]")},
                deck_init,
                "Keeps the frame itself (not a copy) and the settings; checks the declared argument types\n"
                "(dep, base_score and excel_path exactly str or None where allowed, comp_scrlist exactly a\n"
                "list; integer settings truncated, float settings converted, flags by their truth value).\n"
                "Nothing is computed and no column is looked up.");
    // A private method: stored under its mangled name, as the class body would store it.
    deck.attr(std::string("_") + kClassName + "__init_gridquill",
              vpy::make_function(py::str(VELMORA_MODULE_PATH), "__init_gridquill",
                                 std::string(kClassName) + ".__init_gridquill", {vpy::arg("self")}, init_gridquill,
                                 "Opens the Excel writer (Gridquill) on `excel_path`, quietly, and returns it.",
                                 true));
}

}  // namespace perfdeck
