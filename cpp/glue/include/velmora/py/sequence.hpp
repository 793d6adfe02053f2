// Sequence helpers with the interpreter's own semantics and messages.
#pragma once
#include "velmora/py/pybind.hpp"

#include <initializer_list>
#include <vector>

namespace vpy {

// `a, b, ... = value` with `count` targets: the items, or the interpreter's
// TypeError/ValueError for a non-iterable or a wrong number of values.
std::vector<py::object> unpack(py::handle value, std::size_t count);

// list(iterable): always a new list (pybind11's py::list of a list hands back the
// very object), with the interpreter's TypeError for what is not iterable.
py::list new_list(py::handle iterable);

// A new list of the texts given, in order: column lists, sheet lists and the like.
py::list text_list(std::initializer_list<const char*> items);

}  // namespace vpy
