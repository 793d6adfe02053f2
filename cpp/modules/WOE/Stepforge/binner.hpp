// Velmora.WOE.Stepforge: the class entries and shared helpers of MonotoneWOEBinner,
// one source per topic, assembled in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/kernels/stepforge.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/sequence.hpp"

#include <string>
#include <utility>
#include <vector>

namespace stepforge {

namespace kern = velmora::kernels;

// ---- class entries, in the order of the class namespace (one source per topic) ----
void add_init(vpy::ClassBuilder& cls);                    // __init__                  binner.cpp
void add_split_special(vpy::ClassBuilder& cls);           // _split_special            special.cpp
void add_cat_to_bin_map(vpy::ClassBuilder& cls);          // _cat_to_bin_map (static)  assign.cpp
void add_assign_normal_bins(vpy::ClassBuilder& cls);      // _assign_normal_bins       assign.cpp
void add_compute_woe_single_bin(vpy::ClassBuilder& cls);  // _compute_woe_single_bin   special.cpp
void add_compute_woe_table(vpy::ClassBuilder& cls);       // _compute_woe_table        woe_table.cpp
void add_compute_sv_table(vpy::ClassBuilder& cls);        // _compute_sv_table         special.cpp
void add_is_monotone(vpy::ClassBuilder& cls);             // _is_monotone (static)     woe_table.cpp
void add_chi2_merge_one(vpy::ClassBuilder& cls);          // _chi2_merge_one           chi2.cpp
void add_greedy_fit_one(vpy::ClassBuilder& cls);          // _greedy_fit_one           greedy.cpp
void add_sort_categories(vpy::ClassBuilder& cls);         // _sort_categories (static) categorical.cpp
void add_categorical_fit_one(vpy::ClassBuilder& cls);     // _categorical_fit_one      categorical.cpp
void add_fit(vpy::ClassBuilder& cls);                     // fit                       fit.cpp
void add_check_fitted(vpy::ClassBuilder& cls);            // _check_fitted             binner.cpp
void add_repr(vpy::ClassBuilder& cls);                    // __repr__                  binner.cpp

// ---- module-level functions ----
void def_sv_label(py::module_& m);          // _sv_label
void def_chunk_fit_worker(py::module_& m);  // _chunk_fit_worker

// The target column of one fit's frame as its numeric features read it: its values
// under the target label `label` (copied out of the frame into the call's own array),
// and their totals over its `rows` rows. Made by the first numeric feature of one call
// of fit (or of one pool task), made anew when the frame has another number of rows,
// and dropped with the call.
struct FitTarget {
    bool filled = false;
    py::object label;
    vpy::DoubleColumn y;
    std::size_t rows = 0;
    kern::TargetTotals all;
};
// What _greedy_fit_one(df, feat, chi2_binning, chi2_p, chi2_init_size) does (greedy.cpp),
// for a caller that has checked the method is the class's own (fit, its pool's task).
// `known`: the target as read for an earlier feature of the same frame, used when it is
// filled for the same target label, else filled here.
py::object greedy_fit_one(py::handle self, py::handle df, py::handle feat, py::handle chi2_binning,
                          py::handle chi2_p, py::handle chi2_init_size, FitTarget* known = nullptr);
// Records the class's own methods that fit calls directly while they are not overridden
// (fit.cpp); called once the class is made.
void remember_own_methods(py::handle cls);

// ---- shared helpers (common.cpp) ----

// An int parameter: an int unchanged, any other number through int() (whose own
// errors propagate: NaN, infinity, complex), anything else the TypeError naming `arg`.
py::object int_param(py::handle value, const char* arg);
// A float parameter: the interpreter's conversion of a real number (its own TypeError).
double real_param(py::handle value);
// Raises what the interpreter raises for the failed arithmetic.
[[noreturn]] void raise_math_error(kern::MathError err);
// An integer setting as int64, clamped to the int64 range.
std::int64_t clamped_int64(py::handle value);
// The text that traceback.format_exc() would give for the caught exception.
std::string traceback_text(const py::error_already_set& err);
// The binner's eps and target column name.
double binner_eps(py::handle self);
py::object binner_target(py::handle self);
// The target column `target` of `frame`, checked as fitting checks it: one column,
// numbers (texts are refused by name, none quoted), only 0, 1 and missing values.
void check_target_column(py::handle frame, py::handle target);
// The numeric feature `feat` of `df` as the binning reads it: one column of numbers. Texts
// (of numbers too), dates, times and durations are refused by name and dtype ("column 'x' is
// not numeric (dtype datetime64[ns])"), none of the cells quoted, as applying the bins refuses them.
vpy::DoubleColumn read_feature_numbers(py::handle df, py::handle feat);

// ---- special values (special.cpp) ----

// "[Missing]" for None or a float NaN, else "[sv=" + format(sv, "") + "]".
std::string sv_label(py::handle sv);

// The row masks of one feature's special groups, in the order of sv_groups: the
// missing group first (when missing is declared special), then one per declared
// special value. `normal` holds the rows in no group and not missing.
struct SpecialMasks {
    py::array_t<bool> normal;
    std::vector<std::pair<py::object, py::array_t<bool>>> groups;
};
// A fresh bool array of a pandas boolean result (missing entries count as false).
py::array_t<bool> bool_mask(py::handle series);
// The bytes of a bool mask, as the kernels take them.
inline std::uint8_t* bytes_of(py::array_t<bool>& a) { return reinterpret_cast<std::uint8_t*>(a.mutable_data()); }
inline const std::uint8_t* bytes_of(const py::array_t<bool>& a) {
    return reinterpret_cast<const std::uint8_t*>(a.data());
}
SpecialMasks special_masks(py::handle self, py::handle df, py::handle feat);
// The rows of df where `mask` holds, with only the given distinct `columns`
// (a list of labels), index labels and order kept.
py::object rows_of(py::handle df, const py::array_t<bool>& mask, py::handle columns);
// sv_groups: group key -> the rows of df in that group (dict semantics for equal keys),
// all columns, or only `columns` when given.
py::dict special_groups(py::handle df, const SpecialMasks& masks, py::handle columns = py::none());
// True when the binner's _compute_sv_table and _compute_woe_single_bin are this
// class's own (no override on a subclass or on the instance).
bool uses_own_sv_table(py::handle self);
// What _compute_sv_table gives for the groups of `masks` over the target `y`,
// computed from the masks without building the group frames.
py::object sv_table_from_masks(py::handle self, const double* y, const SpecialMasks& masks, double total_bad,
                               double total_good);
// BinStats dict of one subset from its counts.
py::dict bin_stats_dict(std::int64_t n, double bad, double good, double total_bad, double total_good, double eps);

// ---- normal-bin table (woe_table.cpp) ----

// NormalBinTable (numeric form) from the rows of the kernel, or the empty table.
py::object normal_table(const kern::WoeRows& rows);
py::object empty_normal_table();
// float(table["iv"].sum()), 0.0 when the table has no rows.
double iv_sum(py::handle table);
// The inner edges of a list as doubles.
std::vector<double> edges_from_list(py::handle edges);

// Round to 6 decimals with the interpreter's round.
py::object round6(double value);
// The WOE values of kernel rows, in bin order.
std::vector<double> woes_of(const kern::WoeRows& rows);

// ---- label room (labels.cpp) ----

// A numeric record's "edge_room": for each inner edge, the pair [lo, hi] of
// kern::cut_room over the feature's training values x[i] with keep[i] != 0
// (every row when keep is null), so that a label may write the edge as any number
// in lo <= p < hi.
py::list edge_room(const double* x, const std::uint8_t* keep, std::size_t n, const std::vector<double>& edges);
// A record's "edge_room" from the pairs [lo[j], hi[j]].
py::list room_list(const std::vector<double>& lo, const std::vector<double>& hi);
// edge_room over the normal rows `df_normal` of feature `feat`.
py::list edge_room(py::handle df_normal, py::handle feat, py::handle edges);
// The room the label writer gets for a record's `edges`: the record's "edge_room"
// where it is one pair of floats per edge with the edge inside it, else None for
// every edge (no training values known: the label must read back to the edge).
py::list record_room(py::handle rec, py::handle edges);

// ---- chi-square merge (chi2.cpp) ----

// The positions of the edges that the chi-square merge keeps, for the usable
// rows `usable` (columns feat and the target, no missing feature value).
std::vector<std::size_t> chi2_kept_positions(py::handle self, py::handle usable, py::handle feat,
                                             const std::vector<double>& edges, double chi2_p,
                                             py::handle chi2_init_size);

}  // namespace stepforge
