// FeatureSelectionAnalyzer: chi-square screen against the target, variance inflation
// factors and a filter of highly correlated pairs.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "logitcraft.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/plain_frame.hpp"

namespace logitcraft {

namespace {

const char* const kAnalyzerDoc =
    "Screens candidate variables before a logistic regression is fitted.\n\n"
    "Example:\n"
    "    fsa = FeatureSelectionAnalyzer()\n"
    "    chi2_table = fsa.chi2_selection(train, feature_cols, \"target\")\n"
    "    vif_table = fsa.compute_vif(train[feature_cols])";

// a < b or a > b as the interpreter evaluates it (elementwise for arrays and frames).
py::object compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object sorted_desc(py::object table, const char* column) {
    table = table.attr("sort_values")(column, "ascending"_a = false);
    return table.attr("reset_index")("drop"_a = true);
}

py::object chi2_selection(const vpy::Args& a) {
    py::object chi2 = vpy::import_from("sklearn.feature_selection", "chi2");
    py::object min_max = vpy::import_from("sklearn.preprocessing", "MinMaxScaler");
    py::object self = a["self"];
    const py::object& data = a["data"];
    const py::object& feature_cols = a["feature_cols"];
    py::object raw = vpy::select_columns(data, feature_cols);
    // Texts (even of numbers), dates and infinities are refused by column before the test.
    check_features(raw, true);
    vpy::require_rows(data, "data");
    py::object x = raw.attr("fillna")(0);
    // The test reads the target as class labels, every row of it: a target that is not
    // numbers, holds values other than 0/1 or holds missing values is refused by name.
    py::object y = vpy::checked_number_target(data, a["target_col"]);
    vpy::refuse_missing_target(y, a["target_col"]);
    // The statistic needs non-negative values: every column is mapped onto [0, 1].
    // A text column fails there with a text quoting one of its values: it is named instead.
    py::object scaled = vpy::read_numbers({x}, [&] { return min_max().attr("fit_transform")(x); });
    // Labels held as objects (Python 0 and 1) are read as the plain column of their values,
    // as every step that reads a target reads them.
    py::object labels = vpy::plain_target_values(y);
    py::tuple result = vpy::read_target(y, a["target_col"], [&] { return py::tuple(chi2(scaled, labels)); });
    py::object p_values = result[1];

    py::dict cols;
    cols["feature"] = feature_cols;
    cols["chi2"] = result[0];
    cols["p_value"] = p_values;
    cols["selected"] = compare(p_values, self.attr("significance_level"), Py_LT);
    py::object table = sorted_desc(vpy::pandas().attr("DataFrame")(cols), "chi2");

    self.attr("chi2_results_") = table;
    self.attr("selected_features_") = table.attr("loc")[py::make_tuple(table["selected"], "feature")].attr("tolist")();
    return table;
}

py::object compute_vif(const vpy::Args& a) {
    py::object vif = vpy::import_from("statsmodels.stats.outliers_influence", "variance_inflation_factor");
    const py::object& data = a["data"];
    // Every column is a regressor: a label that names several columns is refused.
    vpy::check_unique_labels(data);
    // Texts (even of numbers), dates and infinities are refused by column.
    check_features(data, true);
    vpy::require_rows(data, "data");
    // No constant column is added: the regressions have a constant only if the frame holds one.
    // Numbers held as objects are read as the plain columns of their values; the regressions
    // take float64 (pandas 2 gives objects for nullable numbers beside numpy's).
    py::object matrix = vpy::plain_frame(data).attr("fillna")(0).attr("to_numpy")("dtype"_a = "float64");
    const py::ssize_t m = py::cast<py::ssize_t>(py::tuple(matrix.attr("shape"))[1]);
    py::list values;
    // statsmodels 0.15 standardizes the columns by default, which adds a constant in effect;
    // the factors are those of the columns as they are, on every release.
    py::dict kw;
    if (vpy::truth(vpy::import("inspect").attr("signature")(vif).attr("parameters").attr("__contains__")("standardize")))
        kw["standardize"] = py::bool_(false);
    for (py::ssize_t i = 0; i < m; ++i) values.append(vif(matrix, i, **kw));
    py::dict cols;
    cols["feature"] = data.attr("columns");
    cols["VIF"] = values;
    return sorted_desc(vpy::pandas().attr("DataFrame")(cols), "VIF");
}

py::object correlation_filter(const vpy::Args& a) {
    py::module_ np = vpy::numpy();
    const py::object& data = a["data"];
    // Every column is compared with every other: a label that names several columns is refused.
    vpy::check_unique_labels(data);
    // Texts (even of numbers, which pandas converts) and dates are refused by column.
    check_features(data, false);
    vpy::require_rows(data, "data");
    // A text column fails in the correlation with a text quoting one of its values: it is named instead.
    py::object corr = vpy::read_numbers({data}, [&] { return data.attr("corr")(); }).attr("abs")();
    py::object mask = np.attr("triu")(np.attr("ones")(corr.attr("shape")), "k"_a = 1).attr("astype")(
        vpy::builtins().attr("bool"));
    py::object upper = corr.attr("where")(mask);
    // A column goes when its correlation with an earlier column exceeds the threshold;
    // NaN never compares greater, so constant columns neither go nor cause a drop.
    py::object drop_mask = compare(upper, a["threshold"], Py_GT).attr("any")().attr("values");
    py::list to_drop = upper.attr("columns")[drop_mask].attr("tolist")();
    py::list keep;
    for (py::handle col : data.attr("columns"))
        if (!to_drop.contains(col)) keep.append(col);
    return keep;
}

}  // namespace

void bind_feature_selection(py::module_& m) {
    vpy::ClassBuilder(m, "FeatureSelectionAnalyzer", kAnalyzerDoc)
        .method("__init__", {vpy::arg("self"), vpy::arg("significance_level", 0.05)},
                [](const vpy::Args& a) -> py::object {
                    py::object self = a["self"];
                    self.attr("significance_level") = a["significance_level"];
                    self.attr("selected_features_") = py::none();
                    self.attr("chi2_results_") = py::none();
                    return py::none();
                },
                "`significance_level`: p-value below which chi2_selection selects a feature.")
        .method("chi2_selection", {vpy::arg("self"), vpy::arg("data"), vpy::names_arg("feature_cols"), vpy::arg("target_col")},
                chi2_selection,
                "Chi-square test of each feature (missing values as 0, min-max scaled) against the\n"
                "0/1 target: columns \"feature\", \"chi2\", \"p_value\", \"selected\" (p-value below\n"
                "significance_level), by \"chi2\" descending. Kept in chi2_results_; the selected\n"
                "names go to selected_features_.")
        .method("compute_vif", {vpy::arg("self"), vpy::arg("data")}, compute_vif,
                "Variance inflation factor of each column of `data` (missing values as 0) against\n"
                "the others, without an added constant: columns \"feature\", \"VIF\", largest first.")
        .method("correlation_filter", {vpy::arg("self"), vpy::arg("data"), vpy::arg("threshold", 0.8)},
                correlation_filter,
                "The columns of `data` to keep: of every pair whose absolute Pearson correlation\n"
                "exceeds `threshold`, the later column is dropped.")
        .finish();
}

}  // namespace logitcraft
