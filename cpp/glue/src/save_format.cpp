/*
 * Reads a file name that is only a dot and an extension as naming its format, and gives None for
 * other names or formats the figure's canvas does not support.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/save_format.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <string>

namespace vpy {

py::object dot_name_format(py::handle fig, py::handle file_name) {
    py::module_ os = import("os");
    py::object base = os.attr("path").attr("basename")(os.attr("fspath")(file_name));
    if (!PyUnicode_Check(base.ptr())) return py::none();
    const std::string text = py::cast<std::string>(base);
    // "out/.png" gives "png"; ".", "plot.png" and ".tar.gz" give None.
    if (text.size() < 2 || text[0] != '.' || text.find('.', 1) != std::string::npos) return py::none();
    py::str format(text.substr(1));
    py::object supported = fig.attr("canvas").attr("get_supported_filetypes")();
    return truth(supported.attr("__contains__")(format)) ? py::object(format) : py::object(py::none());
}

}  // namespace vpy
