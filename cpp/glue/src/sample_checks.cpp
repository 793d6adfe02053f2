#include "velmora/py/pybind.hpp"
#include "velmora/py/sample_checks.hpp"
#include "velmora/kernels/finite.hpp"
#include "velmora/kernels/stepforge.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/feature_checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vpy {

namespace {

namespace kn = velmora::kernels;

bool sample_is_frame(py::handle values) {
    return PyObject_HasAttrString(values.ptr(), "columns") && PyObject_HasAttrString(values.ptr(), "iloc");
}

py::object pandas_types() { return pandas().attr("api").attr("types"); }

// Real numbers by dtype (bool, integer, float; not complex).
bool real_numbers_dtype(py::handle col) {
    py::object types = pandas_types();
    return truth(types.attr("is_numeric_dtype")(col)) && !truth(types.attr("is_complex_dtype")(col));
}

// The error found: its text, raised with the type of the library's error, but for a
// column that is not numeric, which is a TypeError whatever the library raised.
struct Found {
    std::string text;
    bool not_numeric = false;
};

[[noreturn]] void raise_sample_text(const py::error_already_set& e, const Found& found) {
    if (found.not_numeric || e.matches(PyExc_TypeError)) throw py::type_error(found.text);
    throw py::value_error(found.text);
}

// "column 'x'", or the argument's own name for values without a label.
std::string subject(const char* kind, py::handle label, const char* unnamed) {
    if (label.is_none()) return unnamed;
    return std::string(kind) + "'" + vpy::str(label) + "'";
}

// The column as doubles, or nothing when it does not read as numbers.
std::optional<DoubleColumn> doubles_of(py::handle col) {
    try {
        return read_doubles(col);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return std::nullopt;
    }
}

kn::NonFinite non_finite(const DoubleColumn& col, double limit) {
    // Reads only the buffer that `col` keeps alive.
    py::gil_scoped_release release;
    return kn::find_non_finite(col.data, static_cast<std::size_t>(col.size), limit);
}

std::optional<Found> target_problem(const SampleParts& s) {
    py::handle col = s.target;
    // Values without a dtype (a list) are read as the library reads them.
    if (!py::hasattr(col, "dtype")) return std::nullopt;
    const std::string name = subject("target column ", s.target_label, s.unnamed_target);
    const std::string rule = ": it must hold 1 for a bad and 0 for a good";
    const std::string needs = "; fitting needs both bads (1) and goods (0)";
    if (!real_numbers_dtype(col)) {
        const std::string dtype = vpy::str(py::getattr(col, "dtype", py::str("unknown")));
        return Found{name + " is not numeric (dtype " + dtype + ")" + rule, true};
    }
    std::optional<DoubleColumn> y = doubles_of(col);
    if (!y) return std::nullopt;
    switch (non_finite(*y, DBL_MAX)) {
        case kn::NonFinite::missing: return Found{name + " holds missing values" + rule};
        case kn::NonFinite::too_large: return Found{name + " holds infinite values" + rule};
        case kn::NonFinite::none: break;
    }
    if (s.class_labels) {
        bool whole;
        {
            py::gil_scoped_release release;  // the buffer is kept alive by y
            whole = kn::all_whole(y->data, static_cast<std::size_t>(y->size));
        }
        if (!whole) return Found{name + " holds values that are not whole numbers" + rule};
    }
    if (s.fitting) {
        if (y->size == 0) return Found{name + " has no rows" + needs};
        std::size_t first = 0;
        int classes;
        {
            py::gil_scoped_release release;  // the buffer is kept alive by y
            classes = kn::distinct_up_to_two(y->data, static_cast<std::size_t>(y->size), first);
        }
        if (classes < 2) {
            // Every value is a number here: the one class is told as the column holds it.
            py::object value = py::reinterpret_borrow<py::object>(col);
            py::object cell = py::hasattr(value, "iloc") ? value.attr("iloc")[py::int_(first)]
                                                         : value[py::int_(first)];
            return Found{name + " has only one class: " + vpy::str(cell) + needs};
        }
    }
    return std::nullopt;
}

// The feature columns as (column, label) pairs: a frame's by position, a series
// or an array as one column.
std::vector<std::pair<py::object, py::object>> feature_columns(py::handle features) {
    std::vector<std::pair<py::object, py::object>> out;
    if (sample_is_frame(features)) {
        py::object labels = features.attr("columns");
        const py::ssize_t m = static_cast<py::ssize_t>(py::len(labels));
        for (py::ssize_t j = 0; j < m; ++j)
            out.emplace_back(features.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                                  py::int_(j))],
                             labels[py::int_(j)]);
    } else {
        py::object name = py::getattr(features, "name", py::none());
        if (!py::isinstance(features, pandas().attr("Series"))) name = py::none();
        out.emplace_back(py::reinterpret_borrow<py::object>(features), name);
    }
    return out;
}

