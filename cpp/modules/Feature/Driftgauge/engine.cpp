// The comparison engine behind every PSI of the module: the expected sample is
// binned by the binning engine, the actual values of every group are counted in
// those bins in one kernel pass, and the shares, terms and sums follow.
#include "velmora/py/pybind.hpp"
#include "driftgauge.hpp"
#include "velmora/kernels/binning.hpp"
#include "velmora/kernels/psi.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/cut_points.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/missing_text.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace driftgauge {

namespace kn = velmora::kernels;

py::object int_arg(py::handle value, const char* name) { return vpy::as_int(value, name); }

py::object buckets_arg(py::handle value) {
    py::object buckets = int_arg(value, "buckets");
    // No bucket bins nothing: a PSI of no bins would read as no shift at all.
    if (vpy::truth(buckets.attr("__lt__")(1))) throw py::value_error("buckets must be at least 1");
    return buckets;
}

double float_arg(py::handle value) {
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

py::dict settings_kwargs(const Settings& s) {
    py::dict kw;
    kw["buckets"] = s.buckets;
    kw["equal_freq"] = py::bool_(s.equal_freq);
    kw["min_bin_prop"] = py::float_(s.min_bin_prop);
    kw["content"] = py::float_(s.content);
    kw["precision"] = s.precision;
    return kw;
}

py::object progress(py::handle items, py::handle desc) {
    py::object tqdm = vpy::this_module().attr("tqdm");
    if (desc.is_none()) return tqdm(items);
    return tqdm(items, "desc"_a = desc);
}

namespace {

// Re-raises the argument-type error; for a subclass of the built-in type, with a note saying why.
[[noreturn]] void raise_refused(const py::type_error& e, bool subclass) {
    if (!subclass) throw;
    py::object err = py::reinterpret_borrow<py::object>(PyExc_TypeError)(py::str(e.what()));
    err.attr("add_note")("Subclasses of built-in types are refused; pass the plain type.");
    PyErr_SetObject(PyExc_TypeError, err.ptr());
    throw py::error_already_set();
}

}  // namespace

void require_str_arg(py::handle value, const char* name, bool none_ok) {
    try {
        vpy::require_str(value, name, none_ok);
    } catch (const py::type_error& e) {
        raise_refused(e, PyUnicode_Check(value.ptr()));
    }
}

void require_list_arg(py::handle value, const char* name) {
    try {
        vpy::require_list(value, name);
    } catch (const py::type_error& e) {
        raise_refused(e, PyList_Check(value.ptr()));
    }
}

// The functions this module defined are kept in the binding layer's store of own callables.
void remember_own(py::handle fn, const char* name) { vpy::remember_own(name, fn); }

bool is_own(const char* name) { return vpy::is_own(name, vpy::this_module().attr(name)); }

namespace {

constexpr const char* kEngine = "Velmora.Core.Cutwright";

// Where the binning engine's get_max_nbins is remembered.
constexpr const char* kEngineCap = "Velmora.Core.Cutwright.get_max_nbins";

}  // namespace

void remember_engine(py::module_& m) {
    // The package's compiled functions share one type; the engine's carry its module and
    // their names. A replacement made before this module loaded is not the engine's own.
    py::object compiled = py::type::of(m.attr("calculate_psi"));
    auto engine_own = [&](py::handle f, const char* name) {
        return py::type::of(f).is(compiled) && vpy::eq(f.attr("__module__"), py::str(kEngine)) &&
               vpy::eq(f.attr("__name__"), py::str(name));
    };
    py::object quick = m.attr("quick_binning");
    if (engine_own(quick, "quick_binning")) vpy::remember_own("quick_binning", quick);
    py::object cap = vpy::import(kEngine).attr("get_max_nbins");
    if (engine_own(cap, "get_max_nbins")) vpy::remember_own(kEngineCap, cap);
}

bool engine_binning_is_own() {
    return is_own("quick_binning") && vpy::is_own(kEngineCap, vpy::import(kEngine).attr("get_max_nbins"));
}

namespace {

template <class Code>
void count_codes_of(const py::array& codes, std::int64_t nbins, std::int64_t* out) {
    kn::psi_count_codes(static_cast<const Code*>(codes.data()), static_cast<std::size_t>(codes.size()), nbins, out);
}

// The binning engine's rounding, done in the kernel, applies to float64 columns
// with an ordinary number of decimals; integer columns are unchanged by rounding
// to zero or more decimals. Other columns are rounded by the data-frame library.
enum class Rounding { Kernel, None, Library };

Rounding rounding_for(py::handle values, py::handle precision, int& decimals) {
    decimals = 0;
    if (!PyLong_CheckExact(precision.ptr())) return Rounding::Library;
    int overflow = 0;
    const long p = PyLong_AsLongAndOverflow(precision.ptr(), &overflow);
    if (overflow || p < -308 || p > 308) return Rounding::Library;
    decimals = static_cast<int>(p);
    if (!py::hasattr(values, "dtype")) return Rounding::Library;
    py::object dtype = values.attr("dtype");
    if (!py::isinstance(dtype, vpy::numpy().attr("dtype"))) return Rounding::Library;
    const std::string kind = py::cast<std::string>(dtype.attr("kind"));
    if (kind == "f" && py::cast<int>(dtype.attr("itemsize")) == 8) return Rounding::Kernel;
    if ((kind == "i" || kind == "u") && p >= 0) return Rounding::None;
    return Rounding::Library;
}

}  // namespace

namespace {

// The expected bins as the module's quick_binning makes them, without its cut, when
// that name and the engine's get_max_nbins are still the engine's own functions, the
// expected series is a float64 column under a str name and no interval labels are
// wanted: its values rounded and without missing values, the same cap, cut points and
// edges, and the values counted on the edges in one kernel pass (what pandas' cut and a
// count of its codes give). Nothing otherwise, and for edges too close together or too
// large for the cut's labels to tell apart, which the full binning handles as it does.
std::optional<ExpectedBins> bin_expected_directly(py::handle expected, const Settings& s) {
    if (!engine_binning_is_own()) return std::nullopt;
    if (!py::type::of(expected).is(vpy::pandas().attr("Series"))) return std::nullopt;
    if (!PyUnicode_CheckExact(expected.attr("name").ptr())) return std::nullopt;
    int decimals = 0;
    if (rounding_for(expected, s.precision, decimals) != Rounding::Kernel) return std::nullopt;

    vpy::DoubleColumn x = vpy::read_doubles(expected);
    const std::size_t n = static_cast<std::size_t>(x.size);
    py::array_t<double> rounded = vpy::new_doubles(x.size);
    std::size_t kept;
    {
        std::unique_ptr<bool[]> keep(new bool[n ? n : 1]);
        // The kernel reads the column and writes two buffers held here; no Python object is touched.
        py::gil_scoped_release nogil;
        kept = kn::round_dropna(x.data, n, decimals, rounded.mutable_data(), keep.get());
    }
    ExpectedBins bins;
    bins.categories = py::none();
    if (kept == 0) {  // nothing to bin: no bins
        bins.edges = py::array_t<double>(0);
        return bins;
    }
    py::array values = rounded[py::slice(0, static_cast<py::ssize_t>(kept), 1)];
    py::object k_obj =
        vpy::to_int(vpy::import(kEngine).attr("get_max_nbins")(values, s.buckets, py::float_(s.min_bin_prop)));
    py::object points;
    if (s.equal_freq) {
        points = vpy::percentile_points(values, vpy::equal_freq_percentages(k_obj));
    } else {
        points = vpy::equal_width_points(values.attr("min")(), values.attr("max")(), k_obj, expected.attr("name"));
    }
    py::array_t<double, py::array::c_style | py::array::forcecast> edges =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
            vpy::bounded_edges(py::list(points), s.precision));
    if (!edges) throw py::error_already_set();
    const std::size_t n_edges = static_cast<std::size_t>(edges.size());
    if (!kn::psi_edges_plainly_apart(edges.data(), n_edges)) return std::nullopt;
    bins.edges = edges;
    bins.counts.assign(n_edges - 1, 0);
    {
        // As above: raw buffers only.
        py::gil_scoped_release nogil;
        kn::psi_count_values(rounded.data(), kept, nullptr, 1, false, 0, edges.data(), n_edges, bins.counts.data());
    }
    return bins;
}

ExpectedBins bin_values(py::handle expected, const Settings& s, bool labels) {
    if (!labels) {
        std::optional<ExpectedBins> direct = bin_expected_directly(expected, s);
        if (direct) return std::move(*direct);
    }
    py::module_ pd = vpy::pandas();
    py::object clean = expected.attr("dropna")();
    if (py::len(clean) == 0) {  // nothing to bin: no bins (the engine refuses cut points of no rows)
        ExpectedBins bins;
        bins.edges = py::array_t<double>(0);
        bins.categories = py::none();
        return bins;
    }
    py::object frame = pd.attr("DataFrame")(clean);
    py::object result = vpy::this_module().attr("quick_binning")(
        frame, expected.attr("name"), "labels"_a = py::none(), "nbins"_a = s.buckets, "precision"_a = s.precision,
        "equal_freq"_a = py::bool_(s.equal_freq), "right"_a = true, "include_lowest"_a = false,
        "min_bin_prop"_a = py::float_(s.min_bin_prop), "tree_binning"_a = false, "target"_a = py::none(),
        "random_state"_a = 42);
    std::vector<py::object> parts = vpy::unpack(result, 2);
    py::object binned = parts[0];
    ExpectedBins bins;
    bins.edges = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        vpy::numpy().attr("asarray")(parts[1], "dtype"_a = "float64"));
    if (!bins.edges) throw py::error_already_set();
    bins.categories = py::none();
    if (!py::hasattr(binned, "cat")) return bins;  // nothing was binned: no bins
    bins.categories = binned.attr("cat").attr("categories");
    const std::int64_t k = static_cast<std::int64_t>(py::len(bins.categories));
    bins.counts.assign(static_cast<std::size_t>(k), 0);
    if (bins.edges.size() != k + 1) throw py::value_error("the bins of the expected sample do not match its edges");
    py::array codes = vpy::numpy().attr("ascontiguousarray")(binned.attr("cat").attr("codes").attr("to_numpy")());
    std::int64_t* out = bins.counts.data();
    switch (codes.itemsize()) {
        case 1: count_codes_of<std::int8_t>(codes, k, out); break;
        case 2: count_codes_of<std::int16_t>(codes, k, out); break;
        case 4: count_codes_of<std::int32_t>(codes, k, out); break;
        default: count_codes_of<std::int64_t>(codes, k, out); break;
    }
    return bins;
}

}  // namespace

