// WOETransformer: one set of binning settings, the one-variable transformation
// (bin on the training frame, WOE table, WOE column, optional trend check,
// out-of-time mapping) and the several-variable transformation.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/bin_texts.hpp"
#include "oddsmap.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/kernels/gains.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace oddsmap {

namespace {

// A WOE table names its variable in the cells of its VAR column, where a tuple
// label would be taken for as many cells as it holds.
void refuse_levelled_variable(py::handle var) {
    if (vpy::levelled_label(var))
        throw py::value_error(vpy::levelled_label_text(var, "a WOE table holds labels of one level in its VAR column"));
}

}  // namespace

namespace {

namespace kn = velmora::kernels;

// The columns the transformation writes for `vars` (a list or a tuple) into the binned
// training frame (the binning engine writes its two into the caller's frame when missing
// values are binned), never over the variables or the target it reads; nor, with an
// out-of-time frame, the columns the mapping writes there over the variables it reads.
void refuse_overwritten_inputs(py::handle train_df, py::handle vars, py::handle dep, py::handle oot_df) {
    std::vector<vpy::WrittenColumn> writes;
    py::list labels = vpy::read_labels(vars);
    for (py::handle var : labels) {
        const std::string of = " of " + vpy::repr(var);
        writes.push_back({prefixed("_bin_num_", var), "the bin-number column" + of});
        writes.push_back({prefixed("_bin_range_", var), "the bin-range column" + of});
        writes.push_back({suffixed(var, py::str("_woe")), "the WOE column" + of});
    }
    vpy::refuse_overwritten_inputs(train_df, vpy::read_labels(labels, {dep}), writes, kInputsKept);
    if (!oot_df.is_none())
        vpy::refuse_overwritten_inputs(oot_df, labels, woe_writes(labels, py::str("_woe"), true, kBinNum, kBinRange),
                                       kInputsKept);
}

void refuse_overwritten_training_inputs(py::handle train_df, py::handle var, py::handle dep, py::handle oot_df) {
    py::list one;
    one.append(var);
    refuse_overwritten_inputs(train_df, one, dep, oot_df);
}

bool same_value(py::handle a, py::handle b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The codes of a column of texts by value (in order of first appearance) and the
// first text of each code, when every cell is a str; nothing otherwise.
std::optional<py::list> text_codes(py::handle col, std::vector<std::int32_t>& codes) {
    const auto n = static_cast<std::size_t>(py::len(col));
    codes.resize(n);
    py::list texts;
    if (vpy::object_column(col)) {
        vpy::ObjectCodes values;
        vpy::code_objects(vpy::object_items(col), values, codes.data());
        if (values.missing_code() >= 0) return std::nullopt;
        texts = values.firsts();
    } else {
        if (!py::isinstance(col.attr("dtype"), vpy::pandas().attr("StringDtype"))) return std::nullopt;
        vpy::Factorized f = vpy::factorize_column(col);
        if (vpy::as_double(f.codes.attr("min")()) < 0) return std::nullopt;  // a missing text
        auto narrow = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(
            f.codes.attr("astype")("int32"));
        if (!narrow) throw py::error_already_set();
        std::copy(narrow.data(), narrow.data() + n, codes.data());
        texts = f.uniques;
    }
    for (py::handle t : texts)
        if (!PyUnicode_CheckExact(t.ptr())) return std::nullopt;
    return texts;
}

// A column of the dtype of `col` (object, or pandas' str), its index and name,
// whose row i holds texts[codes[i]].
py::object texts_by_code(py::handle col, const py::list& texts, const std::vector<std::int32_t>& codes) {
    py::module_ pd = vpy::pandas();
    py::array_t<std::int32_t> at(static_cast<py::ssize_t>(codes.size()), codes.data());
    const bool objects = vpy::str(col.attr("dtype")) == "object";
    py::object values = objects ? vpy::numpy().attr("array")(texts, "dtype"_a = "object").attr("take")(at)
                                : pd.attr("array")(texts, "dtype"_a = col.attr("dtype")).attr("take")(at);
    return pd.attr("Series")(values, "index"_a = col.attr("index"), "name"_a = col.attr("name"),
                             "dtype"_a = objects ? py::object(py::str("object")) : py::object(col.attr("dtype")),
                             "copy"_a = false);
}

// Each end bin's text: the lowest bin's text (upper false) or the highest's, when
// one text names it.
struct EndTexts {
    std::optional<py::object> low, high;
};

// The texts that replace the end bins' texts, in order (old, new): the lowest
// opened below, the highest opened above. One bin that is both (the only bin
// with rows) is opened at both ends.
std::vector<std::pair<py::object, py::object>> opened_ends(const EndTexts& ends) {
    std::vector<std::pair<py::object, py::object>> out;
    std::optional<py::object> low_opened;
    if (ends.low) {
        low_opened = vpy::opened_bin_text(*ends.low, false);
        if (low_opened) out.emplace_back(*ends.low, *low_opened);
    }
    if (ends.high) {
        const bool both = ends.low && same_value(*ends.high, *ends.low);
        py::object base = both && low_opened ? *low_opened : *ends.high;
        std::optional<py::object> opened = vpy::opened_bin_text(base, true);
        if (opened) {
            if (both && low_opened)
                out.back().second = *opened;
            else
                out.emplace_back(*ends.high, *opened);
        }
    }
    return out;
}

// open_end_bins for the frames the binning engine writes: bin numbers that are
// Python ints and bin texts that are str on every row. The rows are coded by
// their objects, and the text column is rewritten from the codes. False, with
// nothing done, for any other frame.
// When `known` is given it receives the codes of the range column as it stands
// afterwards (the codes of its texts, one code per distinct text), when they are.
bool open_coded_end_bins(py::handle binned, py::handle num, py::handle rng, std::optional<vpy::KnownTexts>* known) {
    // The bin numbers are coded by their objects, and every distinct one must be an int.
    py::object num_col = vpy::frame_column_as_is(binned, num);
    py::object rng_col = vpy::frame_column(binned, rng);
    const auto n = static_cast<std::size_t>(py::len(num_col));
    if (n == 0 || vpy::str(num_col.attr("dtype")) != "object") return false;
    std::vector<std::int32_t> num_codes(n), rng_codes;
    vpy::ObjectCodes nums;
    const py::array items = vpy::object_items(num_col);
    vpy::code_objects(items, nums, num_codes.data());
    if (nums.missing_code() >= 0) return false;
    const py::list& numbers = nums.firsts();
    for (py::handle v : numbers) {
        if (!PyLong_CheckExact(v.ptr())) return false;
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (overflow) return false;
    }
    // A cell of another type that equals an int (a Decimal, say) took that int's code: such
    // a column is read as the steps read numbers, and one read as floats is not coded here.
    const auto* cells = static_cast<PyObject* const*>(items.data());
    for (std::size_t i = 0; i < n; ++i) {
        if (PyLong_CheckExact(cells[i])) continue;
        if (vpy::str(vpy::frame_column(binned, num).attr("dtype")) != "object") return false;
        break;
    }
    // Texts held by pyarrow are coded through the numbers' codes where each number's rows
    // hold one text (compared byte for byte, none hashed); otherwise by their values.
    py::list arrow_coded;
    std::optional<py::list> texts;
    if (vpy::arrow_texts_by_keys(rng_col, num_codes.data(), n, static_cast<std::int32_t>(numbers.size()), rng_codes,
                                 arrow_coded))
        texts = arrow_coded;
    else
        texts = text_codes(rng_col, rng_codes);
    if (!texts) return false;

    std::size_t lo = 0, hi = 0;
    for (std::size_t c = 1; c < numbers.size(); ++c) {
        const long long v = PyLong_AsLongLong(numbers[c].ptr());
        if (v < PyLong_AsLongLong(numbers[lo].ptr())) lo = c;
        if (v > PyLong_AsLongLong(numbers[hi].ptr())) hi = c;
    }
    std::vector<std::int32_t> pair(n);
    std::vector<std::int64_t> first_row;
    const std::int32_t pairs = kn::pair_codes(num_codes.data(), rng_codes.data(), n,
                                              static_cast<std::int32_t>(texts->size()), pair.data(), first_row);
    EndTexts ends;
    for (const bool upper : {false, true}) {
        const auto end = static_cast<std::int32_t>(upper ? hi : lo);
        std::optional<std::int32_t> only;
        bool several = false;
        for (std::int32_t p = 0; p < pairs; ++p) {
            const auto row = static_cast<std::size_t>(first_row[static_cast<std::size_t>(p)]);
            if (num_codes[row] != end) continue;
            if (only) several = true;
            only = rng_codes[row];
        }
        if (!only || several) continue;
        (upper ? ends.high : ends.low) = py::object((*texts)[static_cast<std::size_t>(*only)]);
    }
    std::vector<std::pair<py::object, py::object>> opened = opened_ends(ends);
    if (opened.empty()) {
        if (known) *known = vpy::KnownTexts{std::move(rng_codes), *texts, std::move(num_codes), numbers};
        return true;
    }
    py::list lut;
    py::set distinct;
    for (py::handle t : *texts) {
        py::object text = py::reinterpret_borrow<py::object>(t);
        for (const auto& [from, to] : opened)
            if (same_value(t, from)) text = to;
        lut.append(text);
        distinct.add(text);
    }
    set_column(binned, rng, texts_by_code(rng_col, lut, rng_codes));
    // An opened text that another bin already has merges two codes: the column is read again.
    if (known && py::len(distinct) == py::len(lut))
        *known = vpy::KnownTexts{std::move(rng_codes), lut, std::move(num_codes), numbers};
    return true;
}

// frame[rng].map(lookup) for a text column of the binning engine and a lookup of
// str keys and float values (the WOE of each bin text): the float64 column of the
// texts' values, NaN for a text the lookup lacks, coded by the texts' objects.
// Nothing for any other column or lookup, which pandas maps itself. `known`, when
// given, holds the codes of `col`, which are then not read back.
std::optional<py::object> mapped_texts(py::handle col, py::handle lookup, const vpy::KnownTexts* known) {
    if (!PyDict_CheckExact(lookup.ptr()) || PyDict_Size(lookup.ptr()) == 0) return std::nullopt;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(lookup.ptr(), &at, &key, &value))
        if (!PyUnicode_CheckExact(key) || !PyFloat_CheckExact(value)) return std::nullopt;
    if (py::len(col) == 0) return std::nullopt;
    std::vector<std::int32_t> own_codes;
    const std::vector<std::int32_t>* read = &own_codes;
    std::optional<py::list> texts;
    if (known && known->codes.size() == static_cast<std::size_t>(py::len(col))) {
        texts = known->texts;
        read = &known->codes;
    } else {
        texts = text_codes(col, own_codes);
    }
    if (!texts) return std::nullopt;
    const std::vector<std::int32_t>& codes = *read;
    py::array_t<double> woe(static_cast<py::ssize_t>(texts->size()));
    for (std::size_t c = 0; c < texts->size(); ++c) {
        PyObject* found = PyDict_GetItemWithError(lookup.ptr(), (*texts)[c].ptr());
        if (!found && PyErr_Occurred()) throw py::error_already_set();
        woe.mutable_data()[c] = found ? PyFloat_AS_DOUBLE(found) : std::numeric_limits<double>::quiet_NaN();
    }
    py::array_t<std::int32_t> at_codes(static_cast<py::ssize_t>(codes.size()), codes.data());
    return vpy::pandas().attr("Series")(woe.attr("take")(at_codes), "index"_a = col.attr("index"),
                                        "name"_a = col.attr("name"), "copy"_a = false);
}

}  // namespace

