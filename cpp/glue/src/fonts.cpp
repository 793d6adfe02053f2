#include "velmora/py/pybind.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

namespace {

// The font file has one face, of regular weight. Bold text (chart titles) asked
// of it was drawn in that face; newer Matplotlib releases say so on every chart
// ("findfont: Failed to find font weight bold ..."). The same face is entered a
// second time as the family's bold, so a bold request finds it as it found it
// before, without a message, and draws the same picture.
void register_bold_weight(py::handle manager, py::handle path) {
    py::list entries = manager.attr("ttflist");
    py::object face;
    for (py::handle entry : entries)
        if (truth(entry.attr("fname").attr("__eq__")(path))) face = py::reinterpret_borrow<py::object>(entry);
    if (!face) return;
    py::object name = face.attr("name");
    for (py::handle entry : entries) {
        if (!truth(entry.attr("name").attr("__eq__")(name))) continue;
        py::object weight = entry.attr("weight");
        if (PyLong_Check(weight.ptr()) && weight.cast<long>() >= 700) return;  // a bold face of its own
        if (PyUnicode_Check(weight.ptr()) && weight.cast<std::string>() == "bold") return;
    }
    entries.append(import("dataclasses").attr("replace")(face, "weight"_a = 700));
}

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
            py::object manager = fm.attr("fontManager");
            manager.attr("addfont")(path);
            register_bold_weight(manager, path);
            return py::object(fm.attr("FontProperties")("fname"_a = path).attr("get_name")());
        })
        .get_stored();
}

}  // namespace

namespace {

// pyplot when some code has imported it, else None (it is not imported here).
py::object loaded_pyplot() {
    return py::module_::import("sys").attr("modules").attr("get")("matplotlib.pyplot");
}

}  // namespace

py::object open_figure_numbers() {
    py::object pyplot = loaded_pyplot();
    if (pyplot.is_none()) return py::set();
    return py::set(pyplot.attr("get_fignums")());
}

void close_figures_opened_since(py::handle before) {
    try {
        py::object pyplot = loaded_pyplot();
        if (pyplot.is_none()) return;
        py::set open = py::reinterpret_borrow<py::set>(before);
        for (py::handle number : py::list(pyplot.attr("get_fignums")()))
            if (!open.contains(number)) pyplot.attr("close")(number);
    } catch (py::error_already_set&) {
        // The error being raised is what the caller is told.
    }
}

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
