// proc_means and proc_means_by_grp: count, mean, standard deviation, minimum,
// percentiles, maximum and missing rate of numeric variables per group.
//
// The groups are the library's (pandas groupby on the group columns: keys
// ascending, rows with a missing key in no group); the statistics of numeric
// columns come from one kernel pass per variable over the rows ordered by
// group, computed as pandas' describe computes them. Frames the kernel does
// not cover (no variable, no row, no group, or a column that is not int or
// float64) are described by the library itself, in long form. A variable of
// numbers in another form (nullable, categorical, held as objects) is first
// read as the plain column of its values, so that it is described as that
// column is, to the last bit and in the same types.
#include "velmora/py/pybind.hpp"
#include "spreadscope.hpp"
#include "velmora/kernels/group_stats.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/numpy_sums.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace spreadscope {

py::list default_percentiles() {
    py::list q;
    for (double p : {0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99}) q.append(p);
    return q;
}

namespace {

// A variable as the plain column of its values, or the column itself when it is one:
// numbers held as objects as the numeric column pandas infers for them; pandas'
// nullable numbers as float64 (Float32 as float32, as numpy's float32 columns are
// described in their own type), a missing value as NaN; nullable and Arrow's bools
// (which the calls take as given) as plain_bools; Arrow's time stamps and durations as numpy's of the
// same unit; a categorical of numbers as the
// float64 column of its values (one without a category, every entry missing, as the
// values numpy reads out of it: NaN where its empty categories are numbers, as pandas
// makes them from None), and one of texts as the column of its texts. Texts, dates and
// categories of other values are described as they are.
// Arrow's time stamps and durations (dictionary-encoded too) as numpy's of the same unit (and zone):
// the library describes Arrow's through pyarrow, whose mean of the ticks differs from numpy's in the
// last digits, and takes a dictionary of them for texts. Any other column as it is.
// What an Arrow dtype holds where it is one of time stamps or durations: the Arrow type of the
// values (a dictionary's values), and whether they are dictionary-encoded.
struct ArrowTimes {
    bool times = false;
    bool encoded = false;
    py::object type;
};

ArrowTimes arrow_times(py::handle dtype) {
    ArrowTimes found;
    if (std::string(py::str(py::type::of(dtype).attr("__name__"))) != "ArrowDtype") return found;
    found.type = dtype.attr("pyarrow_dtype");
    py::object kinds = vpy::import("pyarrow").attr("types");
    found.encoded = vpy::truth(kinds.attr("is_dictionary")(found.type));
    if (found.encoded) found.type = found.type.attr("value_type");
    found.times = vpy::truth(kinds.attr("is_timestamp")(found.type)) || vpy::truth(kinds.attr("is_duration")(found.type));
    return found;
}

py::object arrow_times_as_numpy(py::handle col) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    const ArrowTimes found = arrow_times(py::getattr(col, "dtype", py::none()));
    if (!found.times) return same;
    const bool encoded = found.encoded;
    py::object type = found.type;
    // A dictionary's values unencoded, in the Arrow type of its values.
    py::object held = encoded ? col.attr("astype")(vpy::pandas().attr("ArrowDtype")(type)) : same;
    py::object zone = py::getattr(type, "tz", py::none());
    py::object plain = zone.is_none() ? held.attr("dtype").attr("numpy_dtype")
                                      : vpy::pandas().attr("DatetimeTZDtype")("unit"_a = type.attr("unit"), "tz"_a = zone);
    return held.attr("astype")(plain);
}

