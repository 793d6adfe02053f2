// The columns a call reads from a frame by their labels, each label checked to
// name one column.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// Every label of `labels` (a list of column labels, or one label; a tuple is one
// label) that the frame holds names one column of it: the first that names
// several raises the ValueError of frame_column, "column 'v' is not one column:
// the frame has 2 columns labelled 'v'". Labels the frame lacks are left to the
// lookup that reads them, as are labels it cannot look up, and labels the call
// does not read may repeat. A frame whose labels are all unique costs one test;
// anything that is not a frame passes, and so does an iterator (not consumed).
void check_labels(py::handle frame, py::handle labels);

// frame[labels] after check_labels(frame, labels): the columns of a frame that
// a call reads together (an iterator of labels is read into a list first, as
// the frame's own lookup reads it).
py::object select_columns(py::handle frame, py::handle labels);

}  // namespace vpy
