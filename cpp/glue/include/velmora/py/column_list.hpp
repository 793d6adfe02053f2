// One column of a small table as a list of its values.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// frame[label].tolist(). pandas 3 keeps no cache of the series that frame[label] builds
// (several microseconds each), which a call that reads a few columns of many small
// tables pays every time; so a plain DataFrame (exactly that type) whose unique labels
// hold `label` once gives the values of its stored column directly, read only. Any
// other frame or label goes through frame[label] (a missing label raises KeyError
// either way).
py::list column_list(py::handle frame, py::handle label);

}  // namespace vpy
