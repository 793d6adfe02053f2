// VarExtractionInsights: per-variable gains summaries (IV, KS, lift, rank-order
// bumps, bins) joined with descriptive statistics, WOE charts through the WOE
// mapping-table manager, and folder removal.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/paths.hpp"
#include "varlens.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"

#include <string>

namespace varlens {

py::object progress(py::handle items) { return vpy::this_module().attr("tqdm")(items); }

void check_one_column_each(py::handle frame, py::handle labels) {
    py::object columns = frame.attr("columns");
    for (py::handle label : labels)
        if (vpy::truth(columns.attr("__contains__")(label))) vpy::frame_column(frame, label);
}

namespace {

const char* const kReportColumns[] = {"var",  "n_all", "n",       "ks_in_gains", "lift_in_gains", "iv",
                                      "n_bump", "missing_rate", "min", "mean",   "max",           "n_bins"};

const char* const kInsightSettings[] = {"data", "dep", "plot_path", "nbins", "equal_freq", "min_bin_prop",
                                        "precision", "chi2_method", "chi2_p", "init_equi_bins", "tree_binning",
                                        "include_missing", "seed", "missing_rate_ref"};

py::object insights_init(const vpy::Args& a) {
    // The chart root; None leaves it to each plot_woe call.
    vpy::require_path(a["plot_path"], "plot_path", vpy::kOrNone);
    py::object self = a["self"];
    for (const char* name : kInsightSettings) self.attr(name) = a[name];
    py::object spec = a["spec_values"];
    self.attr("spec_values") = spec.is_none() ? py::object(py::list()) : spec;
    return py::none();
}

py::object remove_folder(const vpy::Args& a) {
    vpy::remove_folder_if_possible(a["file_path"], "file_path");
    return py::none();
}

// The summary a gains table gives when no variable could be summarised: no rows, the
// dtypes of a summary whose rows the IV cut left out (counts as integers).
py::object empty_summary() {
    py::module_ pd = vpy::pandas();
    py::dict cols;
    for (const char* name : {"N_BUMP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"})
        cols[name] = pd.attr("Series")("dtype"_a = std::string(name).rfind("N_", 0) == 0 ? "int64" : "float64");
    cols["var"] = pd.attr("Series")("dtype"_a = "object");
    return pd.attr("DataFrame")(cols);
}

py::object var_analysis_report(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    py::object self = a["self"];
    py::object data = a["data"], iv_cut = a["iv_cut"];
    py::object dep = a["dep"].is_none() ? py::object(self.attr("dep")) : a["dep"];
    py::object get_gains_table = vpy::import_from("Velmora.Eval.Gainsmith", "get_gains_table");
    // A target that is not numbers (texts, categories even of 0 and 1, dates) or holds
    // values other than 0/1 is refused once, before any variable is summarised: the
    // loop below passes over a variable whose gains table raises TypeError, which
    // would otherwise leave every variable out and return an empty report.
    vpy::checked_number_target(data, dep);
    // Complex numbers would be banded by their real parts: refused by name, before any
    // variable is summarised (a variable whose gains table refuses it is left out below).
    for (py::handle var : a["varlist"]) {
        py::object col = vpy::frame_column(data, var);
        if (vpy::complex_numbers(col)) vpy::raise_column_not_numeric(col, var);
    }
    // Without rows no variable has a summary.
    vpy::require_rows(data, "data");

    // One gains summary per variable with more than one distinct value.
    py::list rows;
    for (py::handle var : progress(a["varlist"])) {
        if (py::cast<long long>(vpy::frame_column(data, var).attr("nunique")()) <= 1) continue;
        py::object summary;
        try {
            summary = get_gains_table(
                "data"_a = data, "dep"_a = dep, "score"_a = var, "nbins"_a = self.attr("nbins"),
                "precision"_a = self.attr("precision"), "min_bin_prop"_a = self.attr("min_bin_prop"),
                "include_missing"_a = self.attr("include_missing"), "equal_freq"_a = self.attr("equal_freq"),
                "chi2_method"_a = self.attr("chi2_method"), "chi2_p"_a = self.attr("chi2_p"),
                "init_equi_bins"_a = self.attr("init_equi_bins"), "tree_binning"_a = self.attr("tree_binning"),
                "fillna"_a = self.attr("missing_rate_ref"), "spec_values"_a = self.attr("spec_values"),
                "random_state"_a = self.attr("seed"), "retSummary"_a = true, "ascending"_a = true);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
            continue;  // a variable the gains table cannot band is left out
        }
        summary.attr("__setitem__")("var", var);
        rows.append(summary);
    }
    // No variable summarised (an empty or all-constant list): the report is empty.
    py::object summary = py::len(rows) == 0
                             ? empty_summary()
                             : pd.attr("concat")(rows).attr("sort_values")("IV", "ascending"_a = false);
    const std::string cut_text = vpy::str(iv_cut);
    summary = summary.attr("query")("IV >= " + cut_text).attr("round")(4);
    py::list kept = summary["var"].attr("tolist")();

    py::object stats = vpy::this_module().attr("proc_means_by_grp")(
        data, kept, "spec_missing_value"_a = self.attr("missing_rate_ref"));
    if (py::len(kept) == 0) {
        vpy::log_info(vpy::this_module().attr("logger"), "WARNING: No variable with IV >= " + cut_text);
        py::dict rename;
        rename["index"] = "attribute";
        if (stats.attr("columns").contains("index")) stats = stats.attr("rename")("columns"_a = rename);
        // No rows to join: the names on both sides as objects, so that the empty report is
        // the same whichever dtype pandas gave them (pandas 3 keeps the summary's names as
        // texts and types the statistics' empty name column otherwise, and refuses to join
        // the two).
        summary = summary.attr("astype")(py::dict("var"_a = "object"));
        stats = stats.attr("astype")(py::dict("attribute"_a = "object"));
    }
    py::list stat_cols;
    for (const char* name : {"attribute", "N_ALL", "N", "MISSING_RATE", "MIN", "MEAN", "MAX"}) stat_cols.append(name);
    py::object res = summary.attr("merge")(stats[stat_cols], "left_on"_a = "var", "right_on"_a = "attribute",
                                           "how"_a = "left");
    res.attr("columns") = res.attr("columns").attr("str").attr("lower")();
    py::list out_cols;
    for (const char* name : kReportColumns) out_cols.append(name);
    return res[out_cols];
}

// The report, leaving the caller's frame as it found it when a step fails: the gains
// tables write their band columns (_bin_num, _bin_range) into it, which a refusal
// further on would otherwise leave behind.
py::object get_var_analysis_report(const vpy::Args& a) {
    py::object data = a["data"];
    const bool frame = py::isinstance(data, vpy::pandas().attr("DataFrame"));
    py::object before = frame ? data.attr("columns").attr("copy")() : py::none();
    try {
        return var_analysis_report(a);
    } catch (...) {
        if (frame) {
            py::object added = data.attr("columns").attr("difference")(before, "sort"_a = false);
            // Deleted one by one from the caller's own frame (pandas 3.1 deprecates drop's inplace).
            for (py::handle label : added) data.attr("__delitem__")(label);
        }
        throw;
    }
}

// A copy of `df`'s `varlist` columns with their missing values as `fill`. A column of
// pandas' nullable integers narrower than 64 bits (Int8 .. UInt32) cannot hold a fill
// value such as -999999: it is filled as the Int64 column of its values, which holds
// every one of them, and so is binned as that column is. A categorical of numbers is
// the float column of its values; any other categorical (texts, bools, intervals, dates)
// takes no fill, which pandas would refuse as a new category in its own words: the
// binning refuses it by name.
py::object filled_columns(py::handle df, py::handle varlist, py::handle fill) {
    py::module_ pd = vpy::pandas();
    py::object types = pd.attr("api").attr("types");
    // Categoricals of numbers are binned as the numbers they hold, filled as those are.
    py::object columns = vpy::category_number_columns(df[varlist], varlist);
    py::object dtypes = columns.attr("dtypes");
    py::dict wider, fills;
    bool unfilled = false;
    for (py::handle label : columns.attr("columns")) {
        py::object dtype = dtypes[label];
        if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) {
            unfilled = true;
            continue;
        }
        fills[label] = fill;
        if (py::isinstance(dtype, vpy::numpy().attr("dtype")) || !vpy::truth(types.attr("is_integer_dtype")(dtype)))
            continue;
        if (py::int_(dtype.attr("itemsize")).cast<int>() < 8) wider[label] = py::str("Int64");
    }
    if (py::len(wider) > 0) columns = columns.attr("astype")(wider);
    return columns.attr("fillna")(unfilled ? py::object(fills) : py::reinterpret_borrow<py::object>(fill));
}

py::object plot_woe(const vpy::Args& a) {
    py::object self = a["self"];
    py::object plot_path = a["plot_path"].is_none() ? py::object(self.attr("plot_path")) : a["plot_path"];
    py::object binwarden = vpy::import_from("Velmora.WOE.Binwarden", "Binwarden");
    py::object varlist = a["varlist"], plot_dirname = a["plot_dirname"];
    // Checked before the manager is built and fitted; None goes on to the manager as before.
    vpy::require_path(plot_path, "plot_path", vpy::kOrNone);
    vpy::require_path(plot_dirname, "plot_dirname", vpy::kOrNone);

    // The caller's frame keeps its missing values; the copy has them as missing_rate_ref.
    // Every column read by name is one column, checked before anything is fitted or made.
    py::list read = new_list(varlist);
    read.append(self.attr("dep"));
    if (!a["plot_group"].is_none()) read.append(a["plot_group"]);
    check_one_column_each(a["data"], read);
    // A target that is not numbers or holds values other than 0/1 is refused before
    // the chart folder is made.
    vpy::checked_number_target(a["data"], self.attr("dep"));
    // Without rows there are no bins to chart.
    vpy::require_rows(a["data"], "data");
    py::object df = a["data"].attr("copy")();
    df.attr("__setitem__")(varlist, filled_columns(df, varlist, self.attr("missing_rate_ref")));

    py::object manager = binwarden("train_data"_a = df, "varlist"_a = varlist, "dep"_a = self.attr("dep"),
                                   "graph_save_dir"_a = plot_path);
    py::object chi2_config = vpy::truth(self.attr("chi2_method"))
                                 ? py::object(py::make_tuple(self.attr("init_equi_bins"), self.attr("chi2_p")))
                                 : py::object(py::none());
    py::object tree_seed = vpy::truth(self.attr("tree_binning")) ? py::object(self.attr("seed")) : py::object(py::none());
    manager.attr("fit")("nbins"_a = self.attr("nbins"), "equal_freq"_a = self.attr("equal_freq"),
                        "tree_binning_seed"_a = tree_seed, "chi2_config"_a = chi2_config,
                        "precision"_a = self.attr("precision"), "min_bin_prop"_a = self.attr("min_bin_prop"),
                        "include_missing"_a = self.attr("include_missing"), "spec_values"_a = self.attr("spec_values"));
    py::object woe = manager.attr("transform")(df);
    // The chart folder is made when it is missing, so that the charts have somewhere to go.
    if (!plot_path.is_none() && !plot_dirname.is_none()) {
        py::module_ os = vpy::import("os");
        os.attr("makedirs")(os.attr("path").attr("join")(plot_path, plot_dirname), "exist_ok"_a = true);
    }
    manager.attr("plot_bivar_graph")(woe, "group"_a = a["plot_group"], "dirname"_a = plot_dirname);
    return py::none();
}

}  // namespace

