// Interval labels of numeric bins: "(-∞, 1.5]", "(1.5, 3]", "(3, +∞)". The
// writers turn inner cut points into labels; the readers tell interval labels
// from category labels, read cut points back and restore category values; category
// labels name their members so that they read back to them alone.
#include "velmora/py/pybind.hpp"
#include "binner.hpp"
#include "results.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace stepforge {

bool is_missing_value(py::handle v) {
    if (v.is_none()) return true;
    return PyFloat_Check(v.ptr()) && std::isnan(PyFloat_AS_DOUBLE(v.ptr()));
}

bool is_na(py::handle v) {
    py::object r = vpy::pandas().attr("isna")(v);
    return PyBool_Check(r.ptr()) && r.ptr() == Py_True;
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

py::list room_list(const std::vector<double>& lo, const std::vector<double>& hi) {
    py::list out;
    for (std::size_t j = 0; j < lo.size(); ++j) {
        py::list pair;
        pair.append(py::float_(lo[j]));
        pair.append(py::float_(hi[j]));
        out.append(pair);
    }
    return out;
}

py::list edge_room(const double* x, const std::uint8_t* keep, std::size_t n, const std::vector<double>& edges) {
    const std::size_t k = edges.size();
    std::vector<double> lo(k), hi(k);
    {
        // Plain buffers only: the caller holds the column and the mask, lo and hi are C++ memory.
        py::gil_scoped_release release;
        kern::cut_room(x, keep, n, edges.data(), k, lo.data(), hi.data());
    }
    return room_list(lo, hi);
}

py::list edge_room(py::handle df_normal, py::handle feat, py::handle edges) {
    vpy::DoubleColumn x = vpy::read_doubles(df_normal[feat]);
    return edge_room(x.data, nullptr, static_cast<std::size_t>(x.size), edges_from_list(edges));
}

py::list record_room(py::handle rec, py::handle edges) {
    const std::size_t k = py::len(edges);
    py::object stored = record_get(rec, "edge_room", py::none());
    bool fits = PyList_CheckExact(stored.ptr()) && py::len(stored) == k;
    for (std::size_t j = 0; fits && j < k; ++j) {
        py::object pair = py::reinterpret_borrow<py::list>(stored)[j];
        fits = PyList_CheckExact(pair.ptr()) && py::len(pair) == 2;
        if (!fits) break;
        py::object lo = pair[py::int_(0)], hi = pair[py::int_(1)], e = edges[py::int_(j)];
        fits = PyFloat_CheckExact(lo.ptr()) && PyFloat_CheckExact(hi.ptr()) &&
               (PyFloat_Check(e.ptr()) || PyLong_Check(e.ptr()));
        if (!fits) break;
        const double v = vpy::as_double(e);
        fits = PyFloat_AS_DOUBLE(lo.ptr()) <= v && v < PyFloat_AS_DOUBLE(hi.ptr());
    }
    if (fits) return py::reinterpret_borrow<py::list>(stored);
    py::list exact;
    for (std::size_t j = 0; j < k; ++j) exact.append(py::none());
    return exact;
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
// With a room (a list of one entry per cut point) the text must also read back
// where the cut point's training values stay in their bins: within the entry's
// pair [lo, hi), or, for an entry None (no training values known), to the cut
// point itself; otherwise the cut point is written in full, as repr() gives it
// (the shortest text that reads back to it).
struct LabelNumber {
    std::string format_text;
    py::object room;  // None: the format alone
    LabelNumber(py::handle decimals, py::handle room_arg, const py::list& edges)
        : format_text(decimals.is_none() ? std::string(".8g") : "." + vpy::str(decimals) + "f"),
          room(py::reinterpret_borrow<py::object>(room_arg)) {
        if (room.is_none()) return;
        vpy::require_list(room, "room");
        if (py::len(room) != py::len(edges))
            throw py::value_error("room must hold one entry per cut point: " + std::to_string(py::len(room)) +
                                  " entries for " + std::to_string(py::len(edges)) + " cut points");
    }
    // N of edges[index] (list indexing), held to its room entry.
    std::string operator()(const py::list& edges, py::handle index) const {
        py::object v = vpy::to_float(edges[index]);
        std::string text = vpy::str(vpy::format(v, format_text.c_str()));
        if (room.is_none()) return text;
        py::object read = vpy::to_float(py::str(text));
        if (vpy::eq(read, v)) return text;
        py::object entry = room[index];
        if (!entry.is_none()) {
            std::vector<py::object> bounds = vpy::unpack(entry, 2);
            if (!vpy::lt(read, vpy::to_float(bounds[0])) && vpy::lt(read, vpy::to_float(bounds[1]))) return text;
        }
        return vpy::repr(v);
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
    const LabelNumber fmt(decimals, a["room"], edges);
    if (vpy::eq(bin_idx, py::int_(0))) return py::str("(-∞, " + fmt(edges, py::int_(0)) + "]");
    if (vpy::eq(bin_idx, sub(n_bins, 1))) return py::str("(" + fmt(edges, py::int_(-1)) + ", +∞)");
    // Both cut points are looked up before either is written (list indexing).
    py::object lo_idx = sub(bin_idx, 1);
    item(edges, lo_idx);
    item(edges, bin_idx);
    const std::string lo = fmt(edges, lo_idx);
    return py::str("(" + lo + ", " + fmt(edges, bin_idx) + "]");
}

py::object make_bin_labels(const vpy::Args& a) {
    vpy::require_list(a["edges"], "edges");
    py::object n_bins = int_param(a["n_bins"], "n_bins");
    py::object decimals = optional_int(a["decimals"], "decimals");
    py::list edges = py::reinterpret_borrow<py::list>(a["edges"]);
    const LabelNumber fmt(decimals, a["room"], edges);
    const double inf = std::numeric_limits<double>::infinity();
    const py::float_ neg_inf(-inf);
    const py::float_ pos_inf(inf);
    py::list padded;
    padded.append(neg_inf);
    for (py::handle e : edges) padded.append(e);
    padded.append(pos_inf);
    const auto k = static_cast<long>(py::len(edges));
    const bool no_edges = k == 0;
    // padded[i] written as N, held to the room of edges[i - 1] (the padding ends have none).
    auto number = [&](long i) -> std::string {
        if (i >= 1 && i <= k) return fmt(edges, py::int_(i - 1));
        return vpy::str(vpy::format(vpy::to_float(padded[py::int_(i)]), fmt.format_text.c_str()));
    };
    py::list labels;
    py::object last = sub(n_bins, 1);
    for (py::handle i : vpy::builtins().attr("range")(n_bins)) {
        const long pos = i.cast<long>();
        py::object lo = item(padded, i);
        py::object hi = item(padded, sub(i, -1));
        const std::string lo_s = vpy::eq(lo, neg_inf) ? "-∞" : number(pos);
        const std::string hi_s = vpy::eq(hi, pos_inf) ? "+∞" : number(pos + 1);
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
    const std::optional<double> number = vpy::float_of_text(s);
    if (!number) return s;
    const double v = *number;
    if (!std::isfinite(v)) return s;
    if (v == std::trunc(v)) return py::reinterpret_steal<py::object>(PyLong_FromDouble(v));
    return py::float_(v);
}

// ---- category labels of saved bins ----

// The texts that pandas' read_csv takes for a missing value by default.
const char* const kMissingTexts[] = {"",    "#N/A",  "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN",
                                     "-nan", "1.#IND", "1.#QNAN", "<NA>", "N/A",    "NA",       "NULL",
                                     "NaN",  "None",  "n/a",      "nan", "null"};

// A text in quotes as repr() writes it: its quote, then characters other than that
// quote, a backslash or a line break, or the escapes repr() writes, then the quote.
const char* const kQuoted =
    R"RE('(?:[^'\\\n\r]|\\(?:[\\'tnr]|x[0-9a-f]{2}|u[0-9a-f]{4}|U[0-9a-f]{8}))*')RE"
    R"RE(|"(?:[^"\\\n\r]|\\(?:[\\tnr]|x[0-9a-f]{2}|u[0-9a-f]{4}|U[0-9a-f]{8}))*")RE";

Py_ssize_t text_find(py::handle text, py::handle sub, Py_ssize_t start) {
    const Py_ssize_t at = PyUnicode_Find(text.ptr(), sub.ptr(), start, PY_SSIZE_T_MAX, 1);
    if (at == -2) throw py::error_already_set();
    return at;
}

// Whether `text` can stand unquoted between separators: not empty, not opening with a
// quote, and no separator inside it or made at its ends by the separators beside it.
bool plain_piece(py::handle text, py::handle sep) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    if (n == 0) return false;
    const Py_UCS4 first = PyUnicode_READ_CHAR(text.ptr(), 0);
    if (first == '\'' || first == '"') return false;
    // A character that a CSV file does not give back as it was: a bare carriage return
    // (a line break to read_csv, which to_csv leaves unquoted), a NUL (read_csv ends the
    // cell there) and a lone surrogate (no UTF-8 file can hold it). repr() escapes each.
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(text.ptr(), i);
        if (c == '\r' || c == 0 || (c >= 0xd800 && c < 0xe000)) return false;
    }
    const Py_ssize_t k = PyUnicode_GET_LENGTH(sep.ptr());
    py::object framed = py_add(py_add(sep, text), sep);
    return text_find(framed, sep, 1) == k + n;
}

// Whether `text` spells true or false in a case other than "True" and "False": read_csv
// reads a column of such texts as booleans (in any case), which come back as "True" and
// "False", so only those two spellings read back as themselves.
bool other_truth_spelling(py::handle text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    if (n != 4 && n != 5) return false;
    char lower[6] = {};
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(text.ptr(), i);
        if (c >= 128) return false;
        lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    const std::string word(lower);
    if (word != "true" && word != "false") return false;
    return PyUnicode_CompareWithASCIIString(text.ptr(), "True") != 0 &&
           PyUnicode_CompareWithASCIIString(text.ptr(), "False") != 0;
}

// Whether the category text `text` may stand unquoted in a label where the reader
// knows whether it names a number: a plain piece that no reader takes for a missing
// value, a boolean it does not print as, or an interval.
bool plain_safe(py::handle text, py::handle sep) {
    if (!plain_piece(text, sep)) return false;
    for (const char* missing : kMissingTexts)
        if (PyUnicode_CompareWithASCIIString(text.ptr(), missing) == 0) return false;
    if (other_truth_spelling(text)) return false;
    py::object m = vpy::import("re").attr("match")(interval_pattern(), text.attr("strip")());
    return m.is_none();
}

// Whether the category text `text` is read back as itself where it stands unquoted in a
// label, also from a CSV file: a plain piece that no reader takes for a number, a
// missing value, a boolean it does not print as, or an interval.
bool text_reads_back(py::handle text, py::handle sep) {
    return plain_safe(text, sep) && !vpy::float_of_text(text);
}

bool same_text(py::handle a, py::handle b) {
    const int r = PyUnicode_Compare(a.ptr(), b.ptr());
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    return r == 0;
}

// The value that is not a text and prints as `text`, where the text spells one: True or
// False, a whole number, a float ("inf", "-inf"), a time stamp, a date, a decimal number
// (not a NaN); each only where it prints back as the very text.
std::optional<py::object> typed_value(py::handle text) {
    if (PyUnicode_CompareWithASCIIString(text.ptr(), "True") == 0) return py::object(py::bool_(true));
    if (PyUnicode_CompareWithASCIIString(text.ptr(), "False") == 0) return py::object(py::bool_(false));
    auto prints_as_text = [&](PyObject* made) -> std::optional<py::object> {
        if (!made) {
            PyErr_Clear();  // no such value in the text
            return std::nullopt;
        }
        py::object v = py::reinterpret_steal<py::object>(made);
        if (same_text(py::str(v), text)) return v;
        return std::nullopt;
    };
    if (auto v = prints_as_text(PyLong_FromUnicodeObject(text.ptr(), 10))) return v;
    if (auto v = prints_as_text(PyFloat_FromString(text.ptr()))) return v;
    auto parsed = [&](py::object parse) -> std::optional<py::object> {
        try {
            return prints_as_text(parse(text).release().ptr());
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return std::nullopt;
        }
    };
    if (auto v = parsed(vpy::pandas().attr("Timestamp"))) return v;
    if (auto v = parsed(vpy::import("datetime").attr("date").attr("fromisoformat"))) return v;
    if (auto v = parsed(vpy::import("decimal").attr("Decimal")))
        if (!vpy::truth(v->attr("is_nan")())) return v;  // a NaN equals nothing, and a signalling one refuses to compare
    return std::nullopt;
}

bool is_text_separator(py::handle sep) { return PyUnicode_Check(sep.ptr()) && PyUnicode_GET_LENGTH(sep.ptr()) > 0; }

// The text that `quoted` (a match of kQuoted) is the repr() of, if it is one.
std::optional<py::object> repr_text(py::handle quoted) {
    py::object text;
    try {
        text = vpy::import("ast").attr("literal_eval")(quoted);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return std::nullopt;  // no text in quotes after all: read as it stands
    }
    if (!PyUnicode_CheckExact(text.ptr()) || !vpy::eq(py::repr(text), quoted)) return std::nullopt;
    return text;
}

// The text of a quoted piece at `pos` of `label` that ends at the label's end or at a
// separator, where only quoting could have written it: a text that needs the quotes or
// one of `paired`; its end goes to `end`.
std::optional<py::object> quoted_piece(py::handle label, Py_ssize_t pos, py::handle sep, const py::set& paired,
                                       Py_ssize_t& end) {
    const Py_UCS4 first = PyUnicode_READ_CHAR(label.ptr(), pos);
    if (first != '\'' && first != '"') return std::nullopt;
    py::module_ re = vpy::import("re");
    py::object m = re.attr("compile")(kQuoted, re.attr("S")).attr("match")(label, pos);
    if (m.is_none()) return std::nullopt;
    end = m.attr("end")().cast<Py_ssize_t>();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(label.ptr());
    if (end != n && PyUnicode_Tailmatch(label.ptr(), sep.ptr(), end, n, -1) != 1) return std::nullopt;
    // Only the very quotes the writer gives the text, and only for a text that needs them.
    std::optional<py::object> text = repr_text(m.attr("group")(0));
    if (!text || (text_reads_back(*text, sep) && !paired.contains(*text))) return std::nullopt;
    return text;
}

// A piece of a label: the text of a quoted member, or the piece as it stands.
struct Piece {
    py::object text;
    bool quoted;
};

std::vector<Piece> label_pieces(py::handle label, py::handle sep, const py::set& paired) {
    std::vector<Piece> out;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(label.ptr());
    const Py_ssize_t k = PyUnicode_GET_LENGTH(sep.ptr());
    Py_ssize_t pos = 0;
    while (true) {
        Py_ssize_t end = 0;
        if (pos < n) {
            if (std::optional<py::object> text = quoted_piece(label, pos, sep, paired, end)) {
                out.push_back({*text, true});
                if (end == n) break;
                pos = end + k;
                continue;
            }
        }
        const Py_ssize_t at = text_find(label, sep, pos);
        const Py_ssize_t stop = at < 0 ? n : at;
        py::object piece = py::reinterpret_steal<py::object>(PyUnicode_Substring(label.ptr(), pos, stop));
        if (!piece) throw py::error_already_set();
        out.push_back({piece, false});
        if (at < 0) break;
        pos = at + k;
    }
    return out;
}

// Whether a category that is not a text, spelled `text`, can be written as that text
// unquoted beside the quoted text of the same spelling, and read back as itself: the
// text stands unquoted safely, reads back as a text alone, and spells a typed value.
bool pairable(py::handle infer, py::handle text, py::handle sep) {
    return plain_safe(text, sep) && PyUnicode_Check(member_value(infer, text).ptr()) && typed_value(text);
}

}  // namespace

py::object member_value(py::handle infer, py::handle piece) {
    py::object value = infer(piece);
    const bool number = PyFloat_CheckExact(value.ptr()) || PyLong_CheckExact(value.ptr());
    if (!number || vpy::eq(py::str(value), piece)) return value;
    PyObject* parsed = PyFloat_FromString(piece.ptr());
    if (!parsed) {
        PyErr_Clear();
        return value;  // no number text: an override's own choice, kept
    }
    py::object as_float = py::reinterpret_steal<py::object>(parsed);  // "-0.0" keeps its sign
    if (!vpy::eq(as_float, value)) return value;  // not the number the text reads as: kept too
    if (vpy::eq(py::str(as_float), piece)) return as_float;
    return py::reinterpret_borrow<py::object>(piece);
}

namespace {

// A member's text: a text of a str subclass (numpy's str_) is the plain text it holds
// (its own repr() would name the class); any other member is its str().
py::str member_text(py::handle m) {
    if (!PyUnicode_Check(m.ptr())) return py::str(m);
    if (PyUnicode_CheckExact(m.ptr())) return py::reinterpret_borrow<py::str>(m);
    auto text = py::reinterpret_steal<py::str>(PyUnicode_FromObject(m.ptr()));
    if (!text) throw py::error_already_set();
    return text;
}

bool same_value(py::handle a, py::handle b) {
    if (!vpy::eq(a, b)) return false;
    const Py_hash_t ha = PyObject_Hash(a.ptr());
    if (ha == -1 && PyErr_Occurred()) throw py::error_already_set();
    const Py_hash_t hb = PyObject_Hash(b.ptr());
    if (hb == -1 && PyErr_Occurred()) throw py::error_already_set();
    return ha == hb;
}

}  // namespace

py::set paired_members(py::handle infer, py::handle bins, py::handle sep) {
    py::set texts, unfit;
    for (py::handle members : bins)
        for (py::handle m : members)
            if (PyUnicode_Check(m.ptr())) texts.add(member_text(m));
    py::set paired;
    if (py::len(texts) == 0) return paired;
    for (py::handle members : bins)
        for (py::handle m : members) {
            if (PyUnicode_Check(m.ptr())) continue;
            py::str text(m);
            if (!texts.contains(text) || unfit.contains(text)) continue;
            std::optional<py::object> typed = pairable(infer, text, sep) ? typed_value(text) : std::nullopt;
            if (typed && same_value(*typed, m)) {
                paired.add(text);
            } else {
                unfit.add(text);  // a value that its text does not give back: the spelling stays shared
                if (PySet_Discard(paired.ptr(), text.ptr()) < 0) throw py::error_already_set();
            }
        }
    return paired;
}

py::str category_label(py::handle infer, py::handle members, py::handle sep, const py::set& paired) {
    py::list texts;
    for (py::handle m : members) {
        const bool is_text = PyUnicode_Check(m.ptr());
        py::str text = member_text(m);
        if (!is_text && plain_piece(text, sep)) {
            if (paired.contains(text)) {
                texts.append(text);  // read back as the typed value, beside the quoted text
                continue;
            }
            py::object back = member_value(infer, text);
            if (!PyUnicode_Check(back.ptr()) && vpy::eq(back, m)) {
                texts.append(text);  // a number that its text reads back to: "7", "2.5"
                continue;
            }
        }
        if (text_reads_back(text, sep) && !(is_text && paired.contains(text))) texts.append(text);
        else texts.append(py::reinterpret_steal<py::str>(PyObject_Repr(text.ptr())));
    }
    return sep.attr("join")(texts);
}

py::set paired_labels(py::handle infer, py::handle labels, py::handle sep) {
    py::set paired;
    if (!is_text_separator(sep)) return paired;
    const py::set none;
    py::set quoted, plain;
    py::module_ re = vpy::import("re");
    py::object whole = re.attr("compile")(kQuoted, re.attr("S")).attr("fullmatch");
    for (py::handle label : labels) {
        if (!PyUnicode_Check(label.ptr())) continue;
        for (const Piece& p : label_pieces(label, sep, none)) {
            if (p.quoted) {
                quoted.add(p.text);
                continue;
            }
            plain.add(p.text);
            // A text that reads back unquoted, in the quotes the writer gives it beside a value of its spelling.
            if (PyUnicode_GET_LENGTH(p.text.ptr()) < 2 || whole(p.text).is_none()) continue;
            if (std::optional<py::object> text = repr_text(p.text)) quoted.add(*text);
        }
    }
    for (py::handle text : quoted)
        if (plain.contains(text) && pairable(infer, text, sep)) paired.add(text);
    return paired;
}

py::list category_members(py::handle infer, py::handle label, py::handle sep, const py::set& paired) {
    py::list out;
    if (!PyUnicode_Check(label.ptr()) || !is_text_separator(sep)) {
        for (py::handle piece : label.attr("split")(sep)) out.append(member_value(infer, piece));
        return out;
    }
    for (const Piece& p : label_pieces(label, sep, paired)) {
        if (p.quoted) out.append(p.text);
        else if (paired.contains(p.text)) out.append(*typed_value(p.text));
        else out.append(member_value(infer, p.text));
    }
    return out;
}

py::object category_value_column(const py::list& values, py::handle index) {
    py::object series = vpy::pandas().attr("Series");
    py::object objects = series(values, "index"_a = index, "dtype"_a = "object");
    py::object column;
    try {
        column = series(values, "index"_a = index);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeError)) throw;
        return objects;  // a lone surrogate, which pyarrow's str cannot hold
    }
    py::list held = column.attr("tolist")();
    for (std::size_t i = 0; i < py::len(values); ++i) {
        py::handle v = values[i];
        py::object h = held[i];
        if (is_missing_value(v) && is_missing_value(h)) continue;
        if (!same_value(v, h) || !vpy::eq(member_text(v), member_text(h))) return objects;
    }
    return column;
}

