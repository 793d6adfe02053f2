// Argument checks with the texts analysts see from the package's typed functions.
#pragma once
#include "velmora/py/pybind.hpp"

#include <string>

namespace vpy {

// Name of a value's type as the interpreter prints it in type errors.
std::string type_name(py::handle value);

// TypeError "Argument '<arg>' has incorrect type (expected <expected>, got <type>)".
[[noreturn]] void raise_arg_type(const char* arg, const char* expected, py::handle value);
// TypeError "Expected <expected>, got <type>".
[[noreturn]] void raise_expected(const char* expected, py::handle value);

// Exact-type checks: a subclass is refused; None only when none_ok.
void require_exact(py::handle value, const char* arg, py::handle type, const char* expected, bool none_ok);
void require_str(py::handle value, const char* arg, bool none_ok = false);
void require_list(py::handle value, const char* arg, bool none_ok = false);
void require_dict(py::handle value, const char* arg, bool none_ok = false);
void require_tuple(py::handle value, const char* arg, bool none_ok = false);
// A sequence of names as a list, as pandas takes one wherever it takes a list of labels:
// a tuple, a pandas Index or Series, or a one-dimensional numpy array becomes a new list
// of its items (numpy and pandas scalars as the interpreter's own values, as tolist()
// gives them). A list, None, text (a name, not a sequence of names) and anything else
// come back as they are, for the parameter's own check and message.
py::object names_list(py::handle value);
// Plain "Expected %s, got %.200s" check of a value assigned or returned (exact type or None).
void expect_exact(py::handle value, py::handle type, const char* expected);

// A parameter declared int: any number, truncated toward zero; otherwise the TypeError above.
py::object as_int(py::handle value, const char* arg, bool none_ok = false);
// A parameter declared float: any number, converted with float().
py::object as_float(py::handle value, const char* arg, bool none_ok = false);
// A parameter declared bool: the truth of any value.
bool truth(py::handle value);

// The one refusal of an input without rows where a statistic, a curve, a model or a
// chart is made from it (a table of rows may be empty): ValueError "<name> has no
// rows", `name` being the argument ("data") or the column ("column 'x'"). A value
// without a length passes, for the step's own check.
void require_rows(py::handle value, const std::string& name);
// A frame argument given what holds no rows of a frame: a path or text (a file not yet
// read), a dict or a numpy array (values not yet made a frame), or None unless none_ok:
// TypeError "Argument 'data' has incorrect type (expected DataFrame, got str)", before the
// call reads anything. Anything else is left to the call. The binding applies it to every
// parameter named as the package names its frames (data, df, train_df, oot_df, ...).
void require_frame(py::handle value, const char* arg, bool none_ok = false);
// The one refusal of a column label the frame `frame` (argument `frame_arg`) lacks, before
// the call reads anything: KeyError "data has no column 'age'" (several: "data has no
// columns 'age', 'bad'"), and for a label left at None, KeyError "tgt_name is None: name a
// column of data" (`labels_arg` naming the argument). `labels` is one label (a tuple is one
// label) or a list of labels; a label the frame cannot look up (unhashable), and anything
// given for `frame` that holds no columns, are left to the call.
void require_columns(py::handle frame, const char* frame_arg, py::handle labels, const char* labels_arg);
// The same for a list of labels given as one text: TypeError "Argument 'varlist' has
// incorrect type (expected list, got str)", where a call reads a list of columns and a
// text would be read letter by letter.
void require_name_list(py::handle value, const char* arg);
// An optional bool: only True, False or None.
py::object as_opt_bool(py::handle value, const char* arg);

}  // namespace vpy
