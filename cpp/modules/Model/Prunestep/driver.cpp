// BackwardVariableEliminator: rounds chained until the variable list falls to
// min_vars, one record per round.
#include "velmora/py/pybind.hpp"
#include "prunestep.hpp"
#include "velmora/py/blas_threads.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <string>

namespace prunestep {

namespace {

// Runs feature elimination as a chain: the variables one round keeps are the input of the next,
// and a dict record of each round is added to a list. The constructor stores the data and settings
// on the Python object, `run` picks a round function from the module and calls it until a limit is
// reached, and the two getters read what the latest `run` left in `_results`. That list is shared
// state: a new `run` replaces it, and before the first one it is empty, so the getters work at any
// time after construction.
const char* const kEliminatorDoc =
    "Backward variable elimination in rounds.\n\n"
    "Each round trains one model (backward_lgbm for model_type 'lgbm', backward_xgbm otherwise) on\n"
    "the variables the previous round kept, starting from `varlist`; the run stops after `n_rounds`\n"
    "rounds or once a round leaves `min_vars` variables or fewer. `run` returns one record per round:\n"
    "a dict with round, n_vars_in, n_vars_out, selected_vars, model and perf.";

// Looks `logging` up on the module at each call. The message is passed without arguments, so a
// percent sign in it is printed as it is and not taken as a format.
void info(const std::string& message) { vpy::this_module().attr("logging").attr("info")(message); }

// Goes through Python's str(), so it accepts any object, including the Python integers used for
// round numbers.
std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

// "<module>.<qualname>()" as the interpreter names a callable in call errors.
std::string callable_text(py::handle fn) {
    // For a function f in module pkg.mod the result is "pkg.mod.f()", and for a builtin such as
    // len it is "len()". A callable without a text `__qualname__`, such as a functools.partial,
    // falls back to its repr.
    py::object qualname = py::getattr(fn, "__qualname__", py::none());
    if (qualname.is_none() || !PyUnicode_Check(qualname.ptr())) return text(py::repr(fn)) + "()";
    py::object module = py::getattr(fn, "__module__", py::none());
    if (PyUnicode_Check(module.ptr()) && text(module) != "builtins") return text(module) + "." + text(qualname) + "()";
    return text(qualname) + "()";
}

// Checks the argument types before setting any attribute, so a refused call leaves no half-filled
// object. Whether the columns exist in the frames is not checked here.
py::object eliminator_init(const vpy::Args& a) {
    vpy::require_list(a["varlist"], "varlist");
    vpy::require_str(a["dep"], "dep");
    vpy::require_str(a["model_type"], "model_type");
    vpy::require_dict(a["test_data_dict"], "test_data_dict", true);
    py::object self = a["self"];
    self.attr("train_data") = a["train_data"];
    self.attr("varlist") = a["varlist"];
    self.attr("dep") = a["dep"];
    // Lower-cased once here because `run` compares with "lgbm" exactly; "LGBM" therefore selects
    // LightGBM too.
    self.attr("model_type") = a["model_type"].attr("lower")();
    self.attr("validation_data") = a["validation_data"];
    py::object tests = a["test_data_dict"];
    // None and an empty dict both end up as a fresh empty dict, so a round is handed a dict and
    // not None.
    self.attr("test_data_dict") = vpy::truth(tests) ? tests : py::object(py::dict());
    // Lets get_final_vars and get_summary be called before any run.
    self.attr("_results") = py::list();
    return py::none();
}

// Converts and checks the arguments first, then loops: build the keywords, call the round
// function, store a record, hand the kept variables on. An error in the arguments checked up front
// leaves the previous run's `_results` in place, since it is replaced only afterwards.
py::object run(const vpy::Args& a) {
    py::object n_rounds = vpy::as_int(a["n_rounds"], "n_rounds");
    vpy::require_dict(a["varreduct_params"], "varreduct_params", true);
    py::object varreduct_params = a["varreduct_params"];
    vpy::require_str(a["stopping_metric"], "stopping_metric");
    py::object seed = vpy::as_int(a["seed"], "seed");
    py::object num_boost_round = vpy::as_int(a["num_boost_round"], "num_boost_round");
    py::object early_stopping_rounds = vpy::as_int(a["early_stopping_rounds"], "early_stopping_rounds");
    vpy::require_str(a["importance_type"], "importance_type");
    py::object threshold = vpy::to_float(a["cum_importance_threshold"]);
    py::object min_vars = vpy::as_int(a["min_vars"], "min_vars");
    const bool ret_perf = vpy::truth(a["ret_perf"]);
    py::object nbins = vpy::as_int(a["nbins"], "nbins");

    py::object self = a["self"];
    py::module_ m = vpy::this_module();
    // py::list does not copy something that is already a list, so the first round may receive the
    // very list stored on the object. The loop itself only rebinds `current` and does not modify
    // it.
    py::object current = py::list(self.attr("varlist"));
    py::list results;
    // Stored before the loop and filled in place, so if a later round raises, the records of the
    // finished rounds can still be read through the getters. The list returned at the end is this
    // same object.
    self.attr("_results") = results;
    // Fetched from the module by name at run time, so the round functions must be bound there
    // before `run` is called. Any model type other than "lgbm" takes the XGBoost one.
    py::object round_fn = m.attr(vpy::eq(self.attr("model_type"), py::str("lgbm")) ? "backward_lgbm" : "backward_xgbm");
    py::object deepcopy = m.attr("copy").attr("deepcopy");

    // Counts with Python integers, and "not n_rounds < round" means round <= n_rounds: 3 runs
    // rounds 1, 2 and 3, while 0 runs none and returns an empty list.
    for (py::object round = py::int_(1); !vpy::lt(n_rounds, round); round = round + py::int_(1)) {
        info("[BackwardVariableEliminator] Round " + text(round) + "/" + text(n_rounds) +
             ", vars=" + std::to_string(py::len(current)));
        py::dict kw;
        kw["train_data"] = self.attr("train_data");
        kw["varlist"] = current;
        kw["dep"] = self.attr("dep");
        // A round that edits its parameters, nested values included, then affects neither the next
        // round nor the caller's dict.
        kw["varreduct_params"] = deepcopy(varreduct_params);
        kw["stopping_metric"] = a["stopping_metric"];
        kw["seed"] = seed;
        kw["num_boost_round"] = num_boost_round;
        kw["early_stopping_rounds"] = early_stopping_rounds;
        kw["importance_type"] = a["importance_type"];
        kw["cum_importance_threshold"] = threshold;
        kw["min_vars"] = min_vars;
        kw["validation_data"] = self.attr("validation_data");
        kw["test_data_dict"] = self.attr("test_data_dict");
        kw["ret_perf"] = py::bool_(ret_perf);
        kw["nbins"] = nbins;
        // Extra keywords are merged after the driver's own, so a clash can be detected. Letting
        // them overwrite silently could, for example, replace the `varlist` that carries the chain
        // from round to round.
        for (auto item : a.extra()) {
            // Only the driver's own round arguments can repeat here: a keyword given twice.
            if (kw.contains(item.first))
                throw py::type_error(callable_text(round_fn) + " got multiple values for keyword argument '" +
                                     text(item.first) + "'");
            kw[item.first] = item.second;
        }

        // The round's refit and its measurements on the named frames: on one BLAS thread (the
        // boosting library's own threads are its own setting).
        py::object result = vpy::one_blas_thread([&] { return round_fn(**kw); });
        // The round function returns the kept variables, the model and, only when `ret_perf` is
        // on, the performance; the expected count has to follow that flag.
        std::vector<py::object> parts = vpy::unpack(result, ret_perf ? 3 : 2);
        py::object selected_vars = parts[0];
        // Keeps the "perf" key in the record even when nothing was measured, so all records have
        // the same shape.
        py::object perf = ret_perf ? parts[2] : py::object(py::dict());

        py::dict record;
        record["round"] = round;
        // `current` still holds this round's input here, so the record must be built before
        // `current` is replaced below. With 30 variables in and 18 kept, the record says 30 and
        // 18.
        record["n_vars_in"] = py::int_(py::len(current));
        record["n_vars_out"] = py::int_(py::len(selected_vars));
        record["selected_vars"] = selected_vars;
        record["model"] = parts[1];
        record["perf"] = perf;
        results.append(record);

        current = selected_vars;
        // True when the count is at or below `min_vars`: with 10, a round keeping 12 goes on and
        // one keeping 10 stops. The test comes after the round, so one round is trained even if
        // the starting list is already that short.
        if (!vpy::lt(min_vars, py::int_(py::len(current)))) {
            info("[BackwardVariableEliminator] Reached min_vars=" + text(min_vars) + ", stopping early.");
            break;
        }
    }
    return std::move(results);
}

// Falls back to the starting list both before the first run and after a run that made no rounds,
// as with an `n_rounds` of 0.
py::object get_final_vars(const vpy::Args& a) {
    py::object self = a["self"];
    py::object results = self.attr("_results");
    // The index is a Python integer, so -1 selects the last record.
    if (py::len(results) > 0) return results[py::int_(-1)][py::str("selected_vars")];
    return self.attr("varlist");
}

// Derives the removed count from the stored numbers, so 30 in and 18 out gives 12. The models and
// performance entries are left out to keep the table flat. Without any records the frame has
// neither rows nor columns.
py::object get_summary(const vpy::Args& a) {
    py::list rows;
    for (py::handle record : a["self"].attr("_results")) {
        py::dict row;
        py::object n_in = record[py::str("n_vars_in")], n_out = record[py::str("n_vars_out")];
        row["round"] = record[py::str("round")];
        row["n_vars_in"] = n_in;
        row["n_vars_out"] = n_out;
        row["vars_removed"] = n_in - n_out;
        rows.append(row);
    }
    return vpy::this_module().attr("pd").attr("DataFrame")(rows);
}

}  // namespace

// Attaches the functions above to a Python class. The argument names declared here are the keys
// the functions look up in `a`, so renaming one means changing both places.
void bind_driver(py::module_& m) {
    py::object none = py::none();
    vpy::ClassBuilder cls(m, "BackwardVariableEliminator", kEliminatorDoc);
    cls.method("__init__",
               {vpy::arg("self"), vpy::arg("train_data"), vpy::names_arg("varlist"), vpy::arg("dep"),
                vpy::arg("model_type", "lgbm"), vpy::arg("validation_data", none),
                vpy::arg("test_data_dict", none)},
               eliminator_init,
               "`train_data`: training frame with `dep` (0/1 target) and the features; `varlist`: the\n"
               "starting variables; `model_type`: 'lgbm' for LightGBM, anything else for XGBoost\n"
               "(lower-cased); `validation_data`: hold-out frame for early stopping and performance;\n"
               "`test_data_dict`: further named frames measured in every round.");
    // Keywords not named here are gathered under `kwargs` and reach `run` through a.extra(), which
    // passes them on unchecked except for clashes with the driver's own; an unknown one is
    // therefore left for the round function to judge.
    cls.method("run",
               {vpy::arg("self"), vpy::arg("n_rounds", 5), vpy::arg("varreduct_params", none),
                vpy::arg("stopping_metric", "auc"), vpy::arg("seed", 42), vpy::arg("num_boost_round", 200),
                vpy::arg("early_stopping_rounds", 20), vpy::arg("importance_type", "gain"),
                vpy::arg("cum_importance_threshold", 0.99), vpy::arg("min_vars", 10), vpy::arg("ret_perf", true),
                vpy::arg("nbins", 10), vpy::varkw("kwargs")},
               run,
               "Runs up to `n_rounds` rounds from `varlist` and returns the list of round records (also\n"
               "kept for get_final_vars and get_summary). Every round gets its own deep copy of\n"
               "`varreduct_params`; further keyword arguments (precision, min_bin_prop, include_missing,\n"
               "equal_freq, ascending, fillna, spec_values, monotone_constraints) go to every round.\n"
               "Stops once a round keeps `min_vars` variables or fewer.");
    cls.method("get_final_vars", {vpy::arg("self")}, get_final_vars,
               "The variables kept by the last round of the latest run, else the starting `varlist`.");
    cls.method("get_summary", {vpy::arg("self")}, get_summary,
               "One row per round of the latest run: round, n_vars_in, n_vars_out, vars_removed.");
    cls.finish();
}

}  // namespace prunestep
