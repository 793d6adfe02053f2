#include "velmora/py/pybind.hpp"
#include "velmora/py/imports.hpp"

#include <atomic>
#include <string>

namespace vpy {

// sys.modules is the interpreter's import cache; the well-known libraries are
// also kept once per extension module so that hot paths skip the import machinery.
py::module_ import(const char* name) { return py::module_::import(name); }

#define VELMORA_CACHED_MODULE(fn, modname)                                                   \
    py::module_ fn() {                                                                       \
        PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::module_> storage;      \
        return storage.call_once_and_store_result([] { return py::module_::import(modname); }) \
            .get_stored();                                                                   \
    }

VELMORA_CACHED_MODULE(builtins, "builtins")
VELMORA_CACHED_MODULE(pandas, "pandas")
VELMORA_CACHED_MODULE(numpy, "numpy")
VELMORA_CACHED_MODULE(logging_module, "logging")

#undef VELMORA_CACHED_MODULE

py::object import_from(const char* module, const char* name) {
    py::module_ mod = import(module);
    if (!py::hasattr(mod, name)) {
        // Worded as the import statement words it.
        std::string text = std::string("cannot import name '") + name + "' from '" + module + "'";
        text += py::hasattr(mod, "__file__") ? " (" + py::str(mod.attr("__file__")).cast<std::string>() + ")"
                                             : std::string(" (unknown location)");
        PyErr_SetString(PyExc_ImportError, text.c_str());
        throw py::error_already_set();
    }
    return mod.attr(name);
}

py::module_ optional_import(const char* module, const char* hint) {
    try {
        return import(module);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(py::str(hint));
        PyErr_SetObject(PyExc_ImportError, err.ptr());
        // Chain the original error as the cause, like `raise ... from e`.
        py::object cause = e.value();
        PyException_SetCause(err.ptr(), cause.release().ptr());
        throw py::error_already_set();
    }
}

void try_set_pandas_option(const char* option, py::handle value) {
    try {
        pandas().attr("set_option")(option, value);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_ValueError)) throw;
    }
}

namespace {

// major * 1000 + minor of pandas.__version__ ("3.1.2", "2.2.3", "3.0.0rc1"): the
// leading digits of its first two dot-separated parts.
int read_pandas_version() {
    const std::string text = py::str(pandas().attr("__version__")).cast<std::string>();
    int parts[2] = {0, 0};
    std::size_t at = 0;
    for (int k = 0; k < 2 && at < text.size(); ++k) {
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') parts[k] = parts[k] * 10 + (text[at++] - '0');
        while (at < text.size() && text[at] != '.') ++at;
        ++at;
    }
    return parts[0] * 1000 + parts[1];
}

}  // namespace

bool pandas_at_least(int major, int minor) {
    // Read under the GIL; two threads that both read it store the same number.
    static std::atomic<int> version{-1};
    int v = version.load(std::memory_order_relaxed);
    if (v < 0) {
        v = read_pandas_version();
        version.store(v, std::memory_order_relaxed);
    }
    return v >= major * 1000 + minor;
}

bool pandas_copies_on_write() {
    if (pandas_at_least(3)) return true;
    return pandas().attr("get_option")("mode.copy_on_write").is(py::bool_(true));
}

void set_pandas_load_options() {
    if (pandas_at_least(3)) return;
    try_set_pandas_option("future.no_silent_downcasting", py::bool_(true));
    pandas().attr("options").attr("mode").attr("chained_assignment") = py::none();
}

}  // namespace vpy
