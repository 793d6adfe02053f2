#include "velmora/py/pybind.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/function.hpp"
#include "velmora/py/imports.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>
#include <sstream>
#include <stdexcept>

namespace vpy {

Param arg(std::string name) { return Param{std::move(name), py::object(), ParamKind::Positional, {}}; }
Param arg(std::string name, py::object default_value, std::string sig_text) {
    return Param{std::move(name), std::move(default_value), ParamKind::Positional, std::move(sig_text)};
}
Param names_arg(std::string name) {
    Param p = arg(std::move(name));
    p.names = true;
    return p;
}
Param names_arg(std::string name, py::object default_value, std::string sig_text) {
    Param p = arg(std::move(name), std::move(default_value), std::move(sig_text));
    p.names = true;
    return p;
}
Param numbers_only(Param p) {
    p.numbers = true;
    return p;
}
Param bools_kept(Param p) {
    p.bools = true;
    return p;
}
Param group_columns(Param p, std::string groups) {
    p.groups = std::move(groups);
    return p;
}
Param kwonly(std::string name) { return Param{std::move(name), py::object(), ParamKind::KeywordOnly, {}}; }
Param kwonly(std::string name, py::object default_value, std::string sig_text) {
    return Param{std::move(name), std::move(default_value), ParamKind::KeywordOnly, std::move(sig_text)};
}
Param varargs(std::string name) { return Param{std::move(name), py::object(), ParamKind::VarPositional, {}}; }
Param varkw(std::string name) { return Param{std::move(name), py::object(), ParamKind::VarKeyword, {}}; }

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'" as the interpreter lists missing names.
std::string name_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) out += " and ";
            else if (i + 1 == names.size()) out += ", and ";
            else out += ", ";
        }
        out += "'" + names[i] + "'";
    }
    return out;
}

std::string plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

Signature::Signature(std::string display_name, std::vector<Param> params)
    : display_name_(std::move(display_name)), params_(std::move(params)) {
    for (const auto& p : params_) {
        if (p.kind == ParamKind::Positional) ++n_positional_;
        if (p.kind == ParamKind::VarPositional) has_varargs_ = true;
        if (p.kind == ParamKind::VarKeyword) has_varkw_ = true;
    }
}

std::size_t Signature::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == name) return i;
    throw std::out_of_range("no parameter named " + std::string(name) + " in " + display_name_);
}