void open_end_bins(py::handle binned, py::handle num, py::handle rng, vpy::KnownTexts* known) {
    std::optional<vpy::KnownTexts> found;
    if (open_coded_end_bins(binned, num, rng, known ? &found : nullptr)) {
        if (known && found) *known = std::move(*found);
        return;
    }
    // Bin numbers as numbers; a text among them (a summary row) takes no part.
    py::object numbers =
        vpy::pandas().attr("to_numeric")(vpy::frame_column(binned, num), "errors"_a = "coerce");
    py::object present = numbers.attr("notna")();
    if (!vpy::truth(present.attr("any")())) return;
    py::object texts = vpy::frame_column(binned, rng);
    EndTexts ends;
    for (const bool upper : {false, true}) {
        py::object end = numbers[present].attr(upper ? "max" : "min")();
        py::object end_texts = texts[numbers.attr("__eq__")(end)].attr("unique")();
        if (py::len(end_texts) != 1) continue;
        (upper ? ends.high : ends.low) = py::object(end_texts[py::int_(0)]);
    }
    std::vector<std::pair<py::object, py::object>> opened = opened_ends(ends);
    if (opened.empty()) return;
    py::object result = texts;
    for (const auto& [from, to] : opened) result = result.attr("mask")(texts.attr("__eq__")(from), to);
    set_column(binned, rng, result);
}

