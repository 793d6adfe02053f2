// The fit driver: checks, run facts, every feature fitted serially or in a
// process pool (one task per contiguous chunk of features), the records stored
// in the order of the features, one log line per feature.
#include "velmora/py/pybind.hpp"
#include "velmora/py/sequence.hpp"
#include "binner.hpp"
#include "pool.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/function.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>

namespace stepforge {

namespace {

// The names of feature_cols then cate_feats, each at its first occurrence.
py::list fitting_list(py::handle self) {
    // The dict works as a hash set while the list keeps the order, so names must be hashable. With
    // feature_cols [a, b] and cate_feats [b, c] the result is [a, b, c]: b is fitted once, at its
    // first place. The uniqueness also lets the pool's results be merged by name.
    py::dict seen;
    py::list out;
    for (const char* attr : {"feature_cols", "cate_feats"})
        for (py::handle name : self.attr(attr)) {
            if (seen.contains(name)) continue;
            seen[name] = py::none();
            out.append(name);
        }
    return out;
}

// The optional parts are added only for non-empty settings or with the chi-square step on, so a
// plain fit logs just the feature count.
std::string start_line(py::handle self, std::size_t n_feats, bool chi2_binning, double chi2_p,
                       py::handle chi2_init_size) {
    std::string line = "[MonotoneWOEBinner] 开始拟合 " + std::to_string(n_feats) + " 个特征";
    py::object sv = self.attr("special_values");
    if (py::len(sv) > 0) line += "， special_values=" + vpy::repr(sv);
    py::object cate = self.attr("cate_feats");
    if (py::len(cate) > 0) line += "， cate_feats=" + std::to_string(py::len(cate)) + "个";
    if (chi2_binning)
        line += "， chi2_binning=True (p=" + vpy::repr(py::float_(chi2_p)) + ", sample=" + vpy::str(chi2_init_size) +
                ")";
    return line + " ...";
}

// Works on the finished record of either kind of feature. sv_table, n_bins, iv and is_monotonic
// are read by subscript and must be present; is_categorical is read with get because the numeric
// record built by greedy_record has no such key. The name is padded to 40 characters so the
// columns line up, and an IV of 0.25 prints as 0.2500.
void log_success(py::handle logger, py::handle feat, py::handle res) {
    const std::size_t n_sv = py::len(res[py::str("sv_table")]);
    const std::string sv_str = n_sv > 0 ? " | sv_bins=" + std::to_string(n_sv) : "";
    py::object is_cat = res.attr("get")("is_categorical");
    const std::string cat_str = (!is_cat.is_none() && vpy::truth(is_cat)) ? " | CATE" : "";
    vpy::log_info(logger, "  ✓ " + vpy::str(vpy::format(feat, "<40")) + " | n_bins=" +
                              vpy::str(vpy::format(res[py::str("n_bins")], "")) + sv_str + cat_str + " | IV=" +
                              vpy::str(vpy::format(res[py::str("iv")], ".4f")) + " | mono=" +
                              vpy::str(vpy::format(res[py::str("is_monotonic")], "")));
}

// Only the short message goes through the logger; the traceback text goes to Python's print, so it
// lands on sys.stdout whatever the logging setup.
void log_failure(py::handle logger, py::handle feat, py::handle exc, py::handle traceback) {
    vpy::log_info(logger, "  ✗ " + vpy::str(feat) + ": 拟合失败 — " + vpy::str(exc));
    vpy::builtins().attr("print")(traceback);
}

// (record, None) or (None, (exception, traceback text)); interrupts pass through.
std::pair<py::object, py::object> fit_guarded(const std::function<py::object()>& call) {
    try {
        return {call(), py::none()};
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit derive from BaseException but not from Exception, so
        // they are thrown on and stop the whole fit instead of counting as one feature's failure.
        if (!e.matches(PyExc_Exception)) throw;
        // The traceback is turned into text at once because a traceback object cannot be pickled,
        // and this pair may have to travel back from a worker process.
        return {py::none(), py::make_tuple(e.value(), py::str(traceback_text(e)))};
    }
}

constexpr const char* kOwnGreedyFitOne = "MonotoneWOEBinner._greedy_fit_one";

// binner._greedy_fit_one(df, name, chi2_binning, chi2_p, chi2_init_size). While that is
// the class's own method its work is done here directly: the call through Python would
// read `df` again as an argument (a look at every cell of its object columns) for each
// feature, where fit has read it once. Its failures are the exceptions the call raises.
// `keywords`: the settings are passed to an override by name (fit) or by position (the pool's task).
// `target`: the frame's target column as read for the earlier features of this call.
py::object fit_one(py::handle binner, py::handle df, py::handle name, py::handle chi2_binning, py::handle chi2_p,
                   py::handle chi2_init_size, bool keywords, FitTarget& target) {
    // The test is against the method that remember_own_methods stored under the same key. An
    // override is called through Python and so still decides the record; it is not handed `target`
    // and has to read the target column itself.
    if (!vpy::is_own_method(kOwnGreedyFitOne, binner, "_greedy_fit_one")) {
        py::object method = binner.attr("_greedy_fit_one");
        if (!keywords) return method(df, name, chi2_binning, chi2_p, chi2_init_size);
        return method(df, name, "chi2_binning"_a = chi2_binning, "chi2_p"_a = chi2_p,
                      "chi2_init_size"_a = chi2_init_size);
    }
    try {
        return greedy_fit_one(binner, df, name, chi2_binning, chi2_p, chi2_init_size, &target);
    } catch (py::error_already_set&) {
        throw;
    } catch (...) {
        // A plain C++ exception is turned into a Python one here because fit_guarded catches only
        // error_already_set; without this step it would escape and end the run for the other
        // features too.
        vpy::set_python_error();
        throw py::error_already_set();
    }
}

// Unpacks the tuple by position, so the order must stay that of the payload built in run_pool.
// Each name ends up in one of the two dicts, and a failing feature does not stop the rest of its
// chunk.
py::object chunk_fit_worker(const vpy::Args& a) {
    std::vector<py::object> payload = vpy::unpack(a["args"], 6);
    py::object binner = payload[0], df = task_frame(payload[1]);
    py::dict ok, err;
    // One holder per chunk: greedy_fit_one fills it when it first reads the target, and later
    // numeric features reuse those values and totals while the label and row count agree. It must
    // not outlive the frame it was read from.
    FitTarget target;
    for (py::handle name : payload[2]) {
        auto [rec, failure] =
            fit_guarded([&] { return fit_one(binner, df, name, payload[3], payload[4], payload[5], false, target); });
        if (failure.is_none()) ok[name] = rec;
        else err[name] = failure;
    }
    return py::make_tuple(ok, err);
}

// Cuts the features into chunks, runs them in the pool and gathers records and failures by name.
// It stores nothing in the binner; fit does that afterwards.
void run_pool(py::handle self, py::handle df, const py::list& feats, py::handle n_jobs, bool chi2_binning,
              double chi2_p, py::handle chi2_init_size, py::dict& feat_ok, py::dict& feat_err) {
    py::module_ mod = vpy::this_module();
    PoolSize size = pool_size(n_jobs);
    std::vector<py::list> chunks = chunk_features(feats, size.n_workers);
    py::object lite = lite_binner(self);
    // The frame is a parameter because run_chunks chooses what each task carries: the frame
    // itself, or for forked workers a key that task_frame resolves on the other side.
    auto payload = [&](py::handle frame, const py::list& chunk) -> py::object {
        return py::make_tuple(lite, frame, chunk, py::bool_(chi2_binning), py::float_(chi2_p), chi2_init_size);
    };
    for (const py::object& res : run_chunks(mod.attr("_chunk_fit_worker"), df, chunks, size.max_workers, payload)) {
        std::vector<py::object> pair = vpy::unpack(res, 2);
        // Chunks share no names, since fitting_list removed the duplicates, so these updates
        // overwrite nothing.
        feat_ok.attr("update")(pair[0]);
        feat_err.attr("update")(pair[1]);
    }
}

// The mean of the target column, after checking that it holds numbers and both
// classes. A failure names the column and never quotes its values.
double checked_target_mean(py::handle col, py::handle target) {
    const std::string name = "target column '" + vpy::str(target) + "'";
    // Kinds that hold no numbers (dates, complex numbers) and texts, refused by name.
    vpy::check_target_column(col, target);
    // For a 0/1 target the mean is the share of bads: 3 bads in 12 rows give 0.25. fit stores it
    // as _bad_rate.
    double mean = 0.0;
    vpy::DoubleColumn y;
    vpy::read_target(col, target, [&] {
        mean = real_param(col.attr("mean")());
        y = vpy::read_doubles(col);
    });
    vpy::check_binary_target(y, target);
    std::size_t first = 0;
    int classes = 0;
    {
        // Reads only the buffer held by `y`.
        py::gil_scoped_release release;
        classes = kern::distinct_up_to_two(y.data, static_cast<std::size_t>(y.size), first);
    }
    // `first` is a row position, hence iloc. With both classes present the mean lies strictly
    // between 0 and 1, so final_table can divide by it for the lift.
    if (classes == 1)
        throw py::value_error(name + " has only one class: " + vpy::str(col.attr("iloc")[py::int_(first)]) +
                              "; fitting needs both bads (1) and goods (0)");
    return mean;
}

// The column, target and scipy checks come before the first write to the binner, so a refusal by
// one of them leaves the facts and records of an earlier fit as they were.
py::object fit(const vpy::Args& a) {
    py::object self = a["self"], df = a["df"];
    const bool chi2_binning = vpy::truth(a["chi2_binning"]);
    const double chi2_p = real_param(a["chi2_p"]);
    py::object chi2_init_size = int_param(a["chi2_init_size"], "chi2_init_size");
    py::object n_jobs = int_param(a["n_jobs"], "n_jobs");

    py::list feats = fitting_list(self);
    py::object columns = df.attr("columns");
    // Collected in full before raising, so that one error lists all the absent columns.
    py::list missing;
    for (py::handle name : feats)
        if (!vpy::truth(columns.attr("__contains__")(name))) missing.append(name);
    if (py::len(missing) > 0) throw py::value_error("以下特征列不在 DataFrame 中: " + vpy::repr(missing));
    py::object target = binner_target(self);
    if (!vpy::truth(columns.attr("__contains__")(target)))
        throw py::value_error("目标列 '" + vpy::str(target) + "' 不在 DataFrame 中");
    // No rows, no bins to fit.
    vpy::require_rows(df, "df");
    // One column of the frame's length: a duplicated target label is refused with its own message.
    const double bad_rate = checked_target_mean(vpy::frame_column(df, target), target);
    // Imported here only to fail early: inside the feature loop an ImportError would be caught and
    // logged once per feature, and fit would still return.
    if (chi2_binning) {
        try {
            vpy::import_from("scipy.stats", "chi2");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ImportError)) throw;
            PyErr_SetString(PyExc_ImportError, "chi2_binning=True 需要 scipy，请先安装: pip install scipy");
            throw py::error_already_set();
        }
    }

