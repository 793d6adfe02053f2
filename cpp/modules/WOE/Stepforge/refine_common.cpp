// What the refinements share: the numeric record update, the per-feature guard,
// the choice of features and the per-feature log lines.
#include "velmora/py/pybind.hpp"
#include "refine.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

namespace stepforge {

// Summed from the record's special-value table. A refinement moves the cut points of the normal
// rows and leaves this table alone, so its IV can be added to the new normal-bin IV.
double record_sv_iv(py::handle record) { return iv_sum(record_sv_table(record)); }

// Builds the new fields in a dict of their own and does not touch the stored record.
// run_refinement merges them in once the step has succeeded, so an exception here leaves the
// feature with its former bins.
py::dict numeric_update(py::handle binner, py::handle df_normal, py::handle feat, py::handle edges,
                        const std::function<double()>& sv_iv, py::handle monotone_test, bool guard_empty) {
    py::tuple table_iv = binner.attr("_compute_woe_table")(df_normal, feat, edges);
    py::object wt = table_iv[0];
    const double iv = real_param(table_iv[1]);
    // The monotone test looks at neighbours, so the WOE values must come in bin order. With
    // guard_empty, a table without rows gives an empty float array instead of being sorted on its
    // columns.
    py::object woes = (guard_empty && py::len(wt) == 0)
                          ? py::object(vpy::numpy().attr("array")(py::list(), "dtype"_a = "float64"))
                          : py::object(wt.attr("sort_values")("bin")[py::str("woe")].attr("values"));
    const double special = sv_iv();
    py::object mono = monotone_test(woes);
    py::dict update;
    update["edges"] = edges;
    update["woe_table"] = wt;
    // The sum is rounded once, after the special IV is added, not part by part: 0.21 from the
    // normal bins and 0.034 from the special ones store 0.244.
    update["iv"] = round6(iv + special);
    update["is_monotonic"] = mono;
    // The number of table rows, not the number of cut points plus one.
    update["n_bins"] = py::int_(py::len(wt));
    update["edge_room"] = edge_room(df_normal, feat, edges);
    return update;
}

// Returns (result, None) on success and (None, (exception, traceback text)) on failure. Callers
// must test the second element: it alone tells a failed step from one whose result is None.
std::pair<py::object, py::object> guarded(const std::function<py::object()>& call) {
    auto failure = [](const py::error_already_set& e) -> std::pair<py::object, py::object> {
        // The traceback is turned into text at once because Python traceback objects cannot be
        // pickled, and in the pool path this pair travels back from the worker process.
        return {py::none(), py::make_tuple(e.value(), py::str(traceback_text(e)))};
    };
    try {
        return {call(), py::none()};
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception. They pass through and
        // stop the whole run instead of counting as one feature's failure.
        if (!e.matches(PyExc_Exception)) throw;
        return failure(e);
    } catch (py::builtin_exception& e) {
        // An error raised by the step's own C++ code (a column refused by name) is
        // reported as the same Python exception would be.
        e.set_error();
        // The constructor takes over the error that set_error has just made pending and clears it,
        // so the two calls must stay in this order.
        return failure(py::error_already_set());
    }
}

// For None, the keys are put in a list of their own. A given value is taken as a list without a
// check, so callers must have run require_list on it first.
py::list requested_features(py::handle self, py::handle features) {
    if (features.is_none()) return py::list(self.attr("_results").attr("keys")());
    return py::reinterpret_borrow<py::list>(features);
}

// An unknown name yields an empty record and so counts as not categorical. numeric_targets relies
// on this: such a name stays among the targets and is then reported as not fitted.
bool is_categorical(py::handle results, py::handle feat) {
    py::object rec = results.attr("get")(feat, py::dict());
    return vpy::truth(rec.attr("get")("is_categorical"));
}

// Pads to 40 characters, left-aligned, so the log columns line up: "age" gets 37 blanks. A longer
// name is not cut.
std::string padded(py::handle feat) { return vpy::str(vpy::format(feat, "<40s")); }

// The old bin count is a separate argument because the record already holds the new one when this
// line is written.
std::string success_line(py::handle feat, py::handle old_nb, py::handle record) {
    return "  ✓ " + padded(feat) + " | bins: " + vpy::str(old_nb) + " → " + vpy::str(record[py::str("n_bins")]) +
           " | IV=" + vpy::str(vpy::format(record[py::str("iv")], ".4f")) +
           " | mono=" + vpy::str(record[py::str("is_monotonic")]);
}

// Expects the pair made by guarded. The exception text goes to the logger, the traceback to
// Python's print.
void log_refine_failure(py::handle logger, py::handle feat, const std::string& what, py::handle failure) {
    std::vector<py::object> parts = vpy::unpack(failure, 2);
    vpy::log_info(logger, "  ✗ " + vpy::str(feat) + ": " + what + " — " + vpy::str(parts[0]));
    vpy::builtins().attr("print")(parts[1]);
}

// Replaces an ImportError, which includes ModuleNotFoundError and a name missing from the module,
// by one carrying the install hint. Another error raised while importing passes unchanged.
void require_dependency(const char* module, const char* name, const char* message) {
    try {
        vpy::import_from(module, name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        PyErr_SetString(PyExc_ImportError, message);
        throw py::error_already_set();
    }
}

// The checks shared by the refinements, all made before a record changes. Returns the
// non-categorical features in the requested order; categorical ones are counted and logged, not
// refused.
py::list numeric_targets(py::handle self, py::handle df, py::handle features, const std::string& tag,
                         const std::string& skip_why, const std::string& action) {
    // No rows, no bins to refine.
    vpy::require_rows(df, "df");
    py::object results = self.attr("_results");
    py::object logger = vpy::this_module().attr("logger");
    py::list feats = requested_features(self, features);
    py::list target_feats;
    std::size_t n_cate = 0;
    for (py::handle f : feats) {
        if (is_categorical(results, f)) ++n_cate;
        else target_feats.append(f);
    }
    if (n_cate > 0)
        vpy::log_info(logger, "[" + tag + "] 跳过 " + std::to_string(n_cate) + " 个类别特征（" + skip_why + "）");
    // Unfitted names are collected first, so that one error lists them all.
    py::list missing;
    for (py::handle f : target_feats)
        if (!vpy::truth(results.attr("__contains__")(f))) missing.append(f);
    if (py::len(missing) > 0) throw py::value_error("以下特征尚未拟合，无法做 " + action + ": " + vpy::str(missing));
    py::object target = binner_target(self);
    if (!vpy::truth(df.attr("columns").attr("__contains__")(target)))
        throw py::value_error("目标列 '" + vpy::str(target) + "' 不在 DataFrame 中");
    // Every feature reads the target: a label of several columns is refused before
    // any feature is refined, as fitting refuses it.
    py::list read;
    read.append(target);
    vpy::check_labels(df, read);
    // A target that is not numbers (texts, even of numbers) or holds values other
    // than 0/1 is refused as fitting refuses it, before any feature is refined.
    check_target_column(df, target);
    return target_feats;
}

// With n_jobs equal to 1, records change one by one as the features finish. Otherwise gather reads
// the records in this process, the chunks run in workers, and the records change in a final loop.
// A failed feature keeps its former record in both paths.
void run_refinement(py::handle self, py::handle df, const py::list& target_feats, py::handle n_jobs,
                    const RefineSteps& steps) {
    py::object results = self.attr("_results");
    py::object logger = vpy::this_module().attr("logger");
    auto apply = [&](py::handle feat, py::handle old_nb, py::handle update) {
        results[feat].attr("update")(update);
        vpy::log_info(logger, success_line(feat, old_nb, update));
    };
    auto skip = [&](py::handle feat) { vpy::log_info(logger, "  - " + padded(feat) + steps.skip_text); };
    if (n_jobs.equal(py::int_(1))) {
        for (py::handle feat : target_feats) {
            py::object rec = results[feat];
            py::object input = py::none();
            // Without serial_input no feature is skipped and the step receives None, as for
            // refine_dtree.
            if (steps.serial_input) {
                input = steps.serial_input(feat, rec);
                if (input.is_none()) {
                    skip(feat);
                    continue;
                }
            }
            auto [update, failure] = guarded([&]() -> py::object { return steps.serial_step(feat, rec, input); });
            if (!failure.is_none()) {
                log_refine_failure(logger, feat, steps.fail_text, failure);
                continue;
            }
            // The old count is read before apply replaces it, so the log shows 6 → 4 and not 4 →
            // 4.
            apply(feat, rec[py::str("n_bins")], update);
        }
        return;
    }
    PoolSize size = pool_size(n_jobs);
    std::vector<py::list> chunks = chunk_features(target_feats, size.n_workers);
    // The workers get a binner without records; whatever a step needs from them has to be
    // collected by gather.
    py::object lite = lite_binner(self);
    py::dict old_nb_map;
    // This loop must finish before run_chunks starts, because payload hands out the maps that
    // gather fills.
    for (py::handle feat : target_feats) {
        py::object rec = results[feat];
        steps.gather(feat, rec);
        old_nb_map[feat] = rec[py::str("n_bins")];
    }
    auto payload = [&](py::handle frame, const py::list& chunk) -> py::object {
        return steps.payload(lite, frame, chunk);
    };
    py::dict feat_ok, feat_err;
    py::set feat_skip;
    // Results are collected in full before a record is written, so an exception out of the pool
    // leaves the records as they were.
    for (const py::object& res : run_chunks(vpy::this_module().attr(steps.worker), df, chunks, size.max_workers, payload)) {
        std::vector<py::object> pair = vpy::unpack(res, 2);
        for (auto item : py::reinterpret_borrow<py::dict>(pair[0])) {
            // None is the worker's mark for a skipped feature and must not reach apply, which
            // would pass it to the record's update.
            if (item.second.is_none()) feat_skip.add(item.first);
            else feat_ok[item.first] = item.second;
        }
        feat_err.attr("update")(pair[1]);
    }
    // Walks the requested order, not the order of the chunk results, so the log reads as in the
    // serial path.
    for (py::handle feat : target_feats) {
        if (feat_skip.contains(feat)) skip(feat);
        else if (feat_err.contains(feat)) log_refine_failure(logger, feat, steps.fail_text, feat_err[feat]);
        else if (feat_ok.contains(feat)) apply(feat, old_nb_map[feat], feat_ok[feat]);
    }
}

// Returns (ok, err). For a chunk a, b, c where a has no input, b succeeds and c raises, ok is {a:
// None, b: update} and err is {c: (exception, traceback text)}. One failing feature does not end
// the chunk.
py::tuple run_chunk_task(py::handle chunk, const std::function<py::object(py::handle feat)>& input,
                         const std::function<py::object(py::handle feat, py::handle input)>& step) {
    py::dict ok, err;
    for (py::handle feat : chunk) {
        py::object in = py::none();
        // An empty input function means that nothing is skipped and the step is called with None.
        if (input) {
            in = input(feat);
            if (in.is_none()) {
                ok[feat] = py::none();
                continue;
            }
        }
        auto [update, failure] = guarded([&]() -> py::object { return step(feat, in); });
        if (failure.is_none()) ok[feat] = update;
        else err[feat] = failure;
    }
    return py::make_tuple(ok, err);
}

}  // namespace stepforge
