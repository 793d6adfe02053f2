#include "velmora/py/pybind.hpp"
#include "velmora/py/bin_woe_table.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/kernels/bands.hpp"
#include "velmora/kernels/codes.hpp"
#include "velmora/kernels/gains.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace vpy {

namespace {

namespace kn = velmora::kernels;

// A column held in numpy's own float64 or int64 (no other container, no other width).
bool plain_numbers(py::handle col, bool floats_too) {
    if (!py::isinstance(col, pandas().attr("Series"))) return false;
    py::object dtype = col.attr("dtype");
    if (!py::isinstance(dtype, numpy().attr("dtype"))) return false;
    const std::string kind = str(dtype.attr("str"));
    return kind == "<i8" || (floats_too && kind == "<f8");
}

// Codes of a key column by value, in order of first appearance, with the first
// object of each code; nothing when a key is missing.
std::optional<py::list> key_codes(py::handle col, std::vector<std::int32_t>& codes) {
    const auto n = static_cast<std::size_t>(py::len(col));
    codes.resize(n);
    if (object_column(col)) {
        ObjectCodes values;
        code_objects(object_items(col), values, codes.data());
        if (values.missing_code() >= 0) return std::nullopt;
        return values.firsts();
    }
    Factorized f = factorize_column(col);
    py::array_t<std::int32_t, py::array::c_style | py::array::forcecast> narrow =
        py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(f.codes.attr("astype")("int32"));
    if (!narrow || (n > 0 && vpy::as_double(narrow.attr("min")()) < 0)) return std::nullopt;
    std::copy(narrow.data(), narrow.data() + n, codes.data());
    return f.uniques;
}

// The group-by of the bin table (keys num and rng, missing keys kept, keys
// ascending; MIN, MAX, N, AVG_SCORE, _ONES, _COUNT, N_BAD, N_GOOD) for the frames
// the binning engine writes: a bin number that is a Python int and a bin text
// that is a str on every row, the variable and the target numpy float64 or int64.
// The rows are coded by their keys' objects (the engine writes a few objects over
// and over), and one pass adds them up as pandas' group-by does (its compensated
// sums, its minimum and maximum that skip NaN), so every figure is pandas' own.
// Nothing for any other frame, which pandas groups itself.
std::optional<py::object> grouped_bins(py::handle num_col, py::handle rng_col, py::handle values, py::handle target,
                                       py::handle num, py::handle rng, const KnownTexts* rng_known) {
    const auto n = static_cast<std::size_t>(py::len(num_col));
    if (n == 0 || !plain_numbers(values, true) || !plain_numbers(target, true)) return std::nullopt;
    if (!object_column(num_col) || str(num_col.attr("dtype")) != "object") return std::nullopt;
    // The codes the caller knows are read where they are, not copied.
    std::vector<std::int32_t> own_num_codes, own_rng_codes;
    const std::vector<std::int32_t>* num_read = &own_num_codes;
    const std::vector<std::int32_t>* rng_read = &own_rng_codes;
    std::optional<py::list> nums;
    if (rng_known && rng_known->num_codes.size() == n) {
        num_read = &rng_known->num_codes;
        nums = rng_known->nums;
    } else {
        nums = key_codes(num_col, own_num_codes);
    }
    if (!nums) return std::nullopt;
    for (py::handle v : *nums)
        if (!PyLong_CheckExact(v.ptr())) return std::nullopt;
    std::optional<py::list> texts;
    if (rng_known && rng_known->codes.size() == n) {
        rng_read = &rng_known->codes;
        texts = rng_known->texts;
    } else {
        texts = key_codes(rng_col, own_rng_codes);
    }
    if (!texts) return std::nullopt;
    const std::vector<std::int32_t>& num_codes = *num_read;
    const std::vector<std::int32_t>& rng_codes = *rng_read;
    for (py::handle t : *texts)
        if (!PyUnicode_CheckExact(t.ptr())) return std::nullopt;

    std::vector<std::int32_t> cell(n);
    std::vector<std::int64_t> first_row;
    const auto k = static_cast<std::size_t>(kn::pair_codes(num_codes.data(), rng_codes.data(), n,
                                                          static_cast<std::int32_t>(texts->size()), cell.data(),
                                                          first_row));
    // Keys ascending, as the group-by sorts them: by number, then by text (the
    // interpreter compares them).
    py::list keyed;
    for (std::size_t g = 0; g < k; ++g) {
        const auto row = static_cast<std::size_t>(first_row[g]);
        keyed.append(py::make_tuple((*nums)[static_cast<std::size_t>(num_codes[row])],
                                    (*texts)[static_cast<std::size_t>(rng_codes[row])], g));
    }
    keyed.attr("sort")();
    std::vector<std::int32_t> rank(k);
    py::list level_num, level_rng;
    for (std::size_t r = 0; r < k; ++r) {
        py::tuple t = keyed[r];
        rank[py::cast<std::size_t>(t[2])] = static_cast<std::int32_t>(r);
        level_num.append(t[0]);
        level_rng.append(t[1]);
    }
    kn::remap_codes(cell.data(), n, rank.data());
    // Rows that come bin after bin (one bin, or rows sorted by their bin): pandas 3
    // adds such groups up in one numpy pass of its own, not by the compensated sums.
    if (kn::codes_ascending(cell.data(), n)) return std::nullopt;

    // Integer variables and targets as doubles: exact up to 2^53, which the
    // figures are checked against below.
    DoubleColumn x = read_doubles(values), y = read_doubles(target);
    std::vector<kn::BandCell> cells(k);
    kn::accumulate_bands(y.data, x.data, n, cell.data(), static_cast<std::int64_t>(k), nullptr, cells.data());

    const bool int_values = plain_numbers(values, false);
    const bool int_target = plain_numbers(target, false);
    py::array_t<double> lo(k), hi(k), avg(k), bad_sum(k);
    py::array_t<std::int64_t> lo_i(k), hi_i(k), rows(k), ones(k), counted(k), goods(k), bad_i(k);
    for (std::size_t g = 0; g < k; ++g) {
        const kn::BandCell& c = cells[g];
        if (int_values && (std::fabs(c.min_score) > 9007199254740992.0 || std::fabs(c.max_score) > 9007199254740992.0))
            return std::nullopt;
        lo.mutable_data()[g] = c.min_score;
        hi.mutable_data()[g] = c.max_score;
        lo_i.mutable_data()[g] = static_cast<std::int64_t>(c.min_score);
        hi_i.mutable_data()[g] = static_cast<std::int64_t>(c.max_score);
        avg.mutable_data()[g] = c.n_score == 0 ? std::nan("") : c.sum_score / static_cast<double>(c.n_score);
        rows.mutable_data()[g] = c.rows;
        // Targets hold 0 and 1 only (checked): their sum counts the 1s exactly.
        const auto bads = static_cast<std::int64_t>(c.sum_true);
        ones.mutable_data()[g] = bads;
        counted.mutable_data()[g] = c.n_true;
        goods.mutable_data()[g] = c.n_true - bads;
        bad_sum.mutable_data()[g] = c.sum_true;
        bad_i.mutable_data()[g] = bads;
    }
    py::module_ pd = pandas();
    py::list levels;
    levels.append(numpy().attr("array")(level_num, "dtype"_a = "object"));
    // The texts in the column's own dtype (object, or pandas' str).
    levels.append(str(rng_col.attr("dtype")) == "object" ? numpy().attr("array")(level_rng, "dtype"_a = "object")
                                                        : pd.attr("array")(level_rng, "dtype"_a = rng_col.attr("dtype")));
    py::list names;
    names.append(num);
    names.append(rng);
    py::object index = pd.attr("MultiIndex").attr("from_arrays")(levels, "names"_a = names);
    py::dict cols;
    cols["MIN"] = int_values ? py::object(lo_i) : py::object(lo);
    cols["MAX"] = int_values ? py::object(hi_i) : py::object(hi);
    cols["N"] = rows;
    cols["AVG_SCORE"] = avg;
    cols["_ONES"] = ones;
    cols["_COUNT"] = counted;
    cols["N_BAD"] = int_target ? py::object(bad_i) : py::object(bad_sum);
    cols["N_GOOD"] = goods;
    return pd.attr("DataFrame")(cols, "index"_a = index);
}

// "<prefix><name>" with the name in its default text form.
py::str key_name(const char* prefix, py::handle name) { return py::str(py::str(prefix) + format(name, "")); }

// frame[key] = value through the bound method: a frame held only by C++ locals
// would otherwise look like a temporary to pandas' chained-assignment check.
void set_column(py::handle frame, const char* key, py::handle value) { frame.attr("__setitem__")(key, value); }

}  // namespace

