// The format a chart file is saved in, where its name alone does not tell the plotting library.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// The plotting library reads a file name like ".png" (the chart of a variable named
// "") as a name without an extension, and saving to it writes ".png.png". For a
// name whose last part is a dot and a format `fig` can be saved in, that format
// (here "png"), to pass to savefig as `format`; None for every other name, whose
// format the library takes from its extension as before.
py::object dot_name_format(py::handle fig, py::handle file_name);

}  // namespace vpy
