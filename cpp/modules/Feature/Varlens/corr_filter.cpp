// var_corr_filter and CorrelationFilter: correlated pairs of a variable list,
// passes that keep the best variable (by IV or KS) of each group correlated
// with a base variable, and variance inflation factors.
#include "velmora/py/pybind.hpp"
#include "varlens.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/kernels/corr_pairs.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/sample_checks.hpp"

#include <cmath>

namespace varlens {

namespace {

namespace kn = velmora::kernels;

py::object var_corr_filter(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    py::object varlist = a["varlist"];
    py::object columns = a["data"][varlist];
    // A repeated label would add its columns to the matrix under one name.
    check_one_column_each(a["data"], varlist);
    // Texts (even of numbers) and dates are correlated as numbers by pandas, or fail
    // quoting a value: each is refused by name.
    // (TypeError for both.)
    for (py::handle name : varlist) {
        py::object col = vpy::frame_column(a["data"], name);
        if (vpy::holds_text(col)) vpy::read_number_column(col, name);
        vpy::refuse_not_numbers(col, name);
    }
    // Without rows no pair has a correlation.
    vpy::require_rows(a["data"], "data");
    // A text column fails in the correlation with a text quoting one of its values:
    // the column is named instead.
    py::object corr = vpy::read_numbers({columns}, [&] { return columns.attr("corr")("method"_a = a["method"]); });
    auto matrix = py::array_t<double, py::array::c_style>::ensure(corr.attr("to_numpy")("dtype"_a = "float64"));
    if (!matrix) throw py::error_already_set();
    const double cut = vpy::as_double(a["corr_cutpoint"]);
    const auto n = static_cast<std::int64_t>(matrix.shape(0));
    const auto pairs = kn::pairs_above(matrix.data(), n, cut);
    if (pairs.empty()) return pd.attr("DataFrame")();

    py::list names = new_list(varlist), var1, var2, values;
    for (const auto& [i, j] : pairs) {
        var1.append(names[static_cast<std::size_t>(i)]);
        var2.append(names[static_cast<std::size_t>(j)]);
        values.append(py::float_(matrix.at(i, j)));
    }
    py::dict cols;
    cols["VAR1"] = var1;
    cols["VAR2"] = var2;
    cols["CORR"] = values;
    return pd.attr("DataFrame")(cols);
}

const char* const kFilterSettings[] = {"data", "dep", "corr_cutpoint", "method", "tree_binning", "chi2_method",
                                       "seed", "chi2_p", "init_equi_bins", "missing_rate_ref", "spec_values",
                                       "base_metric"};

py::object corr_filter_init(const vpy::Args& a) {
    py::object self = a["self"];
    for (const char* name : kFilterSettings) self.attr(name) = a[name];
    self.attr("correlated_dict") = py::dict();
    self.attr("filtered_varlist") = py::list();
    return py::none();
}

// `frame` with `rows` appended, exact duplicate rows dropped.
py::object append_rows(py::handle frame, py::handle rows) {
    py::list parts;
    parts.append(frame);
    parts.append(rows);
    return vpy::pandas().attr("concat")(parts).attr("drop_duplicates")();
}

py::object filter_single_iteration(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    py::object self = a["self"], varlist = a["varlist"];
    // The report column that decides: iv or ks_in_gains; another name fails at the first group's sort.
    py::object metric = self.attr("base_metric").attr("lower")();
    py::dict metric_columns;
    metric_columns["iv"] = "iv";
    metric_columns["ks"] = "ks_in_gains";
    py::object metric_col = metric_columns.attr("get")(metric, metric);

    py::object pairs = vpy::this_module().attr("var_corr_filter")(
        self.attr("data"), varlist, "corr_cutpoint"_a = self.attr("corr_cutpoint"), "method"_a = self.attr("method"));
    if (py::len(pairs) == 0) return varlist;

    py::object first_var = pairs["VAR1"];
    py::list bases = first_var.attr("unique")().attr("tolist")();
    py::list selected, removed;
    py::object correlated = self.attr("correlated_dict");
    for (py::handle base : progress(bases)) {
        if (removed.contains(base) || selected.contains(base)) continue;
        // The base variable's pairs, selected by a mask: names are never spliced into a query text.
        py::object rows = pairs[first_var.attr("__eq__")(base)];
        py::list group;
        group.append(base);
        for (py::handle v : rows["VAR2"].attr("unique")().attr("tolist")()) group.append(v);

        py::object insights = vpy::this_module().attr("VarExtractionInsights")(
            "data"_a = self.attr("data"), "dep"_a = self.attr("dep"), "plot_path"_a = py::none(), "nbins"_a = 10,
            "equal_freq"_a = true, "min_bin_prop"_a = 0.05, "precision"_a = 5, "include_missing"_a = true,
            "chi2_method"_a = self.attr("chi2_method"), "chi2_p"_a = self.attr("chi2_p"),
            "init_equi_bins"_a = self.attr("init_equi_bins"), "tree_binning"_a = self.attr("tree_binning"),
            "seed"_a = self.attr("seed"), "missing_rate_ref"_a = self.attr("missing_rate_ref"));
        py::object report = insights.attr("get_var_analysis_report")(
            "data"_a = self.attr("data"), "varlist"_a = group, "dep"_a = self.attr("dep"), "iv_cut"_a = 0);
        // A group without any reportable variable has no best member: it is passed over.
        if (py::len(report) == 0) continue;

        // Best first, missing last; ties keep the report's order (descending IV).
        py::object ranked = report.attr("sort_values")(metric_col, "ascending"_a = false, "na_position"_a = "last",
                                                       "kind"_a = "stable");
        py::object kept = ranked["var"].attr("iloc")[py::int_(0)];
        if (!selected.contains(kept)) selected.append(kept);
        for (py::handle member : group)
            if (!vpy::eq(member, kept) && !removed.contains(member)) removed.append(member);

        if (correlated.contains(base)) {
            py::object entry = correlated[base];
            entry["corr"] = append_rows(entry["corr"], rows);
            entry["gains"] = append_rows(entry["gains"], report);
        } else {
            py::dict entry;
            entry["corr"] = rows;
            entry["gains"] = report;
            correlated[base] = entry;
        }
    }
    self.attr("correlated_dict") = correlated;

    py::list result = new_list(selected);
    for (py::handle v : varlist)
        if (!selected.contains(v) && !removed.contains(v)) result.append(v);
    return result;
}

py::object remove_highly_correlated(const vpy::Args& a) {
    py::object self = a["self"], varlist = a["varlist"];
    py::object current = self.attr("filter_single_iteration")(varlist);
    py::object further = vpy::builtins().attr("range")(a["max_iterations"] - py::int_(1));
    for (py::handle _ : further) {
        (void)_;
        py::object result = self.attr("filter_single_iteration")(current);
        bool removed_any = false;
        for (py::handle v : current)
            if (!result.contains(v)) removed_any = true;
        if (!removed_any) break;
        current = result;
    }
    py::list filtered;
    for (py::handle v : varlist)
        if (!current.contains(v)) filtered.append(v);
    self.attr("filtered_varlist") = filtered;
    return current;
}

py::object calculate_vif(const vpy::Args& a) {
    // Imported at call time: a missing statsmodels fails only here, with its own ImportError.
    py::object vif = vpy::import("statsmodels.stats.outliers_influence").attr("variance_inflation_factor");
    py::object df = a["df"];
    // Without rows no column has a factor.
    vpy::require_rows(df, "df");
    // Every column read as numbers: texts and dates are refused by name, and so are
    // missing and infinite values, which the factors' regression refuses in its own words.
    py::object labels = df.attr("columns");
    bool copied = false;
    for (py::ssize_t j = 0; j < static_cast<py::ssize_t>(py::len(labels)); ++j) {
        py::object col = df.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
        vpy::refuse_not_numbers(col, labels[py::int_(j)]);
        // Numbers held as objects are read as the numbers they are.
        py::object plain = vpy::plain_values(col);
        if (!plain.is(col)) {
            if (!copied) {
                df = df.attr("copy")("deep"_a = false);
                copied = true;
            }
            df.attr("isetitem")(py::int_(j), plain);
        }
        const vpy::DoubleColumn x = vpy::read_doubles(plain);
        for (py::ssize_t i = 0; i < x.size; ++i) {
            if (std::isnan(x.data[i]))
                throw py::value_error("column '" + vpy::str(labels[py::int_(j)]) + "' holds missing values");
            if (std::isinf(x.data[i]))
                throw py::value_error("column '" + vpy::str(labels[py::int_(j)]) + "' holds infinite values");
        }
    }
    vpy::SampleParts parts;
    parts.features = df;
    py::object values = df.attr("values");
    py::list factors;
    // statsmodels 0.15 standardizes the columns by default, which adds a constant in effect;
    // the factors are those of the columns as they are, on every release.
    py::dict kw;
    if (vpy::truth(vpy::import("inspect").attr("signature")(vif).attr("parameters").attr("__contains__")("standardize")))
        kw["standardize"] = py::bool_(false);
    const auto n_cols = py::len(df.attr("columns"));
    vpy::read_sample(parts, [&] {
        for (std::size_t k = 0; k < n_cols; ++k) factors.append(vif(values, k, **kw));
    });
    py::dict cols;
    cols["index"] = new_list(df.attr("columns"));
    cols["VIF"] = factors;
    return vpy::pandas().attr("DataFrame")(cols);
}

}  // namespace

void bind_corr_filter(py::module_& m) {
    vpy::def(m, "var_corr_filter",
             {vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("corr_cutpoint", 0.8), vpy::arg("method", "pearson")},
             var_corr_filter,
             "Pairs of the columns `varlist` of `data` whose correlation (the frame's corr with `method`,\n"
             "missing values pairwise) exceeds `corr_cutpoint` in absolute value.\n\n"
             "Returns:\n"
             "    A frame with VAR1 (the earlier variable of the list), VAR2 and CORR (signed), one row per\n"
             "    pair in list order, indexed 0, 1, ...; a frame without rows and columns when no pair\n"
             "    passes. A missing correlation (a constant column) never passes.");

    vpy::ClassBuilder(m, "CorrelationFilter",
                      "Removes highly correlated variables in passes: of each group of variables correlated with\n"
                      "a base variable it keeps the one with the best IV (or KS) of the variable analysis report.\n\n"
                      "Attributes:\n"
                      "    data, dep, corr_cutpoint, method, tree_binning, chi2_method, seed, chi2_p,\n"
                      "        init_equi_bins, missing_rate_ref, spec_values, base_metric: The constructor's\n"
                      "        arguments (base_metric \"iv\" or \"ks\", any case; spec_values is kept only).\n"
                      "    correlated_dict: Base variable -> {\"corr\": its correlated pairs, \"gains\": its\n"
                      "        group's report}; grows across passes and calls without duplicate rows.\n"
                      "    filtered_varlist: The variables the last remove_highly_correlated did not keep.")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("data"), vpy::arg("dep"), vpy::arg("corr_cutpoint", 0.8),
                 vpy::arg("method", "pearson"), vpy::arg("tree_binning", false), vpy::arg("chi2_method", false),
                 vpy::arg("seed", 42), vpy::arg("chi2_p", 0.999), vpy::arg("init_equi_bins", 1000),
                 vpy::arg("missing_rate_ref", -9999999), vpy::arg("spec_values", py::list()),
                 vpy::arg("base_metric", "iv")},
                corr_filter_init, "Keeps the settings and starts an empty correlated_dict and filtered_varlist.")
        .method("filter_single_iteration", {vpy::arg("self"), vpy::names_arg("varlist")}, filter_single_iteration,
                "One pass over `varlist`.\n\n"
                "Every base variable (VAR1 of the correlated pairs, in order) not yet decided forms a group\n"
                "with its correlated partners; the group's variable analysis report decides the member kept\n"
                "(best base metric, ties to the higher IV) and the others are removed. A group whose report\n"
                "is empty is passed over.\n\n"
                "Returns:\n"
                "    The kept variables first, then the untouched ones in list order; `varlist` itself when\n"
                "    no pair is correlated.")
        .method("remove_highly_correlated", {vpy::arg("self"), vpy::names_arg("varlist"), vpy::arg("max_iterations", 10)},
                remove_highly_correlated,
                "Passes until one removes nothing or `max_iterations` have run (at least one). Sets\n"
                "filtered_varlist to the variables of `varlist` not kept and returns the kept list.")
        .staticmethod("calculate_vif", {vpy::arg("df")}, calculate_vif,
                      "Variance inflation factor of every column of `df` (statsmodels'\n"
                      "variance_inflation_factor on the frame's values, no constant added).\n\n"
                      "Returns:\n"
                      "    A frame with the columns index (the column name) and VIF, one row per column.")
        .finish();
}

}  // namespace varlens