ExpectedBins bin_expected(py::handle expected, const Settings& s, bool labels) {
    // A text column fails in the binning with a text that quotes one of its values
    // (all of it, however long): the column is named instead.
    return vpy::read_numbers({expected}, [&] { return bin_values(expected, s, labels); });
}

namespace {

std::vector<std::int64_t> count_values(py::handle actual, const std::int64_t* groups, std::int64_t n_groups,
                                       const ExpectedBins& bins, const Settings& s) {
    const std::int64_t k = bins.nbins();
    std::vector<std::int64_t> counts(static_cast<std::size_t>(n_groups * k), 0);
    int decimals = 0;
    const Rounding how = rounding_for(actual, s.precision, decimals);
    py::object values = py::reinterpret_borrow<py::object>(actual);
    // The data-frame library's own rounding (and its error for values that are not numbers).
    if (how == Rounding::Library) values = vpy::round_column(values, s.precision);
    if (k == 0) return counts;
    vpy::DoubleColumn x = vpy::read_doubles(values);
    const double* edges = bins.edges.data();
    const std::size_t n_edges = static_cast<std::size_t>(bins.edges.size());
    {
        // The kernel reads the column, group and edge buffers and writes the counts; no Python object is touched.
        py::gil_scoped_release nogil;
        kn::psi_count_values(x.data, static_cast<std::size_t>(x.size), groups, n_groups, how == Rounding::Kernel,
                             decimals, edges, n_edges, counts.data());
    }
    return counts;
}

}  // namespace

