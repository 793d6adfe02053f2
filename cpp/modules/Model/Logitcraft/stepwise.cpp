// LRMaster.stepwise_selection: greedy forward/backward search on AIC or BIC, every
// candidate set judged by a full logistic regression fit scored on the training sample.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "logitcraft.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"

#include <limits>
#include <string>
#include <vector>

namespace logitcraft {

namespace {

struct Criterion {
    const char* function;  // compute_aic or compute_bic
    const char* label;     // AIC or BIC, as logged
};

// "aic" or "bic" in any case; anything else is refused, so a run is never scored by one
// criterion and logged as another.
Criterion parse_criterion(py::handle criterion) {
    if (PyUnicode_Check(criterion.ptr())) {
        const std::string lower = py::cast<std::string>(criterion.attr("lower")());
        if (lower == "aic") return {"compute_aic", "AIC"};
        if (lower == "bic") return {"compute_bic", "BIC"};
    }
    throw py::value_error("criterion must be 'aic' or 'bic', got " + vpy::repr(criterion));
}

enum class Direction { Forward, Backward, Both };

Direction parse_direction(py::handle direction) {
    if (PyUnicode_Check(direction.ptr())) {
        const std::string d = py::cast<std::string>(direction);
        if (d == "forward") return Direction::Forward;
        if (d == "backward") return Direction::Backward;
        if (d == "both") return Direction::Both;
    }
    throw py::value_error("direction must be 'forward', 'backward' or 'both', got " + vpy::repr(direction));
}

struct Search {
    py::object work;       // frame every trial selects its columns from
    py::object y;
    py::object params;
    py::object lr_model;   // looked up once per call, like the criterion
    py::object score_fn;

