// Score bands: the per-band statistics table (__agg), the range bounds of the
// equal-width bands, equal-width, equal-count and fixed-edge bands, and the
// summary of a band table.
#include "velmora/py/pybind.hpp"
#include "curvebench.hpp"
#include "velmora/kernels/bands.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/plain_frame.hpp"
#include "velmora/py/pytext.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace curvebench {

namespace K = velmora::kernels;

namespace {

py::object power(py::handle base, py::handle exponent) {
    PyObject* r = PyNumber_Power(base.ptr(), exponent.ptr(), Py_None);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// ---------------------------------------------------------------------------
// Input columns

// Targets or scores: the array as numpy sees the input, its values as float64
// (NaN for missing), and whether pandas' sums and extremes keep integers.
struct ValueColumn {
    py::object array;
    vpy::DoubleColumn values;
    bool integer = false;
    bool numbers = false;  // of a dtype of numbers (bool, int, float)
    std::size_t size() const { return static_cast<std::size_t>(values.size); }
};

ValueColumn read_values(py::handle given) {
    vpy::check_one_column(given);
    // Numbers and bools held as objects are read as the plain column of their values, so
    // that their sums and extremes keep integers where the plain column's do.
    py::object input = vpy::plain_object_column(given);
    ValueColumn c;
    c.array = vpy::numpy().attr("asarray")(input);
    const std::string kind = py::str(c.array.attr("dtype").attr("kind"));
    c.integer = kind == "i" || kind == "u" || kind == "b";
    c.numbers = c.integer || kind == "f";
    // Nullable pandas columns come out of numpy as objects; pandas turns their missing values into NaN.
    if (kind == "O" && py::hasattr(input, "to_numpy"))
        c.values = vpy::read_doubles(input);
    else
        c.values = vpy::read_doubles(c.array);
    return c;
}

// The 0/1 targets: one that is not numeric is refused by its name (the column's own,
// else "y_true"), with the type of the conversion's error and none of its values.
ValueColumn read_targets(py::handle input) {
    py::object label = input_label(input, "y_true");
    // A categorical target (even of 0 and 1) and dates are no 0/1 targets.
    vpy::check_one_column(input);
    vpy::refuse_target_kind(target_column(input), label);
    ValueColumn y = vpy::read_target(target_column(input), label, [&] { return read_values(input); });
    vpy::check_binary_target(y.values, label);
    return y;
}

// The scores: values that are not numbers are refused by the column's name (else
// "y_score") and dtype, with the type of the conversion's error and none of its values.
ValueColumn read_scores(py::handle input) {
    vpy::check_one_column(input);
    // Dates and times convert to numbers of nanoseconds, complex numbers to their real
    // part, though they are no scores.
    if (vpy::dates_or_times(target_column(input)) || vpy::complex_numbers(target_column(input)))
        vpy::raise_column_not_numeric(target_column(input), input_label(input, "y_score"));
    try {
        ValueColumn c = read_values(input);
        // Texts are never scores, not even texts of numbers ("0.25"): they are refused
        // as texts that do not convert are.
        if (!c.numbers && vpy::holds_text(c.array)) {
            PyErr_SetString(PyExc_ValueError, "texts are not read as scores");
            throw py::error_already_set();
        }
        return c;
    } catch (py::error_already_set& e) {
        raise_scores_not_numeric(e, input, "y_score");
    }
}

// The rows of a column whose flag in `keep` is true.
ValueColumn kept_rows(const ValueColumn& c, py::handle keep) {
    ValueColumn out = c;
    out.array = c.array[keep];
    out.values = vpy::read_doubles(py::object(c.values.array)[keep]);
    return out;
}

// Rows whose target is missing are left out of every band, count and share: their
// outcome is unknown, so they count neither as a bad nor as a good (as the ROC leaves
// out such pairs). Targets, scores and groups of one length lose those rows; inputs of
// other lengths are left for the table's own length check.
void drop_missing_targets(ValueColumn& y, ValueColumn& s, py::object& y_group) {
    const std::size_t n = y.size();
    double lo = 0.0, hi = 0.0;
    // The targets are 0, 1 or missing here: every finite one is known.
    if (K::finite_range(y.values.data, n, &lo, &hi) == n || s.size() != n) return;
    if (!y_group.is_none() && static_cast<std::size_t>(py::len(y_group)) != n) return;
    py::module_ np = vpy::numpy();
    py::object keep = np.attr("logical_not")(np.attr("isnan")(y.values.array));
    y = kept_rows(y, keep);
    s = kept_rows(s, keep);
    if (!y_group.is_none()) {
        py::module_ pd = vpy::pandas();
        py::object groups = one_column(y_group);
        if (!py::isinstance(groups, pd.attr("Series"))) groups = pd.attr("Series")(groups);
        y_group = groups[keep];
    }
}

// A band or group column as integer codes (-1 = missing) into its levels.
// A categorical column keeps all its categories, in category order; any other
// column has its distinct values, sorted.
struct Key {
    py::array codes;
    py::object levels;
    py::object dtype = py::none();  // the CategoricalDtype of a categorical column
    std::int64_t n_levels = 0;
    bool categorical() const { return !dtype.is_none(); }
};

// The bands of a pd.cut result (a Categorical): its codes into all its categories.
Key key_of_cut(py::handle cut) {
    Key band;
    band.codes = vpy::numpy().attr("ascontiguousarray")(cut.attr("codes"));
    band.levels = cut.attr("categories");
    band.dtype = cut.attr("dtype");
    band.n_levels = static_cast<std::int64_t>(py::len(band.levels));
    return band;
}

Key key_of(py::handle values) {
    py::module_ pd = vpy::pandas();
    py::object series = py::isinstance(values, pd.attr("Series")) ? py::reinterpret_borrow<py::object>(values)
                                                                  : pd.attr("Series")(values);
    Key key;
    if (py::isinstance(series.attr("dtype"), pd.attr("CategoricalDtype"))) {
        key.codes = series.attr("cat").attr("codes").attr("to_numpy")();
        key.levels = series.attr("cat").attr("categories");
        key.dtype = series.attr("dtype");
    } else {
        py::tuple f = pd.attr("factorize")(series, "sort"_a = true);
        key.codes = f[0];
        key.levels = f[1];
    }
    key.codes = vpy::numpy().attr("ascontiguousarray")(key.codes);
    key.n_levels = static_cast<std::int64_t>(py::len(key.levels));
    return key;
}

// Table values of the chosen levels.
py::object level_values(const Key& key, py::handle codes) {
    if (key.categorical())
        return vpy::pandas().attr("Categorical").attr("from_codes")(codes, "dtype"_a = key.dtype);
    return key.levels.attr("take")(codes);
}

[[noreturn]] void raise_lengths() { throw py::value_error("All arrays must be of the same length"); }

// A code array's element size and buffer, read while the GIL is held so that the
// kernels can be dispatched on them with it released (itemsize() reads the dtype object).
struct RawCodes {
    py::ssize_t itemsize;
    const void* data;
};
RawCodes raw_codes(const py::array& codes) { return {codes.itemsize(), codes.data()}; }

template <class F>
void with_codes(const RawCodes& codes, F&& f) {
    switch (codes.itemsize) {
        case 1: f(static_cast<const std::int8_t*>(codes.data)); break;
        case 2: f(static_cast<const std::int16_t*>(codes.data)); break;
        case 4: f(static_cast<const std::int32_t*>(codes.data)); break;
        default: f(static_cast<const std::int64_t*>(codes.data)); break;
    }
}

// ---------------------------------------------------------------------------
// The band table

struct BandTable {
    py::dict columns;  // the PercentileTable's columns, in order
    py::array_t<double> capture_rate;
    py::array_t<double> cumavg_true;
};

// Dense cells per (group, band) unless both keys are plain and their product is large.
constexpr std::int64_t kDenseCells = std::int64_t(1) << 20;

BandTable band_table(const ValueColumn& y, const ValueColumn& s, const Key& band, const Key* group) {
    py::module_ np = vpy::numpy();
    const std::size_t n = y.size();
    if (s.size() != n || static_cast<std::size_t>(band.codes.size()) != n ||
        (group && static_cast<std::size_t>(group->codes.size()) != n))
        raise_lengths();
    // Shares are taken over every row and every target of the input.
    const auto total_rows = static_cast<std::int64_t>(n);
    const double total_true = K::float_total(y.values.data, n);

    py::array_t<std::int64_t> group_codes;
    const std::int64_t* gptr = nullptr;
    if (group) {
        group_codes = np.attr("ascontiguousarray")(group->codes, "dtype"_a = "int64");
        gptr = group_codes.data();
    }
    const std::int64_t nb = band.n_levels;
    const std::int64_t ng = group ? group->n_levels : 1;
    const bool any_categorical = band.categorical() || (group && group->categorical());

    std::vector<K::BandCell> cells;
    std::vector<std::int64_t> pick, run, out_group, out_band;
    if (any_categorical || ng * nb <= kDenseCells) {
        cells.resize(static_cast<std::size_t>(ng * nb));
        const RawCodes band_codes = raw_codes(band.codes);
        {
            // Raw buffers of arrays held by the caller and above; no Python object is touched.
            py::gil_scoped_release release;
            with_codes(band_codes, [&](auto codes) {
                K::accumulate_bands(y.values.data, s.values.data, n, codes, nb, gptr, cells.data());
            });
        }
        // With a categorical key every combination of levels is a row; otherwise
        // only the combinations that occur.
        for (std::int64_t g = 0; g < ng; ++g)
            for (std::int64_t b = 0; b < nb; ++b) {
                const std::int64_t c = g * nb + b;
                if (!any_categorical && cells[static_cast<std::size_t>(c)].rows == 0) continue;
                pick.push_back(c);
                run.push_back(g);
                out_group.push_back(g);
                out_band.push_back(b);
            }
    } else {
        // Many plain levels on both keys: number the combinations that occur.
        py::array_t<std::int64_t> combined(static_cast<py::ssize_t>(n));
        with_codes(raw_codes(band.codes), [&](auto codes) { K::combine_codes(codes, nb, gptr, n, combined.mutable_data()); });
        py::object valid = np.attr("greater_equal")(combined, 0);
        py::tuple u = np.attr("unique")(combined[valid], "return_inverse"_a = true);
        py::array_t<std::int64_t> occurring = np.attr("ascontiguousarray")(u[0], "dtype"_a = "int64");
        py::array_t<std::int64_t> compact = np.attr("full")(n, -1, "dtype"_a = "int64");
        compact[valid] = u[1];
        const auto m = static_cast<std::size_t>(occurring.size());
        cells.resize(m);
        {
            // Raw buffers of arrays held above; no Python object is touched.
            py::gil_scoped_release release;
            K::accumulate_bands(y.values.data, s.values.data, n, compact.data(), static_cast<std::int64_t>(m),
                                nullptr, cells.data());
        }
        const std::int64_t* occ = occurring.data();
        for (std::size_t i = 0; i < m; ++i) {
            pick.push_back(static_cast<std::int64_t>(i));
            run.push_back(occ[i] / nb);
            out_group.push_back(occ[i] / nb);
            out_band.push_back(occ[i] % nb);
        }
    }

    const auto rows = static_cast<py::ssize_t>(pick.size());
    auto dbl = [rows] { return vpy::new_doubles(rows); };
    auto min_score = dbl(), max_score = dbl(), proportion = dbl(), sum_true = dbl(), sum_score = dbl();
    auto avg_true = dbl(), avg_score = dbl(), capture_rate = dbl(), cumsum_n = dbl(), cumsum_proportion = dbl();
    auto cumsum_true = dbl(), cumsum_score = dbl(), cumavg_true = dbl(), cumavg_score = dbl();
    auto count = vpy::new_int64(rows);
    K::BandColumns out{min_score.mutable_data(),   max_score.mutable_data(),    count.mutable_data(),
                       proportion.mutable_data(),  sum_true.mutable_data(),     sum_score.mutable_data(),
                       avg_true.mutable_data(),    avg_score.mutable_data(),    capture_rate.mutable_data(),
                       cumsum_n.mutable_data(),    cumsum_proportion.mutable_data(), cumsum_true.mutable_data(),
                       cumsum_score.mutable_data(), cumavg_true.mutable_data(), cumavg_score.mutable_data()};
    K::finish_bands(cells.data(), pick.data(), run.data(), pick.size(), total_rows, total_true, out);

    // Types as pandas' group-by gives them: integer sums of integer columns,
    // integer extremes while no band is without scores, and running sums of the
    // ungrouped table in the type of the summed column.
    auto as_int = [&](py::handle a) -> py::object { return py::reinterpret_borrow<py::object>(a).attr("astype")("int64"); };
    bool extremes_whole = s.integer;
    if (extremes_whole)
        for (std::int64_t c : pick)
            if (cells[static_cast<std::size_t>(c)].n_score == 0) extremes_whole = false;

    BandTable t;
    py::dict& cols = t.columns;
    if (group) cols["y_group"] = level_values(*group, py::cast(out_group));
    cols["thresholds"] = level_values(band, py::cast(out_band));
    cols["min_score"] = extremes_whole ? as_int(min_score) : py::object(min_score);
    cols["max_score"] = extremes_whole ? as_int(max_score) : py::object(max_score);
    cols["n"] = count;
    cols["proportion"] = proportion;
    cols["sum_true"] = y.integer ? as_int(sum_true) : py::object(sum_true);
    cols["sum_score"] = s.integer ? as_int(sum_score) : py::object(sum_score);
    cols["avg_true"] = avg_true;
    cols["avg_score"] = avg_score;
    cols["capture_rate"] = capture_rate;
    cols["cumsum_n"] = group ? py::object(cumsum_n) : as_int(cumsum_n);
    cols["cumsum_proportion"] = cumsum_proportion;
    cols["cumsum_true"] = (!group && y.integer) ? as_int(cumsum_true) : py::object(cumsum_true);
    cols["cumsum_score"] = (!group && s.integer) ? as_int(cumsum_score) : py::object(cumsum_score);
    cols["cumavg_true"] = cumavg_true;
    cols["cumavg_score"] = cumavg_score;
    t.capture_rate = capture_rate;
    t.cumavg_true = cumavg_true;
    return t;
}

py::object columns_frame(const py::dict& columns) { return vpy::pandas().attr("DataFrame")(columns); }

// `lift`: the running target rate over the mean target of the whole input;
// `gain`: the running sum of the capture rates down the whole table.
double overall_mean(const ValueColumn& y) {
    return y.size() > 0 ? vpy::as_double(vpy::numpy().attr("mean")(y.values.array)) : kNaN;
}

void add_lift_and_gain(BandTable& t, const ValueColumn& y) {
    const double mean = overall_mean(y);
    const auto rows = t.cumavg_true.size();
    auto lift = vpy::new_doubles(rows), gain = vpy::new_doubles(rows);
    const double* cum = t.cumavg_true.data();
    double* l = lift.mutable_data();
    for (py::ssize_t r = 0; r < rows; ++r) l[r] = mean != 0.0 ? cum[r] / mean : kNaN;
    K::cumsum_skipna(t.capture_rate.data(), static_cast<std::size_t>(rows), gain.mutable_data());
    t.columns["lift"] = lift;
    t.columns["gain"] = gain;
}

std::unique_ptr<Key> optional_group(py::handle y_group) {
    if (y_group.is_none()) return nullptr;
    vpy::check_one_column(y_group);
    return std::make_unique<Key>(key_of(y_group));
}

// The band label of every row (missing where a categorical code is -1).
py::object row_labels(const Key& key) { return level_values(key, key.codes); }

// The band table of a score banding, per group when `y_group` is given, with
// `lift` and `gain` when asked. The aggregation is the module's `__agg` as it is
// bound when the call runs: while that is the module's own function (`own_agg`)
// the statistics come straight from the kernel without the per-row frame;
// another function gets the frame of targets, scores, labels and groups.
py::object band_statistics(py::handle own_agg, const ValueColumn& y, const ValueColumn& s, const Key& band,
                           py::handle y_group, bool lift_and_gain) {
    py::object agg = vpy::this_module().attr("__agg");
    if (agg.is(own_agg)) {
        std::unique_ptr<Key> group = optional_group(y_group);
        BandTable t = band_table(y, s, band, group.get());
        if (lift_and_gain) add_lift_and_gain(t, y);
        return columns_frame(t.columns);
    }
    py::dict cols;
    cols["y_true"] = y.array;
    cols["y_score"] = s.array;
    cols["thresholds"] = row_labels(band);
    if (!y_group.is_none()) cols["y_group"] = y_group;
    py::object table = agg(columns_frame(cols));
    if (!lift_and_gain) return table;
    // `assign` rather than item assignment: from compiled code the latter looks
    // like chained assignment to pandas and warns.
    const double mean = overall_mean(y);
    py::object lift = py::object(table["cumavg_true"]) / py::float_(mean != 0.0 ? mean : kNaN);
    py::object gain = py::object(table["capture_rate"]).attr("cumsum")();
    return table.attr("assign")("lift"_a = lift, "gain"_a = gain);
}

// ---------------------------------------------------------------------------
// Range bounds of the equal-width bands

py::object calc_digit_max(py::handle value) {
    if (!compare(value, py::int_(0), Py_GT)) return py::int_(0);
    py::module_ np = vpy::numpy();
    return power(py::int_(10), np.attr("ceil")(np.attr("log10")(value)));
}

py::object calc_digit_min(py::handle value) {
    if (compare(value, py::int_(0), Py_GE)) return py::int_(0);
    py::module_ np = vpy::numpy();
    py::object magnitude = np.attr("abs")(value);
    return -power(py::int_(10), np.attr("ceil")(np.attr("log10")(magnitude)));
}

// ---------------------------------------------------------------------------
// The banding functions

py::object agg(const vpy::Args& a) {
    py::object df = a["df"];
    ValueColumn y = read_values(df["y_true"]);
    ValueColumn s = read_values(df["y_score"]);
    Key band = key_of(df["thresholds"]);
    std::unique_ptr<Key> group;
    if (py::cast<bool>(df.attr("columns").attr("__contains__")("y_group")))
        group = std::make_unique<Key>(key_of(df["y_group"]));
    return columns_frame(band_table(y, s, band, group.get()).columns);
}

// A band count given as a whole number (an int, or a float without fraction), else -1.
std::int64_t whole_count(py::handle bins) {
    try {
        return py::cast<std::int64_t>(vpy::import("operator").attr("index")(bins));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    if (py::isinstance<py::float_>(bins) && py::cast<bool>(bins.attr("is_integer")()))
        return py::cast<std::int64_t>(vpy::to_int(bins));
    return -1;
}

py::object calc_equid_dist(const vpy::Args& a, py::handle own_agg) {
    py::module_ np = vpy::numpy();
    vpy::require_rows(a["y_true"], "y_true");  // no rows, no distribution
    ValueColumn y = read_targets(a["y_true"]);
    ValueColumn s = read_scores(a["y_score"]);
    py::object y_group = a["y_group"];
    drop_missing_targets(y, s, y_group);
    py::object bins = a["bins"];

    // The range covers the finite scores; missing and infinite scores fall in no band.
    double smallest = 0.0, largest = 0.0;
    if (K::finite_range(s.values.data, s.size(), &smallest, &largest) == 0)
        throw py::value_error(vpy::str(input_label(a["y_score"], "y_score")) +
                              " holds no finite score: the equal-width bands are laid over the finite scores");
    py::module_ self = vpy::this_module();
    py::object lo = self.attr("__calc_digit_min")(py::float_(smallest));
    py::object hi = self.attr("__calc_digit_max")(py::float_(largest));
    py::object width = (hi - lo) / bins;

    // The stepped range can yield one value more than `bins` (at or just below hi,
    // by rounding); a whole band count keeps exactly that many bands.
    py::list steps;
    try {
        steps = np.attr("arange")(lo, hi, width).attr("tolist")();
    } catch (py::error_already_set& e) {
        // Every finite score 0: the range from 0 to 0 leaves the bands no width.
        if (!(smallest == 0.0 && largest == 0.0) ||
            (!e.matches(PyExc_ZeroDivisionError) && !e.matches(PyExc_ValueError)))
            throw;
        const std::string msg = vpy::str(input_label(a["y_score"], "y_score")) +
                                " holds only the score 0: the equal-width bands of a range from 0 to 0 have no width";
        PyErr_SetString(e.matches(PyExc_ZeroDivisionError) ? PyExc_ZeroDivisionError : PyExc_ValueError, msg.c_str());
        throw py::error_already_set();
    }
    const std::int64_t wanted = whole_count(bins);
    if (wanted >= 1 && static_cast<std::int64_t>(py::len(steps)) > wanted)
        steps = steps[py::slice(0, static_cast<py::ssize_t>(wanted), 1)];
    py::list labels;
    for (std::size_t i = 1; i < steps.size(); ++i) labels.append(steps[i]);
    labels.append(hi);
    py::list edges = steps;
    edges.append(np.attr("inf"));

    py::object cut = vpy::pandas().attr("cut")(s.values.array, "bins"_a = edges, "labels"_a = labels, "right"_a = false);
    Key band = key_of_cut(cut);

    return band_statistics(own_agg, y, s, band, y_group, false);
}

py::object calc_equid_pct(const vpy::Args& a, py::handle own_agg) {
    py::module_ np = vpy::numpy();
    vpy::require_rows(a["y_true"], "y_true");  // no rows, no percentiles
    ValueColumn y = read_targets(a["y_true"]);
    ValueColumn s = read_scores(a["y_score"]);
    py::object y_group = a["y_group"];
    drop_missing_targets(y, s, y_group);
    py::object bins_arg = a["bins"];
    const std::size_t n = y.size();
    const bool ascending = vpy::truth(a["ascending"]);

    // Rows per band in the interpreter's arithmetic (a zero count divides by zero),
    // then the labels, which need a whole count.
    const std::int64_t step = py::cast<std::int64_t>(vpy::to_int(py::int_(n) / bins_arg));
    const std::int64_t bins = py::cast<std::int64_t>(vpy::import("operator").attr("index")(bins_arg));
    if (s.size() != n) raise_lengths();

    // Band b is labelled (b + 1) * 100 / bins, truncated to a whole number; for more
    // than 101 bands neighbours share a label and make one row.
    auto label_of = [bins](std::int64_t b) {
        return static_cast<std::int64_t>(static_cast<double>((b + 1) * 100) / static_cast<double>(bins));
    };
    std::vector<std::int64_t> labels;
    py::array_t<std::int8_t> codes(static_cast<py::ssize_t>(n));
    if (bins <= 0 || step <= 0) {
        // No band to cut (every row keeps the label 0), or fewer rows than bands
        // (every row falls in the last band).
        labels.push_back(bins <= 0 ? 0 : label_of(bins - 1));
        np.attr("copyto")(codes, 0);
    } else {
        std::vector<std::int8_t> code_of_band(static_cast<std::size_t>(bins));
        for (std::int64_t b = 0; b < bins; ++b) {
            const std::int64_t label = label_of(b);
            if (labels.empty() || labels.back() != label) labels.push_back(label);
            code_of_band[static_cast<std::size_t>(b)] = static_cast<std::int8_t>(labels.size() - 1);
        }
        // The one extra copy of the scores: sorted ascending, NaN last.
        py::array_t<double> sorted = np.attr("sort")(s.values.array);
        const double* sorted_data = sorted.data();
        auto* code_data = codes.mutable_data();
        {
            // Raw buffers of arrays held here and by `s`; no Python object is touched.
            py::gil_scoped_release release;
            K::equal_count_codes(s.values.data, sorted_data, n, bins, step, ascending, code_of_band.data(),
                                 code_data);
        }
    }
    Key band;
    band.codes = codes;
    band.levels = np.attr("array")(py::cast(labels), "dtype"_a = "int64");
    band.n_levels = static_cast<std::int64_t>(labels.size());

    return band_statistics(own_agg, y, s, band, y_group, true);
}

py::object calc_fixed_pct(const vpy::Args& a, py::handle own_agg) {
    py::object bin_edges = a["bin_edges"];
    if (bin_edges.is_none()) throw py::value_error("bin_edges cannot be None when using fixed pct bins.");
    py::module_ np = vpy::numpy();
    vpy::require_rows(a["y_true"], "y_true");  // no rows, no bands
    ValueColumn y = read_targets(a["y_true"]);
    ValueColumn s = read_scores(a["y_score"]);
    py::object y_group = a["y_group"];
    drop_missing_targets(y, s, y_group);
    const bool ascending = vpy::truth(a["ascending"]);

    // "inf" and "-inf" in any case stand for the infinities; edges may come in any order.
    py::list edges;
    for (py::handle x : py::iter(bin_edges)) {
        const std::string text = py::str(py::str(x).attr("lower")());
        if (text == "inf")
            edges.append(np.attr("inf"));
        else if (text == "-inf")
            edges.append(-py::float_(np.attr("inf")));
        else
            edges.append(x);
    }
    edges = vpy::builtins().attr("sorted")(edges);
    const auto k = static_cast<std::int64_t>(py::len(edges)) - 1;
    py::list labels;
    for (std::int64_t i = 0; i < k; ++i) labels.append(py::int_((i + 1) * 100) / py::int_(k));
    if (!ascending) labels.attr("reverse")();

    py::object cut = vpy::pandas().attr("cut")(s.values.array, "bins"_a = edges, "labels"_a = labels, "right"_a = true,
                                               "include_lowest"_a = false);
    Key band = key_of_cut(cut);

    return band_statistics(own_agg, y, s, band, y_group, true);
}

py::object summarize_pct(const vpy::Args& a) {
    py::object pct_df = a["pct_df"];
    const bool ascending = vpy::truth(a["ascending"]);
    py::dict out;
    if (py::cast<bool>(pct_df.attr("empty"))) {
        for (const char* key : {"pct_bins", "pct_interval", "pct_top_avgTrue", "pct_btm_avgTrue"}) out[key] = kNaN;
        return out;
    }
    const auto rows = static_cast<std::int64_t>(py::len(pct_df));
    out["pct_bins"] = py::int_(rows);
    out["pct_interval"] = 100.0 / static_cast<double>(rows);
    py::object column = pct_df[ascending ? "avg_true" : "capture_rate"];
    py::object iloc = column.attr("iloc");
    out[ascending ? "pct_top_avgTrue" : "pct_top_captureRate"] = iloc[py::int_(-1)];
    out[ascending ? "pct_btm_avgTrue" : "pct_btm_captureRate"] = iloc[py::int_(0)];
    return out;
}

}  // namespace

void bind_bands(py::module_& m) {
    py::object own_agg = vpy::def(m, "__agg", {vpy::arg("df")}, agg,
             "Per-band statistics of a frame with the columns `y_true`, `y_score`, `thresholds` (the\n"
             "band of each row) and optionally `y_group`: one row per band (per group), with min_score,\n"
             "max_score, n, proportion, sum_true, sum_score, avg_true, avg_score, capture_rate and the\n"
             "running sums and averages, which restart for each group. Shares are taken over all rows\n"
             "and all targets of the frame; a zero total gives NaN shares.");

    vpy::def(m, "__calc_digit_max", {vpy::arg("value")},
             [](const vpy::Args& a) { return calc_digit_max(a["value"]); },
             "The smallest power of ten not below a positive `value` (a float), else the integer 0.");

    vpy::def(m, "__calc_digit_min", {vpy::arg("value")},
             [](const vpy::Args& a) { return calc_digit_min(a["value"]); },
             "Minus the smallest power of ten not below the magnitude of a negative `value` (a float),\n"
             "else the integer 0.");

    def_timed(m, "calc_equid_dist",
              {vpy::arg("y_true"), vpy::arg("y_score"), vpy::arg("y_group", py::none()), vpy::arg("bins", 10)},
              [own_agg](const vpy::Args& a) { return calc_equid_dist(a, own_agg); },
              "Score distribution on `bins` bands of equal width: the range of the finite scores is\n"
              "widened to powers of ten and cut into bands closed below, each labelled by its upper\n"
              "edge (the open top band by the upper end of the range). Returns the per-band statistics\n"
              "table, per group when `y_group` is given. Missing or infinite scores fall in no band but\n"
              "count in the shares; rows whose target is missing are left out.");

    def_timed(m, "calc_equid_pct",
              {vpy::arg("y_true"), vpy::arg("y_score"), vpy::arg("y_group", py::none()), vpy::arg("bins", 10),
               vpy::arg("ascending", true)},
              [own_agg](const vpy::Args& a) { return calc_equid_pct(a, own_agg); },
              "将Score严格的等分分组, 计算各组统计量.\n\n"
              "Rows ordered by score (missing scores last) are cut into `bins` bands of equal row count\n"
              "(the last band takes the remainder), labelled (i + 1) * 100 / bins truncated. With\n"
              "`ascending` the first band holds the lowest scores. Returns the per-band statistics with\n"
              "`lift` (running target rate over the overall mean) and `gain` (running capture rate).\n"
              "Rows whose target is missing are left out.");

    def_timed(m, "calc_fixed_pct",
              {vpy::arg("y_true"), vpy::arg("y_score"), vpy::arg("y_group", py::none()),
               vpy::arg("bin_edges", py::none()), vpy::arg("ascending", true)},
              [own_agg](const vpy::Args& a) { return calc_fixed_pct(a, own_agg); },
              "使用固定Score边界分组, 计算各组统计量.\n\n"
              "Scores are cut on `bin_edges` (numbers, or the texts \"inf\" and \"-inf\") into right-closed\n"
              "intervals labelled (i + 1) * 100 / k, reversed unless `ascending`. Returns the per-band\n"
              "statistics with `lift` and `gain`; every interval is a row, also an empty one. Rows\n"
              "whose target is missing are left out.");

    def_timed(m, "summarize_pct", {vpy::arg("pct_df"), vpy::arg("ascending", true)}, summarize_pct,
              "统计等分分组信息.\n\n"
              "A dict with `pct_bins` (rows of the table), `pct_interval` (100 / rows) and the target\n"
              "rate of the last and first rows (`pct_top_avgTrue`, `pct_btm_avgTrue`), or with\n"
              "`ascending` false their capture rates (`pct_top_captureRate`, `pct_btm_captureRate`).");
}

}  // namespace curvebench
