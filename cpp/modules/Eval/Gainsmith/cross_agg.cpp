// The aggregation forms of the cross-risk table: a ratio of two aggregates per
// cell ("ratio", "rate" or "divide" as a string with a column pair, as a
// sequence, or as a dict), or a dict naming a regular aggregation with count
// shares. Each parser returns a new dict with every default filled in, or None
// when the value is not its form; the caller's objects are never changed.
#include "velmora/py/pybind.hpp"
#include "cross_agg.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

#include <initializer_list>

namespace gainsmith {

namespace {

const char* const kPairMessage =
    "When agg_func='ratio', `agg_col` must be a two-element list/tuple: (numerator_col, denominator_col).";
const char* const kColumnsMessage =
    "Ratio aggregation requires both numerator and denominator columns. "
    "Use agg_func={'func': 'ratio', 'numerator': ..., 'denominator': ...}.";

bool is_sequence(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

// `text` (a str) is one of the three ratio names.
bool is_ratio_name(py::handle text) {
    for (const char* name : {"ratio", "rate", "divide"})
        if (PyUnicode_CompareWithASCIIString(text.ptr(), name) == 0) return true;
    return false;
}

// str(value).lower()
py::object lower_text(py::handle value) {
    py::module_ b = vpy::builtins();
    return b.attr("str").attr("lower")(b.attr("str")(value));
}

bool has_key(py::handle mapping, const char* key) {
    int found = PySequence_Contains(mapping.ptr(), py::str(key).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// The aggregation a dict names: its "func", else "type", else "agg_func"
// (a key that is present counts, even holding None), lower-cased text.
py::object dict_func_name(py::handle spec) {
    for (const char* key : {"func", "type", "agg_func"})
        if (has_key(spec, key)) return lower_text(spec[py::str(key)]);
    return py::str("");
}

// The value of the first key present, or None.
py::object first_present(py::handle spec, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (has_key(spec, key)) return spec[py::str(key)];
    return py::none();
}

void set_default(py::dict& spec, const char* key, py::object value) {
    if (!spec.contains(key)) spec[key] = std::move(value);
}

// A plain dict with every key of `mapping` (a dict subclass included).
py::dict plain_copy(py::handle mapping) { return vpy::builtins().attr("dict")(mapping); }

}  // namespace

py::object parse_ratio_agg(py::handle agg_col, py::handle agg_func) {
    py::dict spec;
    if (PyUnicode_Check(agg_func.ptr()) && is_ratio_name(vpy::builtins().attr("str").attr("lower")(agg_func))) {
        if (!is_sequence(agg_col) || py::len(agg_col) != 2) throw py::value_error(kPairMessage);
        spec["numerator"] = agg_col[py::int_(0)];
        spec["denominator"] = agg_col[py::int_(1)];
    } else if (is_sequence(agg_func) && py::len(agg_func) >= 3 &&
               is_ratio_name(lower_text(agg_func[py::int_(0)]))) {
        spec["numerator"] = agg_func[py::int_(1)];
        spec["denominator"] = agg_func[py::int_(2)];
        if (py::len(agg_func) > 3) spec["return_count"] = py::bool_(vpy::truth(agg_func[py::int_(3)]));
    } else if (PyDict_Check(agg_func.ptr()) && is_ratio_name(dict_func_name(agg_func))) {
        spec = plain_copy(agg_func);
        spec["numerator"] = first_present(spec, {"numerator", "num", "numerator_col"});
        spec["denominator"] = first_present(spec, {"denominator", "denom", "denominator_col"});
    } else {
        return py::none();
    }

    if (spec["numerator"].is_none() || spec["denominator"].is_none()) throw py::value_error(kColumnsMessage);
    set_default(spec, "numerator_agg", py::str("sum"));
    set_default(spec, "denominator_agg", py::str("sum"));
    set_default(spec, "return_count", py::bool_(false));
    set_default(spec, "return_count_pct", py::bool_(false));
    set_default(spec, "count_name", py::str("N"));
    set_default(spec, "count_pct_name", py::str("N_Pct"));
    if (!spec.contains("ratio_name")) {
        py::object name = py::reinterpret_steal<py::object>(
            PyUnicode_Concat(py::str(spec["numerator"]).ptr(), py::str("/").ptr()));
        if (!name) throw py::error_already_set();
        name = py::reinterpret_steal<py::object>(PyUnicode_Concat(name.ptr(), py::str(spec["denominator"]).ptr()));
        if (!name) throw py::error_already_set();
        spec["ratio_name"] = name;
    }
    set_default(spec, "valid_only", py::bool_(true));
    set_default(spec, "zero_division", vpy::numpy().attr("nan"));
    return std::move(spec);
}

py::object parse_regular_agg(py::handle agg_func) {
    if (!PyDict_Check(agg_func.ptr())) return py::none();
    if (is_ratio_name(dict_func_name(agg_func))) return py::none();
    const bool has_func = has_key(agg_func, "func");
    if (!has_func && !has_key(agg_func, "agg_func")) return py::none();
    py::dict spec = plain_copy(agg_func);
    spec["func"] = agg_func[py::str(has_func ? "func" : "agg_func")];
    set_default(spec, "return_count_pct", py::bool_(false));
    set_default(spec, "count_func_name", py::str("count"));
    set_default(spec, "count_pct_name", py::str("N_Pct"));
    set_default(spec, "margins_name", py::str("Total_Avg_Risk"));
    return std::move(spec);
}

}  // namespace gainsmith