std::ptrdiff_t CategoryReload::bin_of(py::handle x) const {
    PyObject* hit = PyDict_GetItemWithError(by_value.ptr(), x.ptr());
    if (!hit && PyErr_Occurred()) throw py::error_already_set();
    if (!hit) {
        PyObject* s = PyObject_Str(x.ptr());
        if (!s) throw py::error_already_set();
        py::object text = py::reinterpret_steal<py::object>(s);
        hit = PyDict_GetItemWithError(by_text.ptr(), text.ptr());
        if (!hit && PyErr_Occurred()) throw py::error_already_set();
    }
    return hit ? py::reinterpret_borrow<py::int_>(hit).cast<std::ptrdiff_t>() : -1;
}

CategoryReload reload_categories(py::handle infer, const py::list& cats, py::handle sep) {
    py::list bins;
    for (py::handle c : cats) {
        py::list one;
        one.append(c);
        bins.append(one);
    }
    const py::set written = paired_members(infer, bins, sep);
    py::list labels;
    for (py::handle one : bins) labels.append(category_label(infer, one, sep, written));
    const py::set read = paired_labels(infer, labels, sep);
    CategoryReload out;
    for (std::size_t k = 0; k < py::len(labels); ++k) {
        // As the scoring of a loaded binner keys them: each member by value and by its
        // text, later bins over earlier ones, then the label's text where still free.
        py::int_ bin(k);
        bool exact = false;
        for (py::handle v : category_members(infer, labels[k], sep, read)) {
            if (is_na(v)) continue;
            out.by_value[v] = bin;
            out.by_text[py::str(v)] = bin;
            exact = exact || same_value(v, cats[k]);
        }
        py::str text(labels[k]);
        if (!out.by_text.contains(text)) out.by_text[text] = bin;
        out.exact.push_back(exact);
    }
    return out;
}

