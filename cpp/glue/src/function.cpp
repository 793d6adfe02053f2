/*
 * Defines the Python callable type that wraps a C++ RawCall and behaves much like a Python
 * function, with names, a docstring, attributes and method binding. new_function builds an
 * instance; each call packs its arguments into a tuple and a dict, runs the RawCall and turns C++
 * exceptions into Python errors. The type and a table of published functions sit in pybind11's
 * shared data, so modules sharing that data see the same ones. is_package_function relies on this
 * to recognise a function by identity.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/function.hpp"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <structmember.h>

namespace vpy {

namespace {

// The interpreter allocates this as raw zeroed memory and runs no C++ constructor, so members must
// be valid when all zero. The PyObject pointers are owned references.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    // Owned, and held by pointer because no constructor would run for a RawCall stored in place.
    RawCall* call;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* text_signature;
    // Null until attributes are first needed; the generic dict getter then creates it through the
    // dict offset.
    PyObject* dict;
    bool binds;
};

FunctionObject* as_function(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

}  // namespace

// Call only from inside a catch block: the bare throw rethrows the exception being handled, and
// without one the process terminates. Handler order matters, since the standard types and
// pybind11's own derive from std::exception and would all become RuntimeError if that came first.
void set_python_error() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::length_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::range_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

namespace {

// Keyword values follow the positional ones in args, in the order of kwnames: f(1, 2, x=3) arrives
// with nargs 2, kwnames ("x",) and the 3 at args[2].
PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    FunctionObject* self = as_function(callable);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    try {
        py::tuple positional(nargs);
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            // PyTuple_SET_ITEM takes over a reference, while args are only borrowed.
            Py_INCREF(args[i]);
            PyTuple_SET_ITEM(positional.ptr(), i, args[i]);
        }
        py::dict keywords;
        if (kwnames) {
            const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
            for (Py_ssize_t j = 0; j < nkw; ++j)
                if (PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(kwnames, j), args[nargs + j]) < 0)
                    throw py::error_already_set();
        }
        return (*self->call)(positional, keywords).release().ptr();
    } catch (...) {
        // No C++ exception may unwind into the interpreter's C code; null with an error set is how
        // failure is told.
        set_python_error();
        return nullptr;
    }
}

// Fields may still be null if new_function failed halfway, hence the XDECREFs. An instance of a
// heap type holds a reference to its type, so the type is read first and released only after the
// memory is freed.
void function_dealloc(PyObject* obj) {
    FunctionObject* self = as_function(obj);
    PyTypeObject* type = Py_TYPE(obj);
    delete self->call;
    Py_XDECREF(self->name);
    Py_XDECREF(self->qualname);
    Py_XDECREF(self->module);
    Py_XDECREF(self->doc);
    Py_XDECREF(self->text_signature);
    Py_XDECREF(self->dict);
    type->tp_free(obj);
    Py_DECREF(type);
}

// Like a Python function: bound to the instance it is looked up on, itself on the class.
PyObject* function_get(PyObject* self, PyObject* obj, PyObject*) {
    // With binds false the function comes back unbound even from an instance, as a staticmethod
    // would.
    if (obj == nullptr || obj == Py_None || !as_function(self)->binds) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<built-in function %U>", as_function(self)->qualname);
}

// By reference: the module's attribute at the qualified name is this function.
PyObject* function_reduce(PyObject* self, PyObject*) {
    Py_INCREF(as_function(self)->qualname);
    return as_function(self)->qualname;
}

// A null value means the attribute is being deleted, which is refused: the getters and repr count
// on a string being there. The new reference is taken before the old one is dropped, so setting
// the same object again is harmless.
int set_text(PyObject** slot, PyObject* value, const char* what) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_INCREF(value);
    Py_XSETREF(*slot, value);
    return 0;
}

PyObject* get_name(PyObject* self, void*) {
    Py_INCREF(as_function(self)->name);
    return as_function(self)->name;
}
int set_name(PyObject* self, PyObject* value, void*) { return set_text(&as_function(self)->name, value, "__name__"); }
PyObject* get_qualname(PyObject* self, void*) {
    Py_INCREF(as_function(self)->qualname);
    return as_function(self)->qualname;
}
int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text(&as_function(self)->qualname, value, "__qualname__");
}
PyObject* get_text_signature(PyObject* self, void*) {
    Py_INCREF(as_function(self)->text_signature);
    return as_function(self)->text_signature;
}

PyTypeObject* function_type() {
    // One type for every module of the package, kept in pybind11's shared data.
    constexpr const char* kKey = "velmora.compiled_function.type";
    if (void* existing = py::get_shared_data(kKey)) return static_cast<PyTypeObject*>(existing);

    // The two offset entries are read by PyType_FromSpec to learn where the dict and the call
    // pointer lie in the struct.
    static PyMemberDef members[] = {
        {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
        {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
        {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
        {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };
    // The type keeps pointing into this table and the methods table, so they must be static.
    static PyGetSetDef getset[] = {
        {"__name__", get_name, set_name, nullptr, nullptr},
        {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
        {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
        {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef methods[] = {
        {"__reduce__", function_reduce, METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    // Py_tp_call goes through PyVectorcall_Call, so both calling routes end in
    // function_vectorcall.
    static PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(function_get)},
        {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
        {Py_tp_members, members},
        {Py_tp_getset, getset},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    static PyType_Spec spec = {
        "Velmora.compiled_function",
        static_cast<int>(sizeof(FunctionObject)),
        0,
        // Made only by new_function: an instance made from Python would have no call
        // and no names. Immutable: a __call__ (or any attribute) set on the type would
        // run for every function of the package and see what they pass on.
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION |
            Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) throw py::error_already_set();
    py::set_shared_data(kKey, type);  // kept for the life of the process
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

py::object new_function(const std::string& name, const std::string& qualname, const std::string& module,
                        const std::string& doc, const std::string& text_signature, bool binds, RawCall call) {
    PyTypeObject* type = function_type();
    PyObject* obj = type->tp_alloc(type, 0);
    if (!obj) throw py::error_already_set();
    // Owning the object from here on means that a throw below frees the half-built function
    // through function_dealloc.
    py::object result = py::reinterpret_steal<py::object>(obj);
    FunctionObject* self = as_function(obj);
    self->vectorcall = function_vectorcall;
    self->binds = binds;
    self->name = py::str(name).release().ptr();
    self->qualname = py::str(qualname).release().ptr();
    self->module = py::str(module).release().ptr();
    self->doc = doc.empty() ? py::none().release().ptr() : py::str(doc).release().ptr();
    self->text_signature = py::str(text_signature).release().ptr();
    self->dict = nullptr;
    self->call = new RawCall(std::move(call));
    return result;
}

namespace {

// The functions the modules published as they loaded, by "module:qualname" (the names
// given when each was made, which no later assignment changes), one table for every
// module of the package, kept in pybind11's shared data for the life of the process.
PyObject* published_functions() {
    constexpr const char* kKey = "velmora.compiled_function.published";
    if (void* existing = py::get_shared_data(kKey)) return static_cast<PyObject*>(existing);
    PyObject* table = PyDict_New();
    if (!table) throw py::error_already_set();
    py::set_shared_data(kKey, table);  // kept for the life of the process
    return table;
}

// The colon keeps the two parts apart: "a.b" with "c" gives "a.b:c", "a" with "b.c" gives "a:b.c",
// where a dot would make them equal.
py::str published_key(const std::string& module, const std::string& qualname) {
    return py::str(module + ":" + qualname);
}

}  // namespace

// Objects of other types are ignored. The table holds a strong reference, so a published
// function's address cannot be reused by another object, which the identity test in
// is_package_function needs.
void publish_function(py::handle fn, const std::string& module, const std::string& qualname) {
    if (Py_TYPE(fn.ptr()) != function_type()) return;
    // The first one published under its names stays the module's own.
    PyObject* found = PyDict_SetDefault(published_functions(), published_key(module, qualname).ptr(), fn.ptr());
    if (!found) throw py::error_already_set();
}

// True only for the very object published under these names. Another function of the same type and
// names fails, and so does any function when nothing was published there, since the lookup then
// gives null.
bool is_package_function(py::handle fn, const char* module, const char* qualname) {
    if (Py_TYPE(fn.ptr()) != function_type()) return false;
    PyObject* published = PyDict_GetItemWithError(published_functions(), published_key(module, qualname).ptr());
    if (!published && PyErr_Occurred()) throw py::error_already_set();
    return published == fn.ptr();
}

}  // namespace vpy
