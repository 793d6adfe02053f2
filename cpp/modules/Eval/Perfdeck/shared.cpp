// Row selections shared by the workbench's methods.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "perfdeck.hpp"
#include "velmora/py/imports.hpp"

namespace perfdeck {

py::object positive_mask(py::handle frame, py::handle names) {
    py::object mask = vpy::pandas().attr("Series")(true, "index"_a = frame.attr("index"), "dtype"_a = "bool");
    // One column per name: a duplicated label is refused by name.
    for (py::handle name : names) mask = mask.attr("__and__")(vpy::frame_column(frame, name).attr("__gt__")(0));
    return mask;
}

py::object select(py::handle frame, py::handle mask) { return frame.attr("__getitem__")(mask); }

py::object empty_frame(py::handle columns) {
    if (columns.is_none()) return vpy::pandas().attr("DataFrame")();
    return vpy::pandas().attr("DataFrame")("columns"_a = columns);
}

}  // namespace perfdeck
