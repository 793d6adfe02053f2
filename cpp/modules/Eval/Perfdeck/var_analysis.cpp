// Model_Perfdeck.run_variable_analysis_summary: the variable-analysis report
// (IV, KS, lift, missing rate, statistics) of a variable list, from the
// workbench's frame and settings, each overridable for one call.
#include "velmora/py/pybind.hpp"
#include "perfdeck.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

namespace perfdeck {

namespace {

enum class Kind { Str, Int, Float, Bool, Any };

py::object run_variable_analysis_summary(const vpy::Args& a) {
    vpy::require_list(a["varlist"], "varlist");
    py::object self = a["self"];

    // The argument, or the workbench's attribute of the same name when it is None;
    // either must have the declared type.
    auto resolve = [&](const char* name, const char* attr, Kind kind) -> py::object {
        py::object value = a[name].is_none() ? py::object(self.attr(attr)) : a[name];
        switch (kind) {
            case Kind::Str: vpy::require_str(value, name, true); return value;
            case Kind::Int: return vpy::as_int(value, name, true);
            case Kind::Float: return vpy::as_float(value, name, true);
            case Kind::Bool: return vpy::as_opt_bool(value, name);
            case Kind::Any: return value;
        }
        return value;
    };
    py::object data = a["data"].is_none() ? py::object(self.attr("data").attr("copy")()) : a["data"];
    // No rows, no variable to analyse.
    vpy::require_rows(data, "data");
    py::object dep = resolve("dep", "dep", Kind::Str);
    py::object nbins = resolve("nbins", "nbins", Kind::Int);
    py::object equal_freq = resolve("equal_freq", "equal_freq", Kind::Bool);
    py::object min_bin_prop = resolve("min_bin_prop", "min_bin_prop", Kind::Float);
    py::object precision = resolve("precision", "precision", Kind::Int);
    py::object chi2_method = resolve("chi2_method", "chi2_method", Kind::Bool);
    py::object chi2_p = resolve("chi2_p", "chi2_p", Kind::Float);
    py::object init_equi_bins = resolve("init_equi_bins", "init_equi_bins", Kind::Int);
    py::object tree_binning = resolve("tree_binning", "tree_binning", Kind::Bool);
    py::object include_missing = resolve("include_missing", "include_missing", Kind::Bool);
    py::object missing_rate_ref = resolve("missing_rate_ref", "missing_rate_ref", Kind::Any);
    py::object seed = resolve("seed", "seed", Kind::Int);

    // Imported here, at each call, so that a failed load is tried again next time.
    py::object insights_cls = py::module_::import("Velmora.Feature.Varlens").attr("VarExtractionInsights");
    py::object tool = insights_cls(
        "data"_a = data, "dep"_a = dep, "plot_path"_a = py::none(), "nbins"_a = nbins, "equal_freq"_a = equal_freq,
        "min_bin_prop"_a = min_bin_prop, "precision"_a = precision, "chi2_method"_a = chi2_method,
        "chi2_p"_a = chi2_p, "init_equi_bins"_a = init_equi_bins, "tree_binning"_a = tree_binning,
        "include_missing"_a = include_missing, "seed"_a = seed, "missing_rate_ref"_a = missing_rate_ref,
        "spec_values"_a = a["spec_values"]);

    // Complex numbers are no variable values: refused by name before anything is analysed
    // (the report leaves out a variable of texts or dates on its own).
    for (py::handle name : a["varlist"]) {
        py::object col = vpy::frame_column(data, name);
        if (vpy::complex_numbers(col)) vpy::raise_column_not_numeric(col, name);
    }
    py::object filled = data.attr("copy")();
    for (py::handle name : a["varlist"]) {
        py::object col = vpy::frame_column(filled, name);
        // Numbers held as objects are analysed as the plain column of their values, and
        // categoricals of numbers as the numbers they hold.
        if (vpy::object_column(col)) col = vpy::plain_values(col);
        col = vpy::category_number_values(col);
        if (py::isinstance(col.attr("dtype"), vpy::pandas().attr("CategoricalDtype"))) {
            // A categorical of bools is analysed as its 0/1 values, as it is without missing
            // values; any other (texts, intervals, dates) takes no fill, which pandas would
            // refuse as a new category: the report treats it as it treats texts and dates.
            py::object kind = col.attr("cat").attr("categories").attr("dtype").attr("kind");
            if (!py::str(kind).equal(py::str("b"))) continue;
            col = col.attr("astype")("float64");
        }
        // A narrow nullable integer column takes the fill as Int64 does (Int8 cannot hold -99999999).
        col = vpy::fillable_integers(col, missing_rate_ref);
        // A float32 column takes a fill its type rounds (-99999999 as -1e8) as float64 does.
        col = vpy::fillable_floats(col, missing_rate_ref);
        filled.attr("__setitem__")(name, col.attr("fillna")(missing_rate_ref));
    }
    return tool.attr("get_var_analysis_report")("data"_a = filled, "varlist"_a = a["varlist"], "dep"_a = dep,
                                                "iv_cut"_a = 0);
}

}  // namespace

void add_var_analysis(vpy::ClassBuilder& deck) {
    deck.method("run_variable_analysis_summary",
                {vpy::arg("self"), vpy::names_arg("varlist"), vpy::arg("data", py::none()), vpy::arg("dep", py::none()),
                 vpy::arg("nbins", py::none()), vpy::arg("equal_freq", py::none()),
                 vpy::arg("min_bin_prop", py::none()), vpy::arg("precision", py::none()),
                 vpy::arg("chi2_method", py::none()), vpy::arg("chi2_p", py::none()),
                 vpy::arg("init_equi_bins", py::none()), vpy::arg("tree_binning", py::none()),
                 vpy::arg("include_missing", py::none()), vpy::arg("missing_rate_ref", py::none()),
                 vpy::arg("seed", py::none()), vpy::arg("spec_values", py::list(), "[]")},
                run_variable_analysis_summary,
                "Variable-analysis report of `varlist` (IV, KS and lift of each variable's gains table,\n"
                "missing rate, statistics; strongest first, IV cut 0) on `data` (default: a copy of the\n"
                "workbench's frame) with the variables' missing values filled by `missing_rate_ref`. Every\n"
                "setting left None is the workbench's. A frame without rows is refused (ValueError \"data\n"
                "has no rows\").");
}

}  // namespace perfdeck
