// cross_risk: the bands of two scores (or segments) crossed into one table of
// an aggregate of the target, or of any column, per band pair, with a margin
// row and column; or the ratio of two aggregates per cell, with the cell
// counts and count shares beside it.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "cross_risk.hpp"
#include "cross_agg.hpp"
#include "gainsmith.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/signature.hpp"

#include <string>
#include <vector>

namespace gainsmith {

namespace {

const char* const kMarginsName = "Total_Avg_Risk";

// The band columns of the first (rows) and the second (columns) score.
struct BandColumns {
    const char* num;
    const char* range;
};
const BandColumns kBands[2] = {{"_bin_num1", "_bin_range1"}, {"_bin_num2", "_bin_range2"}};

// A per-score setting: item `i` of a list, any other value for both scores.
py::object per_score(py::handle value, int i) {
    if (PyList_Check(value.ptr())) return value[py::int_(i)];
    return py::reinterpret_borrow<py::object>(value);
}

py::object get_or(py::handle spec, const char* key, py::object fallback) {
    return spec.attr("get")(key, fallback);
}

// Whether a column holds dates, durations or periods: by its dtype (categories of them
// too), or, for a column
// of objects, by what its values are (pandas reads them as such in an index).
bool dates_durations_or_periods(py::handle column) {
    if (vpy::dates_or_times(column)) return true;
    py::object types = vpy::import("pandas.api.types");
    py::object dtype = column.attr("dtype");
    if (!vpy::truth(types.attr("is_object_dtype")(dtype))) return false;
    const std::string kind = vpy::str(types.attr("infer_dtype")(column, "skipna"_a = true));
    return kind == "datetime" || kind == "datetime64" || kind == "date" || kind == "timedelta" ||
           kind == "timedelta64" || kind == "period";
}

// Whether a categorical column's categories are intervals that overlap.
bool overlapping_interval_categories(py::handle column) {
    py::object dtype = column.attr("dtype");
    if (!py::isinstance(dtype, vpy::pandas().attr("CategoricalDtype"))) return false;
    py::object categories = dtype.attr("categories");
    return py::isinstance(categories, vpy::pandas().attr("IntervalIndex")) &&
           vpy::truth(categories.attr("is_overlapping"));
}

// Bands score `i` of `score_list` into its two band columns and returns the frame
// that holds them: the binning engine's frame for a banded numeric score, else
// `data` itself with the raw values copied into both columns.
py::object band_score(py::object data, const vpy::Args& a, int i) {
    py::object score = a["score_list"][py::int_(i)];
    py::object column = vpy::frame_column(data, score);
    // Numbers held as objects are numbers: banded as the plain column of their values.
    py::object numeric = vpy::import("pandas.api.types").attr("is_numeric_dtype")(plain_object_numbers(column));
    const BandColumns& cols = kBands[i];
    if (vpy::truth(numeric) && vpy::truth(a["binning_numeric"][py::int_(i)])) {
        py::object frame = plain_score_frame(data, score);
        py::object result = vpy::this_module().attr("super_binning")(
            "data"_a = frame, "score"_a = score, "dep"_a = a["dep"], "nbins"_a = per_score(a["nbins"], i),
            "precision"_a = per_score(a["precision"], i), "min_bin_prop"_a = per_score(a["min_bin_prop"], i),
            "include_missing"_a = a["include_missing"], "equal_freq"_a = a["equal_freq"],
            "chi2_method"_a = a["chi2_method"], "chi2_p"_a = a["chi2_p"], "init_equi_bins"_a = a["init_equi_bins"],
            "fillna"_a = a["fillna"], "spec_values"_a = a["spec_values"], "tree_binning"_a = a["tree_binning"],
            "random_state"_a = a["random_state"], "return_edges"_a = true,
            "bin_colnames"_a = py::make_tuple(cols.num, cols.range), "ascending"_a = true);
        py::object banded = vpy::unpack(result, 2)[0];
        if (frame.is(data) || !banded.is(frame)) return banded;
        // The banding wrote its band columns into the copy: the frame given gets them
        // (and keeps its own score column), as a banding of the frame itself gives it.
        keep_band_columns(data, frame, banded, {cols.num, cols.range});
        return data;
    }
    // Categories of overlapping intervals as the column segment: pandas cannot place the
    // margins in a column level of them (it fails in its own words on the overlap), so the
    // bands are the plain column of the intervals, as a column of intervals gives them.
    if (i == 1 && overlapping_interval_categories(column))
        column = vpy::category_values(column);
    set_column(data, py::str(cols.num), column);
    // Dates, durations and periods as the column segment: each band is the value and
    // its text, as a banded score's is its number and range. pandas' margins put an
    // empty text in the second column level, which a level of dates cannot hold (the
    // table failed with a KeyError quoting NaT); the rows take it.
    if (i == 1 && dates_durations_or_periods(column)) column = column.attr("astype")(vpy::builtins().attr("str"));
    set_column(data, py::str(cols.range), column);
    return data;
}

// The cross table of `values` (a column of `frame`) over (first score bands) x (second
// score bands), with margins.
py::object cross_tab(py::handle frame, py::handle score_list, py::handle values, py::handle aggfunc,
                     py::handle margins_name) {
    py::object s1 = score_list[py::int_(0)], s2 = score_list[py::int_(1)];
    py::list rows, cols, rownames, colnames;
    rows.append(frame[py::str(kBands[0].num)]);
    rows.append(frame[py::str(kBands[0].range)]);
    cols.append(frame[py::str(kBands[1].num)]);
    cols.append(frame[py::str(kBands[1].range)]);
    rownames.append(s1);
    rownames.append(s1);
    colnames.append(s2);
    colnames.append(s2);
    return vpy::pandas().attr("crosstab")(rows, cols, "rownames"_a = rownames, "colnames"_a = colnames,
                                          "values"_a = values, "aggfunc"_a = aggfunc,
                                          "margins"_a = true, "margins_name"_a = margins_name);
}

// Each count over the total count (the corner cell); all NaN when the total is 0 or missing.
py::object count_shares(py::handle counts) {
    py::module_ pd = vpy::pandas();
    py::tuple shape = counts.attr("shape");
    py::object total = py::int_(0);
    if (shape[0].cast<py::ssize_t>() > 0 && shape[1].cast<py::ssize_t>() > 0)
        total = counts.attr("iloc")[py::make_tuple(-1, -1)];
    py::object nan = vpy::numpy().attr("nan");
    if (vpy::truth(total.attr("__eq__")(0)) || vpy::truth(pd.attr("isna")(total)))
        return counts.attr("__mul__")(nan);
    return counts.attr("__truediv__")(total);
}

// pandas.concat along the columns of a dict (its keys become the top column level) or a list.
py::object concat_columns(py::handle parts) { return vpy::pandas().attr("concat")(parts, "axis"_a = 1); }

py::object ratio_table(py::object data, const vpy::Args& a, py::handle cfg) {
    py::module_ pd = vpy::pandas();
    py::object score_list = a["score_list"];
    py::object num = cfg["numerator"], den = cfg["denominator"];
    py::object num_agg = cfg["numerator_agg"], den_agg = cfg["denominator_agg"];
    py::object return_count = cfg["return_count"], return_count_pct = cfg["return_count_pct"];
    py::object count_name = cfg["count_name"], count_pct_name = cfg["count_pct_name"];
    py::object ratio_name = cfg["ratio_name"], valid_only = cfg["valid_only"];
    py::object zero_division = cfg["zero_division"];
    py::object margins = get_or(cfg, "margins_name", py::str(kMarginsName));

    py::object columns = data.attr("columns");
    py::list missing;
    for (py::handle col : {num, den})
        if (!columns.contains(col)) missing.append(col);
    if (py::len(missing) > 0) {
        py::object text = py::str("Columns not found in data for ratio aggregation: {}").attr("format")(
            vpy::builtins().attr("str")(missing));
        PyErr_SetObject(PyExc_ValueError, text.ptr());
        throw py::error_already_set();
    }

    // One copy of the frame: the rows with a numerator, a denominator and a
    // denominator other than 0 when `valid_only`, else all rows.
    py::object frame;
    if (vpy::truth(valid_only)) {
        py::object denom = vpy::frame_column(data, den);
        py::object keep = vpy::frame_column(data, num).attr("notna")().attr("__and__")(denom.attr("notna")())
                              .attr("__and__")(denom.attr("__ne__")(0));
        frame = data.attr("loc")[keep];
    } else {
        frame = data.attr("copy")();
    }
    py::object num_table = cross_tab(frame, score_list, vpy::frame_column(frame, num), num_agg, margins);
    py::object den_table = cross_tab(frame, score_list, vpy::frame_column(frame, den), den_agg, margins);
    // A zero denominator gives NaN, never an infinity.
    py::object ratio = num_table.attr("__truediv__")(den_table.attr("replace")(0, vpy::numpy().attr("nan")));
    if (!vpy::truth(pd.attr("isna")(zero_division))) ratio = ratio.attr("fillna")(zero_division);

    const bool with_count = vpy::truth(return_count), with_pct = vpy::truth(return_count_pct);
    if (!with_count && !with_pct) return ratio;
    py::object counts = cross_tab(frame, score_list, vpy::frame_column(frame, get_or(cfg, "count_col", num)),
                                  py::str("count"), margins);
    py::dict blocks;
    blocks[ratio_name] = ratio;
    if (with_count) blocks[count_name] = counts;
    if (with_pct) blocks[count_pct_name] = count_shares(counts);
    return concat_columns(blocks);
}

py::object regular_table(py::object data, const vpy::Args& a, py::object agg_col, py::handle cfg) {
    py::object score_list = a["score_list"];
    const bool has_cfg = !cfg.is_none();
    py::object func = has_cfg ? py::object(cfg["func"]) : a["agg_func"];
    py::object margins = has_cfg ? get_or(cfg, "margins_name", py::str(kMarginsName)) : py::str(kMarginsName);
    // By default the target is aggregated (a nullable one as the floats it holds, one held
    // as objects as the plain column of its values, as a
    // plain target of floats gives its rates), and a target that is not numeric fails there.
    const bool target = a["agg_col"].is_none();
    py::object column = vpy::frame_column(data, agg_col);
    py::object values = target ? vpy::nullable_as_floats(plain_object_numbers(column)) : plain_object_numbers(column);
    auto crossed = [&] { return cross_tab(data, score_list, values, func, margins); };
    py::object table = target ? vpy::read_target(column, agg_col, crossed) : crossed();
    if (!has_cfg || !vpy::truth(get_or(cfg, "return_count_pct", py::bool_(false)))) return table;

    py::object count_func_name = get_or(cfg, "count_func_name", py::str("count"));
    py::object count_pct_name = get_or(cfg, "count_pct_name", py::str("N_Pct"));
    py::object columns = table.attr("columns");
    const bool by_function = columns.attr("nlevels").cast<int>() > 2;
    py::object counts;
    if (by_function && columns.attr("get_level_values")(0).contains(count_func_name))
        counts = table[count_func_name];
    else
        counts = cross_tab(data, score_list, values, py::str("count"), margins);
    py::object shares = count_shares(counts);

    if (by_function) {
        py::dict wrapped;
        wrapped[count_pct_name] = shares;
        py::list parts;
        parts.append(table);
        parts.append(concat_columns(wrapped));
        return concat_columns(parts);
    }
    py::dict blocks;
    blocks[get_or(cfg, "func_name", vpy::builtins().attr("str")(a["agg_func"]))] = table;
    blocks[count_pct_name] = shares;
    return concat_columns(blocks);
}

py::object cross_risk(const vpy::Args& a) {
    py::object agg_col = a["agg_col"].is_none() ? a["dep"] : a["agg_col"];
    // The aggregation is read before anything is banded, so a refused form leaves the frame as it was.
    // The two parsers are cross_risk's own helpers, not names of the module.
    py::object ratio_cfg = parse_ratio_agg(agg_col, a["agg_func"]);
    py::object regular_cfg = ratio_cfg.is_none() ? parse_regular_agg(a["agg_func"]) : py::none();

    py::object data = a["data"];
    // A score or target column the frame lacks is refused by name.
    vpy::require_columns(data, "data", a["score_list"], "score_list");
    vpy::require_columns(data, "data", a["dep"], "dep");
    // The band columns of both scores are never written over a score, the target or the aggregated column.
    refuse_written_over_reads(data, vpy::read_labels(a["score_list"], {a["dep"], agg_col}),
                              {kBands[0].num, kBands[0].range, kBands[1].num, kBands[1].range});
    vpy::require_rows(data, "data");  // no rows, no risk to cross
    // The target is what is aggregated by default: one other than 0/1 is refused before anything is banded.
    if (a["agg_col"].is_none()) vpy::checked_target_column(data, agg_col);
    data = band_score(data, a, 0);
    data = band_score(data, a, 1);
    if (!ratio_cfg.is_none()) return ratio_table(data, a, ratio_cfg);
    return regular_table(data, a, agg_col, regular_cfg);
}

}  // namespace

void bind_cross_risk(py::module_& m) {
    py::list both;
    both.append(true);
    both.append(true);
    vpy::def(m, "cross_risk",
             {vpy::arg("data"), vpy::names_arg("score_list"), vpy::arg("dep"), vpy::arg("nbins"),
              vpy::arg("agg_col", py::none()), vpy::arg("precision", 5), vpy::arg("min_bin_prop", 0.05),
              vpy::arg("include_missing", false), vpy::arg("equal_freq", true), vpy::arg("binning_numeric", both),
              vpy::arg("agg_func", "mean"), vpy::arg("chi2_method", false), vpy::arg("chi2_p", 0.95),
              vpy::arg("init_equi_bins", 100), vpy::arg("fillna", -999999), vpy::arg("spec_values", py::list()),
              vpy::arg("tree_binning", false), vpy::arg("random_state", 42)},
             cross_risk,
             "Cross-risk table: the first score's bands as rows, the second's as columns, `agg_func` of\n"
             "`agg_col` (default `dep`) per band pair, with the margin row and column \"Total_Avg_Risk\".\n"
             "Numeric scores are banded by the binning engine (`nbins`, `precision` and `min_bin_prop`\n"
             "take one value or a list of two, one per score); other scores, and numeric ones switched\n"
             "off in `binning_numeric`, keep one band per value. The band columns _bin_num1/_bin_range1\n"
             "and _bin_num2/_bin_range2 are written into the frame being banded.\n"
             "`agg_func` \"ratio\" (or \"rate\", \"divide\") with `agg_col` (numerator, denominator), or a dict\n"
             "with \"func\": \"ratio\", gives sum(numerator) / sum(denominator) per cell, optionally with the\n"
             "counts (\"N\") and count shares (\"N_Pct\"); a dict with \"func\" and \"return_count_pct\" adds\n"
             "count shares to a regular aggregate.");
}

}  // namespace gainsmith