void refuse_indistinct(py::handle feat, py::handle a, py::handle b) {
    throw py::value_error("特征 '" + vpy::str(feat) + "' 的取值 " + vpy::repr(a) + " 与 " + vpy::repr(b) +
                          " 无法由分箱标签区分：保存的分箱读回后二者不能各归其箱。请先把该列的取值统一为一种类型");
}

void add_bin_label(vpy::ClassBuilder& cls) {
    cls.staticmethod("_bin_label",
                     {vpy::arg("edges"), vpy::arg("bin_idx"), vpy::arg("n_bins"), vpy::arg("decimals", py::none()),
                      vpy::arg("room", py::none())},
                     bin_label,
                     "Label of normal bin `bin_idx` of `n_bins` right-closed bins cut at the inner cut points\n"
                     "`edges`: \"(-∞, e0]\", \"(e[i-1], e[i]]\", \"(e[-1], +∞)\", or \"(-∞, +∞)\" without cut points.\n"
                     "Numbers are written with 8 significant digits, or with `decimals` fixed decimals.\n"
                     "`room` (None, or a list of one entry per cut point) holds each number to what a label must\n"
                     "keep: an entry [lo, hi) takes the short text where it reads back to a number p with\n"
                     "lo <= p < hi (the cut point's training values stay in their bins), an entry None only where\n"
                     "it reads back to the cut point itself; otherwise the cut point is written in full (repr).");
}

void add_make_bin_labels(vpy::ClassBuilder& cls) {
    cls.staticmethod("_make_bin_labels",
                     {vpy::arg("edges"), vpy::arg("n_bins"), vpy::arg("decimals", py::none()),
                      vpy::arg("room", py::none())},
                     make_bin_labels,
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