py::str prefixed(const char* prefix, py::handle name) {
    return py::str(py::str(prefix) + vpy::format(name, ""));
}

py::str suffixed(py::handle name, py::handle suffix) {
    return py::str(vpy::format(name, "") + vpy::format(suffix, ""));
}

std::vector<vpy::WrittenColumn> woe_writes(py::handle vars, py::handle suffix, bool bin_columns, const char* num,
                                           const char* rng) {
    std::vector<vpy::WrittenColumn> out;
    py::list labels = vpy::read_labels(vars);
    for (py::handle var : labels)
        out.push_back({suffixed(var, suffix), "the WOE column of " + vpy::repr(var), py::reinterpret_borrow<py::object>(var)});
    if (bin_columns && py::len(labels) > 0) {
        out.push_back({py::str(num), "the bin-number column"});
        out.push_back({py::str(rng), "the bin-range column"});
    }
    return out;
}

void set_column(py::handle frame, py::handle key, py::handle value) {
    py::object setitem = frame.attr("__setitem__");
    setitem(key, value);
}

void warn(const std::string& message) { vpy::logging_module().attr("warning")(message); }

py::list mapping_table_columns() {
    py::list cols;
    for (const char* c : {"BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD",
                          "N_GOOD", "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT", "WOE", "IV", "VAR"})
        cols.append(c);
    return cols;
}

