// The function type of the package's callables.
//
// A compiled function that behaves like a Python function where analysts look:
// __name__, __qualname__ ("Class.method" for methods), __module__, __doc__ and a
// __text_signature__ for inspect.signature() and help(); it binds to an instance
// when it stands in a class namespace (when made as a method); it pickles by
// reference to its module and qualified name; and it has a __dict__ for
// attributes (functools.wraps). Calls go straight to a C++ callable.
#pragma once
#include "velmora/py/pybind.hpp"

#include <functional>
#include <string>

namespace vpy {

// What a call runs: positional arguments and keyword arguments, as the caller gave them.
using RawCall = std::function<py::object(const py::tuple& args, const py::dict& kwargs)>;

py::object new_function(const std::string& name, const std::string& qualname, const std::string& module,
                        const std::string& doc, const std::string& text_signature, bool binds, RawCall call);

// Whether `fn` is the package's own compiled function `qualname` of module `module`
// (a wrapper put in its place, even one that copies its names, is not).
bool is_package_function(py::handle fn, const char* module, const char* qualname);

}  // namespace vpy
