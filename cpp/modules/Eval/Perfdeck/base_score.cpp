// Model_Perfdeck: the base score made from the workbench's model, and the
// pairwise correlations of the scores on the rows where all are positive.
#include "velmora/py/pybind.hpp"
#include "perfdeck.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/sample_checks.hpp"
#include "velmora/py/signature.hpp"

namespace perfdeck {

namespace {

// [base_score] + comp_scrlist, a new list.
py::list score_list_of(py::handle self, py::handle base) {
    py::list scores;
    scores.append(base);
    for (py::handle s : self.attr("comp_scrlist")) scores.append(s);
    return scores;
}

py::object get_base_score(const vpy::Args& a) {
    vpy::require_str(a["scorename"], "scorename");
    const bool disp = vpy::truth(a["disp"]);
    py::object self = a["self"], scorename = a["scorename"];
    py::object model = self.attr("model");
    if (model.is_none()) {
        PyErr_SetString(PyExc_AttributeError, "Model must be provided to calculate base score.");
        throw py::error_already_set();
    }
    // No rows, no scores to make.
    vpy::require_rows(self.attr("data"), "data");
    py::object data = self.attr("data").attr("copy")();
    py::object features = model.attr("feature_names_in_").attr("tolist")();
    // One column of numbers per feature: a label of several columns, texts (even of
    // numbers) and dates are refused by name.
    for (py::handle name : features) vpy::checked_number_column(data, name);
    // The workbench keeps its frame's bools as given: the model reads the plain columns of its features.
    py::object sample = vpy::number_frame(data.attr("__getitem__")(features));
    // The model's own refusals (an infinite value) are told by column.
    vpy::SampleParts parts;
    parts.features = sample;
    py::object proba = vpy::read_sample(parts, [&] { return model.attr("predict_proba")(sample); });
    py::slice all = py::slice(py::none(), py::none(), py::none());
    data.attr("__setitem__")(scorename, proba[py::make_tuple(all, 1)]);
    // The workbench changes only once the prediction has succeeded.
    self.attr("data") = data;
    self.attr("base_score") = scorename;

    if (disp) {
        py::list scores = score_list_of(self, scorename);
        py::object display = vpy::import_from("IPython.display", "display");
        py::object proc_means_by_grp = vpy::import("Velmora.Feature.Spreadscope").attr("proc_means_by_grp");
        display(proc_means_by_grp(data, scores));
        // Each score on its own: a value not above 0 is missing for that score only.
        py::object columns = data.attr("__getitem__")(scores);
        display(columns.attr("where")(columns.attr("__gt__")(0)).attr("corr")());
    }
    return self;
}

py::object get_score_correlation(const vpy::Args& a) {
    vpy::require_list(a["score_list"], "score_list", true);
    vpy::require_str(a["method"], "method");
    py::object self = a["self"];
    py::object scores = a["score_list"];
    py::object base = self.attr("base_score");
    if (scores.is_none()) scores = score_list_of(self, base);
    if (base.is_none()) throw py::value_error("Base score must be set before calculating correlation.");

    // No score to filter on is the same error as an empty row filter.
    if (py::len(scores) == 0) throw py::value_error("expr cannot be an empty string");
    // Read in place: the selection is a new frame.
    py::object data = score_numbers(self, self.attr("data"), scores);
    // No rows, no correlation to compute.
    vpy::require_rows(data, "data");
    py::object rows = select(data, positive_mask(data, scores));
    py::object matrix = rows.attr("__getitem__")(scores).attr("corr")("method"_a = a["method"]);
    py::dict rename;
    rename["index"] = "base";
    py::list id_vars;
    id_vars.append("index");
    return matrix.attr("reset_index")()
        .attr("melt")("id_vars"_a = id_vars, "var_name"_a = "compare", "value_name"_a = "corr")
        .attr("rename")("columns"_a = rename);
}

}  // namespace

void add_base_score(vpy::ClassBuilder& deck) {
    deck.method("get_base_score",
                {vpy::arg("self"), vpy::arg("scorename", "_base_model_score_"), vpy::arg("disp", false)},
                get_base_score,
                "Scores a copy of the frame with the model's predict_proba on its feature_names_in_ columns,\n"
                "stores the class-1 probability as column `scorename`, and makes the copy the workbench's\n"
                "`data` and that column its `base_score`. With `disp`, shows the scores' statistics and their\n"
                "correlation (each score's values not above 0 left out). Returns the workbench.\n"
                "A frame without rows is refused (ValueError \"data has no rows\").");
    deck.method("get_score_correlation",
                {vpy::arg("self"), vpy::names_arg("score_list", py::none()), vpy::arg("method", "pearson")},
                get_score_correlation,
                "Correlation of every ordered pair of `score_list` (default: the base score, then the\n"
                "comparison scores) on the rows where every one of them is greater than 0, in long form:\n"
                "columns base, compare, corr; rows by compare, then by base, in list order.\n"
                "A frame without rows is refused (ValueError \"data has no rows\").");
}

}  // namespace perfdeck
