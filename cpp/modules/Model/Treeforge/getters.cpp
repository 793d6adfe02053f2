// Lazy imports of the two boosting libraries. Nothing is kept on the module: every
// call asks the interpreter's import machinery, whose module cache answers at once.
#include "velmora/py/pybind.hpp"
#include "treeforge.hpp"
#include "velmora/py/signature.hpp"

namespace treeforge {

namespace {

// Imports `name`; an ImportError becomes a new ImportError with the install hint,
// raised while the first is handled, so the first stays attached as its context.
py::object import_or_hint(const char* name, const char* hint) {
    try {
        return py::module_::import(name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        py::object original = e.value();
        py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(py::str(hint));
        PyException_SetContext(err.ptr(), original.release().ptr());
        PyErr_SetObject(PyExc_ImportError, err.ptr());
        throw py::error_already_set();
    }
}

}  // namespace

void bind_getters(py::module_& m) {
    vpy::def(m, "_get_lgb", {},
             [](const vpy::Args&) {
                 return import_or_hint("lightgbm", "lightgbm is required. Install with: pip install lightgbm>=3.3.0");
             },
             "The lightgbm module, imported on first use; ImportError with the install hint when it is missing.");
    vpy::def(m, "_get_xgb", {},
             [](const vpy::Args&) {
                 return import_or_hint("xgboost", "xgboost is required. Install with: pip install xgboost>=1.7.0");
             },
             "The xgboost module, imported on first use; ImportError with the install hint when it is missing.");
}

}  // namespace treeforge
