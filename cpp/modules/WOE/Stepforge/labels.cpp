// Interval labels of numeric bins: "(-∞, 1.5]", "(1.5, 3]", "(3, +∞)". The
// writers turn inner cut points into labels; the readers tell interval labels
// from category labels, read cut points back and restore category values.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <limits>

namespace stepforge {

bool is_missing_value(py::handle v) {
    if (v.is_none()) return true;
    return PyFloat_Check(v.ptr()) && std::isnan(PyFloat_AS_DOUBLE(v.ptr()));
}

bool has_column(py::handle frame, const char* name) {
    return vpy::truth(frame.attr("columns").attr("__contains__")(name));
}

py::object record_get(py::handle record, const char* key, py::handle fallback) {
    return record.attr("get")(key, fallback);
}

py::object record_sv_table(py::handle record) {
    py::object sv = record.attr("get")("sv_table", py::none());
    if (sv.is_none() && !vpy::truth(record.attr("__contains__")("sv_table"))) return vpy::pandas().attr("DataFrame")();
    return sv;
}

namespace {

// A bound of an interval label: "∞" or "inf" or a decimal number, each with an optional sign.
const char* const kNum = "(?:[+-]?∞|[+-]?inf|[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)";
// A comma, a finite upper bound and a closing bracket.
const char* const kUpper = ",\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)\\s*\\]";

std::string interval_pattern() {
    return std::string("^\\(\\s*") + kNum + "\\s*,\\s*" + kNum + "\\s*[\\]\\)]$";
}

// The number format of labels: ".8g" by default, fixed decimals when given.
struct LabelNumber {
    std::string format_text;
    explicit LabelNumber(py::handle decimals)
        : format_text(decimals.is_none() ? std::string(".8g") : "." + vpy::str(decimals) + "f") {}
    std::string operator()(py::handle v) const {
        return vpy::str(vpy::format(vpy::to_float(v), format_text.c_str()));
    }
};

py::object optional_int(py::handle value, const char* arg) {
    return value.is_none() ? py::object(py::none()) : int_param(value, arg);
}

py::object item(const py::list& seq, py::handle index) {
    // list indexing: a negative index counts from the end, one past the end is IndexError.
    return seq[index];
}

py::object sub(py::handle a, long b) {
    PyObject* r = PyNumber_Subtract(a.ptr(), py::int_(b).ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object bin_label(const vpy::Args& a) {
    vpy::require_list(a["edges"], "edges");
    py::object bin_idx = int_param(a["bin_idx"], "bin_idx");
    py::object n_bins = int_param(a["n_bins"], "n_bins");
    py::object decimals = optional_int(a["decimals"], "decimals");
    py::list edges = py::reinterpret_borrow<py::list>(a["edges"]);
    if (py::len(edges) == 0) return py::str("(-∞, +∞)");
    const LabelNumber fmt(decimals);
    if (vpy::eq(bin_idx, py::int_(0))) return py::str("(-∞, " + fmt(item(edges, py::int_(0))) + "]");
    if (vpy::eq(bin_idx, sub(n_bins, 1))) return py::str("(" + fmt(item(edges, py::int_(-1))) + ", +∞)");
    py::object lo = item(edges, sub(bin_idx, 1));
    py::object hi = item(edges, bin_idx);
    return py::str("(" + fmt(lo) + ", " + fmt(hi) + "]");
}

py::object make_bin_labels(const vpy::Args& a) {
    vpy::require_list(a["edges"], "edges");
    py::object n_bins = int_param(a["n_bins"], "n_bins");
    py::object decimals = optional_int(a["decimals"], "decimals");
    py::list edges = py::reinterpret_borrow<py::list>(a["edges"]);
    const LabelNumber fmt(decimals);
    const py::float_ neg_inf(-std::numeric_limits<double>::infinity());
    const py::float_ pos_inf(std::numeric_limits<double>::infinity());
    py::list padded;
    padded.append(neg_inf);
    for (py::handle e : edges) padded.append(e);
    padded.append(pos_inf);
    const bool no_edges = py::len(edges) == 0;
    py::list labels;
    py::object last = sub(n_bins, 1);
    for (py::handle i : vpy::builtins().attr("range")(n_bins)) {
        py::object lo = item(padded, i);
        py::object hi = item(padded, sub(i, -1));
        const std::string lo_s = vpy::eq(lo, neg_inf) ? "-∞" : fmt(lo);
        const std::string hi_s = vpy::eq(hi, pos_inf) ? "+∞" : fmt(hi);
        if (no_edges) labels.append(py::str("(-∞, +∞)"));
        else if (vpy::eq(i, py::int_(0))) labels.append(py::str("(-∞, " + hi_s + "]"));
        else if (vpy::eq(i, last)) labels.append(py::str("(" + lo_s + ", +∞)"));
        else labels.append(py::str("(" + lo_s + ", " + hi_s + "]"));
    }
    return labels;
}

py::object looks_like_interval(const vpy::Args& a) {
    vpy::require_str(a["label"], "label");
    py::object re = vpy::import("re");
    py::object m = re.attr("match")(interval_pattern(), a["label"].attr("strip")());
    return py::bool_(!m.is_none());
}

py::object reconstruct_edges(const vpy::Args& a) {
    vpy::require_list(a["bin_labels"], "bin_labels");
    py::list labels = py::reinterpret_borrow<py::list>(a["bin_labels"]);
    py::object search = vpy::import("re").attr("search");
    py::str pattern(kUpper);
    py::list out;
    const std::size_t n = py::len(labels);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        py::object m = search(pattern, labels[i]);
        if (m.is_none()) continue;
        out.append(vpy::to_float(m.attr("group")(1)));
    }
    return out;
}

py::object infer_cat_value(const vpy::Args& a) {
    py::object label = a["label"];
    py::object s = PyUnicode_Check(label.ptr()) ? label : py::object(py::str(label));
    PyObject* f = PyFloat_FromString(s.ptr());
    if (!f) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
        PyErr_Clear();
        return s;
    }
    const double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    if (!std::isfinite(v)) return s;
    if (v == std::trunc(v)) return py::reinterpret_steal<py::object>(PyLong_FromDouble(v));
    return py::float_(v);
}

}  // namespace

void add_bin_label(vpy::ClassBuilder& cls) {
    cls.staticmethod("_bin_label",
                     {vpy::arg("edges"), vpy::arg("bin_idx"), vpy::arg("n_bins"), vpy::arg("decimals", py::none())},
                     bin_label,
                     "Label of normal bin `bin_idx` of `n_bins` right-closed bins cut at the inner cut points\n"
                     "`edges`: \"(-∞, e0]\", \"(e[i-1], e[i]]\", \"(e[-1], +∞)\", or \"(-∞, +∞)\" without cut points.\n"
                     "Numbers are written with 8 significant digits, or with `decimals` fixed decimals.");
}

void add_make_bin_labels(vpy::ClassBuilder& cls) {
    cls.staticmethod("_make_bin_labels",
                     {vpy::arg("edges"), vpy::arg("n_bins"), vpy::arg("decimals", py::none())}, make_bin_labels,
                     "The labels of bins 0 .. n_bins - 1 cut at the inner cut points `edges` (see _bin_label).");
}

void add_reconstruct_edges(vpy::ClassBuilder& cls) {
    cls.staticmethod("_reconstruct_edges", {vpy::arg("bin_labels")}, reconstruct_edges,
                     "The inner cut points read back from the labels of a feature's normal bins: the finite\n"
                     "upper bound of every label but the last, in label order; labels without one are skipped.");
}

void add_looks_like_interval(vpy::ClassBuilder& cls) {
    cls.staticmethod("_looks_like_interval", {vpy::arg("label")}, looks_like_interval,
                     "True when `label` (surrounding blanks ignored) is an interval label: \"(\", a bound, a\n"
                     "comma, a bound, then \"]\" or \")\"; a bound is ∞, inf or a decimal number, optionally signed.");
}

void add_infer_cat_value(vpy::ClassBuilder& cls) {
    cls.staticmethod("_infer_cat_value", {vpy::arg("label")}, infer_cat_value,
                     "The category value behind a label text: an int for a whole finite number (\"3.0\" gives 3),\n"
                     "a float for another finite number, else the text itself.");
}

}  // namespace stepforge
