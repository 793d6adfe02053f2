// What the refinements share: the numeric record update, the per-feature guard,
// the choice of features, the process pool and the per-feature log lines.
#include "velmora/py/pybind.hpp"
#include "refine.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

namespace stepforge {

double record_sv_iv(py::handle record) { return iv_sum(record_sv_table(record)); }

py::dict numeric_update(py::handle binner, py::handle df_normal, py::handle feat, py::handle edges,
                        const std::function<double()>& sv_iv, py::handle monotone_test, bool guard_empty) {
    py::tuple table_iv = binner.attr("_compute_woe_table")(df_normal, feat, edges);
    py::object wt = table_iv[0];
    const double iv = real_param(table_iv[1]);
    py::object woes = (guard_empty && py::len(wt) == 0)
                          ? py::object(vpy::numpy().attr("array")(py::list(), "dtype"_a = "float64"))
                          : py::object(wt.attr("sort_values")("bin")[py::str("woe")].attr("values"));
    const double special = sv_iv();
    py::object mono = monotone_test(woes);
    py::dict update;
    update["edges"] = edges;
    update["woe_table"] = wt;
    update["iv"] = round6(iv + special);
    update["is_monotonic"] = mono;
    update["n_bins"] = py::int_(py::len(wt));
    return update;
}

std::pair<py::object, py::object> guarded(const std::function<py::object()>& call) {
    try {
        return {call(), py::none()};
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return {py::none(), py::make_tuple(e.value(), py::str(traceback_text(e)))};
    }
}

py::list requested_features(py::handle self, py::handle features) {
    if (features.is_none()) return py::list(self.attr("_results").attr("keys")());
    return py::reinterpret_borrow<py::list>(features);
}

bool is_categorical(py::handle results, py::handle feat) {
    py::object rec = results.attr("get")(feat, py::dict());
    return vpy::truth(rec.attr("get")("is_categorical"));
}

PoolSize pool_size(py::handle n_jobs) {
    py::module_ mod = vpy::this_module();
    PoolSize out;
    out.max_workers = py::reinterpret_borrow<py::object>(n_jobs) > py::int_(0)
                          ? py::reinterpret_borrow<py::object>(n_jobs)
                          : py::object(py::none());
    out.n_workers = out.max_workers;
    if (out.n_workers.is_none()) {
        out.n_workers = mod.attr("os").attr("cpu_count")();
        if (out.n_workers.is_none() || !vpy::truth(out.n_workers)) out.n_workers = py::int_(1);
    }
    return out;
}

std::vector<py::list> chunk_features(const py::list& feats, py::handle n_workers) {
    py::module_ mod = vpy::this_module();
    py::object chunk_size = vpy::builtins().attr("max")(
        1, mod.attr("math").attr("ceil")(py::int_(py::len(feats)) / py::reinterpret_borrow<py::object>(n_workers)));
    const std::size_t step = chunk_size.cast<std::size_t>();
    std::vector<py::list> chunks;
    for (std::size_t start = 0; start < py::len(feats); start += step)
        chunks.push_back(feats[py::slice(static_cast<py::ssize_t>(start), static_cast<py::ssize_t>(start + step), 1)]);
    return chunks;
}

std::vector<py::object> run_in_pool(py::handle worker, const std::vector<py::object>& payloads,
                                    py::handle max_workers) {
    py::module_ mod = vpy::this_module();
    py::object executor = mod.attr("ProcessPoolExecutor")("max_workers"_a = max_workers);
    executor.attr("__enter__")();
    std::vector<py::object> results;
    try {
        py::list futures;
        for (const py::object& payload : payloads) futures.append(executor.attr("submit")(worker, payload));
        for (py::handle fut : mod.attr("as_completed")(futures)) results.push_back(fut.attr("result")());
    } catch (py::error_already_set& e) {
        py::object tb = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::object(py::none());
        executor.attr("__exit__")(e.type(), e.value(), tb);
        throw;
    } catch (...) {
        executor.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    executor.attr("__exit__")(py::none(), py::none(), py::none());
    return results;
}

std::string padded(py::handle feat) { return vpy::str(vpy::format(feat, "<40s")); }

std::string success_line(py::handle feat, py::handle old_nb, py::handle record) {
    return "  ✓ " + padded(feat) + " | bins: " + vpy::str(old_nb) + " → " + vpy::str(record[py::str("n_bins")]) +
           " | IV=" + vpy::str(vpy::format(record[py::str("iv")], ".4f")) +
           " | mono=" + vpy::str(record[py::str("is_monotonic")]);
}

void log_refine_failure(py::handle logger, py::handle feat, const std::string& what, py::handle failure) {
    std::vector<py::object> parts = vpy::unpack(failure, 2);
    vpy::log_info(logger, "  ✗ " + vpy::str(feat) + ": " + what + " — " + vpy::str(parts[0]));
    vpy::builtins().attr("print")(parts[1]);
}

}  // namespace stepforge
