/*
 * Keeps one process-wide dict from keys to callables and tells by object identity whether a
 * callable found now is the stored one. remember_own fills it; an unknown key makes is_own and
 * is_own_method answer false, while is_package_own can store a first match itself.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/function.hpp"

namespace vpy {

namespace {

// The interpreter owns the objects; the store is never destroyed.
py::dict& own_callables() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::dict> storage;
    return storage.call_once_and_store_result([] { return py::dict(); }).get_stored();
}

PyObject* remembered(const char* key) {
    PyObject* mine = PyDict_GetItemString(own_callables().ptr(), key);  // borrowed
    return mine;
}

}  // namespace

void remember_own(const char* key, py::handle fn) { own_callables()[key] = fn; }

bool is_own(const char* key, py::handle now) {
    PyObject* mine = remembered(key);
    return mine != nullptr && mine == now.ptr();
}

bool is_own_method(const char* key, py::handle self, const char* name) {
    PyObject* mine = remembered(key);
    if (mine == nullptr) return false;
    PyObject* bound = PyObject_GetAttrString(self.ptr(), name);
    if (bound == nullptr) {
        PyErr_Clear();
        return false;
    }
    // Attribute access usually builds a new bound method, so the function and self inside it are
    // compared, not the bound object.
    const bool own = PyMethod_Check(bound) && PyMethod_GET_FUNCTION(bound) == mine &&
                     PyMethod_GET_SELF(bound) == self.ptr();
    Py_DECREF(bound);
    return own;
}

bool is_package_own(const char* key, py::handle now, const char* module, const char* qualname) {
    if (is_own(key, now)) return true;
    if (!is_package_function(now, module, qualname)) return false;
    // Storing the match lets the next call with this object end at the identity test.
    remember_own(key, now);
    return true;
}

}  // namespace vpy