void bind_insights(py::module_& m) {
    vpy::ClassBuilder(m, "VarExtractionInsights",
                      "Ranks candidate variables for a 0/1 target by IV, with KS, lift, rank-order bumps and\n"
                      "descriptive statistics, and draws their WOE charts.\n\n"
                      "Attributes (the constructor's arguments, kept unchanged):\n"
                      "    data: A frame (the methods take their frame as an argument).\n"
                      "    dep: Name of the 0/1 target column (1 = bad).\n"
                      "    plot_path: Root folder of the charts.\n"
                      "    nbins, equal_freq, min_bin_prop, precision, chi2_method, chi2_p, init_equi_bins,\n"
                      "        tree_binning, include_missing, seed: Binning settings (seed: the tree's random\n"
                      "        state).\n"
                      "    missing_rate_ref: The value standing for a missing value: missing values are filled\n"
                      "        with it and the statistics count it as missing.\n"
                      "    spec_values: Special values (None becomes a new empty list).")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("data"), vpy::arg("dep"), vpy::arg("plot_path"), vpy::arg("nbins", 10),
                 vpy::arg("equal_freq", true), vpy::arg("min_bin_prop", 0.05), vpy::arg("precision", 5),
                 vpy::arg("chi2_method", false), vpy::arg("chi2_p", 0.9), vpy::arg("init_equi_bins", 5000),
                 vpy::arg("tree_binning", true), vpy::arg("include_missing", true), vpy::arg("seed", 3407),
                 vpy::arg("missing_rate_ref", -999999), vpy::arg("spec_values", py::none())},
                insights_init, "Keeps the settings as attributes of the same names.")
        .staticmethod("remove_folder", {vpy::arg("file_path")}, remove_folder,
                      "Deletes the folder `file_path` with everything in it; a folder that is missing or cannot\n"
                      "be deleted, or None, is left quietly. Returns None. TypeError when `file_path` is neither\n"
                      "a path (str, bytes or os.PathLike) nor None.")
        .method("get_var_analysis_report",
                {vpy::arg("self"), vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("dep", py::none()),
                 vpy::arg("iv_cut", 0.01)},
                get_var_analysis_report,
                "The variable analysis report of the columns `varlist` of `data` against the target `dep`\n"
                "(None: the instance's).\n\n"
                "Every variable with more than one distinct value gets the summary of its gains table\n"
                "(bands in ascending order, the instance's binning settings, missing values filled with\n"
                "missing_rate_ref); one whose gains table raises TypeError is left out. Variables whose IV\n"
                "reaches `iv_cut` are kept, by IV descending, and joined with their statistics from\n"
                "proc_means_by_grp (missing_rate_ref counted as missing).\n\n"
                "Returns:\n"
                "    A frame indexed 0, 1, ... with the columns var, n_all, n, ks_in_gains, lift_in_gains,\n"
                "    iv, n_bump (4 decimals), missing_rate, min, mean, max (unrounded) and n_bins; no rows\n"
                "    when no variable is kept, which is logged.")
        .method("plot_woe",
                {vpy::arg("self"), vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("plot_group", py::none()),
                 vpy::arg("plot_dirname", "var_analysis_plot"), vpy::arg("plot_path", py::none())},
                plot_woe,
                "WOE charts of `varlist` into the folder plot_path/plot_dirname (plot_path None: the\n"
                "instance's), made when missing: the WOE mapping-table manager fits the variables of a copy\n"
                "of `data` (missing values as missing_rate_ref) with the instance's binning settings and\n"
                "writes one chart per variable, and with `plot_group` one group chart per variable.\n"
                "Returns None.")
        .finish();
}

}  // namespace varlens