py::object plain_variable(py::handle col) {
    py::object same = py::reinterpret_borrow<py::object>(col);
    py::object dtype = py::getattr(col, "dtype", py::none());
    if (vpy::arrow_bools(dtype)) return vpy::plain_bools(col);
    py::object times = arrow_times_as_numpy(col);
    if (!times.is(col)) return times;
    if (py::isinstance(dtype, vpy::numpy().attr("dtype")))
        return py::cast<std::string>(dtype.attr("kind")) == "O" ? vpy::plain_values(col) : same;
    if (py::isinstance(dtype, vpy::pandas().attr("CategoricalDtype"))) {
        py::object numbers = vpy::category_number_values(col);
        // A categorical of texts as the plain column of its texts: its own description breaks a tie
        // of counts by the order of the categories, where the plain column's breaks it as pandas'
        // description of texts does.
        if (numbers.is(col) && vpy::holds_text(dtype.attr("categories"))) return vpy::category_values(col);
        return numbers;
    }
    if (!vpy::numbers_extension_dtype(dtype)) return same;
    if (py::cast<std::string>(dtype.attr("kind")) == "b") return vpy::plain_bools(col);
    py::object floats = vpy::nullable_as_floats(col, vpy::NullableWidth::own_floats);
    // Arrow-backed numbers (read as float64 where a call binds its frame; kept as
    // they are by the reader in their own width) as float64.
    return floats.is(col) ? vpy::nullable_as_floats(col) : floats;
}

// The variables of `data` read as the plain columns of their values (plain_variable), and
// the group columns of Arrow's and pandas' nullable bools, and of Arrow's times, as theirs
// (plain_bools, arrow_times_as_numpy: the calls take them as given, and group the rows as
// the plain column does), in a shallow copy (`data` itself when none
// needs it). With `refuse`, a variable's label that names no column or several, and a column
// of complex numbers, are refused by name; without it they are left as they are, for the
// steps that read them to refuse. A group label that names no column is left to them too.
py::object plain_variables(py::handle data, py::handle varlist, py::handle groupby, bool refuse) {
    py::object out = py::reinterpret_borrow<py::object>(data);
    bool copied = false;
    auto put = [&](py::handle label, py::object plain) {
        if (!copied) {
            out = out.attr("copy")("deep"_a = false);
            copied = true;
        }
        out.attr("__setitem__")(label, plain);
    };
    if (refuse || py::isinstance<py::list>(varlist))
        for (py::handle v : varlist) {
            py::object col;
            try {
                // Arrow's bools as given; other numbers as the reader reads them.
                col = vpy::frame_column_as_is(data, v);
                if (!vpy::arrow_bools(col.attr("dtype"))) col = vpy::frame_column(data, v);
            } catch (py::error_already_set& e) {
                if (refuse || !e.matches(PyExc_Exception)) throw;
                continue;
            }
            if (refuse && vpy::complex_numbers(col)) vpy::raise_column_not_numeric(col, v);
            py::object plain = plain_variable(col);
            if (!plain.is(col)) put(v, plain);
        }
    if (!py::isinstance<py::list>(groupby)) return out;
    for (py::handle key : groupby) {
        py::object col;
        try {
            col = vpy::frame_column_as_is(data, key);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            continue;
        }
        if (vpy::arrow_bools(col.attr("dtype")) || vpy::nullable_bools(col.attr("dtype"))) {
            put(key, vpy::plain_bools(col));
            continue;
        }
        // Arrow's times key the groups as numpy's of the same unit do.
        py::object times = arrow_times_as_numpy(col);
        if (!times.is(col)) put(key, times);
    }
    return out;
}

}  // namespace

py::object described_frame(py::handle data, py::handle varlist, py::handle groupby) {
    return plain_variables(data, varlist, groupby, true);
}

