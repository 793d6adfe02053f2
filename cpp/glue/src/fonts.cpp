#include "velmora/py/pybind.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

namespace {

// The family name of the CJK font file, registered with Matplotlib's font
// manager on first use; None when the package has no such file. Every module
// lies one folder below the package root, so the first module file asked for
// finds the one font of the package.
py::object cjk_family(py::handle module_file) {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([module_file] {
            py::module_ os = import("os");
            py::object here = os.attr("path").attr("dirname")(module_file);
            py::object path = os.attr("path").attr("join")(here, "..", "ref_font", "KaiTi.ttf");
            if (!truth(os.attr("path").attr("isfile")(path))) return py::object(py::none());
            py::module_ fm = import("matplotlib.font_manager");
            fm.attr("fontManager").attr("addfont")(path);
            return py::object(fm.attr("FontProperties")("fname"_a = path).attr("get_name")());
        })
        .get_stored();
}

}  // namespace

py::object cjk_fallback_context(py::handle module_file) {
    py::module_ mpl = import("matplotlib");
    // A new list: the one in rcParams is restored by the context and must not change.
    py::list families;
    py::object current = mpl.attr("rcParams")[py::str("font.family")];
    if (PyUnicode_Check(current.ptr())) families.append(current);
    else
        for (py::handle f : current) families.append(f);
    py::object cjk = cjk_family(module_file);
    if (!cjk.is_none() && !families.contains(cjk)) families.append(cjk);
    py::dict rc;
    rc["font.family"] = families;
    return import("matplotlib.pyplot").attr("rc_context")(rc);
}

}  // namespace vpy