namespace {

// A caller's frame that a call reads as a copy of other columns (number_argument), with
// that copy and the values of each of the copy's columns as the call got them.
struct ReplacedFrame {
    py::object given;
    py::object read;
    py::object labels;  // the copy's column labels as the call got them
    py::list columns;
};

// The caller's frames that a call reads as copies, from the binding of the call to its
// end. Taken right after the binding, so that a call of the package made inside the
// callable keeps its own.
std::vector<ReplacedFrame>& replaced_frames() {
    thread_local std::vector<ReplacedFrame> frames;
    return frames;
}

// The values of a frame's column at `i` (pandas' own array of it, without a copy).
py::object column_values(py::handle frame, py::ssize_t i) {
    return frame.attr("_mgr").attr("iget_values")(py::int_(i));
}

// Whether a column's values are those it had when the call began: the same array, a view
// of the same memory (pandas hands out a new view of a block's row), or, where pandas
// moved the column's block, a numpy array of the same dtype holding the same values.
bool same_values(py::handle before, py::handle after) {
    if (before.is(after)) return true;
    if (!py::isinstance<py::array>(before) || !py::isinstance<py::array>(after)) {
        // pandas' arrays of dates, durations and periods are handed out anew on every look, each a
        // view of one numpy array: the same values when those are.
        if (!py::type::of(before).is(py::type::of(after)) || !PyObject_HasAttrString(before.ptr(), "_ndarray") ||
            !PyObject_HasAttrString(after.ptr(), "_ndarray") || !before.attr("dtype").equal(after.attr("dtype")))
            return false;
        return same_values(before.attr("_ndarray"), after.attr("_ndarray"));
    }
    const py::array a = py::reinterpret_borrow<py::array>(before), b = py::reinterpret_borrow<py::array>(after);
    if (a.ndim() != b.ndim() || !a.dtype().equal(b.dtype())) return false;
    for (py::ssize_t d = 0; d < a.ndim(); ++d)
        if (a.shape(d) != b.shape(d)) return false;
    if (a.data() == b.data()) {
        bool same_strides = true;
        for (py::ssize_t d = 0; d < a.ndim(); ++d) same_strides = same_strides && a.strides(d) == b.strides(d);
        if (same_strides) return true;
    }
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') return false;
    return truth(numpy().attr("array_equal")(a, b, "equal_nan"_a = kind == 'f'));
}

ReplacedFrame replaced_frame(py::object given, py::object read) {
    py::list columns;
    const py::ssize_t m = static_cast<py::ssize_t>(py::len(read.attr("columns")));
    for (py::ssize_t i = 0; i < m; ++i) columns.append(column_values(read, i));
    py::object labels = read.attr("columns");
    return ReplacedFrame{std::move(given), std::move(read), std::move(labels), std::move(columns)};
}

// What a callable wrote into the copy of the caller's frame (the bin columns a banding
// adds, the WOE columns written in place, a column it writes anew) written into the
// caller's frame too, as it would have been had the callable read that frame itself:
// every column of the copy whose label is new to the caller's frame, or whose values the
// callable replaced. Only after the call succeeded: a refusal leaves the caller's frame
// as it was.
void write_back(const std::vector<ReplacedFrame>& frames) {
    for (const ReplacedFrame& f : frames) {
        py::object known = f.given.attr("columns");
        py::object labels = f.read.attr("columns");
        const py::ssize_t m = static_cast<py::ssize_t>(py::len(labels));
        for (py::ssize_t i = 0; i < m; ++i) {
            py::object label = labels[py::int_(i)];
            if (truth(known.attr("__contains__")(label))) {
                // A label held once in each frame, whose values the callable replaced.
                if (!truth(labels.attr("is_unique")) || !truth(known.attr("is_unique")) ||
                    !truth(f.labels.attr("is_unique")))
                    continue;
                if (truth(f.labels.attr("__contains__")(label))) {
                    py::object at = f.labels.attr("get_loc")(label);
                    if (same_values(f.columns[at], column_values(f.read, i))) continue;
                }
            }
            f.given.attr("__setitem__")(label, f.read.attr("__getitem__")(label));
        }
    }
}

// Whether parameter `name` of the callable `display_name` holds the rows a call reads (a
// frame): 0 no, 1 a frame, 2 a frame or None. qTable's and qSeries' `data` is pandas' own
// constructor argument and get_max_nbins reads only the shape of what it is given; the score
// rates take their scores as values when `data` is None, and the mapping-table manager's
// methods (and the chart functions they call) take None for a frame they do not read.
int takes_frame(const std::string& display_name, const std::string& name) {
    static const char* const names[] = {"data", "df", "train_data", "train_df", "oot_df", "actual_df",
                                        "expected_df", "current_data", "validation_data", "val_data", "master_df"};
    bool found = false;
    for (const char* n : names) found = found || name == n;
    if (!found || display_name.rfind("qTable.", 0) == 0 || display_name.rfind("qSeries.", 0) == 0 ||
        display_name == "get_max_nbins")
        return 0;
    // WOEAnalyzer's methods hand their arguments on to the module's functions, which check them;
    // the backward elimination refuses a dataset that is no frame in its own words; the score
    // rates read no frame where their scores are given as values.
    // is_monotonic reads any object that gives a series for the column's name (a dict of columns).
    if (display_name.rfind("WOEAnalyzer.", 0) == 0 || display_name == "is_monotonic" || display_name == "backward_lgbm" ||
        display_name == "backward_xgbm" || display_name == "score_unique_rate" || display_name == "tie_score_rate")
        return 0;
    // A registered dataset may be None (a sample left out of the evaluation).
    return display_name.rfind("Binwarden.", 0) == 0 || display_name == "plot_bivar_graph_func" ||
                   display_name == "get_bivar_graph" || display_name == "PerformanceEvaluator.add_dataset"
               ? 2
               : 1;
}


// A list of special values (`spec_values`) is a list, or, where the callable only reads
// it, a tuple, a set, a one-dimensional numpy array or a pandas Index or Series of values;
// None where None is the parameter's default, and at the binner manager, which hands its list
// to the WOE transformation, whose default it is. The binner of one variable sorts its list in
// place: a list or an array there. Anything else (a dict, whose keys would be read as the
// values, a text, a single number, None elsewhere) is refused naming the argument, as the
// modules refuse it where only a list will do.
void check_special_values(const std::string& display_name, const Param& p, py::handle value) {
    if (p.name != "spec_values") return;
    PyObject* v = value.ptr();
    if (PyList_Check(v)) return;
    if (value.is_none()) {
        if ((p.has_default() && p.default_value.is_none()) || display_name.rfind("Binwarden.", 0) == 0) return;
        raise_arg_type("spec_values", "list", value);
    }
    const bool one_dimensional_array =
        py::isinstance<py::array>(value) && py::cast<py::ssize_t>(value.attr("ndim")) == 1;
    if (one_dimensional_array) return;
    if (display_name.rfind("NumVarBinning.", 0) != 0) {
        if (PyTuple_Check(v) || PyAnySet_Check(v)) return;
        py::module_ pd = pandas();
        if (py::isinstance(value, pd.attr("Index")) || py::isinstance(value, pd.attr("Series"))) return;
    }
    raise_arg_type("spec_values", "list", value);
}

// A column of Arrow's bools that a call reads as numpy's bools (number_argument): the name a refusal
// gives it, the caller's own dtype, and the argument as read (alive while the call runs).
struct BoolKind {
    std::string name;
    std::string dtype;
    PyObject* read;
};

// The columns of Arrow's bools read as numpy's bools, from the binding of a call to its end (taken
// right after the binding, as replaced_frames).
std::vector<BoolKind>& read_bool_kinds() {
    thread_local std::vector<BoolKind> kinds;
    return kinds;
}

// Notes the columns of Arrow's bools of the argument `given` of parameter `param` that the reader
// read anew (`read`) as numpy's bools (none missing): by the column's label, and for a series also by
// its parameter's name.
void note_arrow_bools(const std::string& param, py::handle given, py::handle read) {
    if (read.is(given)) return;
    py::module_ pd = pandas();
    std::vector<BoolKind>& kinds = read_bool_kinds();
    if (py::isinstance(given, pd.attr("Series"))) {
        if (!arrow_bools(given.attr("dtype")) || !holds_bools(read)) return;
        const std::string dtype = vpy::str(given.attr("dtype"));
        py::object name = given.attr("name");
        if (!name.is_none()) kinds.push_back({vpy::str(name), dtype, read.ptr()});
        kinds.push_back({param, dtype, read.ptr()});
        return;
    }
    if (!py::isinstance(given, pd.attr("DataFrame")) || !py::isinstance(read, pd.attr("DataFrame"))) return;
    py::list dtypes(given.attr("dtypes"));
    py::object labels = given.attr("columns");
    for (std::size_t i = 0; i < dtypes.size(); ++i)
        if (arrow_bools(dtypes[i]) && holds_bools(read.attr("iloc")[py::make_tuple(py::slice(), py::int_(i))]))
            kinds.push_back({vpy::str(labels[py::int_(i)]), vpy::str(dtypes[i]), read.ptr()});
}

// Whether an argument holds bools under `k`'s name other than those of `k`'s kind (`kinds`): the
// refusal's column is then not known to be one of that kind.
bool named_elsewhere(const Args& bound, const BoolKind& k, const std::vector<BoolKind>& kinds) {
    py::module_ pd = pandas();
    for (std::size_t i = 0; i < bound.size(); ++i) {
        py::handle value = bound[i];
        // the argument `k` was read from, or another that held the same kind under that name
        if (std::any_of(kinds.begin(), kinds.end(), [&](const BoolKind& o) {
                return o.read == value.ptr() && o.name == k.name && o.dtype == k.dtype;
            }))
            continue;
        if (py::isinstance(value, pd.attr("Series"))) {
            if (!value.attr("name").is_none() && vpy::str(value.attr("name")) == k.name && holds_bools(value)) return true;
            continue;
        }
        if (!py::isinstance(value, pd.attr("DataFrame"))) continue;
        py::list dtypes(value.attr("dtypes"));
        py::object labels = value.attr("columns");
        for (std::size_t j = 0; j < dtypes.size(); ++j)
            if (vpy::str(labels[py::int_(j)]) == k.name && vpy::str(dtypes[j].attr("kind")) == "b") return true;
    }
    return false;
}

// A refusal's text with each "'x' is not numeric (dtype bool)" of a column that the caller gave as
// Arrow's bools naming the caller's dtype, as a refusal of pandas' nullable bools or of bools held as
// objects names theirs. The text as it is otherwise, and where another argument holds bools of that name.
std::string naming_given_bools(std::string text, const std::vector<BoolKind>& kinds, const Args& bound) {
    for (const BoolKind& k : kinds) {
        const std::string read = "'" + k.name + "' is not numeric (dtype bool)";
        if (text.find(read) == std::string::npos || named_elsewhere(bound, k, kinds)) continue;
        const std::string given = "'" + k.name + "' is not numeric (dtype " + k.dtype + ")";
        for (std::size_t at = text.find(read); at != std::string::npos; at = text.find(read, at + given.size()))
            text.replace(at, read.size(), given);
    }
    return text;
}

// `impl(bound)`, its refusals of numpy's bools naming the caller's Arrow bools' dtype (naming_given_bools).
py::object call_naming_bools(const Impl& impl, const Args& bound, const std::vector<BoolKind>& read) {
    if (read.empty()) return impl(bound);
    try {
        return impl(bound);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        py::object args = e.value().attr("args");
        if (py::len(args) != 1 || !py::isinstance<py::str>(args[py::int_(0)])) throw;
        const std::string text = py::cast<std::string>(args[py::int_(0)]);
        if (text.find("(dtype bool)") == std::string::npos) throw;
        const std::string named = naming_given_bools(text, read, bound);
        // The exception itself, its type and traceback kept, with the caller's kind in its text.
        if (named != text) e.value().attr("args") = py::make_tuple(named);
        throw;
    } catch (py::type_error& e) {
        const std::string text = e.what();
        if (text.find("(dtype bool)") == std::string::npos) throw;
        const std::string named = naming_given_bools(text, read, bound);
        if (named == text) throw;
        throw py::type_error(named);
    }
}

// `read`, what the number reader made of the argument `given`, with `given`'s columns of Arrow's
// bools as they are (bools_kept). `read` is the reader's own copy where it is no `given`.
py::object arrow_bools_as_given(py::handle given, py::object read) {
    if (read.is(given)) return read;
    py::module_ pd = pandas();
    if (py::isinstance(given, pd.attr("Series")))
        return arrow_bools(given.attr("dtype")) ? py::reinterpret_borrow<py::object>(given) : read;
    if (!py::isinstance(given, pd.attr("DataFrame"))) return read;
    // The reader's copy keeps the columns at the given frame's positions.
    py::list dtypes(given.attr("dtypes"));
    for (std::size_t i = 0; i < dtypes.size(); ++i) {
        if (!arrow_bools(dtypes[i])) continue;
        py::object col = given.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        read.attr("isetitem")(py::int_(i), col);
    }
    return read;
}

// `read`, what the number reader made of the frame `given`, with `given`'s columns of Arrow's and
// pandas' nullable bools that `groups` names (a label or a list of labels) as the plain columns of
// their values (group_columns). `read` is the reader's own copy where it is no `given`; where it is
// `given`, the frame holds no Arrow-backed column (the reader copies every frame that does), and a
// column of nullable bools is put in a shallow copy of it.
py::object arrow_group_bools(py::handle given, py::object read, py::handle groups) {
    if (groups.is_none() || !py::isinstance(given, pandas().attr("DataFrame"))) return read;
    py::list labels;
    if (PyList_Check(groups.ptr()) || PyTuple_Check(groups.ptr())) {
        for (py::handle label : groups) labels.append(label);
    } else {
        labels.append(groups);
    }
    py::object columns = given.attr("columns");
    if (!truth(columns.attr("is_unique"))) return read;  // a repeated label: the callable's own reading refuses it
    for (py::handle label : labels) {
        if (!holds_label(columns, label)) continue;  // no label of the frame: the callable says so
        py::object col = given[label];
        // A label of several columns (the first level of two-level columns): the callable's to refuse.
        if (!py::isinstance(col, pandas().attr("Series"))) continue;
        if (!arrow_bools(col.attr("dtype")) && !nullable_bools(col.attr("dtype"))) continue;
        // pandas' nullable bools, which the reader leaves as they are: in a copy of the frame.
        if (read.is(given)) read = read.attr("copy")("deep"_a = false);
        read.attr("__setitem__")(label, plain_bools(col));
    }
    return read;
}

}  // namespace

