// How often the values of a score repeat: the tie rate of a frame's score
// column and the uniqueness rate of a sequence of scores. Distinct values are
// counted as pandas and numpy count them (all missing values count as one).
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "perf_summary.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

namespace gainsmith {

namespace {

// a / b with the interpreter's true division.
py::object divide(py::handle a, py::handle b) {
    PyObject* q = PyNumber_TrueDivide(a.ptr(), b.ptr());
    if (!q) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(q);
}

py::object tie_score_rate(const vpy::Args& a) {
    py::object data = a["data"];
    vpy::require_rows(data, "data");
    py::object column = vpy::frame_column(data, a["score"]);
    // Values of any kind are counted, but complex numbers are no scores.
    if (vpy::complex_numbers(column)) vpy::raise_column_not_numeric(column, a["score"]);
    py::int_ distinct(py::len(column.attr("unique")()));
    py::object rows = data.attr("shape")[py::int_(0)];
    return py::int_(1) - divide(distinct, rows);
}

py::object score_unique_rate(const vpy::Args& a) {
    py::object score = a["score"];
    // Values of any kind are counted, but complex numbers are no scores: refused by the
    // series' name (or as "score" when the values have none).
    if (vpy::complex_numbers(score)) {
        py::object name = py::getattr(score, "name", py::none());
        vpy::raise_column_not_numeric(score, name.is_none() ? py::object(py::str("score")) : name);
    }
    py::int_ distinct;
    try {
        distinct = py::int_(py::len(vpy::numpy().attr("unique")(score)));
    } catch (py::error_already_set& e) {
        // numpy sorts to find the distinct values, which values of mixed kinds (a text
        // among numbers) do not allow; pandas counts them without sorting, all missing
        // values still as one.
        if (!e.matches(PyExc_TypeError)) throw;
        py::module_ pd = vpy::pandas();
        py::object values = py::isinstance(score, pd.attr("Series"))
                                ? score
                                : pd.attr("Series")(vpy::numpy().attr("asarray")(score, "dtype"_a = "object"));
        distinct = py::int_(py::len(values.attr("unique")()));
    }
    // The values themselves, not a column label (tie_score_rate takes the label).
    const Py_ssize_t n = PyObject_Length(score.ptr());
    if (n < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        vpy::raise_arg_type("score", "the score values (a series, array or list)", score);
    }
    if (n == 0) vpy::require_rows(score, "score");
    py::int_ values(n);
    return vpy::builtins().attr("float")(divide(distinct, values));
}

}  // namespace

void bind_score_rates(py::module_& m) {
    vpy::def(m, "tie_score_rate", {vpy::arg("data"), vpy::arg("score")}, tie_score_rate,
             "Repetition rate of the score column `score` of `data`: 1 - distinct values / rows.\n"
             "ValueError \"data has no rows\" for a frame without rows; values of any kind are counted,\n"
             "complex numbers excepted (TypeError naming the column).");
    vpy::def(m, "score_unique_rate", {vpy::arg("data"), vpy::arg("score")}, score_unique_rate,
             "Uniqueness rate of the score values `score` (`data` is not used): distinct values / values.\n"
             "ValueError \"score has no rows\" for no values; values of any kind are counted, complex\n"
             "numbers excepted (TypeError naming the values' name, else 'score').");
}

}  // namespace gainsmith