namespace {

const char* const kSettings[] = {"nbins",       "precision",         "min_bin_prop", "include_missing",
                                 "equal_freq",  "fillna",            "chi2_config",  "tree_binning_seed",
                                 "spec_values", "drop_bin_info",     "ret_woe_table"};

py::object transformer_init(const vpy::Args& a) {
    py::object self = a["self"];
    for (const char* name : kSettings) {
        py::object value = a[name];
        if (std::string(name) == "spec_values" && value.is_none()) value = py::list();
        self.attr(name) = value;
    }
    return py::none();
}

py::object transform_single(const vpy::Args& a) {
    py::module_ m = vpy::this_module();
    py::object self = a["self"];
    py::object train_df = a["train_df"];
    py::object var = a["var"];
    py::object dep = a["dep"];
    py::object oot_df = a["oot_df"];
    vpy::require_columns(train_df, "train_df", var, "var");
    vpy::require_columns(train_df, "train_df", dep, "dep");
    if (!oot_df.is_none()) vpy::require_columns(oot_df, "oot_df", var, "var");
    // The out-of-time mapping names the variable in the cells of its table's VAR column.
    if (!oot_df.is_none()) refuse_levelled_variable(var);
    // A target other than 0/1 is refused before the frame is binned; the bins and their WOE are
    // statistics of every training row, so a frame without rows or a row without its target is
    // refused by name too.
    py::object target = vpy::checked_target_column(train_df, dep);
    vpy::require_rows(train_df, "train_df");
    vpy::refuse_missing_target(target, dep);
    // Intervals (a cut's result) hold no number to bin, even when every entry is missing
    // and no bin is made (pandas failed on such a column in its own words).
    py::object values = vpy::frame_column_as_is(train_df, var);
    if (vpy::interval_values(values)) vpy::raise_column_not_numeric(values, var);
    values = py::none();
    py::str num = prefixed("_bin_num_", var);
    py::str rng = prefixed("_bin_range_", var);
    py::str woe_col = suffixed(var, py::str("_woe"));
    refuse_overwritten_training_inputs(train_df, var, dep, oot_df);

    // The settings are read, never changed: every call bins the same way.
    py::object chi2_config = self.attr("chi2_config");
    const bool chi2_method = vpy::truth(chi2_config);
    py::object init_equi_bins = py::int_(100), chi2_p = py::float_(0.99);
    if (chi2_method) {
        init_equi_bins = chi2_config[py::int_(0)];
        chi2_p = chi2_config[py::int_(1)];
    }
    py::object seed = self.attr("tree_binning_seed");
    const bool tree_binning = vpy::truth(seed);

    py::object binned = m.attr("super_binning")(
        "data"_a = train_df, "score"_a = var, "dep"_a = dep, "nbins"_a = self.attr("nbins"),
        "precision"_a = self.attr("precision"), "min_bin_prop"_a = self.attr("min_bin_prop"),
        "include_missing"_a = self.attr("include_missing"), "equal_freq"_a = self.attr("equal_freq"),
        "chi2_method"_a = chi2_method, "chi2_p"_a = chi2_p, "init_equi_bins"_a = init_equi_bins,
        "fillna"_a = self.attr("fillna"), "spec_values"_a = self.attr("spec_values"), "tree_binning"_a = tree_binning,
        "random_state"_a = seed, "return_edges"_a = true, "bin_colnames"_a = py::make_tuple(num, rng),
        "ascending"_a = true);
    py::object train_res = vpy::unpack(binned, 2)[0];
    binned = py::none();
    vpy::KnownTexts known;
    open_end_bins(train_res, num, rng, &known);
    const bool codes_known = !known.codes.empty();

    // The class's own table (not one a subclass or the instance puts in its place)
    // is made from the codes of the range column just written, not read back.
    py::object table_of = self.attr("_get_woe_table");
    const bool own_table =
        codes_known && PyMethod_Check(table_of.ptr()) &&
        PyMethod_GET_FUNCTION(table_of.ptr()) ==
            py::object(m.attr("WOETransformer").attr("__dict__")["_get_woe_table"]).ptr();
    py::object woe_pair;
    if (own_table) {
        vpy::check_labels(train_res, vpy::binned_columns(var));
        woe_pair = vpy::bin_woe_table(train_res, var, dep, m.attr("calc_woe"), m.attr("calc_iv"), &known);
    } else {
        woe_pair = table_of(train_res, var, dep);
    }
    std::vector<py::object> woe = vpy::unpack(woe_pair, 2);
    py::object train_woe_table = woe[0];
    py::object train_woe_mapping_dict = woe[1];

    if (vpy::truth(a["check_monotonicity_flag"])) {
        // Bins holding one distinct value (a special or fill value) take no part.
        py::object spread = train_woe_table["MIN"].attr("__ne__")(train_woe_table["MAX"]);
        py::object result = m.attr("is_monotonic")(train_woe_table[spread], "WOE");
        if (!vpy::truth(result[py::int_(0)]))
            warn("WARNING: " + vpy::str(vpy::format(var, "")) + " WOE values are NOT monotonic in Train Dataset!");
    }

    py::object texts = train_res[rng];
    std::optional<py::object> mapped = mapped_texts(texts, train_woe_mapping_dict, own_table ? &known : nullptr);
    set_column(train_res, woe_col, mapped ? *mapped : texts.attr("map")(train_woe_mapping_dict));
    if (vpy::truth(self.attr("drop_bin_info"))) {
        texts = py::none();
        // A binned frame of the engine's own making that no one else holds (missing
        // values left out: a new frame of the rows kept) loses the two columns from
        // a shallow copy, which shares its columns' data (no one can write into it
        // through the binned frame, which goes when this call ends) and gives the
        // frame that drop gives without copying every other column.
        const bool ours_alone = train_res.ptr() != train_df.ptr() && Py_REFCNT(train_res.ptr()) == 1 &&
                                py::isinstance(train_res, vpy::pandas().attr("DataFrame")) &&
                                vpy::truth(train_res.attr("columns").attr("is_unique")) &&
                                !py::isinstance(train_res.attr("columns"), vpy::pandas().attr("MultiIndex")) &&
                                PyUnicode_CheckExact(num.ptr()) && PyUnicode_CheckExact(rng.ptr());
        if (ours_alone) {
            train_res = train_res.attr("copy")("deep"_a = false);
            train_res.attr("__delitem__")(num);
            train_res.attr("__delitem__")(rng);
        } else {
            py::list drop;
            drop.append(num);
            drop.append(rng);
            train_res = train_res.attr("drop")("columns"_a = drop);
        }
    }

    py::object oot_res = py::none();
    if (!oot_df.is_none()) {
        py::object table = train_woe_table.attr("copy")();
        set_column(table, py::str("BIN_RANGE"), table[rng]);
        set_column(table, py::str("BIN_NUM"), table[num]);
        set_column(table, py::str("VAR"), var);
        oot_res = m.attr("_mapping_woe_single_var")("data"_a = oot_df, "var"_a = var, "woe_mapping_table"_a = table);
    }

    const bool with_table = vpy::truth(self.attr("ret_woe_table"));
    if (!oot_df.is_none())
        return with_table ? py::object(py::make_tuple(train_res, oot_res, train_woe_table))
                          : py::object(py::make_tuple(train_res, oot_res));
    return with_table ? py::object(py::make_tuple(train_res, train_woe_table)) : train_res;
}

constexpr std::size_t kColumnsSetOneByOne = 64;

// A step's WOE table (the last item of its result) with the variable named in VAR cells
// and its bin columns under the table's own names, appended to the tables gathered so far.
void gather_table(py::object& gathered, py::handle res, py::handle var) {
    py::object table = res[py::int_(-1)];
    set_column(table, py::str("VAR"), var);
    py::dict names;
    names[prefixed("_bin_num_", var)] = py::str("BIN_NUM");
    names[prefixed("_bin_range_", var)] = py::str("BIN_RANGE");
    table = table.attr("rename")("columns"_a = names);
    gathered = gathered ? vpy::pandas().attr("concat")(py::make_tuple(gathered, table)) : table;
}

// The frame transform bins variable by variable, when the per-variable step is the
// class's own, missing rows are left out (nothing is written into the caller's frame)
// and the labels are plain, distinct and distinct from the columns each step writes:
// the name of a column of row positions that no label takes; nothing otherwise.
std::optional<py::str> narrow_steps(py::handle self, py::handle train_df, py::handle varlist, py::handle dep,
                                    py::handle oot_df) {
    py::module_ m = vpy::this_module();
    py::module_ pd = vpy::pandas();
    py::object step = self.attr("transform_single");
    if (!PyMethod_Check(step.ptr()) ||
        PyMethod_GET_FUNCTION(step.ptr()) !=
            py::object(m.attr("WOETransformer").attr("__dict__")["transform_single"]).ptr())
        return std::nullopt;
    if (vpy::truth(self.attr("include_missing"))) return std::nullopt;
    // The out-of-time mapping writes its columns into its frame: the training frame is read
    // at the end, so it must not be that frame.
    if (oot_df.ptr() == train_df.ptr()) return std::nullopt;
    if (Py_TYPE(train_df.ptr()) != reinterpret_cast<PyTypeObject*>(pd.attr("DataFrame").ptr())) return std::nullopt;
    py::object columns = train_df.attr("columns");
    if (py::isinstance(columns, pd.attr("MultiIndex")) || !vpy::truth(columns.attr("is_unique"))) return std::nullopt;
    if (!PyUnicode_CheckExact(dep.ptr())) return std::nullopt;
    // A list or tuple of names, which is read again (an iterator would be used up here).
    if (!PyList_CheckExact(varlist.ptr()) && !PyTuple_CheckExact(varlist.ptr())) return std::nullopt;
    py::set taken, labels;
    for (py::handle c : columns) {
        if (!PyUnicode_CheckExact(c.ptr())) return std::nullopt;
        labels.add(c);
        taken.add(c);
    }
    if (!labels.contains(dep)) return std::nullopt;
    py::set written;
    written.add(dep);
    std::size_t count = 0;
    for (py::handle var : py::iter(varlist)) {
        if (!PyUnicode_CheckExact(var.ptr()) || !labels.contains(var) || written.contains(var)) return std::nullopt;
        written.add(var);
        for (py::str name : {prefixed("_bin_num_", var), prefixed("_bin_range_", var), suffixed(var, py::str("_woe"))}) {
            if (taken.contains(name) || written.contains(name)) return std::nullopt;
            written.add(name);
        }
        ++count;
    }
    if (count == 0) return std::nullopt;
    // Without copy on write the gathered columns are set one at a time: few enough that the
    // result stays a frame of few blocks, as the whole frame's steps leave it.
    const std::size_t per_variable = vpy::truth(self.attr("drop_bin_info")) ? 1 : 3;
    if (!vpy::pandas_at_least(3) && count * per_variable > kColumnsSetOneByOne) return std::nullopt;
    std::string row = "_row_";
    while (taken.contains(py::str(row)) || written.contains(py::str(row))) row = "_" + row;
    return py::str(row);
}

// transform through narrow frames: each variable is binned on a frame of its own
// column, the target and the row positions, at the rows kept so far; its WOE column
// (and bin columns) are gathered, and the caller's frame is taken at the rows kept
// once, at the end, with the gathered columns after its own, joined in one step where
// that copies nothing (a column set at a time leaves pandas a frame of a block per
// column, of which it warns past a hundred blocks). The name of the frame's columns and its attrs go through each step on
// the narrow frame, as they would on the whole frame (a step may give them up), and
// the result takes what the last step leaves.
py::object narrow_train(py::handle self, py::handle train_df, py::handle varlist, py::handle dep, py::handle rows_col,
                        py::object& cur_oot, py::handle check_flag, py::object& gathered, bool with_table) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    const bool keep_bins = !vpy::truth(self.attr("drop_bin_info"));
    const auto n = static_cast<py::ssize_t>(py::len(train_df));
    py::object positions = np.attr("arange")(n, "dtype"_a = "int64");
    py::object index = train_df.attr("index");
    py::object target = vpy::frame_column(train_df, dep).attr("array");
    py::object columns_name = train_df.attr("columns").attr("name");
    py::object attrs = train_df.attr("attrs");
    // A step's gathered columns hold the rows it kept. Which rows those are is kept once for
    // every step, as the step that left each row out (kKept for the rows kept to the end), not
    // as positions or flags per step.
    struct Gathered {
        std::vector<std::pair<py::object, py::object>> columns;
    };
    constexpr std::int32_t kKept = std::numeric_limits<std::int32_t>::max();
    py::object left_out_at;  // int32 a row, made when a step first leaves rows out
    py::object alive;        // a row's flag, for the rows a step kept
    std::vector<Gathered> steps;
    bool first = true;
    for (py::handle var : py::iter(varlist)) {
        if (with_table || !cur_oot.is_none()) refuse_levelled_variable(var);
        py::object values = vpy::frame_column(train_df, var).attr("array");
        if (!first) values = values.attr("take")(positions);
        // Series on the frame's own index object keep their dtype (pandas would read a bare
        // array of text objects as its text dtype) and are not aligned.
        auto series = [&](const py::object& arr) {
            return pd.attr("Series")(arr, "index"_a = index, "dtype"_a = arr.attr("dtype"), "copy"_a = false);
        };
        py::dict cols;
        cols[var] = series(values);
        cols[dep] = series(target);
        cols[rows_col] = positions;
        py::object narrow = pd.attr("DataFrame")(cols, "index"_a = index, "copy"_a = false);
        if (!columns_name.is_none()) narrow.attr("columns") = narrow.attr("columns").attr("rename")(columns_name);
        if (vpy::truth(attrs)) narrow.attr("attrs") = attrs;
        values = py::none();
        py::object res = self.attr("transform_single")("train_df"_a = narrow, "var"_a = var, "dep"_a = dep,
                                                       "oot_df"_a = cur_oot, "check_monotonicity_flag"_a = check_flag);
        narrow = py::none();
        const bool is_tuple = py::isinstance<py::tuple>(res);
        py::object out = is_tuple ? py::object(res[py::int_(0)]) : res;
        if (!cur_oot.is_none()) cur_oot = res[py::int_(1)];
        if (with_table) gather_table(gathered, res, var);
        // Rows are only left out, never added or moved: a step that kept every row keeps the
        // positions it was given, and new ones are an array of their own (a column's values may
        // be a view of a block that holds other columns, which the array would keep alive).
        py::object kept = vpy::frame_column(out, rows_col).attr("to_numpy")("dtype"_a = "int64");
        if (py::len(kept) != py::len(positions) || !vpy::truth(np.attr("array_equal")(kept, positions))) {
            if (!alive) alive = np.attr("zeros")(n, "dtype"_a = "bool");
            if (!left_out_at) left_out_at = np.attr("full")(n, kKept, "dtype"_a = "int32");
            alive.attr("fill")(false);
            alive.attr("__setitem__")(kept, true);
            py::object gone = positions.attr("__getitem__")(np.attr("logical_not")(alive.attr("__getitem__")(positions)));
            left_out_at.attr("__setitem__")(gone, static_cast<std::int32_t>(steps.size()));
            positions = kept.attr("copy")();
        }
        index = out.attr("index");
        columns_name = out.attr("columns").attr("name");
        attrs = out.attr("attrs");
        target = vpy::frame_column(out, dep).attr("array");
        Gathered g;
        std::vector<py::str> names;
        if (keep_bins) {
            names.push_back(prefixed("_bin_num_", var));
            names.push_back(prefixed("_bin_range_", var));
        }
        names.push_back(suffixed(var, py::str("_woe")));
        for (const py::str& name : names) g.columns.emplace_back(name, vpy::frame_column(out, name).attr("array"));
        steps.push_back(std::move(g));
        first = false;
    }
    target = py::none();  // the last step's; no longer needed
    alive = py::none();
    // The caller's frame at the rows kept is taken where it is needed: after the gathered
    // columns are copied into their block (and let go), where they are joined in one step.
    auto kept_rows = [&] {
        py::object rows = train_df.attr("take")(positions);
        rows.attr("index") = index;
        return rows;
    };
    py::object result;
    py::object labels = train_df.attr("columns");
    const auto kept = static_cast<py::ssize_t>(py::len(positions));
    py::list names;
    bool floats = true;
    for (const Gathered& g : steps) {
        for (const auto& [name, column] : g.columns) {
            floats = floats && vpy::str(column.attr("dtype")) == "float64";
            names.append(name);
            // The labels as setting the column would make them.
            labels = labels.attr("insert")(py::len(labels), name);
        }
    }
    // Step by step, which of a step's rows the result keeps: None where they are the result's
    // rows, else a flag a row, made when its columns are copied. Rows are never moved, so a
    // column's kept rows are in the result's order. Positions or flags held for every step
    // would cost as much as the WOE columns themselves.
    std::int32_t step_at = 0;
    auto next_step = [&](Gathered&) -> py::object {
        const std::int32_t j = step_at++;
        if (!left_out_at) return py::none();
        py::object after = np.attr("greater")(left_out_at, j);  // the rows the step kept
        if (py::cast<py::ssize_t>(np.attr("count_nonzero")(after)) == kept) return py::none();
        return np.attr("equal")(left_out_at.attr("__getitem__")(after), kKept);
    };
    if (!vpy::pandas_at_least(3)) {
        result = kept_rows();
        // Without copy on write, joining two frames merges their blocks of one dtype (a copy of
        // those columns): the gathered columns are set one at a time, which narrow_steps keeps few.
        std::size_t j = 0;
        for (Gathered& g : steps) {
            py::object at = next_step(g);
            for (auto& [name, column] : g.columns) {
                set_column(result, names[j++], at.is_none() ? column : column.attr("__getitem__")(at));
                column = py::none();
            }
        }
        steps.clear();
    }
    if (!steps.empty()) {
        py::object gathered_cols;
        if (floats) {
            // Numpy floats (the WOE columns) are taken straight into one block of the frame's own.
            py::object block = np.attr("empty")(py::make_tuple(py::len(names), kept), "dtype"_a = "float64");
            std::size_t j = 0;
            for (Gathered& g : steps) {
                py::object at = next_step(g);
                for (auto& [name, column] : g.columns) {
                    py::object row = block[py::int_(j++)];
                    py::object values = np.attr("asarray")(column);
                    if (at.is_none())
                        np.attr("copyto")(row, values);
                    else
                        np.attr("compress")(at, values, "out"_a = row);
                    column = py::none();
                }
            }
            gathered_cols = pd.attr("DataFrame")(block.attr("T"), "index"_a = index, "columns"_a = names,
                                                 "copy"_a = false);
        } else {
            // Other columns go in a block per dtype.
            py::dict added;
            std::size_t j = 0;
            for (Gathered& g : steps) {
                py::object at = next_step(g);
                for (auto& [name, column] : g.columns) {
                    added[names[j++]] = at.is_none() ? column : column.attr("__getitem__")(at);
                    column = py::none();
                }
            }
            gathered_cols = pd.attr("DataFrame")(added, "index"_a = index, "copy"_a = true);
        }
        steps.clear();
        left_out_at = py::none();
        result = kept_rows();
        py::tuple both = py::make_tuple(result, gathered_cols);
        gathered_cols = py::none();
        result = pd.attr("concat")(both, "axis"_a = 1);
        result.attr("index") = index;
    }
    if (!result) result = kept_rows();
    result.attr("columns") = labels.attr("rename")(columns_name);
    result.attr("attrs") = attrs;
    return result;
}

