// Velmora.Eval.Gainsmith: one binder per topic, called in order by module.cpp,
// and the helpers the topics share.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/column_select.hpp"

#include <cstdint>
#include <initializer_list>

namespace gainsmith {

// Gains tables, in the module's definition order.
void bind_gains_core(py::module_& m);     // _get_gains_table_scr
void bind_gains_single(py::module_& m);   // _get_gains_table_single
void bind_cust_core(py::module_& m);      // _get_gains_by_custom_metrics_scr
void bind_cust_single(py::module_& m);    // _get_cust_gains_table_single
void bind_gains_grouped(py::module_& m);  // get_gains_table
void bind_cust_grouped(py::module_& m);   // get_gains_table_by_cust_metrics
void bind_calculator(py::module_& m);     // GainsTableCalculator

// The two band columns of a banded frame.
inline constexpr const char* kBinNum = "_bin_num";
inline constexpr const char* kBinRange = "_bin_range";
py::list band_keys();  // ["_bin_num", "_bin_range"]

// The bands of a banded frame, as pandas' group-by on the two band columns
// (missing keys kept, keys sorted) forms them: `codes[i]` is the position of
// row i's band in `index`, the group-by's result index.
struct BandIndex {
    py::array_t<std::int32_t> codes;
    py::object index;
    std::int32_t bands = 0;
};
BandIndex band_index(py::handle banded);

// frame[key] = value through the bound method (see Cutwright's note: a frame held
// only by C++ locals would otherwise look like a chained-assignment temporary).
void set_column(py::handle frame, py::handle key, py::handle value);

// The columns that the gains tables write into the frame they are given (the band
// columns, the model's scores), never over a column of `frame` that the call reads:
// `reads` holds its labels (a list), `names` the columns written.
// Refused with the glue's ValueError before anything is banded or scored.
void refuse_written_over_reads(py::handle frame, py::handle reads, std::initializer_list<const char*> names);

// The banding call shared by both cores: super_binning with return_edges and the
// two band columns; returns the banded frame (the edges are not used).
py::object band_frame(py::handle data, py::handle score, py::handle dep, py::handle nbins, py::handle precision,
                      py::handle min_bin_prop, py::handle include_missing, py::handle equal_freq,
                      py::handle chi2_method, py::handle chi2_p, py::handle init_equi_bins, py::handle fillna,
                      py::handle spec_values, py::handle tree_binning, py::handle random_state,
                      py::handle ascending);

// data.loc[:, cols], the columns a model scores. Each label of a list of labels
// that names several columns is refused first with frame_column's ValueError
// (a model would otherwise be given one more feature than it was fitted on);
// labels the frame lacks are left to .loc's own KeyError. An iterator of labels
// is read into a list first. Unlike vpy::select_columns (frame[labels]), .loc
// takes a tuple of labels as labels, a slice as a range of columns and a list
// of bools as a mask of columns.
py::object feature_columns(py::handle data, py::handle cols);

// A column of numbers held as Python objects (floats, ints, bools in an object
// column) as the plain numpy column pandas infers for them, so that it is banded,
// rounded and averaged as the plain column is; any other column as it is (texts and
// nullable numbers included: the steps that read them keep their own rules).
py::object plain_object_numbers(py::handle column);

// A score column handed to the curves' evaluation beside the gains summaries of the
// same frame: as the gains tables read it, so that both parts of a row read one column.
// pandas' nullable float32 numbers, which the gains tables band in their own type, as
// the numpy float32 column of their values (NaN where missing); any other column as
// number_values and plain_object_numbers give it.
py::object performance_score(py::handle column);

// The frame a step bands: `data` itself, or, where its column `label` holds numbers
// as Python objects, a shallow copy of it whose column `label` is the plain column
// of those numbers. The caller's frame is never changed here.
py::object plain_score_frame(py::handle data, py::handle label);

// After a banding of `copy` (what plain_score_frame made of `data`) that wrote the
// band columns `names` into the frame it was given (`banded` is `copy`): the same
// columns are written into `data`, as the banding writes them into the caller's frame.
void keep_band_columns(py::handle data, py::handle copy, py::handle banded, std::initializer_list<const char*> names);

// Appends the row ("Grand Summary", "") holding `values` (column -> value) to
// `table` and names the index levels _bin_num and _bin_range again.
py::object append_grand_summary(py::handle table, py::handle values);

// The distinct values of a grouping column in ascending order, a missing value
// last, as a list: the labels of its groups. A text column that pandas stores in
// its "str" dtype (StringDtype with NaN for a missing value) gives its missing
// value as None, as the same cells give it in a column of objects; isin([None])
// selects those rows. Any other value, a float NaN of other columns included, is
// given as pandas gives it.
py::list sorted_group_values(py::handle column);

// The rows whose group value in `column` is `value`: isin's mask, so a missing
// value selects the missing rows.
py::object group_mask(py::handle column, py::handle value);

// The values of sorted_group_values(column) whose groups hold at least `min_rows`
// rows (compared as the mask's sum compares with it), in that order.
py::list groups_of_min_size(py::handle column, py::handle min_rows);

}  // namespace gainsmith
