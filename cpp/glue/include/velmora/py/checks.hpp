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
// An optional bool: only True, False or None.
py::object as_opt_bool(py::handle value, const char* arg);

}  // namespace vpy