// `oot`, a frame the transformation gives, with its column `dep` as numpy's bools where `train`'s is and
// `oot`'s holds bools of another form that read as numpy's; `oot` itself otherwise.
static py::object target_as_trained(py::handle train, py::object oot, py::handle dep) {
    py::object series = vpy::pandas().attr("Series");
    if (!vpy::holds_label(train.attr("columns"), dep) || !vpy::holds_label(oot.attr("columns"), dep)) return oot;
    py::object trained = train[dep], given = oot[dep];
    if (!py::isinstance(trained, series) || !py::isinstance(given, series)) return oot;
    py::object dtype = trained.attr("dtype");
    if (!py::isinstance(dtype, vpy::numpy().attr("dtype")) || vpy::str(dtype.attr("kind")) != "b" ||
        !vpy::bools_in_another_form(given))
        return oot;
    py::object out = oot.attr("copy")("deep"_a = false);
    out.attr("__setitem__")(dep, vpy::bool_values(given));
    return out;
}

py::object transform(const vpy::Args& a) {
    py::module_ pd = vpy::pandas();
    py::object self = a["self"];
    py::object dep = a["dep"];
    py::object oot_df = a["oot_df"];
    py::object cur_train = a["train_df"];
    py::object cur_oot = oot_df;
    const bool with_table = vpy::truth(self.attr("ret_woe_table"));
    py::object gathered;
    vpy::require_name_list(a["varlist"], "varlist");
    vpy::require_columns(cur_train, "train_df", a["varlist"], "varlist");
    vpy::require_columns(cur_train, "train_df", dep, "dep");
    if (!oot_df.is_none()) vpy::require_columns(oot_df, "oot_df", a["varlist"], "varlist");
    vpy::refuse_merged_labels(a["varlist"], py::str("_woe"), kOneWoeColumnEach);
    refuse_overwritten_inputs(a["train_df"], a["varlist"], dep, oot_df);

    if (std::optional<py::str> rows_col = narrow_steps(self, cur_train, a["varlist"], dep, oot_df)) {
        cur_train = narrow_train(self, cur_train, a["varlist"], dep, *rows_col, cur_oot, a["check_monotonicity_flag"],
                                 gathered, with_table);
    } else {
    for (py::handle var : py::iter(a["varlist"])) {
        // The gathered table and the out-of-time mapping name the variable in VAR cells.
        if (with_table || !oot_df.is_none()) refuse_levelled_variable(var);
        py::object res = self.attr("transform_single")("train_df"_a = cur_train, "var"_a = var, "dep"_a = dep,
                                                       "oot_df"_a = cur_oot,
                                                       "check_monotonicity_flag"_a = a["check_monotonicity_flag"]);
        const bool is_tuple = py::isinstance<py::tuple>(res);
        cur_train = is_tuple ? py::object(res[py::int_(0)]) : res;
        if (!cur_oot.is_none()) cur_oot = res[py::int_(1)];
        if (with_table) gather_table(gathered, res, var);
    }
    }

    // The OOT frame's target in the type of the TRAIN frame's: numpy's bools where the training steps
    // read the caller's bools of another form (pandas' nullable bools) as numpy's.
    if (!oot_df.is_none()) cur_oot = target_as_trained(cur_train, cur_oot, dep);
    py::dict result;
    result["TRAIN"] = cur_train;
    if (!oot_df.is_none()) result["OOT"] = cur_oot;
    if (!with_table) return result;
    // No variable: an empty table with the gathered table's columns.
    if (!gathered) gathered = pd.attr("DataFrame")("columns"_a = mapping_table_columns());
    return py::make_tuple(result, gathered);
}