py::tuple bin_woe_table(py::handle binning_res, py::handle var, py::handle dep, py::handle calc_woe,
                        py::handle calc_iv, const KnownTexts* rng_known) {
    py::module_ pd = pandas();
    py::object frame = py::reinterpret_borrow<py::object>(binning_res);
    py::str num = key_name("_bin_num_", var);
    py::str rng = key_name("_bin_range_", var);

    // A target of bools of any kind is counted as numpy's bools are (int64 counts).
    py::object target = bool_values(checked_target_column(frame, dep));
    py::object num_col = frame[num], rng_col = frame[rng];
    // A categorical variable is summarised on its categories' values (its MIN and
    // MAX as for the column of those values); pandas' nullable floats as the numpy
    // column of their values (float32 for Float32, NaN where missing), whose bin means
    // the group-by takes in float64 where it keeps Float32's in float32.
    py::object values = category_values(frame[var]);
    if (numbers_extension_dtype(values.attr("dtype")) && str(values.attr("dtype").attr("kind")) == "f")
        values = nullable_as_floats(values, NullableWidth::own_floats);
    py::list keys;
    keys.append(num);
    keys.append(rng);
    // A slim frame of what the aggregation reads: the two keys under their own
    // names, the helper columns under integer labels (no text name can clash).
    auto slim_frame = [&] {
        py::dict cols;
        cols[num] = num_col;
        cols[rng] = rng_col;
        cols[py::int_(0)] = values;
        cols[py::int_(1)] = target;
        cols[py::int_(2)] = target.attr("__eq__")(1);
        cols[py::int_(3)] = target.attr("__eq__")(0);
        return pd.attr("DataFrame")(cols);
    };
    std::optional<py::object> coded = grouped_bins(num_col, rng_col, values, target, num, rng, rng_known);
    py::object slim;
    // A categorical or mixed target already fails in its sums here, told by name.
    py::object agg = coded ? *coded : read_target(target, dep, [&] {
        slim = slim_frame();
        return slim.attr("groupby")(keys, "dropna"_a = false)
            .attr("agg")("MIN"_a = py::make_tuple(0, "min"), "MAX"_a = py::make_tuple(0, "max"),
                         "N"_a = py::make_tuple(num, "count"), "AVG_SCORE"_a = py::make_tuple(0, "mean"),
                         "_ONES"_a = py::make_tuple(2, "sum"), "_COUNT"_a = py::make_tuple(1, "count"),
                         "N_BAD"_a = py::make_tuple(1, "sum"), "N_GOOD"_a = py::make_tuple(3, "sum"));
    });

    // A bin of finite values whose sum overflows: its mean is that of the values
    // scaled by an exact power of two, scaled back (see column_mean).
    py::object avg_score = agg["AVG_SCORE"];
    py::array_t<bool> overflowed(static_cast<py::ssize_t>(py::len(agg)));
    bool any_overflowed = false;
    {
        py::list avg = avg_score.attr("tolist")(), lo = agg["MIN"].attr("tolist")(), hi = agg["MAX"].attr("tolist")();
        for (std::size_t i = 0; i < avg.size(); ++i) {
            overflowed.mutable_data()[i] = mean_overflowed(avg[i], lo[i], hi[i]);
            any_overflowed |= overflowed.data()[i];
        }
    }
    if (any_overflowed) {
        if (!slim) slim = slim_frame();
        py::object scaled = slim.attr("copy")();
        scaled.attr("__setitem__")(py::int_(0), frame[var].attr("__mul__")(py::float_(kMeanScaleDown)));
        py::object means = scaled.attr("groupby")(keys, "dropna"_a = false)[py::int_(0)].attr("mean")();
        avg_score = avg_score.attr("mask")(overflowed, means.attr("__mul__")(py::float_(kMeanScaleUp)));
    }

    // AVG_BAD and AVG_GOOD count exact 1s and 0s against the non-missing targets.
    py::object count = agg["_COUNT"];
    py::dict table_cols;
    table_cols["MIN"] = agg["MIN"];
    table_cols["MAX"] = agg["MAX"];
    table_cols["N"] = agg["N"];
    table_cols["AVG_SCORE"] = avg_score;
    table_cols["AVG_BAD"] = agg["_ONES"].attr("__truediv__")(count);
    table_cols["AVG_GOOD"] = agg["N_GOOD"].attr("__truediv__")(count);
    py::object bads = agg["N_BAD"], goods = agg["N_GOOD"];
    table_cols["N_BAD"] = bads;
    table_cols["N_GOOD"] = goods;
    // The bads' shares: a target that is not numeric fails here (its sums are texts), told by name.
    table_cols["BAD_PCT_PER_BIN"] =
        read_target(target, dep, [&] { return bads.attr("__truediv__")(bads.attr("sum")()); });
    table_cols["GOOD_PCT_PER_BIN"] = goods.attr("__truediv__")(goods.attr("sum")());
    // Each bin weighs the same in the mean, whatever its size.
    py::object avg_bad = table_cols["AVG_BAD"];
    table_cols["LIFT"] = avg_bad.attr("__truediv__")(avg_bad.attr("mean")());
    // One frame of the columns so far, in order (each set into it would cost a step of its own).
    py::object table = pd.attr("DataFrame")(table_cols);

    py::object callee = py::reinterpret_borrow<py::object>(calc_woe);
    set_column(table, "WOE", callee("data"_a = table, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    callee = py::reinterpret_borrow<py::object>(calc_iv);
    set_column(table, "IV", callee("data"_a = table, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    table = table.attr("reset_index")();

    // Table order; a text on two rows keeps the later row's WOE.
    py::object lookup = builtins().attr("dict")(builtins().attr("zip")(table[rng].attr("tolist")(), table["WOE"].attr("tolist")()));
    return py::make_tuple(table, lookup);
}

}  // namespace vpy
