// Velmora.WOE.Stepforge: refinement of fitted bins without fitting again
// (chi-square re-merge and decision-tree re-binning of numeric features,
// bad-rate clustering of categorical ones). Class entries are added by
// module.cpp in the order of the namespace.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/classes.hpp"
#include "pool.hpp"

#include <functional>
#include <string>
#include <vector>

namespace stepforge {

void add_refine_chi2(vpy::ClassBuilder& cls);            // refine_chi2                     refine_chi2.cpp
void add_dtree_edges(vpy::ClassBuilder& cls);            // _dtree_edges (static)           refine_dtree.cpp
void add_monotone_merge_edges(vpy::ClassBuilder& cls);   // _monotone_merge_edges (static)  refine_merge.cpp
void add_refine_dtree(vpy::ClassBuilder& cls);           // refine_dtree                    refine_dtree.cpp
void add_cluster_cate_one(vpy::ClassBuilder& cls);       // _cluster_cate_one               refine_cate.cpp
void add_refine_cate(vpy::ClassBuilder& cls);            // refine_cate                     refine_cate.cpp

void def_chunk_chi2_worker(py::module_& m);   // _chunk_chi2_worker   refine_chi2.cpp
void def_chunk_dtree_worker(py::module_& m);  // _chunk_dtree_worker  refine_dtree.cpp

// ---- shared by the refinements (refine_common.cpp) ----

// The IV of a record's special bins: the sum of its sv_table's iv column, 0.0
// when the record has no sv_table or the table has no rows.
double record_sv_iv(py::handle record);

// The five-key update of a numeric record for the normal rows cut at `edges`:
// edges, woe_table, iv (normal IV + special IV, 6 decimals), is_monotonic, n_bins.
// `monotone_test` is called with the table's WOE values in bin order; with
// `guard_empty` a table without rows gives it an empty array.
// `sv_iv` gives the special bins' IV when it is needed.
py::dict numeric_update(py::handle binner, py::handle df_normal, py::handle feat, py::handle edges,
                        const std::function<double()>& sv_iv, py::handle monotone_test, bool guard_empty);

// (value, None) or (None, (exception, traceback text)) for an ordinary
// exception of `call`; interrupts and exit requests pass through.
std::pair<py::object, py::object> guarded(const std::function<py::object()>& call);

// Exact-type `features`: None -> the keys of _results in order, else the list itself.
py::list requested_features(py::handle self, py::handle features);
// record.get("is_categorical") is true, for a name looked up with an empty default.
bool is_categorical(py::handle results, py::handle feat);

// "  ✓ <name padded to 40> | bins: <old> → <new> | IV=<iv .4f> | mono=<bool>"
std::string success_line(py::handle feat, py::handle old_nb, py::handle record);
// Logs "  ✗ <name>: <what> — <exception>" and prints the traceback text.
void log_refine_failure(py::handle logger, py::handle feat, const std::string& what, py::handle failure);
// The name left-aligned in 40 characters (format spec "<40s").
std::string padded(py::handle feat);

// ---- the per-feature driver of the numeric refinements (refine_common.cpp) ----

// Imports `name` from `module` to make sure the dependency is there; an
// ImportError becomes ImportError(`message`).
void require_dependency(const char* module, const char* name, const char* message);

// The numeric features of `features` a refinement `tag` ("refine_chi2") works
// on, in order. Categorical ones are left out and counted in one log line
// ("[<tag>] 跳过 N 个类别特征（<skip_why>）"); names without a record raise
// ValueError("以下特征尚未拟合，无法做 <action>: [...]"); `df` must hold the
// binner's target column.
py::list numeric_targets(py::handle self, py::handle df, py::handle features, const std::string& tag,
                         const std::string& skip_why, const std::string& action);

// What one numeric refinement does to a feature, on the binner itself (serial)
// and in a pool task. A step's exception is logged with `fail_text` and the
// other features go on.
struct RefineSteps {
    std::string fail_text;
    // Logged for a feature whose step is skipped (single bin).
    std::string skip_text;
    // Serial: what the feature's step works on, read outside the guard, or None
    // to skip the feature. Empty: no feature is skipped and the input is None.
    std::function<py::object(py::handle feat, py::handle rec)> serial_input;
    // Serial: the update of one feature on the binner itself.
    std::function<py::object(py::handle feat, py::handle rec, py::handle input)> serial_step;
    // Pool: the module-level worker name, the per-feature data gathered from
    // each record before the tasks start, and the task argument of one chunk.
    const char* worker = nullptr;
    std::function<void(py::handle feat, py::handle rec)> gather;
    std::function<py::object(py::handle lite, py::handle frame, const py::list& chunk)> payload;
};

// Runs `steps` over `target_feats`: serially for n_jobs 1, else one pool task
// per chunk of features. Records are updated and logged in the order of the
// features, in the pool path only after every task has finished.
void run_refinement(py::handle self, py::handle df, const py::list& target_feats, py::handle n_jobs,
                    const RefineSteps& steps);

// In a pool task: (updates by name, (exception, traceback text) by name) of
// the features of `chunk`. `input` gives what a feature's step works on, or
// None to skip it (its update is then None); empty: no feature is skipped.
py::tuple run_chunk_task(py::handle chunk, const std::function<py::object(py::handle feat)>& input,
                         const std::function<py::object(py::handle feat, py::handle input)>& step);

}  // namespace stepforge
