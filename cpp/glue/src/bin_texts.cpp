/*
 * Recognises, reads and rewrites the texts that label bins, and names the columns that hold them.
 * For interval texts, edge_texts finds where both edges lie; bin_text_edge turns one of them into
 * a number, and opened_bin_text replaces one with an infinity. A text not shaped like an interval
 * gives nothing.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/bin_texts.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace vpy {

bool is_single_bin_text(py::handle value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    const char* text = PyUnicode_AsUTF8(value.ptr());
    if (!text) {
        // A text that has no UTF-8 form (lone surrogates) is neither.
        PyErr_Clear();
        return false;
    }
    return std::strcmp(text, kMissingBinText) == 0 || std::strcmp(text, kAllBinText) == 0;
}

bool only_single_bin_texts(py::handle texts) {
    bool any = false;
    for (py::handle text : py::iter(texts)) {
        if (!is_single_bin_text(text)) return false;
        any = true;
    }
    // An empty sequence gives false, not a vacuous true.
    return any;
}

py::list binned_columns(py::handle var) {
    py::list out;
    out.append(var);
    out.append(py::str(py::str("_bin_num_") + format(var, "")));
    out.append(py::str(py::str("_bin_range_") + format(var, "")));
    return out;
}

namespace {

// Where the two edge texts of an interval text start, and their lengths.
struct EdgeTexts {
    // Positions count characters, not UTF-8 bytes, as the PyUnicode calls do.
    Py_ssize_t lower_at, lower_len, upper_at, upper_len;
};

std::optional<EdgeTexts> edge_texts(py::handle text) {
    if (!PyUnicode_CheckExact(text.ptr())) return std::nullopt;
    const Py_ssize_t len = PyUnicode_GET_LENGTH(text.ptr());
    if (len < 2) return std::nullopt;
    const Py_UCS4 first = PyUnicode_ReadChar(text.ptr(), 0);
    const Py_UCS4 last = PyUnicode_ReadChar(text.ptr(), len - 1);
    if ((first != '(' && first != '[') || (last != ']' && last != ')')) return std::nullopt;
    py::str sep(", ");
    // The search stops before the closing bracket, so upper_len cannot be negative. For "(1.5,
    // 20]" the separator is at 4, which gives a lower edge at 1 of length 3 and an upper edge at 6
    // of length 2.
    const Py_ssize_t at = PyUnicode_Find(text.ptr(), sep.ptr(), 0, len - 1, -1);
    // -2 means the search itself failed with a Python error set; -1 means no separator, which the
    // next line turns into nothing.
    if (at == -2) throw py::error_already_set();
    if (at < 1) return std::nullopt;
    return EdgeTexts{1, at - 1, at + 2, len - 1 - (at + 2)};
}

py::str text_part(py::handle text, Py_ssize_t from, Py_ssize_t to) {
    PyObject* piece = PyUnicode_Substring(text.ptr(), from, to);
    if (!piece) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(piece);
}

}  // namespace

std::optional<double> bin_text_edge(py::handle text, bool upper) {
    auto ends = edge_texts(text);
    if (!ends) return std::nullopt;
    const Py_ssize_t at = upper ? ends->upper_at : ends->lower_at;
    return vpy::float_of_text(text_part(text, at, at + (upper ? ends->upper_len : ends->lower_len)));
}

std::optional<py::object> opened_bin_text(py::handle text, bool upper) {
    auto ends = edge_texts(text);
    if (!ends) return std::nullopt;
    const Py_ssize_t at = upper ? ends->upper_at : ends->lower_at;
    const Py_ssize_t len = upper ? ends->upper_len : ends->lower_len;
    std::optional<double> x = vpy::float_of_text(text_part(text, at, at + len));
    const double infinity = upper ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    // An edge that is already the infinity of its own side has nothing to open.
    if (!x || std::isnan(*x) || *x == infinity) return std::nullopt;
    const Py_ssize_t total = PyUnicode_GET_LENGTH(text.ptr());
    // Only the edge changes; brackets and the other edge are copied as written, so opening the
    // upper edge of "(1.5, 20]" gives "(1.5, inf]".
    return py::object(text_part(text, 0, at) + py::str(upper ? "inf" : "-inf") + text_part(text, at + len, total));
}

}  // namespace vpy
