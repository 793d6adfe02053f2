/*
 * Screens Python arguments and reports a mismatch as a Python exception that names what was
 * expected. The require_ functions return quietly when a value passes, while names_list and the
 * as_ functions hand back an object to use in place of the argument. Type mismatches end in
 * raise_arg_type or raise_expected as TypeError; a frame without rows gives ValueError and an
 * absent column KeyError. Several checks let through what they cannot judge, so passing one is not
 * proof of a type.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/sequence.hpp"

#include <cstdio>

namespace vpy {

// tp_name is the bare name for a class written in Python but can carry the module for an extension
// type, as in numpy.ndarray.
std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

namespace {
// The %.200s of the interpreter's own messages.
std::string cut200(const std::string& s) { return s.size() > 200 ? s.substr(0, 200) : s; }
}  // namespace

// Always throws, which is why as_int and its siblings can end on this call with no return. Each of
// the three parts is cut on its own, so a huge type name cannot push out the argument's name.
void raise_arg_type(const char* arg, const char* expected, py::handle value) {
    throw py::type_error("Argument '" + cut200(arg) + "' has incorrect type (expected " + cut200(expected) +
                         ", got " + cut200(type_name(value)) + ")");
}

void raise_expected(const char* expected, py::handle value) {
    throw py::type_error(std::string("Expected ") + expected + ", got " + cut200(type_name(value)));
}

// Compares type objects by identity, so a subclass is refused: with int as the type, True fails.
void require_exact(py::handle value, const char* arg, py::handle type, const char* expected, bool none_ok) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())) == type.ptr()) return;
    if (none_ok && value.is_none()) return;
    raise_arg_type(arg, expected, value);
}

void require_str(py::handle value, const char* arg, bool none_ok) {
    if (PyUnicode_CheckExact(value.ptr()) || (none_ok && value.is_none())) return;
    raise_arg_type(arg, "str", value);
}
void require_list(py::handle value, const char* arg, bool none_ok) {
    if (PyList_CheckExact(value.ptr()) || (none_ok && value.is_none())) return;
    raise_arg_type(arg, "list", value);
}
// The exact check also turns away dict subclasses such as OrderedDict and defaultdict.
void require_dict(py::handle value, const char* arg, bool none_ok) {
    if (PyDict_CheckExact(value.ptr()) || (none_ok && value.is_none())) return;
    raise_arg_type(arg, "dict", value);
}
void require_tuple(py::handle value, const char* arg, bool none_ok) {
    if (PyTuple_CheckExact(value.ptr()) || (none_ok && value.is_none())) return;
    raise_arg_type(arg, "tuple", value);
}

// Tuples, 1-D arrays, Index and Series become lists; whatever else comes in is returned as the
// same object and raises nothing here. A list is not copied, so changes to the result show in the
// caller's list.
py::object names_list(py::handle value) {
    PyObject* v = value.ptr();
    if (PyList_CheckExact(v) || value.is_none() || PyUnicode_Check(v) || PyBytes_Check(v))
        return py::reinterpret_borrow<py::object>(value);
    if (PyTuple_Check(v)) return new_list(value);
    if (py::isinstance<py::array>(value)) {
        // On a 2-D array tolist() would give nested lists and on a 0-D one a scalar, so only one
        // dimension is converted.
        if (py::cast<py::ssize_t>(value.attr("ndim")) == 1) return value.attr("tolist")();
        return py::reinterpret_borrow<py::object>(value);
    }
    py::module_ pd = pandas();
    if (py::isinstance(value, pd.attr("Index")) || py::isinstance(value, pd.attr("Series")))
        return value.attr("tolist")();
    return py::reinterpret_borrow<py::object>(value);
}

// Unlike require_exact, None always passes and the message names no argument.
void expect_exact(py::handle value, py::handle type, const char* expected) {
    if (value.is_none() || reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())) == type.ptr()) return;
    raise_expected(expected, value);
}

py::object as_int(py::handle value, const char* arg, bool none_ok) {
    if (none_ok && value.is_none()) return py::none();
    // A bool is not an exact int, so True goes on to the conversion below and comes back as 1.
    if (PyLong_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    // Any number: int() truncates toward zero. Text is not a number here.
    if (PyNumber_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr())) {
        // 2.7 gives 2 and -2.7 gives -2.
        PyObject* r = PyNumber_Long(value.ptr());
        if (r) return py::reinterpret_steal<py::object>(r);
        // int() fails on NaN or infinity; its error is dropped so the caller gets the TypeError
        // below instead.
        PyErr_Clear();
    }
    raise_arg_type(arg, "int", value);
}

py::object as_float(py::handle value, const char* arg, bool none_ok) {
    if (none_ok && value.is_none()) return py::none();
    if (PyFloat_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    if (PyNumber_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr())) {
        // The int 3 becomes 3.0, while 10**400 overflows and ends as the TypeError below.
        PyObject* r = PyNumber_Float(value.ptr());
        if (r) return py::reinterpret_steal<py::object>(r);
        PyErr_Clear();
    }
    raise_arg_type(arg, "float", value);
}

bool truth(py::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    // Truth testing can run Python code and fail, as for a numpy array of several elements; that
    // error is passed on unchanged.
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object as_opt_bool(py::handle value, const char* arg) {
    if (value.is_none() || PyBool_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    raise_arg_type(arg, "bool", value);
}

void require_rows(py::handle value, const std::string& name) {
    const Py_ssize_t n = PyObject_Length(value.ptr());
    if (n < 0) {
        // An object without a usable len() is let through, and the pending error must be cleared
        // before returning.
        PyErr_Clear();
        return;
    }
    if (n == 0) throw py::value_error(name + " has no rows");
}

void require_frame(py::handle value, const char* arg, bool none_ok) {
    PyObject* v = value.ptr();
    if (value.is_none()) {
        if (!none_ok) raise_arg_type(arg, "DataFrame", value);
        return;
    }
    // Works by exclusion: only these types and path objects are refused, so a list, for one,
    // passes.
    bool refused = PyUnicode_Check(v) || PyBytes_Check(v) || PyDict_Check(v) || py::isinstance<py::array>(value);
    if (!refused) {
        const int path = PyObject_IsInstance(v, import("os").attr("PathLike").ptr());
        if (path < 0) throw py::error_already_set();
        refused = path == 1;
    }
    if (refused) raise_arg_type(arg, "DataFrame", value);
}

void require_columns(py::handle frame, const char* frame_arg, py::handle labels, const char* labels_arg) {
    if (!PyObject_HasAttrString(frame.ptr(), "columns") || !PyObject_HasAttrString(frame.ptr(), "iloc")) return;
    if (PyIter_Check(labels.ptr())) return;  // an iterator is read by the call, once
    py::object columns = frame.attr("columns");
    py::list wanted;
    if (PyList_Check(labels.ptr())) {
        for (py::handle label : labels) wanted.append(label);
    } else {
        // Anything but a list counts as one label, so the tuple ("a", "b") is looked up whole, as
        // a MultiIndex column would be.
        wanted.append(labels);
    }
    std::string missing;
    std::size_t n_missing = 0;
    for (py::handle label : wanted) {
        const int has = PySequence_Contains(columns.ptr(), label.ptr());
        if (has < 0) {
            // An unhashable label raises TypeError on lookup; it is skipped, not reported as
            // missing.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            continue;
        }
        if (has) continue;
        if (label.is_none()) throw py::key_error(std::string(labels_arg) + " is None: name a column of " + frame_arg);
        // The old count decides the separator: absent x and y give 'x', 'y'.
        missing += (n_missing++ ? ", " : "") + std::string(py::str(py::repr(label)));
    }
    if (n_missing)
        throw py::key_error(std::string(frame_arg) + (n_missing == 1 ? " has no column " : " has no columns ") + missing);
}

// Text would otherwise iterate by character, "abc" reading as three names.
void require_name_list(py::handle value, const char* arg) {
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) raise_arg_type(arg, "list", value);
}

}  // namespace vpy