    // Fit and score one candidate set; false when the trial fails with an ordinary error.
    bool trial(const py::list& vars, double& score) const {
        try {
            py::object x = work[vars];
            py::object model = lr_model(x, y, py::none(), py::none(), params);
            score = vpy::as_double(score_fn(model, x, y));
            return true;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;  // an interrupt stops the search
            return false;
        } catch (py::builtin_exception&) {
            return false;
        }
    }
};

// The key with the smallest score, scanning in candidate order; ties go to the first.
// Scores are kept in a dict keyed by feature, as a repeated name replaces its earlier score.
bool best_of(const py::dict& scores, py::object& key, double& score) {
    bool found = false;
    for (auto item : scores) {
        const double s = vpy::as_double(item.second);
        if (!found || s < score) {
            key = py::reinterpret_borrow<py::object>(item.first);
            score = s;
            found = true;
        }
    }
    return found;
}

py::list with_added(const py::list& current, py::handle var) {
    py::list trial;
    for (py::handle v : current) trial.append(v);
    trial.append(var);
    return trial;
}

py::list without(const py::list& current, py::handle var) {
    py::list trial;
    for (py::handle v : current) {
        const int ne = PyObject_RichCompareBool(v.ptr(), var.ptr(), Py_NE);
        if (ne < 0) throw py::error_already_set();
        if (ne) trial.append(v);
    }
    return trial;
}

std::string step_line(std::size_t step, const char* action, py::handle var, const char* label, double score) {
    return "[Step " + std::to_string(step) + "] " + action + " '" + vpy::str(var) + "', " + label + "=" +
           vpy::str(vpy::format(py::float_(score), ".4f"));
}

py::object search_and_fit(const vpy::Args& a) {
    py::object self = a["self"];
    const py::object& data = a["data"];
    const py::object& varlist = a["varlist"];
    const py::object& tgt_name = a["tgt_name"];
    const Criterion criterion = parse_criterion(a["criterion"]);
    const Direction direction = parse_direction(a["direction"]);
    const bool verbose = vpy::truth(a["verbose"]);
    py::object logger = module_attr("logger");

    Search search;
    search.score_fn = module_attr(criterion.function);
    search.lr_model = module_attr("lr_model");
    search.params = self.attr("params");

    // Every trial reads its columns from the candidates of `varlist` and the target:
    // a label among them that names several columns is refused before any fit (a
    // trial would otherwise fail and be skipped in silence).
    vpy::check_labels(data, varlist);
    vpy::check_labels(data, tgt_name);
    vpy::checked_target_column(data, tgt_name);
    // Candidates of texts (even of numbers) or dates are refused by column, not tried.
    // (A candidate that the frame lacks fails in its trial, as before.)
    py::list present;
    for (py::handle label : varlist)
        if (vpy::truth(data.attr("columns").attr("__contains__")(label))) present.append(label);
    check_features(vpy::select_columns(data, present), false);

    // With standardization one interim scaler, fitted once on every candidate, serves
    // all trial fits of the call.
    if (vpy::truth(self.attr("standardize"))) {
        py::object scaler = self.attr("_make_scaler")();
        py::object candidates = data[varlist];
        scaler.attr("fit")(candidates);
        search.work = vpy::pandas().attr("DataFrame")(scaler.attr("transform")(candidates),
                                                      "columns"_a = new_list(varlist), "index"_a = data.attr("index"));
    } else {
        search.work = data;
    }
    search.y = vpy::frame_column(data, tgt_name);

    py::list current;
    py::list remaining;
    if (direction == Direction::Forward)
        remaining = new_list(varlist);
    else
        current = new_list(varlist);
    const bool forward = direction != Direction::Backward;
    const bool backward = direction != Direction::Forward;

    double best_score = std::numeric_limits<double>::infinity();
    if (py::len(current) > 0) {
        py::object x = search.work[current];
        py::object model = search.lr_model(x, search.y, py::none(), py::none(), search.params);
        best_score = vpy::as_double(search.score_fn(model, x, search.y));
    }

    std::size_t iteration = 0;
    for (py::handle ignored : vpy::builtins().attr("range")(a["max_iter"])) {
        (void)ignored;
        bool improved = false;

        if (forward && py::len(remaining) > 0) {
            py::dict scores;
            for (py::handle var : remaining) {
                double s;
                if (search.trial(with_added(current, var), s)) scores[var] = py::float_(s);
            }
            py::object best_var;
            double score;
            if (best_of(scores, best_var, score) && score < best_score) {
                current.append(best_var);
                remaining.attr("remove")(best_var);
                best_score = score;
                improved = true;
                if (verbose) vpy::log_info(logger, step_line(iteration + 1, "ADD", best_var, criterion.label, score));
            }
        }

        if (backward && py::len(current) > 1) {
            py::dict scores;
            for (py::handle var : current) {
                double s;
                if (search.trial(without(current, var), s)) scores[var] = py::float_(s);
            }
            py::object worst_var;
            double score;
            if (best_of(scores, worst_var, score) && score < best_score) {
                current.attr("remove")(worst_var);
                if (direction == Direction::Both) remaining.append(worst_var);
                best_score = score;
                improved = true;
                if (verbose)
                    vpy::log_info(logger, step_line(iteration + 1, "REMOVE", worst_var, criterion.label, score));
            }
        }

        ++iteration;
        if (!improved) break;
    }

    if (verbose)
        vpy::log_info(logger, "Stepwise selection complete. Selected " + std::to_string(py::len(current)) +
                                  " features.");

    self.attr("varlist") = current;
    self.attr("tgt_name") = tgt_name;
    self.attr("_data") = data;

    py::object features;
    if (vpy::truth(self.attr("standardize"))) {
        py::object scaler = self.attr("_make_scaler")();
        self.attr("standardizer") = scaler;
        scaler.attr("fit")(data[current]);
        features = self.attr("_apply_standardizer")(data[current]);
    } else {
        self.attr("standardizer") = py::none();
        features = data[current];
    }
    self.attr("model") = module_attr("lr_model")(features, search.y, py::none(), py::none(), self.attr("params"));
    return current;
}

// Hundreds of fits of a few columns each: on one BLAS thread for the whole search.
py::object stepwise(const vpy::Args& a) {
    return vpy::one_blas_thread([&] { return search_and_fit(a); });
}

}  // namespace

void add_stepwise(vpy::ClassBuilder& cls) {
    cls.method("stepwise_selection",
               {vpy::arg("self"), vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("tgt_name"),
                vpy::arg("criterion", "aic"), vpy::arg("direction", "both"), vpy::arg("max_iter", 100),
                vpy::arg("verbose", py::bool_(true))},
               // A sample that no fit can take (a feature or a target that is not numbers, a
               // missing or an infinite value, one class, no rows) fails in the libraries'
               // words: told by column instead.
               [](const vpy::Args& a) -> py::object {
                   // No feature to choose from, no model: refused by name, as fit refuses it.
                   vpy::require_name_list(a["varlist"], "varlist");
                   if (PyList_Check(a["varlist"].ptr()) && py::len(a["varlist"]) == 0)
                       throw py::value_error("varlist is empty: a model needs at least one feature");
                   try {
                       return stepwise(a);
                   } catch (py::error_already_set& e) {
                       raise_training_problem(e, a["data"], a["varlist"], a["tgt_name"]);
                   }
               },
               "Chooses the features of `varlist` by a greedy stepwise search on `criterion` (\"aic\"\n"
               "or \"bic\", any case; lower is better) and trains the master's model on them.\n"
               "`direction`: \"forward\" starts empty and adds, \"backward\" starts full and removes,\n"
               "\"both\" starts full and may remove and add back in every iteration. Each candidate\n"
               "set is fitted with the master's parameters and scored on the training sample; a\n"
               "failing candidate is skipped. The search stops at the first iteration without a\n"
               "strict improvement, or after `max_iter` iterations. Progress goes to the module\n"
               "logger at INFO when `verbose`. Returns the selected list, which is also `varlist`.");
}

}  // namespace logitcraft
