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

// Inside a catch block: the C++ exception being handled becomes the Python exception it
// stands for (set as the interpreter's error), as when it leaves one of the package's
// callables. A caller that runs a callable's C++ code directly uses it to see the same
// exception the call through Python would raise.
void set_python_error();

// Records `fn`, made by new_function, as the function module `module` publishes as
// `qualname` while it loads (the first one so recorded stays the one).
void publish_function(py::handle fn, const std::string& module, const std::string& qualname);

// Whether `fn` is the very function object module `module` published as `qualname`
// (publish_function): a wrapper put in its place, or another compiled function whose
// __module__ and __qualname__ were set to those names, is not.
bool is_package_function(py::handle fn, const char* module, const char* qualname);

}  // namespace vpy