    self.attr("_train_n") = py::int_(py::len(df));
    self.attr("_bad_rate") = py::float_(bad_rate);
    self.attr("_chi2_binning") = py::bool_(chi2_binning);
    self.attr("_chi2_p") = py::float_(chi2_p);
    self.attr("_chi2_init_size") = chi2_init_size;

    py::object logger = vpy::this_module().attr("logger");
    vpy::log_info(logger, start_line(self, py::len(feats), chi2_binning, chi2_p, chi2_init_size));
    if (n_jobs.equal(py::int_(0))) throw py::value_error("n_jobs 不能为 0；请使用正整数或 -1（全部核心）");

    if (n_jobs.equal(py::int_(1))) {
        // Shared by all features of the serial run, so the target is converted and totalled once
        // for the numeric ones.
        FitTarget target;
        for (py::handle name : feats) {
            auto [rec, failure] = fit_guarded([&] {
                return fit_one(self, df, name, py::bool_(chi2_binning), py::float_(chi2_p), chi2_init_size, true,
                               target);
            });
            if (!failure.is_none()) {
                log_failure(logger, name, failure[py::int_(0)], failure[py::int_(1)]);
                // Nothing is removed from _results, so a feature that fails now keeps its record
                // from an earlier fit if it had one.
                continue;
            }
            self.attr("_results")[name] = rec;
            log_success(logger, name, rec);
        }
    } else {
        py::dict feat_ok, feat_err;
        run_pool(self, df, feats, n_jobs, chi2_binning, chi2_p, chi2_init_size, feat_ok, feat_err);
        // Walking feats instead of the result dicts gives the log lines and new records the
        // feature order, however the work was split into chunks.
        for (py::handle name : feats) {
            if (feat_ok.contains(name)) {
                py::object rec = feat_ok[name];
                self.attr("_results")[name] = rec;
                log_success(logger, name, rec);
            } else if (feat_err.contains(name)) {
                std::vector<py::object> failure = vpy::unpack(feat_err[name], 2);
                log_failure(logger, name, failure[0], failure[1]);
            }
        }
    }

