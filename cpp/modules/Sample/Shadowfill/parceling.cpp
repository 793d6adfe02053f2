// Parceling: equal-count score parcels of the approved applications give their
// bad rates to the equal-width score bands of the rejected applications, band i
// taking the rate of parcel i.
#include "velmora/py/pybind.hpp"
#include "shadowfill.hpp"
#include "velmora/kernels/reject.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <limits>

namespace shadowfill {

namespace K = velmora::kernels;

namespace {

// n_parcels: an int as it is; any other number through int() (whose own error
// reaches the caller); anything else the argument-type TypeError.
py::object parcel_count(py::handle value) {
    if (PyLong_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    if (PyNumber_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()))
        return vpy::to_int(value);
    vpy::raise_arg_type("n_parcels", "int", value);
}

// The bands `cut` gives a score column. A categorical score is cut on its
// categories' own values, as the binning reads one; a score that does not read as
// numbers (text, a categorical of texts) is refused as a TypeError naming the
// column and its dtype, where pandas would fail on its values.
template <class Cut>
py::object score_bands(py::handle column, Cut&& cut) {
    py::object values = vpy::category_values(column);
    if (values.ptr() != column.ptr() &&
        !vpy::truth(vpy::import("pandas.api.types").attr("is_numeric_dtype")(values)))
        throw py::type_error("column '" + vpy::str(column.attr("name")) + "' is not numeric (dtype " +
                             vpy::str(column.attr("dtype")) + ")");
    // Number texts read as numbers but fail in the cut's arithmetic: named as well.
    return read_score(values, column.attr("name"), [&] { return cut(values); });
}

// The score column of `frame`, checked before anything is cut: dates are no score,
// and with `finite` (the rejected rows, cut into equal-width bands over their range)
// an infinity leaves no range to cut. Both are refused by column.
void check_parcel_score(py::handle frame, py::handle score, bool finite) {
    py::object col = vpy::frame_column(frame, score);
    if (vpy::dates_or_times(col)) vpy::raise_column_not_numeric(col, score);
    if (!finite || !numeric_column(col)) return;
    vpy::DoubleColumn v = vpy::read_doubles(col);
    bool infinite = false;
    {
        // Reads only the buffer that `v` keeps alive.
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < v.size && !infinite; ++i) infinite = std::isinf(v.data[i]);
    }
    if (infinite) throw py::value_error("column '" + vpy::str(score) + "' holds infinite values");
}

py::object parceling_infer(const vpy::Args& a) {
    auto [score, approved, rejected, target] = infer_frames(a);
    check_parcel_score(approved, score, false);
    check_parcel_score(rejected, score, true);
    py::object self = a["self"];
    py::object n = self.attr("n_parcels");
    py::str parcel("_parcel");

    set_column(approved, parcel, score_bands(vpy::frame_column(approved, score), [&](py::handle values) {
                   return pd().attr("qcut")(values, "q"_a = n, "labels"_a = false, "duplicates"_a = "drop");
               }));
    // The target's mean per parcel and overall, read as numbers, is where a target
    // that is not numeric fails (dates have a mean, which is no rate).
    py::object target_col = vpy::frame_column(approved, target);
    py::object rates, mean;
    vpy::DoubleColumn numbers, values;
    double fill = 0.0;
    vpy::read_target(target_col, target, [&] {
        rates = approved.attr("groupby")(parcel)[target].attr("mean")();
        mean = target_col.attr("mean")();
        fill = vpy::truth(pd().attr("isna")(mean)) ? std::numeric_limits<double>::quiet_NaN() : vpy::as_double(mean);
        numbers = vpy::read_doubles(rates.attr("index"));
        values = vpy::read_doubles(rates);
    });
    self.attr("parcel_rates_") = rates;

    set_column(rejected, parcel, score_bands(vpy::frame_column(rejected, score), [&](py::handle values) {
                   return pd().attr("cut")(values, "bins"_a = n, "labels"_a = false, "include_lowest"_a = true);
               }));
    // Bands and parcels meet by number; a band without a parcel rate, and a row
    // without a band, take the approved mean.
    vpy::DoubleColumn bands = vpy::read_doubles(rejected[parcel]);
    py::array_t<double> inferred = vpy::new_doubles(bands.size);
    K::parcel_rates_by_band(bands.data, static_cast<std::size_t>(bands.size), numbers.data, values.data,
                            static_cast<std::size_t>(numbers.size), fill, vpy::mutable_data(inferred));
    set_column(rejected, target, inferred);

    approved = approved.attr("drop")(parcel, "axis"_a = 1);
    rejected = rejected.attr("drop")(parcel, "axis"_a = 1);
    return combine(approved, rejected);
}

}  // namespace

void bind_parceling(py::module_& m) {
    method_class(m, "ParcelingInferrer",
                 "Parceling reject inference method.\n\n"
                 "Splits rejected applications into parcels by score bands and assigns the average\n"
                 "bad rate of the approved applications in each parcel. Approved applications are cut\n"
                 "into equal-count score parcels, rejected ones into `n_parcels` equal-width bands over\n"
                 "their own score range; band i takes the bad rate of approved parcel i, and the overall\n"
                 "approved bad rate where there is none.\n\n"
                 "Attributes:\n"
                 "    n_parcels: Number of score parcels.\n"
                 "    parcel_rates_: Bad rate per approved parcel of the last infer (None before).")
        .method("__init__",
                {vpy::arg("self"), vpy::arg("target_col", "target"), vpy::arg("score_col", "score"),
                 vpy::arg("n_parcels", 10)},
                [](const vpy::Args& a) -> py::object {
                    py::object n = parcel_count(a["n_parcels"]);
                    check_names(a);
                    init_base("ParcelingInferrer", a);
                    a["self"].attr("n_parcels") = n;
                    a["self"].attr("parcel_rates_") = py::none();
                    return py::none();
                },
                "Initialize ParcelingInferrer.")
        .method("infer", infer_params(), parceling_infer,
                "Apply parceling inference.\n\n"
                "Args:\n"
                "    df_approved: Approved applications, with score and target.\n"
                "    df_rejected: Rejected applications, with score.\n"
                "    score_col: Score column for this call (default: the instance's score_col).\n\n"
                "Returns:\n"
                "    Combined data with the parcel bad rates as targets of the rejected applications.")
        .finish();
}

}  // namespace shadowfill
