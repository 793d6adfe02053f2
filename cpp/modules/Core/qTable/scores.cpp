#include "velmora/py/pybind.hpp"
#include "qtable.hpp"
#include "velmora/kernels/qtable.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/number_kind.hpp"
#include "velmora/py/signature.hpp"

#include <cstring>

namespace qtable {

namespace {

constexpr double kScaleFactor = 1.112;
constexpr double kScaleCap = 0.9999999;

// The numpy dtype kind of a series ('f', 'i', ...), or 0 for an extension dtype.
char numpy_kind(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (!py::isinstance(dtype, vpy::numpy().attr("dtype"))) return 0;
    const std::string kind = py::str(dtype.attr("kind"));
    return kind.size() == 1 ? kind[0] : 0;
}

bool is_float64(py::handle series) {
    py::object dtype = series.attr("dtype");
    return py::isinstance(dtype, vpy::numpy().attr("dtype")) && dtype.equal(vpy::numpy().attr("dtype")("float64"));
}

// A pandas nullable integer series other than Int64 whose values Int64 holds (Int8 ...
// Int32, UInt8 ... UInt32).
bool is_narrow_nullable_int(py::handle series) {
    const std::string name = py::str(series.attr("dtype").attr("name"));
    for (const char* n : {"Int8", "Int16", "Int32", "UInt8", "UInt16", "UInt32"})
        if (name == n) return true;
    return false;
}

// numpy's floating-point error handling for one scope, as `with np.errstate(...)`.
class ErrState {
public:
    explicit ErrState(const char* what) : ctx_(vpy::numpy().attr("errstate")(**py::dict(py::arg(what) = "ignore"))) {
        ctx_.attr("__enter__")();
    }
    ~ErrState() {
        PyObject* r = PyObject_CallMethod(ctx_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
        if (r) Py_DECREF(r); else PyErr_Clear();
    }
    ErrState(const ErrState&) = delete;
    ErrState& operator=(const ErrState&) = delete;

private:
    py::object ctx_;
};

// The label a refusal names a series by: its name, or "p" (the probabilities the
// scores are made from) for a series without one.
py::object series_label(py::handle series) {
    py::object name = series.attr("name");
    return name.is_none() ? py::object(py::str("p")) : name;
}

// The scaling of `series` failed with `e` (a TypeError or ValueError): dates and
// times, and values that do not read as numbers (text), are refused with the
// shared "column 'p' is not numeric (dtype object)" as TypeError, no cell
// quoted. Any other failure is raised as it is.
[[noreturn]] void refuse_not_numbers(const py::error_already_set& e, py::handle series) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw e;
    if (vpy::dates_or_times(series))
        vpy::raise_column_not_numeric(e, series, series_label(series));
    vpy::raise_not_numeric(e, {series});
}

// p * 1.112, capped at 0.9999999, per element of `series`, as a new series of the
// same kind with the input's index and name.
py::object scale_series(const py::object& series) {
    py::module_ np = vpy::numpy();
    // Texts (of numbers too), dates, durations and complex numbers are no probabilities:
    // refused by the series' name and dtype before any arithmetic, none of the cells
    // quoted (a duration or a complex number would be multiplied, then fail the cap).
    vpy::refuse_not_numbers(series, series_label(series));
    py::object values;
    bool objects = false;
    // Numbers in another form (Decimal objects, sparse, Arrow-backed, floats of other
    // widths) are scaled as the float64 column of their values.
    const char kind = numpy_kind(vpy::number_values(series));
    if (kind != 0 && std::strchr("biuf", kind) != nullptr) {
        vpy::DoubleColumn x = vpy::read_doubles(vpy::number_values(series));
        auto out = vpy::new_doubles(x.size);
        // The result's buffer is taken while the GIL is held (mutable_data() reads the array's flags).
        double* dst = out.mutable_data();
        {
            // Plain arrays only: `x` keeps the input alive and `out` is fresh.
            py::gil_scoped_release release;
            velmora::kernels::scale_capped(x.data, static_cast<std::size_t>(x.size), kScaleFactor, kScaleCap, dst);
        }
        values = std::move(out);
    } else {
        // Objects and extension values: numpy's object loops apply the interpreter's
        // own * and > to each element, so a value that cannot be multiplied by a
        // number raises its TypeError, as it would one element at a time. A missing
        // entry of an extension column (pd.NA of Float64, Int64, boolean) is taken
        // out as NaN, which scales to NaN as in a float64 column; pd.NA itself
        // has no truth value to cap by.
        py::object raw = kind == 0 ? series.attr("to_numpy")("dtype"_a = "object", "na_value"_a = np.attr("nan"))
                                   : series.attr("to_numpy")("dtype"_a = "object");
        py::object product;
        try {
            product = np.attr("multiply")(raw, kScaleFactor);
        } catch (py::error_already_set& e) {
            refuse_not_numbers(e, series);
        }
        py::object over;
        {
            // NaN > cap is simply false here, as it is for one float at a time: no warning.
            ErrState quiet("invalid");
            over = np.attr("greater")(product, kScaleCap);
        }
        values = np.attr("where")(over, kScaleCap, product);
        objects = true;
    }
    py::object result = series.attr("_constructor")(values, "index"_a = series.attr("index"),
                                                    "name"_a = series.attr("name"), "copy"_a = false);
    if (objects) result = result.attr("infer_objects")();
    return result.attr("__finalize__")(series, "method"_a = "apply");
}

// 500 - (20 / ln 2) * (ln 15 + ln(p / (1 - p))): 500 points at odds of one to
// fifteen, 20 points fewer per doubling of the odds. The steps and their order are
// those of the series arithmetic; a float or integer series runs them in place in
// one fresh array, anything else through the series' own arithmetic.
py::object odds_score(const py::object& p) {
    py::module_ np = vpy::numpy();
    py::object log = np.attr("log");
    py::object factor = py::int_(20) / log(py::int_(2));
    // Texts (of numbers too), dates and complex numbers are no probabilities: refused by
    // the series' name and dtype before any arithmetic, none of the cells quoted.
    vpy::refuse_not_numbers(p, series_label(p));
    // Numbers held as objects are scored as the plain column of their values.
    // Numbers in another form (Decimal objects, sparse, Arrow-backed, floats of other widths) are
    // scored as the float64 column of their values, and so are unsigned integers, whose 1 - p
    // would keep their type and wrap around. A categorical of numbers is scored as its numbers.
    py::object plain = numpy_kind(p) == 'O' ? vpy::plain_values(p) : vpy::category_number_values(p);
    const char kind = numpy_kind(plain);
    if (!is_float64(plain) && kind != 'i' && kind != 'u') {
        // Nullable integers of any width are scored as Int64 is: 1 - p of an unsigned
        // or narrow type would keep that type and wrap around or overflow.
        py::object q = kind == 0 && is_narrow_nullable_int(p) ? p.attr("astype")("Int64") : plain;
        py::object odds = q / (py::int_(1) - q);
        py::object t = log(py::int_(15)) + log(odds);
        py::object scored = py::int_(500) - factor * t;
        // numpy's logarithm of a nullable series gives a plain series: the score keeps the
        // caller's kind of series, as the float path's does.
        if (py::type::of(scored).is(py::type::of(p))) return scored;
        return p.attr("_constructor")(scored, "index"_a = p.attr("index"), "name"_a = p.attr("name"),
                                      "copy"_a = false).attr("__finalize__")(p);
    }
    vpy::DoubleColumn x = vpy::read_doubles(plain);
    py::object out = np.attr("subtract")(py::int_(1), x.array);
    {
        // The series division takes x / 0 quietly (an infinity); the logarithms below warn.
        ErrState quiet("all");
        np.attr("true_divide")(x.array, out, "out"_a = out);
    }
    log(out, "out"_a = out);
    np.attr("add")(log(py::int_(15)), out, "out"_a = out);
    np.attr("multiply")(factor, out, "out"_a = out);
    np.attr("subtract")(py::int_(500), out, "out"_a = out);
    py::object result = p.attr("_constructor")(out, "index"_a = p.attr("index"), "name"_a = p.attr("name"),
                                               "copy"_a = false);
    return result.attr("__finalize__")(p);
}

}  // namespace

void add_odds_score(vpy::ClassBuilder& cls) {
    cls.method("odds_score", {vpy::arg("self")}, [](const vpy::Args& a) { return odds_score(a["self"]); },
               "Log-odds points of the probabilities in the series: 500 at odds p/(1-p) of 1/15 and\n"
               "20 points fewer for every doubling of the odds. Returns a new qSeries with the same\n"
               "index and name; p = 0 gives +inf, p = 1 gives -inf, p outside [0, 1] gives NaN.");
}

void add_series_scale_score(vpy::ClassBuilder& cls) {
    cls.method("scale_score", {vpy::arg("self")},
               [](const vpy::Args& a) { return scale_series(a["self"]); },
               "The probabilities times 1.112, capped at 0.9999999, as a new qSeries of floats with the\n"
               "same index and name. NaN stays NaN; the series is not changed.");
}

void add_table_scale_score(vpy::ClassBuilder& cls) {
    cls.method("scale_score", {vpy::arg("self"), vpy::arg("pb_score")},
               [](const vpy::Args& a) -> py::object {
                   vpy::require_str(a["pb_score"], "pb_score");
                   return scale_series(vpy::frame_column(a["self"], a["pb_score"]));
               },
               "The column `pb_score` times 1.112, capped at 0.9999999, as a new qSeries named after\n"
               "the column, on the frame's index. The frame is not changed.");
}

}  // namespace qtable
