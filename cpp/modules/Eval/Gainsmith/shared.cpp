// Helpers shared by the gains tables: the banding call, band codes of a banded
// frame and the grand summary row.
#include "velmora/py/pybind.hpp"
#include "velmora/py/column_select.hpp"
#include "gainsmith.hpp"
#include "velmora/kernels/gains.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/arrow_texts.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace gainsmith {

namespace kn = velmora::kernels;

py::object feature_columns(py::handle data, py::handle cols) {
    // An iterator of labels is read once, into a list, as .loc reads it.
    py::object wanted = PyIter_Check(cols.ptr()) ? vpy::new_list(cols) : py::reinterpret_borrow<py::object>(cols);
    if (py::hasattr(data, "columns") && py::isinstance<py::iterable>(wanted) && !py::isinstance<py::str>(wanted) &&
        !py::isinstance<py::bytes>(wanted)) {
        py::object labels = data.attr("columns");
        for (py::handle label : wanted) {
            if (PyObject_Hash(label.ptr()) == -1) {
                PyErr_Clear();  // not a label at all: .loc says so
                continue;
            }
            if (vpy::truth(labels.attr("__contains__")(label))) vpy::frame_column(data, label);
        }
    }
    return data.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), wanted)];
}

py::object plain_object_numbers(py::handle column) {
    if (!vpy::object_column(column)) return py::reinterpret_borrow<py::object>(column);
    return vpy::plain_values(column);
}

py::object performance_score(py::handle column) {
    py::object read = vpy::number_values(column);
    if (py::isinstance(read, vpy::pandas().attr("Series"))) {
        py::object dtype = read.attr("dtype");
        // pandas' own Float32 (as the reader gives Arrow's float32 numbers too), read in its own
        // width as the glue reads pandas' nullable numbers for their summaries
        if (vpy::numbers_extension_dtype(dtype) && !py::isinstance(dtype, vpy::pandas().attr("ArrowDtype")) &&
            vpy::truth(dtype.attr("numpy_dtype").attr("__eq__")(vpy::numpy().attr("dtype")("float32"))))
            return vpy::nullable_as_floats(read, vpy::NullableWidth::own_floats);
    }
    return plain_object_numbers(read);
}

py::object plain_score_frame(py::handle data, py::handle label) {
    py::object same = py::reinterpret_borrow<py::object>(data);
    if (!py::hasattr(data, "columns")) return same;
    const int has = PySequence_Contains(data.attr("columns").ptr(), label.ptr());
    if (has < 0) {
        PyErr_Clear();  // not a label at all: the banding says so
        return same;
    }
    if (has == 0) return same;
    py::object column = vpy::frame_column(data, label);
    // A score is numbers: a categorical of numbers is banded as the numbers it holds.
    py::object plain = plain_object_numbers(vpy::category_number_values(column));
    if (plain.is(column)) return same;
    // Bools held as objects are banded (or refused) as the caller's column, by its own kind: the banding
    // refuses them as it refuses them unread, naming the dtype the caller gave, not the bools they hold.
    if (vpy::object_column(column) && py::isinstance(plain.attr("dtype"), vpy::numpy().attr("dtype")) &&
        vpy::str(plain.attr("dtype").attr("kind")) == "b")
        return same;
    py::object copy = data.attr("copy")("deep"_a = false);
    set_column(copy, label, plain);
    return copy;
}

void keep_band_columns(py::handle data, py::handle copy, py::handle banded, std::initializer_list<const char*> names) {
    if (copy.is(data) || !banded.is(copy)) return;
    for (const char* name : names) {
        py::str key(name);
        const int has = PySequence_Contains(copy.attr("columns").ptr(), key.ptr());
        if (has < 0) throw py::error_already_set();
        if (has) set_column(data, key, copy[key]);
    }
}

py::list band_keys() {
    py::list keys;
    keys.append(kBinNum);
    keys.append(kBinRange);
    return keys;
}

