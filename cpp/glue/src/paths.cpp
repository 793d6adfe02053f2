#include "velmora/py/pybind.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace vpy {

void check_chart_file_name(py::handle file_name) {
    py::module_ os = import("os");
    py::object path = os.attr("path");
    py::object sep = os.attr("sep"), altsep = os.attr("altsep");
    py::str text = py::str(file_name);
    const bool leaves = truth(text.attr("__contains__")(sep)) ||
                        (!altsep.is_none() && truth(text.attr("__contains__")(altsep))) ||
                        truth(path.attr("isabs")(text)) || truth(path.attr("splitdrive")(text)[py::int_(0)]);
    if (leaves)
        throw py::value_error("Chart file name " + vpy::repr(text) +
                              ", made from the variable and group names, would leave the chart folder: "
                              "names must not hold a path separator, '..' or an absolute path");
}

void remove_folder_if_possible(py::handle path) {
    try {
        import("shutil").attr("rmtree")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

}  // namespace vpy
