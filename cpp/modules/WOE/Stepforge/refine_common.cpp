// What the refinements share: the numeric record update, the per-feature guard,
// the choice of features and the per-feature log lines.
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