const char* const kClassDoc =
    "WOE转换器：按同一组分箱参数对变量分箱、计算WOE表并进行WOE转换。\n\n"
    "参数\n----\n"
    "nbins : int, 默认 10\n    分箱数。\n"
    "precision : int, 默认 5\n    分箱边界的小数位数。\n"
    "min_bin_prop : float, 默认 0.05\n    每箱最小样本占比。\n"
    "include_missing : bool, 默认 False\n    是否将缺失值纳入分箱；为 False 时缺失行不进入训练结果。\n"
    "equal_freq : bool, 默认 True\n    True 为等频分箱，False 为等距分箱。\n"
    "fillna : 数值, 默认 -999999\n    缺失值填充值（卡方分箱时使用）。\n"
    "chi2_config : tuple 或 None, 默认 None\n    (初始等频箱数, 卡方p值)；非空时启用卡方合并。\n"
    "tree_binning_seed : int 或 None, 默认 None\n    决策树分箱的随机种子；非零时启用决策树分箱。\n"
    "spec_values : list 或 None, 默认 None\n    特殊值列表，None 时为空列表。\n"
    "drop_bin_info : bool, 默认 True\n    是否从训练结果中删除分箱编号与区间列。\n"
    "ret_woe_table : bool, 默认 True\n    是否同时返回WOE表。\n\n"
    "示例\n----\n"
    ">>> WOETransformer(nbins=5).transform_single(train, \"age\", \"bad\")";

}  // namespace

