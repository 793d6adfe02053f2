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

}  // namespace stepforge
