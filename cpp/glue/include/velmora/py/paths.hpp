// Arguments that name a file or folder, file names made from data (variable and
// group names) inside a caller's folder, and the removal of a caller's folder.
#pragma once
#include "velmora/py/pybind.hpp"

namespace vpy {

// What a parameter that names a file or folder takes besides a path (flags, or-ed).
enum PathAlso : unsigned {
    kPathOnly = 0,
    kOrNone = 1u << 0,          // None: a default stands in, or nothing is written
    kOrFalse = 1u << 1,         // any false value (None, ""): the parameter is tested for truth, no file
    kOrWritableFile = 1u << 2,  // an object with write(): a file object or buffer the library writes to
    kOrReadableFile = 1u << 3,  // an object with read(): a file object or buffer the library reads from
};

// A path as the file-system calls take it: str, bytes or os.PathLike (a type with __fspath__).
bool is_path(py::handle value);

// The one check of a parameter that names a file or folder, made before any file
// is opened or anything written: anything but a path (and what `also` allows) raises
// TypeError "Argument '<arg>' has incorrect type (expected str, bytes or os.PathLike,
// got <type>)". An int above all must never reach open(), which takes it for an open
// file descriptor and would read and close a file the process still uses.
void require_path(py::handle value, const char* arg, unsigned also = kPathOnly);

// The text form of a path (str, bytes or os.PathLike): its file-system path, bytes
// decoded as the file system does (os.fsdecode).
py::str path_text(py::handle path);

// The target of a writer that takes no bytes file name (pandas to_csv looks for a
// write method on bytes): a path by its text (path_text), anything else (a file
// object or buffer) as it is.
py::object text_path_or_file(py::handle target);

// A chart file name made from variable and group names must name a file inside
// the chart folder: no path separator (so no ".." step) and no absolute or drive
// path, which a path join would let replace the folder. Otherwise ValueError
// "Chart file name '<name>', made from the variable and group names, would leave
// the chart folder: ...".
void check_chart_file_name(py::handle file_name);

// The folder a chart writer saves into, created with its parents when missing
// (os.makedirs with exist_ok): every chart writer that takes a folder makes it
// before it saves. A path that names a file fails with the file system's error.
void make_chart_folder(py::handle folder);

// shutil.rmtree(path); a folder that cannot be removed (missing, a file, no
// permission) is left as it is, while an interrupt or exit request still passes.
// `path` (the argument `arg`) is checked first: None names no folder and removes
// nothing; anything else but a path raises the TypeError of require_path.
void remove_folder_if_possible(py::handle path, const char* arg);

}  // namespace vpy