void set_column(py::handle frame, py::handle key, py::handle value) {
    if (!py::hasattr(frame, "__setitem__")) {
        // Not a frame (an integer code): the interpreter's own TypeError.
        if (PyObject_SetItem(frame.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
        return;
    }
    py::object setitem = frame.attr("__setitem__");
    setitem(key, value);
}

namespace {

// Equal-frequency bands of a score column in which an infinity is as common as a
// band: two of pandas' band edges are the same infinity, and pandas refuses them
// with "bins must increase monotonically.", a text that names nothing the caller
// gave. Such a failure is told by the column's name; any other passes unchanged.
[[noreturn]] void refuse_infinite_scores(const py::error_already_set& e, py::handle data, py::handle score) {
    if (!e.matches(PyExc_ValueError) || vpy::str(e.value()) != "bins must increase monotonically.") throw e;
    vpy::DoubleColumn values;
    try {
        values = vpy::read_doubles(vpy::frame_column(data, score));
    } catch (py::error_already_set&) {
        throw e;  // not numbers: the banding's own failure stands
    }
    if (!vpy::truth(vpy::numpy().attr("isinf")(values.array).attr("any")())) throw e;
    throw py::value_error("column '" + vpy::str(score) + "' holds infinite values");
}

}  // namespace

void refuse_written_over_reads(py::handle frame, py::handle reads, std::initializer_list<const char*> names) {
    std::vector<vpy::WrittenColumn> writes;
    for (const char* name : names)
        writes.push_back({py::str(name), std::string(name) == "_mdl_scr" ? "the model's score column" : "the band column"});
    vpy::refuse_overwritten_inputs(frame, reads, writes);
}

py::object band_frame(py::handle data, py::handle score, py::handle dep, py::handle nbins, py::handle precision,
                      py::handle min_bin_prop, py::handle include_missing, py::handle equal_freq,
                      py::handle chi2_method, py::handle chi2_p, py::handle init_equi_bins, py::handle fillna,
                      py::handle spec_values, py::handle tree_binning, py::handle random_state,
                      py::handle ascending) {
    // The tables read the score and the target: a label naming two columns is
    // refused before the bands are written into the frame.
    py::list read;
    read.append(score);
    read.append(dep);
    vpy::check_labels(data, read);
    refuse_written_over_reads(data, read, {kBinNum, kBinRange});
    // A target that is not numbers or holds values other than 0/1 is refused before
    // the frame is banded (the banding may leave its band columns in the caller's frame).
    vpy::checked_number_target(data, dep);
    // Numbers held as objects are banded as the plain column of their values.
    py::object frame = plain_score_frame(data, score);
    // Looked up in this module's namespace at each call.
    py::object result;
    try {
        result = vpy::this_module().attr("super_binning")(
            "data"_a = frame, "score"_a = score, "dep"_a = dep, "nbins"_a = nbins, "precision"_a = precision,
            "min_bin_prop"_a = min_bin_prop, "include_missing"_a = include_missing, "equal_freq"_a = equal_freq,
            "chi2_method"_a = chi2_method, "chi2_p"_a = chi2_p, "init_equi_bins"_a = init_equi_bins,
            "fillna"_a = fillna, "spec_values"_a = spec_values, "tree_binning"_a = tree_binning,
            "random_state"_a = random_state, "return_edges"_a = true,
            "bin_colnames"_a = py::make_tuple(kBinNum, kBinRange), "ascending"_a = ascending);
    } catch (py::error_already_set& e) {
        refuse_infinite_scores(e, data, score);
    }
    std::vector<py::object> parts = vpy::unpack(result, 2);
    keep_band_columns(data, frame, parts[0], {kBinNum, kBinRange});
    return parts[0];
}

namespace {

// Codes of one key column: equal values share a code, every missing value
// (None, NaN, NA, NaT) takes one code of its own. Returns the number of codes.
std::int32_t level_codes(py::handle column, std::int32_t* out) {
    py::module_ pd = vpy::pandas();
    py::module_ np = vpy::numpy();
    const std::size_t n = py::len(column);
    if (!vpy::object_column(column)) {
        // Typed columns: pandas' factorization, missing values after every value.
        std::vector<py::object> fz = vpy::unpack(pd.attr("factorize")(column), 2);
        const std::int32_t na_code = static_cast<std::int32_t>(py::len(fz[1]));
        py::array_t<std::int32_t> codes = np.attr("where")(
            fz[0].attr("__lt__")(0), na_code, fz[0]).attr("astype")("int32");
        std::copy(codes.data(), codes.data() + n, out);
        bool any_na = vpy::truth(np.attr("any")(fz[0].attr("__lt__")(0)));
        return na_code + (any_na ? 1 : 0);
    }
    // Object columns: banded rows repeat a few objects, so a row is coded by the
    // object's address and only a new address is compared by value.
    vpy::ObjectCodes values;
    return vpy::code_objects(vpy::object_items(column), values, out);
}

// One code per distinct pair of values of two object columns, numbered in order
// of first appearance, with the row where each first appears: the rows are coded
// by the addresses of their two objects, and only a new pair of addresses is
// settled by value, column by column.
std::int32_t object_pair_codes(py::handle num, py::handle range, std::int32_t* band,
                               std::vector<std::int64_t>& first_row) {
    const std::size_t n = py::len(num);
    py::array first_items = vpy::object_items(num), second_items = vpy::object_items(range);
    auto firsts = static_cast<const void* const*>(first_items.data());
    auto seconds = static_cast<const void* const*>(second_items.data());
    vpy::ObjectCodes first_values, second_values;
    kn::IdentityCodes pairs;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> by_codes;
    std::size_t pos = 0;
    // Under the GIL, as above: `first_items` and `second_items` keep the objects alive.
    auto object = [](const void* address) { return py::handle(static_cast<PyObject*>(const_cast<void*>(address))); };
    while ((pos = kn::code_pairs_by_identity(firsts, seconds, n, pos, pairs, band)) < n) {
        const std::int32_t a = first_values.code(object(firsts[pos]));
        std::int32_t b;
        try {
            b = second_values.code(object(seconds[pos]));
        } catch (py::error_already_set&) {
            // The first column is settled in full before the second, so a value of
            // it that cannot be settled is the one reported.
            std::vector<std::int32_t> rest(n);
            std::size_t at = pos;
            while ((at = kn::code_by_identity(firsts, n, at, first_values.known(), rest.data())) < n) {
                rest[at] = first_values.code(object(firsts[at]));
                ++at;
            }
            throw;
        }
        auto [it, added] = by_codes.emplace(std::make_pair(a, b), static_cast<std::int32_t>(first_row.size()));
        if (added) first_row.push_back(static_cast<std::int64_t>(pos));
        pairs.learn(firsts[pos], seconds[pos], it->second);
        band[pos] = it->second;
    }
    return static_cast<std::int32_t>(first_row.size());
}

// The pair codes of band numbers held as objects and band texts in pandas' str
// dtype when every number has one text and no text is missing (as the banding
// writes them): the pairs are then the numbers' codes, and the texts are only
// checked against the text of each number's first row (a take and a comparison
// of the column, no coding of its texts). Nothing, with `band` and `first_row`
// left for the caller, otherwise.
std::optional<std::int32_t> pairs_by_number(py::handle num, py::handle range, std::int32_t* band,
                                            std::vector<std::int64_t>& first_row) {
    const std::size_t n = py::len(num);
    if (n == 0 || !vpy::object_column(num) || vpy::object_column(range) ||
        !py::isinstance(range.attr("dtype"), vpy::pandas().attr("StringDtype")))
        return std::nullopt;
    py::object texts = range.attr("array");
    // Texts held by pyarrow in one chunk are read with no text missing, or not at all.
    vpy::ArrowTextCells cells;
    const bool arrow = vpy::read_arrow_text_cells(texts, cells) && cells.length == n;
    if (!arrow && vpy::truth(range.attr("hasnans"))) return std::nullopt;
    const std::int32_t count = level_codes(num, band);
    std::vector<std::int64_t> first(static_cast<std::size_t>(count), -1);
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t& f = first[static_cast<std::size_t>(band[i])];
        if (f < 0) f = static_cast<std::int64_t>(i);
    }
    if (arrow) {
        // Texts held by pyarrow: compared in their buffers, which `cells` holds (pyarrow
        // never changes them), against the band and first-row codes made here.
        bool same;
        {
            py::gil_scoped_release nogil;
            same = kn::texts_match_band_first(cells.offsets, cells.width, cells.data, cells.data_size, band,
                                              first.data(), n);
        }
        if (!same) return std::nullopt;
    } else {
        py::array_t<std::int64_t> at(static_cast<py::ssize_t>(n));
        std::int64_t* rep = at.mutable_data();
        for (std::size_t i = 0; i < n; ++i) rep[i] = first[static_cast<std::size_t>(band[i])];
        // No text is missing: the comparison holds no missing value (numpy's bools, or pandas' own).
        py::object same =
            vpy::numpy().attr("asarray")(texts.attr("take")(at).attr("__eq__")(texts), "dtype"_a = "bool");
        if (!vpy::truth(same.attr("all")())) return std::nullopt;
    }
    first_row = std::move(first);
    return count;
}

// The group-by's result index of the bands, one key row per band, and the position
// of every key row in it, when each group holds one row: the row numbers grouped by
// the two key columns (whose names name the index levels), first of each group,
// one aggregation without a frame to build and take the keys out of again. False,
// with `out` and `where` left as they were, when a group holds several rows.
bool band_positions(py::handle num_keys, py::handle range_keys, std::int32_t pairs, BandIndex& out,
                    std::vector<std::int32_t>& where) {
    if (pairs == 0) return false;
    py::list keys;
    keys.append(num_keys);
    keys.append(range_keys);
    py::object row_numbers = vpy::pandas().attr("Series")(vpy::numpy().attr("arange")(pairs, "dtype"_a = "int64"));
    py::object firsts = row_numbers.attr("groupby")(keys, "dropna"_a = false, "sort"_a = true, "observed"_a = true)
                            .attr("first")();
    py::object index = firsts.attr("index");
    if (static_cast<std::int64_t>(py::len(index)) != pairs) return false;
    using Rows = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    Rows band_rows = Rows::ensure(firsts.attr("to_numpy")("dtype"_a = "int64"));
    if (!band_rows) throw py::error_already_set();
    std::vector<std::int32_t> at(static_cast<std::size_t>(pairs), -1);
    for (std::int32_t j = 0; j < pairs; ++j) {
        const std::int64_t r = band_rows.data()[j];
        if (r < 0 || r >= pairs || at[static_cast<std::size_t>(r)] >= 0) return false;
        at[static_cast<std::size_t>(r)] = j;
    }
    out.index = std::move(index);
    out.bands = pairs;
    where = std::move(at);
    return true;
}

}  // namespace

BandIndex band_index(py::handle banded) {
    py::module_ pd = vpy::pandas();
    py::object num = banded[py::str(kBinNum)];
    py::object range = banded[py::str(kBinRange)];
    const std::size_t n = py::len(num);

    py::array_t<std::int32_t> codes(static_cast<py::ssize_t>(n));
    std::int32_t* band = codes.mutable_data();
    std::vector<std::int64_t> first_row;
    std::int32_t pairs;
    if (vpy::object_column(num) && vpy::object_column(range)) {
        pairs = object_pair_codes(num, range, band, first_row);
    } else if (std::optional<std::int32_t> coded = pairs_by_number(num, range, band, first_row)) {
        pairs = *coded;
    } else {
        std::vector<std::int32_t> a(n), b(n);
        level_codes(num, a.data());
        const std::int32_t nb = level_codes(range, b.data());
        // Plain integer buffers only.
        py::gil_scoped_release nogil;
        pairs = kn::pair_codes(a.data(), b.data(), n, nb, band, first_row);
    }
    // pandas orders the bands: a group-by over one row per band gives the result
    // index and the position of each band in it. Only pairs that occur are bands:
    // categorical band columns must not add empty category pairs, which would
    // shift every band after them against the group numbers.
    py::array_t<std::int64_t> rows(static_cast<py::ssize_t>(first_row.size()));
    std::copy(first_row.begin(), first_row.end(), rows.mutable_data());
    py::object num_keys = num.attr("take")(rows).attr("reset_index")("drop"_a = true);
    py::object range_keys = range.attr("take")(rows).attr("reset_index")("drop"_a = true);
    BandIndex out;
    std::vector<std::int32_t> where;
    if (!band_positions(num_keys, range_keys, pairs, out, where)) {
        // Pairs that the group-by puts together (missing values it takes as one).
        py::dict cols;
        cols[py::str(kBinNum)] = num_keys;
        cols[py::str(kBinRange)] = range_keys;
        py::object tiny = pd.attr("DataFrame")(cols);
        py::object gb = tiny.attr("groupby")(band_keys(), "dropna"_a = false, "sort"_a = true, "observed"_a = true);
        py::array_t<std::int32_t> position = gb.attr("ngroup")().attr("to_numpy")().attr("astype")("int32");
        out.index = gb.attr("size")().attr("index");
        out.bands = static_cast<std::int32_t>(py::len(out.index));
        where.assign(position.data(), position.data() + pairs);
    }
    {
        // Plain integer buffers only.
        py::gil_scoped_release nogil;
        kn::remap_codes(band, n, where.data());
    }
    out.codes = std::move(codes);
    return out;
}

py::object append_grand_summary(py::handle table, py::handle values) {
    py::module_ pd = vpy::pandas();
    py::list index;
    index.append(py::make_tuple("Grand Summary", ""));
    py::object row = pd.attr("DataFrame")(values, "index"_a = index);
    py::list frames;
    frames.append(table);
    frames.append(row);
    py::object result = pd.attr("concat")(frames);
    result.attr("index") = result.attr("index").attr("set_names")(band_keys());
    return result;
}

}  // namespace gainsmith