    // Set even when some or all features failed; failures show only in the log and the printed
    // tracebacks.
    self.attr("_is_fitted") = py::bool_(true);
    // Counts over all stored records, kept ones included: 3 features fitted now beside 2 kept from
    // before give a total of 5.
    py::object results = self.attr("_results");
    std::size_t n_mono = 0;
    for (py::handle rec : results.attr("values")())
        if (vpy::truth(rec[py::str("is_monotonic")])) ++n_mono;
    const std::string method = chi2_binning ? "greedy+chi2" : "greedy";
    vpy::log_info(logger, "[MonotoneWOEBinner] 拟合完成 (" + method + "): " + std::to_string(n_mono) + "/" +
                              std::to_string(py::len(results)) + " 个特征单调");
    return self;
}

}  // namespace

void add_fit(vpy::ClassBuilder& cls) {
    // The chi-square defaults equal those of _greedy_fit_one, so fit and a direct call without
    // settings cut a feature alike.
    cls.method("fit",
               {vpy::arg("self"), vpy::arg("df"), vpy::arg("chi2_binning", false), vpy::arg("chi2_p", 0.99),
                vpy::arg("chi2_init_size", 1000), vpy::arg("n_jobs", 1)},
               fit,
               "Fit every feature of feature_cols, then of cate_feats, on the training frame `df` and\n"
               "return the binner.\n\n"
               "chi2_binning: run the chi-square post-merge after greedy binning, at confidence `chi2_p`,\n"
               "testing on a stratified sample of about `chi2_init_size` rows. n_jobs: 1 fits serially;\n"
               "above 1 a process pool of at most that many workers; negative the pool's default size; 0 is\n"
               "rejected. The pool gets contiguous chunks of features, each with a copy of the binner\n"
               "without records and the whole frame (inherited by forked workers, not sent with each\n"
               "task); results are stored in the order of the features.\n"
               "A feature that fails is logged, its traceback printed, and the others go on. Records of\n"
               "features not fitted by this call are kept.\n\n"
               "As designed: `min_bin_size` is stored but does not change the bins, and the chi-square\n"
               "post-merge never merges two adjacent pure bins (both without bads, or both without goods).");
}

// Reads the class's own __dict__, so _greedy_fit_one must already have been added to the class
// when this runs.
void remember_own_methods(py::handle cls) {
    vpy::remember_own(kOwnGreedyFitOne, cls.attr("__dict__")["_greedy_fit_one"]);
}

// The name must match the one run_pool looks up on the module. It is a module-level function
// because process pools pickle a task's function by its name.
void def_chunk_fit_worker(py::module_& m) {
    vpy::def(m, "_chunk_fit_worker", {vpy::arg("args")}, chunk_fit_worker,
             "Worker task of fit's process pool: args = (binner, df, feature names, chi2_binning, chi2_p,\n"
             "chi2_init_size); in a forked worker df may be the key of the frame inherited from fit.\n"
             "Returns (records by name, (exception, traceback text) by name).");
}

}  // namespace stepforge