Args Signature::bind(const py::tuple& args, const py::dict& kwargs) const {
    Args out;
    out.sig_ = this;
    out.values_.resize(params_.size());
    out.given_.assign(params_.size(), false);
    const std::size_t n_args = args.size();

    if (n_args > n_positional_ && !has_varargs_) {
        std::size_t n_required = 0;
        for (const auto& p : params_)
            if (p.kind == ParamKind::Positional && !p.has_default()) ++n_required;
        std::ostringstream msg;
        msg << display_name_ << "() takes ";
        if (n_required < n_positional_) msg << "from " << n_required << " to " << n_positional_;
        else msg << n_positional_;
        msg << " positional argument" << (n_positional_ == 1 && n_required == n_positional_ ? "" : "s")
            << " but " << n_args << (n_args == 1 ? " was" : " were") << " given";
        throw py::type_error(msg.str());
    }

    std::size_t pos = 0;
    for (std::size_t i = 0; i < params_.size() && pos < n_args; ++i) {
        if (params_[i].kind == ParamKind::Positional) {
            out.values_[i] = py::reinterpret_borrow<py::object>(args[pos++]);
            out.given_[i] = true;
        }
    }
    // What is left over goes to *args (an empty tuple when nothing is).
    PyObject* rest = PyTuple_GetSlice(args.ptr(), static_cast<Py_ssize_t>(pos), static_cast<Py_ssize_t>(n_args));
    if (!rest) throw py::error_already_set();
    out.rest_ = py::reinterpret_steal<py::tuple>(rest);
    out.extra_ = py::dict();

    for (auto item : kwargs) {
        std::string key = py::cast<std::string>(item.first);
        bool matched = false;
        for (std::size_t i = 0; i < params_.size(); ++i) {
            const auto& p = params_[i];
            if (p.name != key || p.kind == ParamKind::VarPositional || p.kind == ParamKind::VarKeyword) continue;
            if (out.given_[i])
                throw py::type_error(display_name_ + "() got multiple values for argument '" + key + "'");
            out.values_[i] = py::reinterpret_borrow<py::object>(item.second);
            out.given_[i] = true;
            matched = true;
            break;
        }
        if (matched) continue;
        if (!has_varkw_)
            throw py::type_error(display_name_ + "() got an unexpected keyword argument '" + key + "'");
        out.extra_[item.first] = item.second;
    }

    std::vector<std::string> missing_pos, missing_kw;
    for (std::size_t i = 0; i < params_.size(); ++i) {
        const auto& p = params_[i];
        if (out.given_[i] || p.kind == ParamKind::VarPositional || p.kind == ParamKind::VarKeyword) continue;
        if (p.has_default()) out.values_[i] = p.default_value;
        else if (p.kind == ParamKind::Positional) missing_pos.push_back(p.name);
        else missing_kw.push_back(p.name);
    }
    if (!missing_pos.empty())
        throw py::type_error(display_name_ + "() missing " +
                             plural(missing_pos.size(), "required positional argument") + ": " +
                             name_list(missing_pos));
    if (!missing_kw.empty())
        throw py::type_error(display_name_ + "() missing " +
                             plural(missing_kw.size(), "required keyword-only argument") + ": " +
                             name_list(missing_kw));
    // Sequences of names given for a list of names become lists, once the call is bound.
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].names && out.given_[i]) out.values_[i] = names_list(out.values_[i]);
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (out.given_[i]) {
            const int frame = takes_frame(display_name_, params_[i].name);
            if (frame) require_frame(out.values_[i], params_[i].name.c_str(), frame == 2 || params_[i].has_default());
            check_special_values(display_name_, params_[i], out.values_[i]);
        }
    // Frames, series and arrays holding numbers in a form no step reads (float16, the other
    // byte order, sparse, Arrow-backed, Decimal objects; categoricals of numbers where the
    // parameter is read only as numbers) reach the callable as the float64 columns of their
    // values: one reading for every entry point.
    // qTable's and qSeries' constructors are pandas' own, whose columns may hold any objects.
    const bool pandas_constructor =
        display_name_.rfind("qTable.", 0) == 0 || display_name_.rfind("qSeries.", 0) == 0;
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (!out.given_[i] || params_[i].kind == ParamKind::VarPositional || params_[i].kind == ParamKind::VarKeyword)
            continue;
        py::object read = params_[i].numbers ? category_number_argument(out.values_[i])
                                             : number_argument(out.values_[i], !pandas_constructor);
        if (params_[i].bools) read = arrow_bools_as_given(out.values_[i], std::move(read));
        else note_arrow_bools(params_[i].name, out.values_[i], read);
        if (!params_[i].groups.empty())
            read = arrow_group_bools(out.values_[i], std::move(read), out.values_[index_of(params_[i].groups)]);
        if (read.is(out.values_[i])) continue;
        if (PyObject_HasAttrString(read.ptr(), "columns"))
            replaced_frames().push_back(replaced_frame(out.values_[i], read));
        out.values_[i] = std::move(read);
    }
    return out;
}

