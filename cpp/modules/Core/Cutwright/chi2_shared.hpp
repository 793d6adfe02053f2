// Helpers shared by the chi-square topics of the binning engine.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/kernels/chi2_merge.hpp"

#include <utility>
#include <vector>

namespace cutwright {

// The constant the chi-square statistics add to every cell: 0.1 to the power 6.
double laplace_constant();

// Chi-square statistic of rows i and j of the count columns c0 and c1 (series) of a
// pivot that merge_bins has copied (a copy's 2 x 2 tables are column-major).
double pair_statistic(py::handle c0, py::handle c1, py::ssize_t i, py::ssize_t j);

// The memory order of the 2 x 2 tables that the pair statistics of the pivot `pvt` (at
// least two rows) are taken on: the table of its first two rows, made as the statistic
// makes it (observed_laplace of pvt.loc[[label 0, label 1], [0, 1]]). Every pair of one
// frame comes out of the same block of counts, so one table tells the layout of all.
velmora::kernels::CellOrder pair_table_order(py::handle pvt);

// `values` (a series) cut into left-closed bins [e0, e1), [e1, e2), ... on the ascending
// `edges`: a categorical series with the index and name of `values`, whose categories are
// the intervals of the edges themselves. Values outside the edges get no bin. Edges that
// do not increase raise pandas' own error for them.
py::object cut_left_closed(py::handle values, py::handle edges);

// The first step of a chi-square column binner: a new frame of the rows of `frame`
// under the index 0..n-1 (the old labels are dropped, not kept as a column).
py::object fresh_index_frame(py::handle frame);

// Positions and names of bin columns that were left out of such a frame because the
// binner writes them anew: the new columns go to those positions.
using BinSlots = std::vector<std::pair<py::ssize_t, py::object>>;

// As fresh_index_frame, but when `frame` already holds both columns named by
// `bin_colnames` (a list or tuple; each once, neither being `column` nor `tgt_name`),
// those two are not copied, since the binner overwrites them: their positions go to
// `slots`, in increasing order. The result is then one column-wise copy of the rest.
py::object fresh_index_frame(py::handle frame, py::handle column, py::handle tgt_name, py::handle bin_colnames,
                             BinSlots& slots);

// The frames of a chi-square column binner, from `data` made by fresh_index_frame:
// `data`, that frame (without the rows whose value is missing when those are not
// kept), and `df`, the working frame of the value and target columns that the binner
// sees (missing values filled with `fillna` when kept; rows missing either value
// dropped otherwise). `spec_values`: a new list, the fill value followed by the
// caller's special values, when missing values are kept; the caller's list otherwise.
struct Chi2Frames {
    py::object data, df, spec_values;
};
Chi2Frames prepare_chi2_frames(py::object data, py::handle column, py::handle tgt_name, bool include_missing,
                               py::handle fillna, py::handle spec_values);

// Writes the bin-number and interval-text columns (named by `bin_colnames`) into
// `data` from the binner's categorical result: numbers from 0 (from 1 when missing
// values were not kept) in the order of `ascending`, "[a, b)" texts ascending and
// "(b, a]" descending. A row the binning did not place (+inf, or a row left out of
// the working frame) is placed by its value on the final edges, +inf in the top bin;
// a value below the lowest edge raises ValueError naming the column. Bin columns
// left out of `data` (`slots`, from fresh_index_frame) are written at their old
// positions. Returns (frame, ascending edges with float infinities at the ends).
py::tuple label_chi2_bins(py::object data, py::handle df, py::handle binning_series, py::handle column,
                          py::handle precision, py::handle ascending, bool include_missing, py::handle bin_colnames,
                          const BinSlots& slots = {});

}  // namespace cutwright