std::vector<std::int64_t> count_actual(py::handle actual, const std::int64_t* groups, std::int64_t n_groups,
                                       const ExpectedBins& bins, const Settings& s) {
    // Texts are no numbers, not even texts of numbers (which the rounding and the
    // conversion would read as numbers): refused by name, as the conversion refuses
    // texts that are no numbers. Dates and durations, which the conversion reads as
    // their integer ticks, are refused alike, and so are complex numbers, whose
    // imaginary parts the conversion would drop.
    if (vpy::holds_text(actual) || vpy::dates_or_times(actual) || vpy::complex_numbers(actual))
        throw py::type_error("column '" + vpy::str(actual.attr("name")) + "' is not numeric (dtype " +
                              vpy::str(actual.attr("dtype")) + ")");
    // As for the binning: a text column is named instead of quoted.
    return vpy::read_numbers({actual}, [&] { return count_values(actual, groups, n_groups, bins, s); });
}

Comparison compare(const ExpectedBins& bins, std::vector<std::int64_t> act_counts, std::int64_t n_groups,
                   const Settings& s) {
    py::module_ np = vpy::numpy();
    Comparison c;
    c.n_groups = n_groups;
    c.nbins = bins.nbins();
    c.act_counts = std::move(act_counts);
    const py::ssize_t k = c.nbins, g = n_groups;
    c.exp_share = py::array_t<double>(k);
    c.act_share = py::array_t<double>({g, k});
    py::array_t<double> ratio({g, k});
    std::int64_t exp_total = 0;
    std::vector<std::int64_t> act_total(static_cast<std::size_t>(n_groups), 0);
    kn::psi_shares(bins.counts.data(), c.act_counts.data(), n_groups, c.nbins, s.content, c.exp_share.mutable_data(),
                   c.act_share.mutable_data(), ratio.mutable_data(), &exp_total, act_total.data());
    // numpy's logarithm and numpy's summation, so that the sums equal the library's sum of the terms.
    py::array_t<double> log_ratio = np.attr("log")(ratio);
    c.components = py::array_t<double>({g, k});
    kn::psi_components(c.exp_share.data(), c.act_share.data(), log_ratio.data(), n_groups, c.nbins,
                       c.components.mutable_data());
    py::object sums = np.attr("nansum")(c.components, "axis"_a = 1);
    c.psi.reserve(static_cast<std::size_t>(n_groups));
    for (std::int64_t i = 0; i < n_groups; ++i) {
        py::object value = sums[py::int_(i)];
        // A side without any value in a bin has no distribution to compare: no PSI.
        if (c.nbins == 0 || exp_total == 0 || act_total[static_cast<std::size_t>(i)] == 0)
            value = np.attr("float64")(std::numeric_limits<double>::quiet_NaN());
        c.psi.push_back(value);
    }
    return c;
}