std::string Signature::text() const {
    std::string out = "(";
    bool first = true;
    bool star_written = has_varargs_;
    for (const auto& p : params_) {
        if (!first) out += ", ";
        first = false;
        switch (p.kind) {
            case ParamKind::VarPositional: out += "*" + p.name; continue;
            case ParamKind::VarKeyword: out += "**" + p.name; continue;
            case ParamKind::KeywordOnly:
                if (!star_written) {
                    out += "*, ";
                    star_written = true;
                }
                break;
            case ParamKind::Positional: break;
        }
        out += p.name;
        if (p.has_default())
            out += "=" + (p.sig_text.empty() ? py::cast<std::string>(py::repr(p.default_value)) : p.sig_text);
    }
    return out + ")";
}

const py::object& Args::operator[](std::string_view name) const { return values_[sig_->index_of(name)]; }
bool Args::given(std::string_view name) const { return given_[sig_->index_of(name)]; }

py::object make_function(py::handle module, const std::string& name, const std::string& display_name,
                         std::vector<Param> params, Impl impl, const std::string& doc, bool is_method) {
    auto sig = std::make_shared<const Signature>(display_name, std::move(params));
    std::string text = sig->text();
    RawCall call = [sig, impl = std::move(impl)](const py::tuple& args, const py::dict& kwargs) -> py::object {
        NumberReadScope reading;
        replaced_frames().clear();
        read_bool_kinds().clear();
        std::vector<ReplacedFrame> frames;
        std::vector<BoolKind> bool_kinds;
        Args bound;
        try {
            bound = sig->bind(args, kwargs);
        } catch (...) {
            replaced_frames().clear();  // no copy of a caller's frame is kept past a refused call
            read_bool_kinds().clear();
            throw;
        }
        frames.swap(replaced_frames());
        bool_kinds.swap(read_bool_kinds());
        py::object result = call_naming_bools(impl, bound, bool_kinds);
        if (frames.empty()) return result;
        write_back(frames);
        // The caller's frame where the callable returns the frame it was given (`inplace`).
        for (const ReplacedFrame& f : frames)
            if (result.is(f.read)) return f.given;
        return result;
    };
    const std::string module_name = PyModule_Check(module.ptr()) ? py::cast<std::string>(module.attr("__name__"))
                                                                 : py::cast<std::string>(module);
    return new_function(name, display_name, module_name, doc, text, is_method, std::move(call));
}

py::object def(py::module_& m, const std::string& name, std::vector<Param> params, Impl impl,
               const std::string& doc) {
    py::object f = make_function(m, name, name, std::move(params), std::move(impl), doc, false);
    publish_function(f, py::cast<std::string>(m.attr("__name__")), name);
    m.attr(name.c_str()) = f;
    return f;
}

}  // namespace vpy
