// Python-style callables made from C++.
//
// Every public function and method of the package is a pybind11 function that
// takes (*args, **kwargs) and binds them against a Signature of its own, so
// that analysts see ordinary Python: named parameters with defaults, a text
// signature for inspect.signature() and help(), and the interpreter's own
// TypeError texts for a wrong call (never a pybind11 conversion error).
#pragma once
#include "velmora/py/pybind.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vpy {

enum class ParamKind { Positional, VarPositional, KeywordOnly, VarKeyword };

struct Param {
    std::string name;
    py::object default_value;  // null: required
    ParamKind kind = ParamKind::Positional;
    std::string sig_text;      // default as shown in the text signature; empty: repr()
    bool names = false;        // takes a list of names: any sequence of names given becomes a list
    bool numbers = false;      // read only as numbers: categoricals of numbers as their values (numbers_only)
    bool bools = false;        // tells bools from numbers itself: Arrow's bools as given (bools_kept)
    std::string groups;        // the parameter naming this frame's group columns (group_columns)
    bool has_default() const { return static_cast<bool>(default_value); }
};

// A required positional-or-keyword parameter.
Param arg(std::string name);
// A positional-or-keyword parameter with a default. The default object is made
// once, when the callable is made, and shared by every call that omits it.
Param arg(std::string name, py::object default_value, std::string sig_text = {});
template <class T, std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<T>>, int> = 0>
Param arg(std::string name, T&& default_value, std::string sig_text = {}) {
    return arg(std::move(name), py::cast(std::forward<T>(default_value)), std::move(sig_text));
}
// A positional-or-keyword parameter that takes a list of names (columns, variables,
// metrics): a tuple, a pandas Index or Series or a one-dimensional numpy array given
// for it reaches the callable as a new list of its items (see names_list in checks.hpp);
// a list, None, text and anything else reach it as given, for its own checks.
Param names_arg(std::string name);
Param names_arg(std::string name, py::object default_value, std::string sig_text = {});
template <class T, std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<T>>, int> = 0>
Param names_arg(std::string name, T&& default_value, std::string sig_text = {}) {
    return names_arg(std::move(name), py::cast(std::forward<T>(default_value)), std::move(sig_text));
}
Param kwonly(std::string name);
Param kwonly(std::string name, py::object default_value, std::string sig_text = {});
template <class T, std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<T>>, int> = 0>
Param kwonly(std::string name, T&& default_value, std::string sig_text = {}) {
    return kwonly(std::move(name), py::cast(std::forward<T>(default_value)), std::move(sig_text));
}
// The same parameter, read only as numbers (a model's features): besides what every
// argument goes through (number_argument), a categorical column whose categories are
// numbers reaches the callable as the float64 column of its values
// (category_number_argument).
Param numbers_only(Param p);
// The same parameter, for a callable that tells bools from numbers itself (the grouped
// statistics describe bools as bools): a frame's or series' columns of Arrow's bools
// (`bool[pyarrow]`, dictionary-encoded too), which every other argument reads as the
// floats 0 and 1, reach it as given; the rest as number_argument reads it.
Param bools_kept(Param p);
// The same parameter, a frame whose rows are grouped by the columns that the parameter `groups`
// names (a label, or a list of labels): such a column of Arrow's bools (`bool[pyarrow]`,
// dictionary-encoded too), which the frame's other columns read as the floats 0 and 1, or of
// pandas' nullable bools (`boolean`), reaches the callable as the plain column of its values (plain_bools: numpy's bools, or the floats 0 and
// 1 with NaN where a key is missing), so that its groups are keyed as the plain column's are.
Param group_columns(Param p, std::string groups);
Param varargs(std::string name = "args");
Param varkw(std::string name = "kwargs");

class Signature;

// The arguments of one call, bound to the parameters.
class Args {
public:
    const py::object& operator[](std::string_view name) const;
    const py::object& operator[](std::size_t index) const { return values_.at(index); }
    std::size_t size() const { return values_.size(); }
    // True when the caller passed the parameter (by position or keyword).
    bool given(std::string_view name) const;
    const py::tuple& rest() const { return rest_; }      // the *args tuple
    const py::dict& extra() const { return extra_; }     // the **kwargs dict

private:
    friend class Signature;
    const Signature* sig_ = nullptr;
    std::vector<py::object> values_;
    std::vector<bool> given_;
    py::tuple rest_;
    py::dict extra_;
};

class Signature {
public:
    Signature(std::string display_name, std::vector<Param> params);
    Args bind(const py::tuple& args, const py::dict& kwargs) const;
    std::size_t index_of(std::string_view name) const;
    std::string text() const;  // "(a, b=5, *args, c=None, **kwargs)"
    const std::vector<Param>& params() const { return params_; }
    const std::string& display_name() const { return display_name_; }

private:
    std::string display_name_;
    std::vector<Param> params_;
    std::size_t n_positional_ = 0;
    bool has_varargs_ = false;
    bool has_varkw_ = false;
};

using Impl = std::function<py::object(const Args&)>;

// Makes a function object named `name` with a text signature and `doc` (see function.hpp).
// `display_name` is its __qualname__ and the name in call-error texts ("Class.method" for
// methods); `module` (a module object or its name) gives __module__, so module functions
// pickle by reference. A method (`is_method`) binds to the instance it is looked up on.
py::object make_function(py::handle module, const std::string& name, const std::string& display_name,
                         std::vector<Param> params, Impl impl, const std::string& doc, bool is_method);

// Defines a module-level function and publishes it on the module.
py::object def(py::module_& m, const std::string& name, std::vector<Param> params, Impl impl,
               const std::string& doc = {});

}  // namespace vpy
