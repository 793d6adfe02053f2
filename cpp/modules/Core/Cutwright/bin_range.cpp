// Interval texts of bins: the writer (get_bin_range), the parser back into edges
// (get_bin_range_list) and the bounds of pd.cut categories (cat_2_list).
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "cutwright.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace cutwright {

namespace {

// Each edge is rounded by the interpreter's round() (numpy numbers by numpy's) and
// printed with str(), so integers stay "10" and floats read "10.0", "1e-05", "-0.0".
py::list get_bin_range(py::handle edges, py::handle precision, bool ascending, py::handle left_sign,
                       py::handle right_sign) {
    py::list rounded;
    for (py::handle e : py::iter(edges)) rounded.append(vpy::round(e, precision));
    py::list values = vpy::builtins().attr("sorted")(rounded, "reverse"_a = !ascending);
    py::list out;
    const py::str sep(", ");
    for (std::size_t i = 0; i + 1 < values.size(); ++i)
        out.append(left_sign + py::str(values[i]) + sep + py::str(values[i + 1]) + right_sign);
    return out;
}

// The label with every "[", "]", "(" and ")" removed, split at every ",".
py::list label_pieces_of_str(const std::string& label) {
    std::string clean;
    clean.reserve(label.size());
    for (char ch : label)
        if (ch != '[' && ch != ']' && ch != '(' && ch != ')') clean.push_back(ch);
    py::list pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = clean.find(',', start);
        pieces.append(py::str(clean.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// Any other object gets the same method calls, so it fails (or not) as it would in Python.
py::object label_pieces_generic(py::handle value) {
    py::object x = py::reinterpret_borrow<py::object>(value);
    for (const char* sign : {"[", "]", "(", ")"}) x = x.attr("replace")(sign, "");
    return x.attr("split")(",");
}

double piece_to_float(py::handle piece) {
    py::object trimmed = piece.attr("strip")();
    return vpy::as_double(vpy::to_float(trimmed));
}

py::list get_bin_range_list(py::handle data, py::handle col) {
    py::object labels = vpy::frame_column(data, col);
    py::array values = vpy::numpy().attr("ascontiguousarray")(labels.attr("to_numpy")("dtype"_a = "object"));
    const py::ssize_t n = values.size();
    auto* const* cells = static_cast<PyObject* const*>(values.data());

    // Step 1: the piece lists, one fresh list per row, stored in the caller's frame.
    py::array pieces_col = vpy::numpy().attr("empty")(n, "dtype"_a = "object");
    auto** slots = static_cast<PyObject**>(pieces_col.mutable_data());
    std::unordered_map<std::string, py::list> by_label;
    // A cell is refused by the column and row, never by its text (a cell of a file may be of any length).
    auto row_text = [&](py::ssize_t i) {
        return "column " + vpy::repr(col) + " holds " + std::string("%s") + " (row " +
               vpy::repr(labels.attr("index")[py::int_(i)]) + ")";
    };
    auto refuse = [&](py::ssize_t i, const std::string& what) {
        std::string text = row_text(i);
        text.replace(text.find("%s"), 2, what);
        throw py::value_error(text);
    };
    for (py::ssize_t i = 0; i < n; ++i)
        if (cells[i] == Py_None || (PyFloat_Check(cells[i]) && std::isnan(PyFloat_AS_DOUBLE(cells[i]))))
            refuse(i, "no interval text");
    for (py::ssize_t i = 0; i < n; ++i) {
        py::handle v(cells[i]);
        py::object pieces;
        if (PyUnicode_Check(v.ptr())) {
            std::string label = py::cast<std::string>(v);
            auto it = by_label.find(label);
            if (it == by_label.end()) it = by_label.emplace(label, label_pieces_of_str(label)).first;
            pieces = py::reinterpret_steal<py::object>(PyList_GetSlice(it->second.ptr(), 0, PY_SSIZE_T_MAX));  // rows do not share one list
        } else {
            pieces = label_pieces_generic(v);
        }
        Py_XDECREF(slots[i]);
        slots[i] = pieces.release().ptr();
    }
    data.attr("__setitem__")("bin_value_list", pieces_col);

    // Step 2: distinct edges in order of first appearance, then sorted ascending.
    std::vector<double> kept;
    std::unordered_map<std::string, double> parsed;
    for (py::ssize_t i = 0; i < n; ++i) {
        py::handle pieces(slots[i]);
        auto edge = [&](py::handle piece) {
            try {
                return piece_to_float(piece);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
                refuse(i, "an edge that is not a number");
            }
            return 0.0;  // not reached
        };
        for (py::handle piece : py::iter(pieces)) {
            double x;
            if (PyUnicode_Check(piece.ptr())) {
                std::string key = py::cast<std::string>(piece);
                auto it = parsed.find(key);
                if (it == parsed.end()) it = parsed.emplace(key, edge(piece)).first;
                x = it->second;
            } else {
                x = edge(piece);
            }
            if (std::none_of(kept.begin(), kept.end(), [x](double k) { return k == x; })) kept.push_back(x);
        }
    }
    // NaN has no place in an order; keep such values last.
    auto nan_begin = std::stable_partition(kept.begin(), kept.end(), [](double v) { return !std::isnan(v); });
    std::stable_sort(kept.begin(), nan_begin);
    py::list out;
    for (double v : kept) out.append(py::float_(v));
    return out;
}

py::list cat_2_list(py::handle bin_series) {
    py::object categories = bin_series.attr("cat").attr("categories");
    py::set bounds;
    for (py::handle interval : py::iter(categories)) {
        bounds.add(interval.attr("left"));
        bounds.add(interval.attr("right"));
    }
    return py::list(bounds);
}

}  // namespace

void bind_bin_range(py::module_& m) {
    vpy::def(m, "get_bin_range",
             {vpy::arg("edges"), vpy::arg("precision", 5), vpy::arg("ascending", false), vpy::arg("left_sign", "("),
              vpy::arg("right_sign", "]")},
             [](const vpy::Args& a) -> py::object {
                 return get_bin_range(a["edges"], a["precision"], vpy::truth(a["ascending"]), a["left_sign"],
                                      a["right_sign"]);
             },
             "Interval texts for the bins between neighbouring `edges`: left_sign, first edge, \", \",\n"
             "second edge, right_sign. Edges are rounded to `precision` places and printed as the\n"
             "interpreter prints numbers. Labels run from the highest interval down unless `ascending`.");

    vpy::def(m, "get_bin_range_list", {vpy::arg("data"), vpy::arg("col", "_bin_range")},
             [](const vpy::Args& a) -> py::object { return get_bin_range_list(a["data"], a["col"]); },
             "Parses the interval texts of column `col` of `data` back into the ascending list of\n"
             "distinct edges (floats, \"inf\" and \"-inf\" included). Adds the column `bin_value_list`,\n"
             "each row's label split into its two edge texts, to `data`.");

    vpy::def(m, "cat_2_list", {vpy::arg("bin_series")},
             [](const vpy::Args& a) -> py::object { return cat_2_list(a["bin_series"]); },
             "The distinct left and right bounds of every interval category of `bin_series` (as pd.cut\n"
             "returns it), in no particular order.");
}

}  // namespace cutwright
