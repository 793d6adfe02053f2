// Tables read column by column by name: each name read must label one column.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// Each of `labels` (an iterable of column labels) that labels several columns of
// `frame` raises the ValueError of frame_column: "column 'WOE' is not one column:
// the frame has 2 columns labelled 'WOE'". A label that names no column, or that
// cannot be one (unhashable), is passed over: the code that reads it says what is
// wrong with it, as before.
void check_read_labels(py::handle frame, py::handle labels);

}  // namespace vpy
