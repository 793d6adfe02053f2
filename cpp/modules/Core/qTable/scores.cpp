#include "velmora/py/pybind.hpp"
#include "qtable.hpp"
#include "velmora/kernels/qtable.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

#include <cstring>

namespace qtable {

namespace {

constexpr double kScaleFactor = 1.112;
constexpr double kScaleCap = 0.9999999;

// True for a plain numpy boolean, integer or float column, which the kernel reads
// as doubles; object and extension columns keep their own element arithmetic.
bool numeric_numpy(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (!py::isinstance(dtype, vpy::numpy().attr("dtype"))) return false;
    const std::string kind = py::str(dtype.attr("kind"));
    return kind.size() == 1 && std::strchr("biuf", kind[0]) != nullptr;
}

// p * 1.112, capped at 0.9999999, per element of `series`, as a new series of the
// same kind with the input's index and name.
py::object scale_series(const py::object& series) {
    py::module_ np = vpy::numpy();
    py::object values;
    bool objects = false;
    if (numeric_numpy(series)) {
        vpy::DoubleColumn x = vpy::read_doubles(series);
        auto out = vpy::new_doubles(x.size);
        {
            // Plain arrays only: `x` keeps the input alive and `out` is fresh.
            py::gil_scoped_release release;
            velmora::kernels::scale_capped(x.data, static_cast<std::size_t>(x.size), kScaleFactor, kScaleCap,
                                           out.mutable_data());
        }
        values = std::move(out);
    } else {
        // Objects and extension values: numpy's object loops apply the interpreter's
        // own * and > to each element, so a value that cannot be multiplied by a
        // number raises its TypeError, as it would one element at a time.
        py::object raw = series.attr("to_numpy")("dtype"_a = "object");
        py::object product = np.attr("multiply")(raw, kScaleFactor);
        py::object over = np.attr("greater")(product, kScaleCap);
        values = np.attr("where")(over, kScaleCap, product);
        objects = true;
    }
    py::object result = series.attr("_constructor")(values, "index"_a = series.attr("index"),
                                                    "name"_a = series.attr("name"), "copy"_a = false);
    if (objects) result = result.attr("infer_objects")();
    return result.attr("__finalize__")(series, "method"_a = "apply");
}

}  // namespace

void add_odds_score(vpy::ClassBuilder& cls) {
    cls.method("odds_score", {vpy::arg("self")},
               [](const vpy::Args& a) -> py::object {
                   // 500 - (20 / ln 2) * (ln 15 + ln(p / (1 - p))): 500 points at odds of
                   // one to fifteen, 20 points fewer per doubling of the odds.
                   py::object p = a["self"];
                   py::object log = vpy::numpy().attr("log");
                   py::object factor = py::int_(20) / log(py::int_(2));
                   py::object odds = p / (py::int_(1) - p);
                   py::object t = log(py::int_(15)) + log(odds);
                   return py::int_(500) - factor * t;
               },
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
                   return scale_series(py::object(a["self"][a["pb_score"]]));
               },
               "The column `pb_score` times 1.112, capped at 0.9999999, as a new qSeries named after\n"
               "the column, on the frame's index. The frame is not changed.");
}

}  // namespace qtable