py::object detail_table(const ExpectedBins& bins, const Comparison& c, std::int64_t g, py::handle name) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    const py::ssize_t k = c.nbins;
    py::array_t<std::int64_t> exp_count(k), act_count(k);
    for (py::ssize_t b = 0; b < k; ++b) {
        exp_count.mutable_data()[b] = bins.counts[static_cast<std::size_t>(b)];
        act_count.mutable_data()[b] = c.act_counts[static_cast<std::size_t>(g * k + b)];
    }
    py::object row = py::int_(g);
    py::object index;
    if (bins.categories.is_none()) {
        index = pd.attr("Index")(py::list(), "dtype"_a = "object");
    } else {
        py::object dtype = pd.attr("CategoricalDtype")(bins.categories, "ordered"_a = true);
        index = pd.attr("CategoricalIndex")(
            pd.attr("Categorical").attr("from_codes")(np.attr("arange")(k), "dtype"_a = dtype), "name"_a = name);
    }
    py::dict columns;
    columns["expected_count"] = exp_count;
    columns["actual_count"] = act_count;
    columns["expected_percent"] = np.attr("array")(c.exp_share);
    columns["actual_percent"] = np.attr("array")(c.act_share[row]);
    columns["psi_component"] = np.attr("array")(c.components[row]);
    return pd.attr("DataFrame")(columns, "index"_a = index);
}

py::object single_psi(py::handle expected, py::handle actual, const Settings& s, bool details) {
    // A duplicated label hands over a frame of several columns: refused by name.
    vpy::check_one_column(expected);
    vpy::check_one_column(actual);
    ExpectedBins bins = bin_expected(expected, s, details);
    py::object actual_name = actual.attr("name");
    // The actual values are looked up by the series' name, as the expected ones are.
    if (actual_name.is_none()) {
        PyErr_SetObject(PyExc_KeyError, py::make_tuple(py::none()).ptr());
        throw py::error_already_set();
    }
    std::vector<std::int64_t> counts = count_actual(actual, nullptr, 1, bins, s);
    Comparison c = compare(bins, std::move(counts), 1, s);
    if (!details) return c.psi[0];
    // The bins keep the variable's name when both series carry the same one.
    py::object name = expected.attr("name");
    if (!vpy::eq(name, actual_name)) name = py::none();
    return py::make_tuple(c.psi[0], detail_table(bins, c, 0, name));
}

py::object label_mask(py::handle column, py::handle label) {
    // A missing label selects the rows whose label is missing.
    if (vpy::missing_group_value(label)) return column.attr("isna")();
    py::object mask = py::reinterpret_steal<py::object>(PyObject_RichCompare(column.ptr(), label.ptr(), Py_EQ));
    if (!mask) throw py::error_already_set();
    return mask.attr("fillna")(false);  // a nullable column's missing rows are in no labelled group
}

std::vector<std::int64_t> group_codes(py::handle column, const py::list& labels) {
    py::module_ np = vpy::numpy();
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(column));
    std::vector<std::int64_t> codes(static_cast<std::size_t>(n), -1);
    for (std::size_t j = 0; j < labels.size(); ++j) {
        py::object mask = label_mask(column, labels[j]);
        py::array_t<bool> m = np.attr("ascontiguousarray")(mask.attr("to_numpy")("dtype"_a = "bool", "na_value"_a = false));
        const bool* p = m.data();
        for (py::ssize_t i = 0; i < n; ++i)
            if (p[i] && codes[static_cast<std::size_t>(i)] < 0) codes[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(j);
    }
    return codes;
}

}  // namespace driftgauge
