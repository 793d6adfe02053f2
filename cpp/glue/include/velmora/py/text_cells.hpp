// A column as texts, the way astype(str) writes every value.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// column.astype(str) with every cell a text, missing ones included: pandas 2 writes
// a missing value as str() gives it ("nan", "None", "NaT", "<NA>"); pandas 3 converts
// to its own str dtype, which keeps missing cells missing, so those cells take that
// same text here. The result has the column's index, name and type (an object or
// str column, as pandas converts it); the column itself is not changed.
py::object text_cells(py::handle column);

}  // namespace vpy