std::optional<Found> features_problem(const SampleParts& s) {
    auto columns = feature_columns(s.features);
    for (auto& [col, label] : columns) {
        const std::string name = subject("column ", label, s.unnamed_feature);
        std::optional<DoubleColumn> x;
        if (!complex_numbers(col) && !interval_values(col) && (s.dates_are_numbers || !dates_or_times(col)))
            x = doubles_of(col);
        if (!x) {
            const std::string dtype = vpy::str(py::getattr(col, "dtype", py::str("unknown")));
            return Found{name + " is not numeric (dtype " + dtype + ")", true};
        }
        switch (non_finite(*x, s.limit)) {
            case kn::NonFinite::missing: return Found{name + " holds missing values"};
            case kn::NonFinite::too_large: return Found{name + " holds " + s.too_large};
            case kn::NonFinite::none: break;
        }
    }
    if (s.name && py::len(s.features) == 0) return Found{std::string(s.name) + " has no rows"};
    for (auto& [col, label] : columns) {
        py::object dtype = py::getattr(col, "dtype", py::none());
        if (!py::isinstance(dtype, pandas().attr("CategoricalDtype"))) continue;
        if (real_numbers_dtype(dtype.attr("categories"))) continue;
        return Found{subject("column ", label, s.unnamed_feature) + " is not numeric (dtype " + vpy::str(dtype) + ")",
                     true};
    }
    return std::nullopt;
}

}  // namespace

SampleParts tree_sample(py::handle feature, py::handle target, py::handle target_label) {
    SampleParts sample;
    sample.features = feature;
    sample.target = target;
    sample.target_label = target_label;
    sample.fitting = false;  // a tree of one class has no split: the caller's rule
    sample.class_labels = true;
    sample.dates_are_numbers = true;
    sample.limit = FLT_MAX;
    sample.too_large = "values too large for the decision tree (infinite, or beyond 3.4e38 in size)";
    return sample;
}

void check_feature_columns(const SampleParts& s, bool refuse_infinite) {
    if (!s.features || s.features.is_none()) return;
    if (!sample_is_frame(s.features) && !py::isinstance(s.features, pandas().attr("Series"))) return;
    for (auto& [col, label] : feature_columns(s.features)) {
        py::object dtype = py::getattr(col, "dtype", py::none());
        const bool categorical = py::isinstance(dtype, pandas().attr("CategoricalDtype"));
        const std::string name = subject("column ", label, s.unnamed_feature);
        const std::string not_numeric = name + " is not numeric (dtype " + vpy::str(dtype) + ")";
        if (categorical) {
            // Categories of texts or numbers are the step's to read; categories that hold no
            // number (intervals as a cut gives, dates, periods) are no numbers it can read.
            if (no_number_categories(dtype)) throw py::type_error(not_numeric);
            continue;
        }
        if (holds_text(col) || complex_numbers(col) || interval_values(col) ||
            (!s.dates_are_numbers && dates_or_times(col)))
            throw py::type_error(not_numeric);
        if (!refuse_infinite) continue;
        std::optional<DoubleColumn> x = doubles_of(col);
        if (!x) continue;
        bool large = false;
        {
            // Reads only the buffer that `x` keeps alive.
            py::gil_scoped_release release;
            for (py::ssize_t i = 0; i < x->size && !large; ++i) large = std::fabs(x->data[i]) > s.limit;
        }
        if (large) throw py::value_error(name + " holds " + s.too_large);
    }
}

void raise_sample_problem(const py::error_already_set& e, const SampleParts& s) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw e;
    std::optional<Found> found;
    try {
        // A frame in place of one target column fails for that reason, with its own message.
        if (s.target && !s.target.is_none() && !sample_is_frame(s.target)) found = target_problem(s);
        if (!found && s.features && !s.features.is_none()) found = features_problem(s);
    } catch (py::error_already_set&) {
        // A sample that cannot be looked at is told by the library's own error.
        throw e;
    }
    if (found) raise_sample_text(e, *found);
    throw e;
}

}  // namespace vpy
