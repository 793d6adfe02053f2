// Applying WOE: raw feature values of a frame to the WOE of their fitted bins,
// one float column per feature. Missing values first, then special values,
// then the bin of the value (numeric) or its category (categorical); whatever
// finds nothing takes the feature's default WOE.
#include "velmora/py/pybind.hpp"
#include "velmora/py/column_select.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/kernels/woe_apply.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_block.hpp"
#include "velmora/py/column_list.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/py/new_columns.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/stamp.hpp"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>

namespace stepforge {

namespace {

py::object lookup(py::handle map, py::handle key) {
    PyObject* hit = PyDict_GetItemWithError(map.ptr(), key.ptr());
    if (!hit && PyErr_Occurred()) throw py::error_already_set();
    return hit ? py::reinterpret_borrow<py::object>(hit) : py::object();
}

// The special rows of a feature keyed for lookup: "__nan__" for "[Missing]",
// the number of "[sv=x]" (and its integer form when x is a whole number), or
// the text x when it reads as no finite number.
py::dict special_woe_map(py::handle sv_table) {
    py::dict map;
    if (py::len(sv_table) == 0 || !has_column(sv_table, "bin_label")) return map;
    std::vector<py::list> read = vpy::column_lists(sv_table, {"bin_label", "woe"});
    const py::list& labels = read[0];
    const py::list& woes = read[1];
    py::str sv_head("[sv="), sv_tail("]"), missing("[Missing]");
    for (std::size_t i = 0; i < py::len(labels); ++i) {
        py::object label = labels[i];
        py::object w = vpy::to_float(woes[i]);
        if (vpy::eq(label, missing)) {
            map["__nan__"] = w;
            continue;
        }
        if (PyUnicode_CheckExact(label.ptr())) {
            const Py_ssize_t len = PyUnicode_GET_LENGTH(label.ptr());
            if (PyUnicode_Tailmatch(label.ptr(), sv_head.ptr(), 0, len, -1) != 1 ||
                PyUnicode_Tailmatch(label.ptr(), sv_tail.ptr(), 0, len, 1) != 1)
                continue;
        } else if (!vpy::truth(label.attr("startswith")("[sv=")) || !vpy::truth(label.attr("endswith")("]"))) {
            continue;
        }
        py::object x = label[py::slice(4, -1, 1)];
        PyObject* f = PyFloat_FromString(x.ptr());
        if (!f) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
            PyErr_Clear();
            map[x] = w;
            continue;
        }
        py::object number = py::reinterpret_steal<py::object>(f);
        const double v = PyFloat_AS_DOUBLE(f);
        map[number] = w;
        if (!std::isfinite(v)) map[x] = w;
        // Only a whole number has an integer twin; 0.5 must not catch the value 0.
        else if (v == std::trunc(v)) map[py::reinterpret_steal<py::object>(PyLong_FromDouble(v))] = w;
    }
    return map;
}

// A number that converts to a double without changing its value.
bool exact_double(PyObject* v, double& d) {
    if (PyFloat_Check(v)) {
        d = PyFloat_AS_DOUBLE(v);
        return true;
    }
    if (PyLong_Check(v)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow || (i == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        constexpr long long kExact = 1LL << 53;
        if (i > kExact || i < -kExact) return false;
        d = static_cast<double>(i);
        return true;
    }
    return false;
}

struct NumericFeature {
    kern::WoeLookup table;   // for the kernel pass
    py::dict sv_map;         // every special key (text keys included), for values that are not numbers
    bool sorted = true;
};

NumericFeature numeric_feature(py::handle rec, const py::dict& sv_map, double default_woe, double nan_woe) {
    NumericFeature f;
    f.sv_map = sv_map;
    for (py::handle e : rec[py::str("edges")]) f.table.edges.push_back(vpy::as_double(vpy::to_float(e)));
    py::object woe_table = rec[py::str("woe_table")];
    const std::size_t k = f.table.edges.size();
    f.table.bin_woe.assign(k + 1, default_woe);
    py::list stored_bins = vpy::stored_columns(woe_table, py::make_tuple("bin"), "int64");
    py::list stored_woes = vpy::float64_columns(woe_table, py::make_tuple("woe"));
    if (!stored_bins[0].is_none() && !stored_woes[0].is_none()) {
        // Integer bins and float WOE as stored: a later row of a bin counts, as in the mapping below.
        auto bins = py::reinterpret_borrow<py::array>(stored_bins[0]);
        auto woes = py::reinterpret_borrow<py::array>(stored_woes[0]);
        const auto* b = static_cast<const std::int64_t*>(bins.data());
        const auto* w = static_cast<const double*>(woes.data());
        const auto rows = static_cast<std::size_t>(bins.size());
        for (std::size_t i = 0; i < rows; ++i)
            if (b[i] >= 0 && static_cast<std::uint64_t>(b[i]) <= k) f.table.bin_woe[static_cast<std::size_t>(b[i])] = w[i];
    } else {
        std::vector<py::list> read = vpy::column_lists(woe_table, {"bin", "woe"});
        const py::list& bins = read[0];
        const py::list& woes = read[1];
        py::dict wt_map;
        for (std::size_t i = 0; i < py::len(bins); ++i) wt_map[bins[i]] = woes[i];
        for (std::size_t i = 0; i <= k; ++i) {
            py::object w = lookup(wt_map, py::int_(i));
            if (w) f.table.bin_woe[i] = vpy::as_double(vpy::to_float(w));
        }
    }
    for (auto item : sv_map) {
        double d = 0.0;
        if (!exact_double(item.first.ptr(), d) || std::isnan(d)) continue;
        f.table.sv_values.push_back(d);
        f.table.sv_woe.push_back(PyFloat_AS_DOUBLE(item.second.ptr()));
    }
    f.table.finish();
    f.table.missing_woe = nan_woe;
    f.sorted = kern::edges_sorted(f.table.edges.data(), k);
    return f;
}

// bisect_left over the cut points with the interpreter's comparison (for values
// that are not plain numbers: the comparison's own TypeError reaches the caller).
std::size_t object_bisect(const py::list& edges, PyObject* v) {
    std::size_t lo = 0, hi = py::len(edges);
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const int r = PyObject_RichCompareBool(PyList_GET_ITEM(edges.ptr(), mid), v, Py_LT);
        if (r < 0) throw py::error_already_set();
        if (r) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// A contiguous object array of the column's values.
py::array object_values(py::handle col) {
    py::module_ np = vpy::numpy();
    py::object arr = col.attr("to_numpy")("dtype"_a = py::module_::import("builtins").attr("object"));
    return py::array(np.attr("ascontiguousarray")(arr));
}

// The WOE of each object of `values` into o[0..n). A value that is neither missing,
// nor special, nor comparable with the cut points (a text, even of a number; a date)
// is told by the column `col` and its dtype, none of the values quoted.
void object_woes(const py::array& values, const NumericFeature& f, double* o, py::handle col, py::handle label) {
    const auto n = static_cast<std::size_t>(values.size());
    auto* items = static_cast<PyObject* const*>(values.data());
    const std::size_t k = f.table.edges.size();
    // The cut points as floats, for comparisons with other objects.
    py::list edge_objects;
    for (double e : f.table.edges) edge_objects.append(py::float_(e));
    const py::float_ zero(0.0);
    try {
        for (std::size_t i = 0; i < n; ++i) {
            PyObject* v = items[i];
            if (is_missing_value(v)) {
                o[i] = f.table.missing_woe;
                continue;
            }
            if (py::object hit = lookup(f.sv_map, v)) {
                o[i] = PyFloat_AS_DOUBLE(hit.ptr());
                continue;
            }
            double d = 0.0;
            std::size_t bin = 0;
            if (exact_double(v, d)) bin = kern::bisect_left(f.table.edges.data(), k, d);
            else if (k > 0) bin = object_bisect(edge_objects, v);
            else if (PyObject_RichCompareBool(zero.ptr(), v, Py_LT) < 0) throw py::error_already_set();
            o[i] = f.table.bin_woe[bin];
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        vpy::raise_column_not_numeric(e, col, label);
    }
}

// The WOE of each value of the column `col` of feature `label` goes into
// `out.buffer(name, n)`, which is returned.
py::array_t<double> numeric_objects(py::handle col, py::handle label, const NumericFeature& f,
                                    vpy::NewColumns& out_cols, py::handle name) {
    py::array values = object_values(col);
    auto out = out_cols.buffer(name, values.size());
    object_woes(values, f, out.mutable_data(), col, label);
    return out;
}

py::array_t<double> numeric_values(const double* x, std::size_t n, const NumericFeature& f,
                                   vpy::NewColumns& out_cols, py::handle name) {
    auto out = out_cols.buffer(name, static_cast<py::ssize_t>(n));
    double* o = out.mutable_data();
    {
        // Plain buffers: the caller holds x's array, out is this call's own, the lookup is C++ memory.
        py::gil_scoped_release release;
        kern::apply_woe(x, n, f.table, o);
    }
    return out;
}

py::array_t<double> numeric_column(py::handle col, const NumericFeature& f, vpy::NewColumns& out_cols,
                                   py::handle name) {
    vpy::DoubleColumn x = vpy::read_doubles(col);
    return numeric_values(x.data, static_cast<std::size_t>(x.size), f, out_cols, name);
}

// A numeric feature's lookup, made from its record, kept for the calls that
// follow (a scoring service applies the same binner to one row at a time): used
// again while the record is the same dict holding the same edges, WOE table and
// special-value table (or none), unchanged (stamped), and the same missing_woe.
vpy::Keeper<NumericFeature>& numeric_keeper() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<vpy::Keeper<NumericFeature>> storage;
    return storage
        .call_once_and_store_result(
            [] { return vpy::Keeper<NumericFeature>("apply_woe.numeric", 4096, std::size_t{16} << 20); })
        .get_stored();
}

// An entry of a dict record, or null (a borrowed lookup, errors raised).
py::object record_entry(py::handle rec, const char* key) {
    PyObject* hit = PyDict_GetItemString(rec.ptr(), key);
    return hit ? py::reinterpret_borrow<py::object>(hit) : py::object();
}

// The WOE of whatever finds no bin: the record's own missing_woe, else the binner's.
double record_default_woe(py::handle rec, double binner_missing) {
    return vpy::truth(rec.attr("__contains__")("missing_woe")) ? vpy::as_double(rec[py::str("missing_woe")])
                                                              : binner_missing;
}

// The WOE of a missing value: the [Missing] row's, else the default.
double missing_value_woe(const py::dict& sv_map, double default_woe) {
    py::object nan_entry = lookup(sv_map, py::str("__nan__"));
    return nan_entry ? PyFloat_AS_DOUBLE(nan_entry.ptr()) : default_woe;
}

NumericFeature make_numeric(py::handle rec, double binner_missing) {
    py::object sv_table = record_sv_table(rec);
    const double default_woe = record_default_woe(rec, binner_missing);
    py::dict sv_map = special_woe_map(sv_table);
    return numeric_feature(rec, sv_map, default_woe, missing_value_woe(sv_map, default_woe));
}

// What a dict record's lookup is made from: its edges, WOE table and special-value
// table, its own missing_woe (a number) or none, and the binner's missing_woe.
vpy::Sources record_sources(py::handle rec, double binner_missing, const std::vector<const char*>& tables) {
    vpy::Sources src;
    for (const char* key : tables) src.tables.push_back(record_entry(rec, key));
    // Every table but the special values' must be there.
    src.keep = true;
    for (std::size_t i = 0; i + 1 < src.tables.size(); ++i) src.keep = src.keep && src.tables[i];
    py::object missing = record_entry(rec, "missing_woe");
    if (missing && !PyFloat_CheckExact(missing.ptr()) && !PyLong_CheckExact(missing.ptr())) src.keep = false;
    src.tokens = {missing, py::float_(binner_missing)};
    return src;
}

// The record made of the stamps' copies (and the record's missing_woe).
py::dict copied_record(const py::list& copies, const vpy::Sources& src, const std::vector<const char*>& tables) {
    py::dict copied;
    std::size_t i = 0;
    for (const char* key : tables) {
        if (!copies[i].is_none()) copied[key] = copies[i];
        ++i;
    }
    if (src.tokens[0]) copied["missing_woe"] = src.tokens[0];
    return copied;
}

// The lookup of a numeric feature: the kept one while its record holds what it held.
std::shared_ptr<const NumericFeature> numeric_of(py::handle rec, double binner_missing) {
    if (!PyDict_CheckExact(rec.ptr())) return std::make_shared<const NumericFeature>(make_numeric(rec, binner_missing));
    static const std::vector<const char*> kTables = {"edges", "woe_table", "sv_table"};
    return numeric_keeper()
        .get(
            rec, [&](py::handle r) { return record_sources(r, binner_missing, kTables); },
            [&](const py::list& copies, const vpy::Sources& src, bool&) {
                return make_numeric(copied_record(copies, src, kTables), binner_missing);
            },
            [&] { return make_numeric(rec, binner_missing); })
        .value;
}

struct CategoricalFeature {
    py::dict by_value;  // member -> WOE
    py::dict by_text;   // str(member) or bin label -> WOE
    double nan_woe = 0.0;
    double default_woe = 0.0;

    double woe_of(PyObject* v) const {
        if (is_missing_value(v)) return nan_woe;
        if (py::object hit = lookup(by_value, v)) return PyFloat_AS_DOUBLE(hit.ptr());
        PyObject* s = PyObject_Str(v);
        if (!s) throw py::error_already_set();
        py::object text = py::reinterpret_steal<py::object>(s);
        if (py::object hit = lookup(by_text, text)) return PyFloat_AS_DOUBLE(hit.ptr());
        return default_woe;
    }
};

CategoricalFeature categorical_feature(py::handle rec, double default_woe, double nan_woe) {
    CategoricalFeature f;
    f.nan_woe = nan_woe;
    f.default_woe = default_woe;
    py::object table = rec[py::str("woe_table")];
    const bool has_members = has_column(table, "cat_members");
    const bool has_value = has_column(table, "cat_value");
    const bool has_label = has_column(table, "bin_label");
    py::list woes = vpy::column_list(table, py::str("woe"));
    py::list members_col = has_members ? vpy::column_list(table, py::str("cat_members")) : py::list();
    py::list value_col = has_value ? vpy::column_list(table, py::str("cat_value")) : py::list();
    py::list label_col = has_label ? vpy::column_list(table, py::str("bin_label")) : py::list();
    for (std::size_t i = 0; i < py::len(woes); ++i) {
        py::object w = vpy::to_float(woes[i]);
        py::list members;
        py::object m = has_members ? py::object(members_col[i]) : py::object(py::none());
        if (has_members && (PyList_Check(m.ptr()) || PyTuple_Check(m.ptr()))) {
            for (py::handle v : m) members.append(v);
        } else if (has_value && !is_na(value_col[i])) {
            members.append(value_col[i]);
        }
        for (py::handle v : members) {
            if (is_na(v)) continue;
            f.by_value[v] = w;
            f.by_text[py::str(v)] = w;
        }
        if (has_label) {
            py::str text(label_col[i]);
            if (!f.by_text.contains(text)) f.by_text[text] = w;
        }
    }
    return f;
}

CategoricalFeature make_categorical(py::handle rec, double binner_missing) {
    py::object sv_table = record_sv_table(rec);
    const double default_woe = record_default_woe(rec, binner_missing);
    const double nan_woe = missing_value_woe(special_woe_map(sv_table), default_woe);
    return categorical_feature(rec, default_woe, nan_woe);
}

vpy::Keeper<CategoricalFeature>& categorical_keeper() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<vpy::Keeper<CategoricalFeature>> storage;
    return storage
        .call_once_and_store_result(
            [] { return vpy::Keeper<CategoricalFeature>("apply_woe.categorical", 4096, std::size_t{16} << 20); })
        .get_stored();
}

// The lookup of a categorical feature: the kept one while its record is the same
// dict holding the same WOE and special-value tables (stamped) and the same
// missing_woe, made from the stamps' copies.
std::shared_ptr<const CategoricalFeature> categorical_of(py::handle rec, double binner_missing) {
    if (!PyDict_CheckExact(rec.ptr()))
        return std::make_shared<const CategoricalFeature>(make_categorical(rec, binner_missing));
    static const std::vector<const char*> kTables = {"woe_table", "sv_table"};
    return categorical_keeper()
        .get(
            rec,
            [&](py::handle r) {
                // A loaded table lists each bin's members (cells holding lists); the lookup
                // keeps the members, never the lists.
                vpy::Sources src = record_sources(r, binner_missing, kTables);
                src.list_cells = true;
                return src;
            },
            [&](const py::list& copies, const vpy::Sources& src, bool&) {
                return make_categorical(copied_record(copies, src, kTables), binner_missing);
            },
            [&] { return make_categorical(rec, binner_missing); })
        .value;
}

py::array_t<double> categorical_column(py::handle col, const CategoricalFeature& f, vpy::NewColumns& out_cols,
                                       py::handle name) {
    py::module_ pd = vpy::pandas();
    if (vpy::truth(pd.attr("api").attr("types").attr("is_object_dtype")(col))) {
        // Mixed Python objects: looked up one by one with the dicts' own equality,
        // so 1, 1.0 and "1" stay apart where their texts differ.
        py::array values = object_values(col);
        const auto n = static_cast<std::size_t>(values.size());
        auto out = out_cols.buffer(name, static_cast<py::ssize_t>(n));
        double* o = out.mutable_data();
        auto* items = static_cast<PyObject* const*>(values.data());
        for (std::size_t i = 0; i < n; ++i) o[i] = f.woe_of(items[i]);
        return out;
    }
    // One type per column: each distinct value is looked up once. Text of pandas'
    // string dtype held as Python strings is coded by object identity.
    vpy::Factorized fz = vpy::factorize_column(col);
    py::array_t<std::int64_t> codes = std::move(fz.codes);
    py::list uniques = std::move(fz.uniques);
    std::vector<double> per_value(py::len(uniques));
    for (std::size_t j = 0; j < per_value.size(); ++j) per_value[j] = f.woe_of(uniques[j].ptr());
    const auto n = static_cast<std::size_t>(codes.size());
    auto out = out_cols.buffer(name, static_cast<py::ssize_t>(n));
    double* o = out.mutable_data();
    {
        // Plain buffers: codes is held above, out is this call's own, per_value is C++ memory.
        py::gil_scoped_release release;
        kern::take_woe(codes.data(), n, per_value.data(), f.nan_woe, o);
    }
    return out;
}

// The frame's columns that numeric features read are checked before any WOE column
// is written, so that one that cannot be scored leaves the frame as it was: a column
// of complex numbers (whose imaginary part a cut would drop) is refused by name, and,
// when `score_objects` (in place), a column of objects is scored once. A column that a
// WOE column of an earlier feature replaces (a feature named like it) is not the one
// read, and is left to the scoring.
void check_object_columns(py::handle frame, const py::list& items, const py::list& stored, py::handle suffix,
                          double binner_missing, bool score_objects) {
    py::object is_numeric_dtype = vpy::pandas().attr("api").attr("types").attr("is_numeric_dtype");
    py::object columns = frame.attr("columns");
    py::set outputs;
    std::size_t position = 0;
    for (py::handle item : items) {
        py::object feat = py::reinterpret_borrow<py::tuple>(item)[0];
        py::object rec = py::reinterpret_borrow<py::tuple>(item)[1];
        const bool float64 = !stored[position++].is_none();
        const bool replaced = outputs.contains(feat);
        if (PyObject* name = PyNumber_Add(feat.ptr(), suffix.ptr())) outputs.add(py::reinterpret_steal<py::object>(name));
        else PyErr_Clear();  // the scoring reports it
        if (float64 || replaced || vpy::truth(record_get(rec, "is_categorical", py::none())) ||
            !vpy::truth(columns.attr("__contains__")(feat)))
            continue;
        py::object col = vpy::frame_column(frame, feat);
        if (vpy::complex_numbers(col)) vpy::raise_column_not_numeric(col, feat);
        if (!score_objects || vpy::truth(is_numeric_dtype(col))) continue;
        std::shared_ptr<const NumericFeature> f = numeric_of(rec, binner_missing);
        py::array values = object_values(col);
        std::vector<double> scratch(static_cast<std::size_t>(values.size()));
        object_woes(values, *f, scratch.data(), col, feat);
    }
}

py::object apply_woe(const vpy::Args& a) {
    py::object self = a["self"], data = a["data"], suffix = a["suffix"];
    vpy::require_str(suffix, "suffix");
    self.attr("_check_fitted")();
    py::module_ pd = vpy::pandas();
    const bool inplace = vpy::truth(a["inplace"]);
    // pandas 3 copies on write: a shallow copy already behaves as a copy in every
    // respect (a write to either frame leaves the other as it was), without copying
    // the values the call only reads.
    py::object work = inplace                   ? data
                      : vpy::pandas_at_least(3) ? data.attr("copy")("deep"_a = false)
                                                : data.attr("copy")();
    py::object logger = vpy::this_module().attr("logger");
    py::object is_numeric_dtype = pd.attr("api").attr("types").attr("is_numeric_dtype");
    const double binner_missing = vpy::as_double(self.attr("missing_woe"));

    // The fitted features as the call found them: the frame's columns are read for
    // these very names, whatever the results dict becomes while the call runs.
    py::dict results = py::reinterpret_borrow<py::dict>(self.attr("_results"));
    py::list items = py::reinterpret_steal<py::list>(PyDict_Items(results.ptr()));
    if (!items) throw py::error_already_set();
    py::list names;
    for (py::handle item : items) names.append(py::reinterpret_borrow<py::tuple>(item)[0]);
    // No WOE column is written over a feature of the frame that the call reads (its own
    // column aside, for an empty suffix): refused before the frame is touched.
    if (PyObject_HasAttrString(data.ptr(), "columns")) {
        py::object columns = data.attr("columns");
        py::list read;
        std::vector<vpy::WrittenColumn> writes;
        for (py::handle feat : names) {
            if (!vpy::truth(columns.attr("__contains__")(feat))) continue;
            read.append(feat);
            PyObject* name = PyNumber_Add(feat.ptr(), suffix.ptr());
            if (!name) {
                PyErr_Clear();  // the scoring reports it
                continue;
            }
            writes.push_back({py::reinterpret_steal<py::object>(name), "the WOE column of " + vpy::repr(feat),
                              py::reinterpret_borrow<py::object>(feat)});
        }
        vpy::refuse_overwritten_inputs(data, read, writes);
    }
    // The copy is this call's own: its new columns may be added together.
    vpy::NewColumns out(work, !inplace, py::len(items));
    // The features' float64 columns, read together from the frame as the call found it;
    // a feature named like a WOE column this call has written reads that column instead.
    py::list stored = vpy::float64_columns(work, names);
    py::object all_float = inplace ? py::object(py::none()) : vpy::all_float64_values(work);
    check_object_columns(work, items, stored, suffix, binner_missing, inplace);
    py::set written;
    std::size_t position = 0;
    for (py::handle item : items) {
        py::object feat = py::reinterpret_borrow<py::tuple>(item)[0];
        py::object rec = py::reinterpret_borrow<py::tuple>(item)[1];
        py::object values = stored[position++];
        if (!values.is_none() && written.contains(feat)) values = py::none();
        if (out.waiting(feat)) out.flush();
        work = out.frame();
        if (values.is_none() && !vpy::truth(work.attr("columns").attr("__contains__")(feat))) {
            vpy::log_info(logger, "  [WARN] '" + vpy::str(feat) + "' 不在 data 中，跳过");
            continue;
        }
        PyObject* name = PyNumber_Add(feat.ptr(), suffix.ptr());
        if (!name) throw py::error_already_set();
        py::object out_col = py::reinterpret_steal<py::object>(name);

        py::array_t<double> woe;
        py::object is_cat = record_get(rec, "is_categorical", py::none());
        if (vpy::truth(is_cat)) {
            std::shared_ptr<const CategoricalFeature> f = categorical_of(rec, binner_missing);
            woe = categorical_column(vpy::frame_column(work, feat), *f, out, out_col);
        } else {
            // Held for the call: the kernel reads it with the GIL released.
            std::shared_ptr<const NumericFeature> f = numeric_of(rec, binner_missing);
            if (!values.is_none()) {
                // The stored float64 values: what read_doubles reads from the column.
                py::array x = py::reinterpret_borrow<py::array>(values);
                woe = numeric_values(static_cast<const double*>(x.data()), static_cast<std::size_t>(x.size()), *f,
                                     out, out_col);
            } else {
                py::object col = vpy::frame_column(work, feat);
                woe = vpy::truth(is_numeric_dtype(col)) ? numeric_column(col, *f, out, out_col)
                                                        : numeric_objects(col, feat, *f, out, out_col);
            }
        }
        out.add(out_col, woe);
        written.add(out_col);
    }
    // A frame of float columns only is built with its WOE columns in one step.
    return all_float.is_none() ? out.flush() : out.flush_all_float(all_float);
}

}  // namespace

void add_apply_woe(vpy::ClassBuilder& cls) {
    cls.method("apply_woe",
               {vpy::arg("self"), vpy::arg("data"), vpy::arg("suffix", "_woe"), vpy::arg("inplace", false)},
               apply_woe,
               "Add one float column <feature><suffix> per fitted feature of `data` holding the WOE of each\n"
               "value's bin, and return the frame (a copy unless `inplace`).\n\n"
               "Missing values (None, NaN) take the [Missing] bin's WOE; declared special values their own\n"
               "bin's WOE, also inside an ordinary bin's range; other numbers the WOE of their right-closed\n"
               "bin (-inf the lowest, +inf the highest); categories the WOE of their bin, matched by value\n"
               "and then by text. Whatever finds no bin takes the feature's missing_woe (the record's own\n"
               "when loaded, else the binner's). Features absent from `data` are skipped with a log line.");
}

}  // namespace stepforge

