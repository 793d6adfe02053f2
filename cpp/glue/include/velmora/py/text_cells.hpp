// Columns of texts: a column as astype(str) writes every value, and an array of
// texts as a column.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// column.astype(str) with every cell a text, missing ones included: pandas 2 writes
// a missing value as str() gives it ("nan", "None", "NaT", "<NA>"); pandas 3 converts
// to its own str dtype, which keeps missing cells missing, so those cells take that
// same text here. The result has the column's index, name and type (an object or
// str column, as pandas converts it); the column itself is not changed. A text that
// pyarrow's str cannot hold (a lone surrogate; pandas 3 with pyarrow installed) makes
// the result an object column of str() of every cell instead of a failure.
py::object text_cells(py::handle column);

// An object array of texts as a Series on `index`, in the dtype pandas gives a column
// of texts: before pandas 3 object, over the array itself (not copied); from pandas 3
// on its str dtype (object where pyarrow's str cannot hold a text: a lone surrogate).
py::object text_series(py::handle texts, py::handle index);

}  // namespace vpy
