// Shortcuts through the package's own public callables.
//
// A function that would call public callables of its module (module functions,
// methods looked up on the instance) may do their work directly instead, but only
// while those names still hold the callables the module published: an override or
// a replaced module name must be the one that runs. A module remembers the objects
// it publishes when it loads; a call compares what the name holds now. The store
// is one per module (each module links its own copy of this library) and lives as
// long as the process.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// Remembers `fn` under `key` (a module name, or "Class.method" for a method).
void remember_own(const char* key, py::handle fn);

// True when `now` is the object remembered under `key`.
bool is_own(const char* key, py::handle now);

// True when `self.<name>` is the function remembered under `key`, bound to `self`
// (neither an instance attribute nor an override in a subclass). A failing lookup
// counts as false, so that the call through the name raises what it raises.
bool is_own_method(const char* key, py::handle self, const char* name);

// True when `now` is the package's own compiled function `qualname` of module
// `module` (another module's function, which this module imported): the very object
// that module published when it loaded, whatever its name held when this module
// loaded (names such as __module__ and __qualname__, which anyone can set, are not
// what tells).
// Remembered under `key` once seen, so that a later call compares one address.
bool is_package_own(const char* key, py::handle now, const char* module, const char* qualname);

}  // namespace vpy