void bind_woe_transformer(py::module_& m) {
    vpy::ClassBuilder cls(m, "WOETransformer", kClassDoc);
    cls.method("__init__",
               {vpy::arg("self"), vpy::arg("nbins", 10), vpy::arg("precision", 5), vpy::arg("min_bin_prop", 0.05),
                vpy::arg("include_missing", false), vpy::arg("equal_freq", true), vpy::arg("fillna", -999999),
                vpy::arg("chi2_config", py::none()), vpy::arg("tree_binning_seed", py::none()),
                vpy::arg("spec_values", py::none()), vpy::arg("drop_bin_info", true),
                vpy::arg("ret_woe_table", true)},
               transformer_init,
               "初始化WOE转换器，各参数按原值保存为同名属性（spec_values 为 None 时保存为新的空列表）。\n\n"
               "参数\n----\n见类说明。\n\n"
               "返回\n----\nNone");
    add_get_woe_table(cls);
    cls.method("transform_single",
               {vpy::arg("self"), vpy::arg("train_df"), vpy::arg("var"), vpy::arg("dep"), vpy::arg("oot_df", py::none()),
                vpy::arg("check_monotonicity_flag", false)},
               transform_single,
               "对单个变量分箱并进行WOE转换。\n\n"
               "参数\n----\n"
               "train_df : pandas.DataFrame\n    训练数据，含变量与目标列。\n"
               "var : str\n    变量名。\n"
               "dep : str\n    目标变量列名（1 为坏样本）。\n"
               "oot_df : pandas.DataFrame 或 None, 默认 None\n    需按训练分箱映射WOE的跨时间样本。\n"
               "check_monotonicity_flag : bool, 默认 False\n    为 True 时检验训练WOE是否单调，不单调则记录警告。\n\n"
               "返回\n----\n"
               "按 ret_woe_table 与 oot_df：(train_res, oot_res, woe_table)、(train_res, oot_res)、\n"
               "(train_res, woe_table) 或 train_res。训练结果含 <var>_woe 列。有样本的最低分箱的下界为 -inf\n"
               "（如 \"(-inf, 1.75]\"），最高分箱的上界为 inf（如 \"(3.0, inf]\"）：低于最低切分点的取值（-inf、\n"
               "低于填充值的取值在内）映射到最低分箱的WOE，缺失值纳入分箱且训练数据有缺失值时（填充值小于\n"
               "全部取值）即填充值所在的箱，否则为取值最小的一箱；高于训练数据范围的取值映射到最高分箱的WOE。\n"
               "分箱与WOE需要每一行的目标值：train_df 没有行或目标列含缺失值时引发 ValueError。\n\n"
               "示例\n----\n"
               ">>> train_res, woe_table = WOETransformer().transform_single(train, \"age\", \"bad\")");
    cls.method("transform",
               {vpy::arg("self"), vpy::arg("train_df"), vpy::names_arg("varlist"), vpy::arg("dep"), vpy::arg("oot_df", py::none()),
                vpy::arg("check_monotonicity_flag", false)},
               transform,
               "依次对多个变量分箱并进行WOE转换，汇总各变量的WOE表。\n\n"
               "参数\n----\n"
               "train_df : pandas.DataFrame\n    训练数据。\n"
               "varlist : list\n    变量名列表，按顺序处理。\n"
               "dep : str\n    目标变量列名。\n"
               "oot_df : pandas.DataFrame 或 None, 默认 None\n    跨时间样本。\n"
               "check_monotonicity_flag : bool, 默认 False\n    传给每个变量的单调性检验。\n\n"
               "返回\n----\n"
               "ret_woe_table 为 True 时返回 (结果字典, WOE映射表)，否则返回结果字典；\n"
               "结果字典含 \"TRAIN\"，给定 oot_df 时还含 \"OOT\"。WOE映射表列为 BIN_NUM, BIN_RANGE, ..., WOE, IV, VAR；\n"
               "变量列表为空时为只有这些列的空表。\n\n"
               "示例\n----\n"
               ">>> res, table = WOETransformer().transform(train, [\"age\", \"income\"], \"bad\")");
    cls.finish();
}

}  // namespace oddsmap