namespace {

namespace kn = velmora::kernels;

// a + b with the interpreter's semantics (list concatenation; TypeError otherwise).
py::object plus(py::handle a, py::handle b) {
    py::object r = py::reinterpret_steal<py::object>(PyNumber_Add(a.ptr(), b.ptr()));
    if (!r) throw py::error_already_set();
    return r;
}

py::list one(const char* name) {
    py::list l;
    l.append(name);
    return l;
}

// data[columns] on no rows: the library's KeyError for a missing column, without copying the frame.
void check_columns(py::handle data, py::handle columns) {
    data.attr("iloc")[py::slice(0, 0, 1)][columns];
}

// The groups of the rows of `data` by the columns `groupby` (a list; empty: one group of every row).
struct Grouping {
    bool grouped = false;
    py::object keys;                  // Index or MultiIndex of the group keys, ascending
    py::array_t<std::int64_t> codes;  // group of each row, -1 for none (grouped only)
    std::vector<std::int64_t> sizes;  // rows per group
    std::int64_t n_groups = 0;
};

// With `observed` false every category of a categorical key makes a group, used or not (the row
// counts of the library's grouping of the long form); then the rows' groups are not worked out.
Grouping group_rows(py::handle data, py::handle groupby, bool observed = true) {
    Grouping g;
    if (py::len(groupby) == 0) {
        g.n_groups = 1;
        g.sizes.push_back(static_cast<std::int64_t>(py::len(data)));
        return g;
    }
    g.grouped = true;
    // One column per key: a duplicated label is refused by name.
    for (py::handle key : groupby) vpy::frame_column(data, key);
    // Described: only the key combinations that occur, as in the library's description of the long form.
    py::object gb = data.attr("groupby")(groupby, "observed"_a = observed);
    py::object size = gb.attr("size")();
    g.keys = size.attr("index");
    auto sizes = py::array_t<std::int64_t>::ensure(size.attr("to_numpy")("dtype"_a = "int64"));
    if (!sizes) throw py::error_already_set();
    g.sizes.assign(sizes.data(), sizes.data() + sizes.size());
    g.n_groups = static_cast<std::int64_t>(g.sizes.size());
    if (!observed) return g;
    g.codes = py::array_t<std::int64_t>::ensure(
        gb.attr("ngroup")().attr("to_numpy")("dtype"_a = "int64", "na_value"_a = -1));
    if (!g.codes) throw py::error_already_set();
    return g;
}

// The variable names in the order the grouping sorts them, each once, and the
// position of every entry of `varlist` among them.
struct Pools {
    py::list names;
    std::vector<std::int64_t> pool_of;
    std::vector<std::int64_t> width;  // entries of varlist per name
};

Pools pool_variables(py::handle varlist) {
    Pools p;
    py::module_ bi = vpy::builtins();
    p.names = bi.attr("sorted")(bi.attr("set")(varlist));
    py::dict pos;
    for (std::size_t i = 0; i < py::len(p.names); ++i) pos[p.names[i]] = py::int_(i);
    p.width.assign(py::len(p.names), 0);
    for (py::handle v : varlist) {
        const auto k = py::cast<std::int64_t>(pos[v]);
        p.pool_of.push_back(k);
        ++p.width[static_cast<std::size_t>(k)];
    }
    return p;
}

// The index of the (group, variable) rows: group keys then `attribute`, groups outer.
py::object report_index(const Grouping& g, const Pools& p, py::handle groupby) {
    py::module_ pd = vpy::pandas(), np = vpy::numpy();
    // Text names take the dtype the library gives texts (object, or str from pandas 3 on),
    // as in its long form; other names stay objects.
    bool all_text = true;
    for (py::handle name : p.names) all_text = all_text && PyUnicode_Check(name.ptr());
    py::object attrs = all_text ? pd.attr("Index")(p.names, "tupleize_cols"_a = false)
                                : pd.attr("Index")(p.names, "dtype"_a = "object", "tupleize_cols"_a = false);
    if (!g.grouped) {
        attrs.attr("name") = "attribute";
        return attrs;
    }
    const auto n_attrs = static_cast<std::int64_t>(py::len(p.names));
    py::list arrays;
    const int nlevels = py::cast<int>(g.keys.attr("nlevels"));
    for (int i = 0; i < nlevels; ++i) arrays.append(g.keys.attr("get_level_values")(i).attr("repeat")(n_attrs));
    arrays.append(attrs.attr("take")(np.attr("tile")(np.attr("arange")(n_attrs), g.n_groups)));
    py::list names = vpy::new_list(groupby);
    names.append("attribute");
    return pd.attr("MultiIndex").attr("from_arrays")(arrays, "names"_a = names);
}

// Whether the kernel describes this frame as the library would: at least one
// variable, row and group, and every variable an int or float64 column.
bool kernel_covers(py::handle data, py::handle varlist, const Grouping& g) {
    if (py::len(varlist) == 0 || py::len(data) == 0 || g.n_groups == 0) return false;
    py::object np_dtype = vpy::numpy().attr("dtype");
    for (py::handle v : varlist) {
        py::object dtype = vpy::frame_column(data, v).attr("dtype");
        if (!py::isinstance(dtype, np_dtype)) return false;
        const std::string kind = py::cast<std::string>(dtype.attr("kind"));
        const bool ok = kind == "i" || kind == "u" || (kind == "f" && py::cast<int>(dtype.attr("itemsize")) == 8);
        if (!ok) return false;
    }
    return true;
}

// The long form of the variables: one row per input row and variable.
py::object long_form(py::handle data, py::handle id_vars, py::handle varlist, py::handle columns) {
    return data[columns].attr("melt")("id_vars"_a = id_vars, "value_vars"_a = varlist, "var_name"_a = "attribute",
                                       "value_name"_a = "value");
}

// The library's description of pooled numbers (a nullable or float32 column) where a group's
// sum or squared deviations overflow although its values are finite: the mean and the
// standard deviation of the values scaled by a power of two (exact), scaled back, as the
// kernel mends them. Other descriptions are returned as they are.
py::object mend_overflow(py::object described, py::handle pooled, py::handle keys, bool observed) {
    py::module_ np = vpy::numpy();
    py::object types = vpy::pandas().attr("api").attr("types");
    py::object value = pooled["value"];
    if (!vpy::truth(types.attr("is_numeric_dtype")(value)) || vpy::truth(types.attr("is_bool_dtype")(value)) ||
        !vpy::truth(described.attr("columns").attr("__contains__")("std")))
        return described;
    auto finite = [&](py::handle col) {
        return np.attr("isfinite")(col.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan")));
    };
    py::object bounded = finite(described["min"]) & finite(described["max"]);
    py::object bad_mean = finite(described["mean"]).attr("__invert__")() & bounded;
    py::object bad_std = finite(described["std"]).attr("__invert__")() & bounded &
                         described["count"].attr("to_numpy")("dtype"_a = "float64").attr("__gt__")(1);
    const bool mend_mean = vpy::truth(bad_mean.attr("any")()), mend_std = vpy::truth(bad_std.attr("any")());
    if (!mend_mean && !mend_std) return described;
    // The scaled values described as the values were, so that the statistics come from the same
    // sums; in 64 bits, where a narrower float would not hold them scaled.
    py::object wide = value.attr("astype")(vpy::truth(types.attr("is_extension_array_dtype")(value)) ? "Float64"
                                                                                                   : "float64");
    auto scaled_stat = [&](int exponent, const char* stat) {
        py::object scaled = pooled.attr("assign")(
            "value"_a = wide.attr("__mul__")(py::float_(std::ldexp(1.0, -exponent))));
        py::object r = scaled.attr("groupby")(keys, "observed"_a = observed)["value"].attr("describe")()[stat];
        return np.attr("ldexp")(r.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan")), exponent);
    };
    described = described.attr("copy")();
    if (mend_mean)
        described.attr("loc").attr("__setitem__")(py::make_tuple(bad_mean, "mean"), scaled_stat(64, "mean")[bad_mean]);
    if (mend_std)
        described.attr("loc").attr("__setitem__")(py::make_tuple(bad_std, "std"), scaled_stat(560, "std")[bad_std]);
    return described;
}

// Mean and standard deviation of every (group, pool) from numpy's own sums, as the
// library's describe takes them (missing values and their squared deviations as
// 0), where those sums are finite; `out` holds the kernel's rows.
void numpy_own_moments(const kn::PoolDescribeInput& in, double* out, std::int64_t width) {
    std::vector<double> v, terms;
    for (std::int64_t g = 0; g < in.n_groups; ++g) {
        const std::int64_t* rows = in.order + in.offsets[g];
        const std::int64_t m = in.offsets[g + 1] - in.offsets[g];
        for (std::int64_t a = 0; a < in.n_pools; ++a) {
            v.clear();
            for (std::int64_t c = 0; c < in.n_columns; ++c)
                if (in.pool_of[c] == a)
                    for (std::int64_t i = 0; i < m; ++i) v.push_back(in.columns[c][rows[i]]);
            double* row = out + (g * in.n_pools + a) * width;
            const double cnt = row[0];
            terms.clear();
            for (double x : v) terms.push_back(x == x ? x : 0.0);
            const double sum = vpy::numpy_own_sum(terms.data(), static_cast<std::int64_t>(terms.size()));
            if (cnt < 1 || !std::isfinite(sum)) continue;
            const double avg = sum / cnt;
            row[1] = avg;
            if (cnt < 2) continue;
            terms.clear();
            for (double x : v) terms.push_back(x == x ? (avg - x) * (avg - x) : 0.0);
            const double sq = vpy::numpy_own_sum(terms.data(), static_cast<std::int64_t>(terms.size()));
            if (std::isfinite(sq)) row[2] = std::sqrt(sq / (cnt - 1.0));
        }
    }
}

// Whether `dtype` is Arrow's dictionary encoding of time stamps or durations, which pyarrow cannot
// compare with another value nor build anew where it holds a missing entry.
bool arrow_dictionary_times(py::handle dtype) {
    const ArrowTimes found = arrow_times(dtype);
    return found.times && found.encoded;
}

// `data` with `value` replaced by NaN in every cell. A column of Arrow's dictionary-encoded times is
// looked through as the plain column of its values (arrow_times_as_numpy): where the value is found
// it takes that column replaced, and it is left as it is otherwise.
py::object replaced_in_every_cell(py::handle data, py::handle value) {
    py::object nan = vpy::numpy().attr("nan");
    py::list dtypes(data.attr("dtypes"));
    py::list others, times;
    for (std::size_t i = 0; i < dtypes.size(); ++i) (arrow_dictionary_times(dtypes[i]) ? times : others).append(i);
    if (py::len(times) == 0) return data.attr("replace")(value, nan);
    py::object at = data.attr("iloc");
    py::slice rows = py::slice(py::none(), py::none(), py::none());
    py::object rest = at[py::make_tuple(rows, others)].attr("replace")(value, nan);
    py::object out = data.attr("copy")("deep"_a = false);
    for (std::size_t k = 0; k < py::len(others); ++k)
        out.attr("isetitem")(others[k], rest.attr("iloc")[py::make_tuple(rows, py::int_(k))]);
    for (py::handle i : times) {
        py::object col = at[py::make_tuple(rows, i)];
        py::object plain = arrow_times_as_numpy(col);
        py::object replaced = plain.attr("replace")(value, nan);
        if (!vpy::truth(replaced.attr("equals")(plain))) out.attr("isetitem")(i, replaced);
    }
    return out;
}

py::object treat_spec_missing(const vpy::Args& a) {
    py::object self = a["self"];
    py::object value = self.attr("spec_missing_value");
    if (!value.is_none()) {
        // The value is looked for in each variable as in the plain column of its values
        // (pandas 2 warns where it replaces in a categorical or in numbers held as objects).
        py::object data = plain_variables(self.attr("data"), self.attr("varlist"), self.attr("groupby"), false);
        self.attr("data") = replaced_in_every_cell(data, value);
    }
    return self.attr("data");
}

py::object group_sum(const vpy::Args& a) {
    py::object self = a["self"];
    py::object data = self.attr("data"), varlist = self.attr("varlist"), groupby = self.attr("groupby");
    py::object columns = plus(groupby, varlist);
    check_columns(data, columns);
    // Each variable is counted as one column: a repeated label is refused by name, and
    // so is a variable of complex numbers, which the statistics cannot describe. The rows
    // are grouped as the description groups them.
    data = described_frame(data, varlist, groupby);
    // The rows of no group make no statistic.
    vpy::require_rows(data, "data");
    Grouping g = group_rows(data, groupby, false);
    if (py::len(varlist) == 0 || g.n_groups == 0) {
        py::object marked = data[columns].attr("assign")("_sum_ind"_a = 1);
        py::object id_vars = plus(groupby, one("_sum_ind"));
        return long_form(marked, id_vars, varlist, plus(columns, one("_sum_ind")))
            .attr("groupby")(plus(groupby, one("attribute")), "observed"_a = false)
            .attr("agg")("sum_all"_a = py::make_tuple("_sum_ind", "sum"));
    }
    // Every row of a group counts once per variable entry, missing or not.
    Pools p = pool_variables(varlist);
    const auto n_attrs = static_cast<std::int64_t>(p.width.size());
    py::array_t<std::int64_t> totals(g.n_groups * n_attrs);
    std::int64_t* t = totals.mutable_data();
    for (std::int64_t gi = 0; gi < g.n_groups; ++gi)
        for (std::int64_t k = 0; k < n_attrs; ++k)
            t[gi * n_attrs + k] = g.sizes[static_cast<std::size_t>(gi)] * p.width[static_cast<std::size_t>(k)];
    py::dict cols;
    cols["sum_all"] = totals;
    return vpy::pandas().attr("DataFrame")(cols, "index"_a = report_index(g, p, groupby));
}

py::object group_means(const vpy::Args& a) {
    py::module_ pd = vpy::pandas(), np = vpy::numpy();
    py::object self = a["self"];
    py::object q = a["q"];
    if (q.is_none()) q = default_percentiles();
    py::object data = self.attr("data"), varlist = self.attr("varlist"), groupby = self.attr("groupby");
    py::object columns = plus(groupby, varlist);
    check_columns(data, columns);
    data = described_frame(data, varlist, groupby);
    // The rows of no group make no statistic.
    vpy::require_rows(data, "data");
    // The median is always described: the list goes to the library with 0.5 added
    // when it lacks it (pandas 3 no longer adds it itself; earlier releases add it
    // the same way, after the same checks).
    py::list with_median = vpy::new_list(q);
    if (!with_median.contains(py::float_(0.5))) with_median.append(0.5);
    Grouping g = group_rows(data, groupby);
    if (g.grouped && (g.n_groups == 0 || py::len(varlist) == 0)) {
        // No group (no row, or a missing key in every row) or no variable: no row to describe,
        // under the labels and the index a description of numbers has, so that the report
        // joins as any other.
        py::object labels = pd.attr("Series")(py::list(), "dtype"_a = "float64")
                                .attr("describe")("percentiles"_a = with_median)
                                .attr("index");
        return pd.attr("DataFrame")("index"_a = report_index(g, pool_variables(varlist), groupby),
                                    "columns"_a = labels, "dtype"_a = "float64");
    }
    if (!kernel_covers(data, varlist, g)) {
        // Only the key combinations that occur, as the kernel's groups, and a categorical
        // key's level keeps all its categories, as in the kernel's index. Before pandas 3 the
        // description keeps every category and describes no unused one; asked for the used
        // ones only, it would drop the unused categories from the level. From pandas 3 on,
        // asked to keep every category, it describes the unused ones too.
        const bool observed = vpy::pandas_at_least(3);
        py::object keys = plus(groupby, one("attribute"));
        py::object pooled = long_form(data, groupby, varlist, columns);
        // A sum that overflows is mended below: numpy's warning of it is not passed on.
        py::object described = vpy::overflow_mended(
            [&] {
                return pooled.attr("groupby")(keys, "observed"_a = observed)
                    .attr("describe")("percentiles"_a = with_median)
                    .attr("droplevel")("level"_a = 0, "axis"_a = 1);
            },
            true);
        return mend_overflow(described, pooled, keys, observed);
    }

    // The statistics labels, and the checks of the percentile list, are the library's describe's.
    py::object labels = pd.attr("Series")(py::list(), "dtype"_a = "float64")
                            .attr("describe")("percentiles"_a = with_median)
                            .attr("index")
                            .attr("tolist")();
    // The described percentiles: the list with the median, ascending, once each;
    // the quantile is taken of p * 100 / 100, as the library hands it to numpy.
    auto probs_arr = py::array_t<double>::ensure(np.attr("unique")(np.attr("asarray")(with_median, "dtype"_a = "float64")));
    if (!probs_arr) throw py::error_already_set();
    std::vector<double> probs(probs_arr.data(), probs_arr.data() + probs_arr.size());
    for (double& p : probs) p = (p * 100.0) / 100.0;

    Pools p = pool_variables(varlist);
    std::vector<vpy::DoubleColumn> cols;
    std::vector<const double*> ptrs;
    for (py::handle v : varlist) {
        cols.push_back(vpy::read_frame_column(data, v));
        ptrs.push_back(cols.back().data);
    }
    const auto n_rows = static_cast<std::int64_t>(py::len(data));
    const auto n_attrs = static_cast<std::int64_t>(p.width.size());
    const auto n_probs = static_cast<std::int64_t>(probs.size());
    const std::int64_t width = kn::describe_width(n_probs);

    // Rows ordered by group. Buffers are numpy arrays, so memory tracing sees them.
    py::array_t<std::int64_t> offsets(g.n_groups + 1), order(std::max<std::int64_t>(n_rows, 1));
    std::int64_t* off = offsets.mutable_data();
    std::int64_t* ord = order.mutable_data();
    {
        const std::int64_t* codes = g.grouped ? g.codes.data() : nullptr;
        // Plain arrays only while the GIL is released.
        py::gil_scoped_release nogil;
        kn::group_row_order(codes, n_rows, g.n_groups, off, ord);
    }
    std::int64_t largest_group = 0;
    for (std::int64_t s : g.sizes) largest_group = std::max(largest_group, s);
    const std::int64_t widest = *std::max_element(p.width.begin(), p.width.end());
    py::array_t<double> scratch(std::max<std::int64_t>(largest_group * widest, 1));
    py::array_t<std::int64_t> select(std::max<std::int64_t>(2 * n_probs, 1));
    py::array_t<double> out({g.n_groups * n_attrs, width});

    kn::PoolDescribeInput in;
    in.columns = ptrs.data();
    in.pool_of = p.pool_of.data();
    in.n_columns = static_cast<std::int64_t>(ptrs.size());
    in.n_pools = n_attrs;
    in.offsets = off;
    in.order = ord;
    in.n_groups = g.n_groups;
    in.probs = probs.data();
    in.n_probs = n_probs;
    // The means and deviations add up as the installed numpy does.
    const std::int64_t sum_order = vpy::numpy_sum_order();
    in.sum_block = sum_order == vpy::kNumpyOwnSum ? kn::kNumpyBlock : sum_order;
    double* out_ptr = out.mutable_data();
    double* scratch_ptr = scratch.mutable_data();
    std::int64_t* select_ptr = select.mutable_data();
    {
        // The kernel reads the column buffers (kept alive by `cols`) and writes
        // the fresh arrays above; no Python object is touched.
        py::gil_scoped_release nogil;
        kn::describe_pools(in, out_ptr, scratch_ptr, select_ptr);
    }
    if (sum_order == vpy::kNumpyOwnSum) numpy_own_moments(in, out_ptr, width);
    return pd.attr("DataFrame")(out, "index"_a = report_index(g, p, groupby), "columns"_a = labels);
}

py::object call(const vpy::Args& a) {
    py::object self = a["self"];
    py::object q = a["q"];
    if (q.is_none()) q = default_percentiles();
    self.attr("data") = self.attr("treat_spec_missing")();
    py::object sum_total = self.attr("group_sum")();
    py::object means = self.attr("group_means")("q"_a = q);
    py::object res = sum_total.attr("merge")(means, "left_index"_a = true, "right_index"_a = true);
    res.attr("__setitem__")("missing_rate", py::int_(1) - res["count"] / res["sum_all"]);

    py::dict quantile_rename;
    for (py::handle x : q) {
        const std::string pct = vpy::str(vpy::to_int(py::reinterpret_borrow<py::object>(x) * py::int_(100)));
        quantile_rename[py::str(pct + "%")] = py::str("Q" + pct);
    }
    py::dict counts;
    counts["count"] = "N";
    counts["sum_all"] = "N_ALL";
    res = res.attr("rename")("columns"_a = quantile_rename).attr("rename")("columns"_a = counts);
    res.attr("columns") = res.attr("columns").attr("str").attr("upper")();
    return res;
}

py::object proc_means_init(const vpy::Args& a) {
    py::object self = a["self"];
    for (const char* name : {"data", "varlist", "groupby", "spec_missing_value"}) self.attr(name) = a[name];
    return py::none();
}

py::object proc_means_by_grp(const vpy::Args& a) {
    py::object groupby = a["groupby"];
    if (groupby.is_none()) groupby = py::list();
    if (!a["varlist"].is_none()) vpy::require_columns(a["data"], "data", a["varlist"], "varlist");
    vpy::require_columns(a["data"], "data", groupby, "groupby");
    py::object q = a["q"];
    if (q.is_none()) q = default_percentiles();
    py::object means = vpy::this_module().attr("proc_means")(a["data"], a["varlist"], "groupby"_a = groupby,
                                                             "spec_missing_value"_a = a["spec_missing_value"]);
    py::object means_rpt = means("q"_a = q);
    return means_rpt.attr("reset_index")("drop"_a = false);
}

const char* const kStatsText =
    "Statistics per group and variable: N_ALL (rows of the group, missing values included), N (non-missing\n"
    "values, a float), MEAN, STD (divisor N - 1), MIN, the percentiles (linear interpolation; Q5, Q15, Q25,\n"
    "Q50, Q75, Q95 and Q99 for the default list: \"Q\" and the truncated p * 100 where the describe label\n"
    "is that number and \"%\", else the describe label such as 99.5%; the median is always described),\n"
    "MAX and MISSING_RATE (1 - N / N_ALL). Nothing is rounded. Groups ascending, variables by name\n"
    "within a group; rows with a missing group value belong to no group.";

}  // namespace

void bind_proc_means(py::module_& m) {
    vpy::ClassBuilder(m, "proc_means",
                      std::string("Means procedure by group: descriptive statistics of numeric variables.\n\n"
                                  "Attributes:\n"
                                  "    data: The frame (replaced by the treated frame when a special missing\n"
                                  "        value is applied; the caller's frame is never changed).\n"
                                  "    varlist: List of the numeric variables.\n"
                                  "    groupby: List of the group columns (empty: no grouping).\n"
                                  "    spec_missing_value: Value counted as missing (None: none).\n\n") +
                          kStatsText)
        .method("__init__",
                {vpy::arg("self"), vpy::bools_kept(vpy::arg("data")), vpy::names_arg("varlist"),
                 vpy::names_arg("groupby"), vpy::arg("spec_missing_value", py::none())},
                proc_means_init, "Keeps the four arguments, unchanged and uncopied, as attributes.")
        .method("treat_spec_missing", {vpy::arg("self")}, treat_spec_missing,
                "Replaces spec_missing_value by NaN in every cell of `data` (group columns included), stores\n"
                "the new frame as `data` and returns it. Nothing happens when spec_missing_value is None.")
        .method("group_sum", {vpy::arg("self")}, group_sum,
                "Rows per group and variable, missing values included: a frame with the column sum_all,\n"
                "indexed by the group columns and `attribute` (the variable name).")
        .method("group_means", {vpy::arg("self"), vpy::arg("q", py::none())}, group_means,
                "The library's describe per group and variable of the values of `data`: count, mean, std,\n"
                "min, the percentiles of `q` (None: 0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99) with the median,\n"
                "and max, indexed by the group columns and `attribute`.")
        .method("__call__", {vpy::arg("self"), vpy::arg("q", py::none())}, call,
                std::string("Treats the special missing value, then joins group_sum and group_means into the\n"
                            "report indexed by the group columns and `attribute`.\n\n") +
                    kStatsText)
        .finish();

    vpy::def(m, "proc_means_by_grp",
             {vpy::bools_kept(vpy::arg("data")), vpy::names_arg("varlist"), vpy::names_arg("groupby", py::none()),
              vpy::arg("spec_missing_value", py::none()), vpy::arg("q", py::none())},
             proc_means_by_grp,
             std::string("Descriptive statistics of the variables `varlist` of `data` per group of the columns\n"
                         "`groupby` (a list; None: no grouping), with `spec_missing_value` counted as missing and\n"
                         "the percentiles `q` (None: the default list), through proc_means.\n\n"
                         "Returns a frame with a range index: the group columns, `attribute`, N_ALL, N, MEAN,\n"
                         "STD, MIN, the percentile columns, MAX and MISSING_RATE.\n\n") +
                 kStatsText);
}

}  // namespace spreadscope
