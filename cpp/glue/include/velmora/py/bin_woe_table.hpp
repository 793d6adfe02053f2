// The per-bin WOE table of a frame whose rows already carry their bin, shared
// by the modules that summarise binned data into a WOE mapping table.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstdint>
#include <vector>

namespace vpy {

// Groups `binning_res` by its "_bin_num_<var>" and "_bin_range_<var>" columns
// (missing keys kept as groups, keys ascending) and returns the pair
// (table, range text -> WOE dict). The table has the two key columns, then MIN,
// MAX, N, AVG_SCORE, AVG_BAD, AVG_GOOD, N_BAD, N_GOOD, BAD_PCT_PER_BIN,
// GOOD_PCT_PER_BIN, LIFT, WOE, IV and a fresh row index. WOE and IV come from
// the callables given, called with the per-bin table and the two share columns
// by keyword. `binning_res` is not changed; in the dict a text on two rows
// keeps the later row's WOE.
//
// `rng_known`, when given, holds the codes of the frame's "_bin_range_<var>"
// column as its caller has just written it (codes[i] the code of row i, texts[c]
// the str of code c, one code per distinct text, no missing text), which are
// then not read back from the column.
// `num_codes` and `nums`, when not empty, hold the codes of its "_bin_num_<var>"
// column the same way (one code per distinct number, in order of first
// appearance, nums[c] the first number of code c), which are then not read back either.
struct KnownTexts {
    std::vector<std::int32_t> codes;
    py::list texts;
    std::vector<std::int32_t> num_codes;
    py::list nums;
};
py::tuple bin_woe_table(py::handle binning_res, py::handle var, py::handle dep, py::handle calc_woe,
                        py::handle calc_iv, const KnownTexts* rng_known = nullptr);

}  // namespace vpy
