// File names made from data (variable and group names) inside a caller's folder,
// and the removal of a caller's folder.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// A chart file name made from variable and group names must name a file inside
// the chart folder: no path separator (so no ".." step) and no absolute or drive
// path, which a path join would let replace the folder. Otherwise ValueError
// "Chart file name '<name>', made from the variable and group names, would leave
// the chart folder: ...".
void check_chart_file_name(py::handle file_name);

// shutil.rmtree(path); a folder that cannot be removed (missing, a file, no
// permission) is left as it is, while an interrupt or exit request still passes.
void remove_folder_if_possible(py::handle path);

}  // namespace vpy
