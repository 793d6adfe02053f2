/*
 * Tells path arguments from other Python values, converts them to text, and makes or removes
 * folders through Python's os and shutil. is_path is the shared test: require_path raises for what
 * neither it nor the flags in `also` admit, and text_path_or_file converts only what passes it.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace vpy {

bool is_path(py::handle value) {
    PyObject* v = value.ptr();
    if (PyUnicode_Check(v) || PyBytes_Check(v)) return true;
    // os.PathLike is any type that defines __fspath__ (looked up on the type, as os.fspath does).
    return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(v)), "__fspath__") == 1;
}

void require_path(py::handle value, const char* arg, unsigned also) {
    if (is_path(value)) return;
    // kOrFalse admits None as well, so either flag is enough here.
    if ((also & (kOrNone | kOrFalse)) && value.is_none()) return;
    // Lets through False, 0 or an empty list, for example.
    if ((also & kOrFalse) && !truth(value)) return;
    if ((also & kOrWritableFile) && py::hasattr(value, "write")) return;
    if ((also & kOrReadableFile) && py::hasattr(value, "read")) return;
    raise_arg_type(arg, "str, bytes or os.PathLike", value);
}

py::str path_text(py::handle path) {
    // os.fsdecode goes through __fspath__: the str() of a path object need not be
    // its path (an os.DirEntry prints as "<DirEntry 'name'>").
    return py::str(import("os").attr("fsdecode")(path));
}

py::object text_path_or_file(py::handle target) {
    if (is_path(target)) return path_text(target);
    return py::reinterpret_borrow<py::object>(target);
}

void check_chart_file_name(py::handle file_name) {
    py::module_ os = import("os");
    py::object path = os.attr("path");
    py::object sep = os.attr("sep"), altsep = os.attr("altsep");
    py::str text = py::str(file_name);
    // altsep is None on POSIX, hence the guard. On Windows 'C:x' has no separator and is not
    // absolute, so only splitdrive catches it.
    const bool leaves = truth(text.attr("__contains__")(sep)) ||
                        (!altsep.is_none() && truth(text.attr("__contains__")(altsep))) ||
                        truth(path.attr("isabs")(text)) || truth(path.attr("splitdrive")(text)[py::int_(0)]);
    if (leaves)
        throw py::value_error("Chart file name " + vpy::repr(text) +
                              ", made from the variable and group names, would leave the chart folder: "
                              "names must not hold a path separator, '..' or an absolute path");
}

// Missing parents are created too; an existing folder is accepted, but a file at that path still
// raises.
void make_chart_folder(py::handle folder) { import("os").attr("makedirs")(folder, "exist_ok"_a = true); }

void remove_folder_if_possible(py::handle path, const char* arg) {
    require_path(path, arg, kOrNone);
    if (path.is_none()) return;
    try {
        import("shutil").attr("rmtree")(path);
    } catch (py::error_already_set& e) {
        // Failures such as a missing folder are ignored; KeyboardInterrupt and SystemExit do not
        // derive from Exception and go on to the caller.
        if (!e.matches(PyExc_Exception)) throw;
    }
}

}  // namespace vpy
