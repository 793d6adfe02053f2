// Curve charts: ROC, score densities, percentile, cumulative percentile, gain,
// precision-recall and KS. Each kind has a frame that draws the fixed parts of
// an axes, renderers for one table or a dict of named tables, and a public
// function that draws one square figure, saves it, shows it and closes it.
// Renderers draw only on the axes they are given.
#include "velmora/py/pybind.hpp"
#include "velmora/py/checks.hpp"
#include "curvebench.hpp"
#include "charts.hpp"
#include "velmora/kernels/bands.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <limits>

namespace curvebench {

namespace C = chart;
namespace K = velmora::kernels;

namespace {

vpy::Param main_fonts(py::module_& m) {
    py::object sets = m.attr("fontdicts");
    return vpy::arg("fontdicts", py::object(sets["main"]));
}

// Which renderer a public function calls: the single one for exactly one table.
py::object pick(py::handle tables, py::handle ax, py::handle fontdicts, const char* single, const char* multi) {
    py::list names = C::keys(tables);
    if (py::len(names) == 1)
        return C::fn(single)(py::reinterpret_borrow<py::object>(tables)[names[0]], ax, fontdicts);
    return C::fn(multi)(tables, ax, fontdicts);
}

// ---------------------------------------------------------------------------
// ROC

py::object roc_base(const vpy::Args& a) {
    py::object ax = a["ax"], fd = a["fontdicts"];
    ax.attr("plot")(py::make_tuple(0, 1), py::make_tuple(0, 1), "color"_a = "k", "linestyle"_a = "--",
                    "linewidth"_a = 1);
    ax.attr("set_xlim")(0, 1);
    ax.attr("set_ylim")(0, 1);
    ax.attr("set_xlabel")("False Positive Rate", "fontdict"_a = C::font(fd, "axislabel"));
    ax.attr("set_ylabel")("True Positive Rate", "fontdict"_a = C::font(fd, "axislabel"));
    return py::none();
}

py::object roc_single(const vpy::Args& a) {
    py::object roc_df = a["roc_df"], ax = a["ax"], fd = a["fontdicts"];
    C::fn("__plot_roc_axes_base")(ax, fd);
    if (C::empty(roc_df)) {
        ax.attr("set_title")("KS=NaN  AUC=NaN", "fontdict"_a = C::font(fd, "subtitle"));
        return py::none();
    }
    ax.attr("plot")(roc_df["fpr"], roc_df["tpr"], "color"_a = C::colour("ClassicBlueRedGrey", 0), "linewidth"_a = 2,
                    "label"_a = "ROC");
    py::object info = C::fn("summarize_roc")(roc_df);
    py::object k = info["ks_index"];
    if (compare(k, py::int_(0), Py_GE)) {
        py::object loc = roc_df.attr("loc");
        py::object f = loc[py::make_tuple(k, "fpr")];
        py::object t = loc[py::make_tuple(k, "tpr")];
        ax.attr("plot")(py::make_tuple(f, f), py::make_tuple(f, t), "linewidth"_a = 4, "color"_a = "r",
                        "label"_a = "KS");
    }
    ax.attr("set_title")(C::fmt("KS={0:.3f}  AUC={1:.3f}", info["ks"], info["auc"]),
                         "fontdict"_a = C::font(fd, "subtitle"));
    return py::none();
}

py::object roc_multi(const vpy::Args& a) {
    py::object roc_dfs = a["roc_dfs"], ax = a["ax"], fd = a["fontdicts"];
    C::fn("__plot_roc_axes_base")(ax, fd);
    C::each_named(roc_dfs, [&](py::handle name, py::handle table, py::ssize_t i) {
        py::object info = C::fn("summarize_roc")(table);
        py::str label = C::fmt("{0} (KS={1:.3f}  AUC={2:.3f})", name, info["ks"], info["auc"]);
        ax.attr("plot")(table["fpr"], table["tpr"], "linewidth"_a = 2, "color"_a = C::colour("MorandiDark", i),
                        "label"_a = label);
    });
    ax.attr("legend")("loc"_a = 4, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

py::object plot_roc_curve(const vpy::Args& a) {
    py::object fd = a["fontdicts"];
    C::check_colours("plot_roc_curve", "MorandiDark", "curves", a["roc_dfs"], "roc_dfs");
    py::object ax = C::open_square(a["square_figsize"], "ROC Curve", fd);
    pick(a["roc_dfs"], ax, fd, "__plot_single_roc_axes", "__plot_multi_roc_axes");
    return C::save_show_close(a["to_show"], a["save_path"]);
}

// ---------------------------------------------------------------------------
// Score densities

py::object kde_base(const vpy::Args& a) {
    py::object ax = a["ax"], fd = a["fontdicts"];
    ax.attr("set_xlim")(py::list(py::make_tuple(0, 1)));
    ax.attr("set_xlabel")("Score", "fontdict"_a = C::font(fd, "axislabel"));
    ax.attr("set_ylabel")("Density", "fontdict"_a = C::font(fd, "axislabel"));
    return py::none();
}

// The spread of the float64 scores drawn as densities (other types never reach
// that far). `scores` is an array the caller holds.
K::ScoreSpread spread_of(py::handle scores) {
    py::object arr = C::np().attr("asarray")(scores);
    if (vpy::str(arr.attr("dtype")) != "float64") return {};
    auto values = py::array_t<double, py::array::c_style>::ensure(arr);
    if (!values) throw py::error_already_set();
    const double* data = values.data();
    const auto n = static_cast<std::size_t>(values.size());
    // Reads the buffer that `values` keeps alive; no Python object is touched.
    py::gil_scoped_release release;
    return K::score_spread(data, n);
}

// The histogram's bin width overflows on scores spread wider than a double
// holds, the density estimate's bandwidth on scores whose sum of squared
// deviations (the square of a spread from about 1.3e154) does, and the libraries
// then fail with an index out of bounds or a complaint about infinities, or draw
// no density with a warning: refused first, by what is wrong.
[[noreturn]] void spread_too_wide(const K::ScoreSpread& s) {
    throw py::value_error("the score density chart cannot be drawn: the scores run from " +
                          vpy::repr(py::float_(s.lo)) + " to " + vpy::repr(py::float_(s.hi)) + " and their " +
                          (s.span_overflows ? "spread" : "variance") + " overflows a float");
}

void check_density(py::handle scores) {
    const K::ScoreSpread s = spread_of(scores);
    if (s.variance_overflows) spread_too_wide(s);
}

// The scores a density panel draws: floats, missing values left out.
py::object density_input(py::handle scores) {
    py::object np = C::np();
    py::object values = np.attr("asarray")(scores, "dtype"_a = "float64");
    if (py::cast<int>(values.attr("ndim")) > 1) values = values.attr("squeeze")();
    return values[C::pd().attr("notnull")(values)];
}

// A score column with a name labels the x axis of its panel with that name.
void name_axis(py::handle ax, py::handle scores) {
    if (!py::hasattr(scores, "name")) return;
    py::object name = scores.attr("name");
    if (!name.is_none()) ax.attr("set_xlabel")(name);
}

// The data range of a density panel takes in the baseline: a point at the height
// 0 over one of the scores drawn (none for no scores), so that the y range and its
// margin are those of the baseline and the highest curve whatever the lowest curve.
void take_in_baseline(py::handle ax, py::handle values) {
    if (py::len(values) == 0) return;
    py::list point;
    point.append(py::make_tuple(values[py::int_(0)], 0.0));
    ax.attr("update_datalim")(point);
}

// The kernel density curve of `scores` on `ax`: seaborn's Gaussian kernel
// estimate with the bandwidth factor `bw` (scipy's bw_method) on seaborn's grid.
void density_curve(py::handle ax, py::handle scores, py::handle bw, py::handle colour, py::handle label) {
    py::object values = density_input(scores);
    take_in_baseline(ax, values);
    C::self().attr("sns").attr("kdeplot")("x"_a = values, "ax"_a = ax, "color"_a = colour, "bw_method"_a = bw,
                                          "label"_a = label);
    name_axis(ax, scores);
}

py::object kde_single(const vpy::Args& a) {
    py::object y_true = a["y_true"], y_score = a["y_score"], bins = a["bins"], ax = a["ax"], fd = a["fontdicts"];
    py::object np = C::np();
    C::fn("__plot_kde_axes_base")(ax, fd);
    // An infinite score is the histogram's own error.
    const K::ScoreSpread all = spread_of(y_score);
    if (all.span_overflows && !all.any_infinite) spread_too_wide(all);
    // Histogram of all scores as a density, then one density curve per class.
    py::object all_scores = density_input(y_score);
    take_in_baseline(ax, all_scores);
    ax.attr("hist")(all_scores, bins, "orientation"_a = "vertical", "color"_a = C::colour("ClassicBlueRedGrey", 2),
                    "density"_a = true, "rwidth"_a = 0.95, "alpha"_a = 1, "label"_a = "Total");
    name_axis(ax, y_score);
    py::object bw = py::int_(1) / bins / py::int_(2);
    py::object neg = y_score[np.attr("equal")(y_true, 0)];
    py::object pos = y_score[np.attr("equal")(y_true, 1)];
    check_density(neg);
    check_density(pos);
    // The class densities go to the current axes.
    py::object current = C::plt().attr("gca")();
    density_curve(current, neg, bw, C::colour("ClassicBlueRedGrey", 0), py::str("Neg KDE"));
    density_curve(current, pos, bw, C::colour("ClassicBlueRedGrey", 1), py::str("Pos KDE"));
    py::object mean_true = np.attr("mean")(y_true), mean_score = np.attr("mean")(y_score);
    ax.attr("axvline")(mean_true, "linestyle"_a = "-", "linewidth"_a = 1, "color"_a = C::colour("ClassicGreyRed", 0),
                       "label"_a = "True");
    ax.attr("axvline")(mean_score, "linestyle"_a = "--", "linewidth"_a = 1,
                       "color"_a = C::colour("ClassicGreyRed", 1), "label"_a = "Score");
    ax.attr("set_title")(C::fmt("N={0:,}  True={1:.2%}  Score={2:.2%}", py::len(y_true), mean_true, mean_score),
                         "fontdict"_a = C::font(fd, "subtitle"));
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

py::object kde_multi(const vpy::Args& a) {
    py::object y_true = a["y_true"], scores = a["y_score_dict"], bins = a["bins"], ax = a["ax"], fd = a["fontdicts"];
    py::object np = C::np();
    C::fn("__plot_kde_axes_base")(ax, fd);
    py::list names = C::keys(scores);
    py::object bw = py::int_(1) / bins / py::int_(2);
    C::each_named(scores, names, [&](py::handle name, py::handle given, py::ssize_t i) {
        py::object s = np.attr("asarray")(given);
        check_density(s);
        py::object mean = np.attr("mean")(s);
        py::object colour = C::colour("MorandiDark", i);
        density_curve(ax, s, bw, colour, C::fmt("{0} (Score={1:.2%})", name, mean));
        ax.attr("axvline")(mean, "linestyle"_a = "--", "linewidth"_a = 1, "color"_a = colour);
    });
    py::object mean_true = np.attr("mean")(y_true);
    ax.attr("axvline")(mean_true, "linestyle"_a = "-", "linewidth"_a = 1, "color"_a = C::colour("ClassicGreyRed", 0),
                       "label"_a = "True");
    ax.attr("set_title")(C::fmt("{0} (N={1:,}  True={2:.2%})", py::str(" vs. ").attr("join")(names),
                                py::len(y_true), mean_true),
                         "fontdict"_a = C::font(fd, "subtitle"));
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

namespace {

// The density panels histogram each class's scores: numpy refuses an infinite score
// there, behind the open figure, with a text that quotes the lowest or highest score.
// Such scores are refused by the column's name before the figure opens.
void refuse_infinite_scores(py::handle y_score) {
    vpy::DoubleColumn values;
    try {
        values = vpy::read_doubles(target_column(y_score));
    } catch (py::error_already_set&) {
        return;  // not numbers: checked before, else left to the drawing
    } catch (py::value_error&) {
        return;  // not one column: checked before
    }
    if (vpy::truth(C::np().attr("isinf")(values.array).attr("any")()))
        throw py::value_error("column '" + vpy::str(input_label(y_score, "y_score")) + "' holds infinite values");
}

}  // namespace

py::object plot_kde_curve(const vpy::Args& a) {
    py::object fd = a["fontdicts"], scores = a["y_score_dict"];
    // One column each: a frame of two columns would be drawn as one long column or fail on its shape.
    vpy::check_one_column(a["y_true"]);
    vpy::require_rows(a["y_true"], "y_true");  // no rows, no density to draw
    // Targets and scores are checked before the figure opens.
    check_chart_inputs(a["y_true"], py::none());
    for (py::handle name : C::keys(scores)) {
        check_chart_inputs(a["y_true"], scores[name]);
        refuse_infinite_scores(scores[name]);
    }
    // pandas' nullable numbers and bools as floats (a missing value as NaN), numbers and
    // bools held as objects as the plain column of their values.
    py::object y_true = C::np().attr("asarray")(vpy::plain_target_values(a["y_true"]));
    C::check_colours("plot_kde_curve", "MorandiDark", "models", scores, "y_score_dict");
    py::object ax = C::open_square(a["square_figsize"], "Score KDE Curve", fd);
    py::list names = C::keys(scores);
    // Each model's scores as the plain column of its values (numbers held as objects, Decimal
    // objects, floats of other widths, sparse or Arrow-backed numbers as float64).
    py::dict plain_scores;
    for (py::handle name : names) {
        vpy::check_one_column(scores[name]);
        plain_scores[name] = vpy::plain_values(scores[name]);
    }
    if (py::len(names) == 1)
        C::fn("__plot_single_kde_axes")(y_true, C::np().attr("asarray")(plain_scores[names[0]]), a["bins"], ax, fd);
    else
        C::fn("__plot_multi_kde_axes")(y_true, plain_scores, a["bins"], ax, fd);
    return C::save_show_close(a["to_show"], a["save_path"]);
}

// ---------------------------------------------------------------------------
// Percentile and cumulative percentile

py::object pct_frame(py::handle ax, py::handle fd, const char* xlabel) {
    ax.attr("set_xlim")(py::list(py::make_tuple(0, 100)));
    ax.attr("set_xlabel")(xlabel, "fontdict"_a = C::font(fd, "axislabel"));
    ax.attr("set_ylabel")("Target rate", "fontdict"_a = C::font(fd, "axislabel"));
    return py::none();
}

py::object pct_base(const vpy::Args& a) { return pct_frame(a["ax"], a["fontdicts"], "Percentile %"); }
py::object cumpct_base(const vpy::Args& a) { return pct_frame(a["ax"], a["fontdicts"], "Cumulative Percentile %"); }

void band_line(py::handle ax, py::handle x, py::handle y, py::handle colour, py::handle label) {
    ax.attr("plot")(x, y, "color"_a = colour, "linewidth"_a = 2, "marker"_a = ".", "markersize"_a = 5,
                    "label"_a = label);
}

void random_line(py::handle ax, py::handle level) {
    ax.attr("axhline")(level, "linestyle"_a = "--", "color"_a = C::colour("ClassicBlueRedGrey", 2), "linewidth"_a = 2,
                       "label"_a = "Random");
}

py::str band_summary_title(py::handle pct_df, const char* pattern) {
    py::object info = C::fn("summarize_pct")(pct_df);
    return C::fmt(pattern, info["pct_bins"], info["pct_interval"], info["pct_top_avgTrue"], info["pct_btm_avgTrue"]);
}

py::object pct_single(const vpy::Args& a) {
    py::object pct_df = a["pct_df"], ax = a["ax"], fd = a["fontdicts"];
    if (C::empty(pct_df)) {
        ax.attr("set_title")("Percentile Chart (No Data)", "fontdict"_a = C::font(fd, "subtitle"));
        return py::none();
    }
    C::fn("__plot_pct_axes_base")(ax, fd);
    py::object x = C::band_middles(pct_df);
    band_line(ax, x, pct_df["avg_score"], C::colour("ClassicBlueRedGrey", 0), py::str("Score"));
    band_line(ax, x, pct_df["avg_true"], C::colour("ClassicBlueRedGrey", 1), py::str("True"));
    random_line(ax, C::last(pct_df, "cumavg_true"));
    ax.attr("set_title")(band_summary_title(pct_df, "Bins={0}  Top{1:.0f}%={2:.2%}  BTM{1:.0f}%={3:.2%}"),
                         "fontdict"_a = C::font(fd, "subtitle"));
    ax.attr("legend")("loc"_a = 2, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

// One target-rate line per table; the overall rate and the title come from the
// last table. Without a table, or when the last table has no rows, the frame
// and the lines drawn stand alone.
py::object pct_lines(const vpy::Args& a, const char* base, const char* column, bool reference) {
    py::object pct_dfs = a["pct_dfs"], ax = a["ax"], fd = a["fontdicts"];
    C::fn(base)(ax, fd);
    py::object table = py::none();
    C::each_named(pct_dfs, [&](py::handle name, py::handle t, py::ssize_t i) {
        table = py::reinterpret_borrow<py::object>(t);
        band_line(ax, C::band_middles(table), table[column], C::colour("MorandiDark", i), C::fmt("{0} True", name));
    });
    if (!table.is_none() && !C::empty(table)) {
        if (reference) random_line(ax, C::last(table, "cumavg_true"));
        ax.attr("set_title")(C::fmt("N={0:,}  True={1:.2%}", C::last(table, "cumsum_n"), C::last(table, "cumavg_true")),
                             "fontdict"_a = C::font(fd, "subtitle"));
    }
    ax.attr("legend")("loc"_a = 2, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

py::object pct_multi(const vpy::Args& a) { return pct_lines(a, "__plot_pct_axes_base", "avg_true", true); }
py::object cumpct_multi(const vpy::Args& a) { return pct_lines(a, "__plot_cumpct_axes_base", "cumavg_true", false); }

py::object cumpct_single(const vpy::Args& a) {
    py::object pct_df = a["pct_df"], ax = a["ax"], fd = a["fontdicts"];
    C::fn("__plot_cumpct_axes_base")(ax, fd);
    py::object x = C::band_middles(pct_df);
    band_line(ax, x, pct_df["cumavg_score"], C::colour("ClassicBlueRedGrey", 0), py::str("Score"));
    band_line(ax, x, pct_df["cumavg_true"], C::colour("ClassicBlueRedGrey", 1), py::str("True"));
    ax.attr("set_title")(band_summary_title(pct_df, "Bins={0}  Top{1:.0f}%={2:.2%}  Btm{1:.0f}%={3:.2%}"),
                         "fontdict"_a = C::font(fd, "axislabel"));
    ax.attr("legend")("loc"_a = 2, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

py::object percentile_chart(const vpy::Args& a, const char* function, const char* single, const char* multi) {
    py::object fd = a["fontdicts"];
    C::check_colours(function, "MorandiDark", "tables", a["pct_dfs"], "pct_dfs");
    py::object ax = C::open_square(a["square_figsize"], "Score Percentile Curve", fd);
    pick(a["pct_dfs"], ax, fd, single, multi);
    return C::save_show_close(a["to_show"], a["save_path"]);
}

// ---------------------------------------------------------------------------
// Gain

py::object gain_base(const vpy::Args& a) {
    py::object ax = a["ax"], fd = a["fontdicts"];
    ax.attr("plot")(py::make_tuple(0, 100), py::make_tuple(0, 1), "color"_a = "k", "linestyle"_a = "--",
                    "linewidth"_a = 1);
    ax.attr("set_xlim")(0, 100);
    ax.attr("set_ylim")(0, 1);
    ax.attr("set_xlabel")("Percentile % (Score Descending)", "fontdict"_a = C::font(fd, "axislabel"));
    ax.attr("set_ylabel")("gain", "fontdict"_a = C::font(fd, "axislabel"));
    return py::none();
}

// The gain points of a band table: bands from the highest mean score down, the
// running share of rows (in percent) against the running share of targets,
// from the origin. A table without the band statistics keeps its own
// `thresholds` and `gain` in its own order. The caller's table is not changed.
struct GainPoints {
    py::object table, x, y;
};

GainPoints gain_points(py::handle pct_df) {
    py::object work = pct_df.attr("copy")();
    py::object columns = work.attr("columns");
    bool complete = true;
    for (const char* c : {"avg_score", "proportion", "capture_rate"})
        complete = complete && py::cast<bool>(columns.attr("__contains__")(c));
    if (complete) {
        work = work.attr("sort_values")("avg_score", "ascending"_a = false).attr("reset_index")("drop"_a = true);
        py::object share = work["proportion"].attr("cumsum")();
        // Through the bound method: item assignment from compiled code on a frame
        // held only here looks like chained assignment to pandas, which warns.
        py::object setitem = work.attr("__setitem__");
        setitem("thresholds", share * py::int_(100));
        setitem("gain", work["capture_rate"].attr("cumsum")());
    }
    py::object np = C::np();
    py::object x = np.attr("insert")(work["thresholds"].attr("to_numpy")(), 0, 0);
    py::object y = np.attr("insert")(work["gain"].attr("to_numpy")(), 0, 0);
    return {work, x, y};
}

py::object gain_single(const vpy::Args& a) {
    py::object ax = a["ax"], fd = a["fontdicts"];
    C::fn("__plot_gain_axes_base")(ax, fd);
    GainPoints g = gain_points(a["pct_df"]);
    ax.attr("plot")(g.x, g.y, "color"_a = C::colour("ClassicBlueRedGrey", 0), "linewidth"_a = 2, "marker"_a = ".",
                    "markersize"_a = 5, "label"_a = "avgScore");
    py::object info = C::fn("summarize_pct")(g.table, "ascending"_a = false);
    py::object top = py::float_(kNaN), bottom = py::float_(kNaN);
    if (py::len(g.table) > 0) {
        py::object rates = g.table["capture_rate"].attr("iloc");
        top = rates[py::int_(0)];
        bottom = rates[py::int_(-1)];
    }
    ax.attr("set_title")(C::fmt("Bins={0}  Top{1:.0f}%={2:.2%}  BTM{1:.0f}%={3:.2%}", info["pct_bins"],
                                info["pct_interval"], top, bottom),
                         "fontdict"_a = C::font(fd, "subtitle"));
    return py::none();
}

py::object gain_multi(const vpy::Args& a) {
    py::object pct_dfs = a["pct_dfs"], ax = a["ax"], fd = a["fontdicts"];
    C::fn("__plot_gain_axes_base")(ax, fd);
    C::each_named(pct_dfs, [&](py::handle name, py::handle table, py::ssize_t i) {
        GainPoints g = gain_points(table);
        ax.attr("plot")(g.x, g.y, "color"_a = C::colour("MorandiDark", i), "linewidth"_a = 2, "marker"_a = ".",
                        "markersize"_a = 5, "label"_a = C::fmt("{0} avgTrue", name));
    });
    return py::none();
}

py::object plot_gain_curve(const vpy::Args& a) {
    py::object fd = a["fontdicts"];
    C::check_colours("plot_gain_curve", "MorandiDark", "tables", a["pct_dfs"], "pct_dfs");
    py::object ax = C::open_square(a["square_figsize"], "Gain Curve", fd);
    pick(a["pct_dfs"], ax, fd, "__plot_single_gain_axes", "__plot_multi_gain_axes");
    ax.attr("legend")("loc"_a = 2, "fontsize"_a = C::font_size(fd, "legend"));
    return C::save_show_close(a["to_show"], a["save_path"]);
}

// ---------------------------------------------------------------------------
// Precision-recall (fixed font sizes)

void pr_frame(py::handle ax) {
    ax.attr("set_xlim")(0, 1);
    ax.attr("set_ylim")(0, 1);
    ax.attr("set_xlabel")("Recall", "fontsize"_a = 14);
    ax.attr("set_ylabel")("Precision", "fontsize"_a = 14);
    ax.attr("plot")(py::make_tuple(0, 1), py::make_tuple(0, 1), "color"_a = C::colour("ClassicBlueRedGrey", 0),
                    "linestyle"_a = "--", "linewidth"_a = 1);
}

// Guides of a break-even point (R, P): from (P, 0) up to the point, and from
// the y axis across to the diagonal at (P, P).
void bep_guides(py::handle ax, py::handle r, py::handle p, py::handle colour) {
    ax.attr("plot")(py::make_tuple(p, r), py::make_tuple(0, p), "linestyle"_a = "--", "color"_a = colour);
    ax.attr("plot")(py::make_tuple(0, p), py::make_tuple(p, p), "linestyle"_a = "--", "color"_a = colour);
}

py::object pr_single(const vpy::Args& a) {
    py::object pr_df = a["pr_df"], ax = a["ax"];
    pr_frame(ax);
    ax.attr("plot")(pr_df["recall"], pr_df["precision"], "color"_a = C::colour("ClassicBlueRedGrey", 0),
                    "label"_a = "P-R", "linewidth"_a = 2);
    py::object info = C::fn("summarize_pr")(pr_df);
    py::object r = info["bep_recall"], p = info["bep_precision"];
    py::object red = C::colour("ClassicBlueRedGrey", 1);
    ax.attr("plot")(r, p, "marker"_a = ".", "markersize"_a = 20, "color"_a = red, "label"_a = "BEP");
    bep_guides(ax, r, p, red);
    ax.attr("set_title")(C::fmt("BEP: Threshold={0:.3f}  Precison={1:.2%}", info["bep_threshold"], p),
                         "fontsize"_a = 15);
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = 12);
    return py::none();
}

py::object pr_multi(const vpy::Args& a) {
    py::object pr_dfs = a["pr_dfs"], ax = a["ax"];
    pr_frame(ax);
    C::each_named(pr_dfs, [&](py::handle name, py::handle table, py::ssize_t i) {
        py::object info = C::fn("summarize_pr")(table);
        py::object r = info["bep_recall"], p = info["bep_precision"];
        py::object colour = C::colour("MorandiDark", i);
        ax.attr("plot")(table["recall"], table["precision"], "color"_a = colour, "linewidth"_a = 2);
        ax.attr("plot")(r, p, "marker"_a = ".", "markersize"_a = 15, "color"_a = colour,
                        "label"_a = C::fmt("{0} (BEP P={1:.2%})", name, p));
        bep_guides(ax, r, p, colour);
    });
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = 12);
    return py::none();
}

py::object plot_pr_curve(const vpy::Args& a) {
    py::object pr_dfs = a["pr_dfs"];
    C::check_colours("plot_pr_curve", "MorandiDark", "curves", pr_dfs, "pr_dfs");
    py::object ax = C::open_square(a["square_figsize"], "P-R Curve", py::int_(20), py::str("bold"));
    py::list names = C::keys(pr_dfs);
    if (py::len(names) == 1)
        C::fn("__plot_single_pr_axes")(pr_dfs[names[0]], ax);
    else
        C::fn("__plot_multi_pr_axes")(pr_dfs, ax);
    return C::save_show_close(a["to_show"], a["save_path"]);
}

// ---------------------------------------------------------------------------
// KS (fixed font sizes)

py::object ks_axes(const vpy::Args& a) {
    py::object roc_df = a["roc_df"], ax = a["ax"];
    ax.attr("set_xlim")(0, 100);
    ax.attr("set_ylim")(0, 1);
    ax.attr("set_xlabel")("Percentile %", "fontsize"_a = 14);
    ax.attr("set_ylabel")("Rate", "fontsize"_a = 14);
    py::object x = roc_df["thresholds_percentile"];
    ax.attr("plot")(x, roc_df["fpr"], "color"_a = C::colour("ClassicBlueRedGrey", 0), "label"_a = "False Positive Rate",
                    "linewidth"_a = 2);
    ax.attr("plot")(x, roc_df["tpr"], "color"_a = C::colour("ClassicBlueRedGrey", 1), "label"_a = "True Positive Rate",
                    "linewidth"_a = 2);
    py::object info = C::fn("summarize_roc")(roc_df);
    py::object k = info["ks_index"];
    // An empty table has no KS row (NaN): no segment then.
    if (compare(k, py::int_(0), Py_GE)) {
        py::object loc = roc_df.attr("loc");
        py::object p = loc[py::make_tuple(k, "thresholds_percentile")];
        py::object f = loc[py::make_tuple(k, "fpr")];
        py::object t = loc[py::make_tuple(k, "tpr")];
        ax.attr("plot")(py::make_tuple(p, p), py::make_tuple(f, t), "linewidth"_a = 4,
                        "color"_a = C::colour("ClassicBlueRedGrey", 2), "label"_a = "KS");
    }
    ax.attr("set_title")(C::fmt("Threshold={0:.3f}  KS={1:.3f}", info["ks_threshold"], info["ks"]), "fontsize"_a = 15);
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = 12);
    return py::none();
}

py::object plot_ks_curve(const vpy::Args& a) {
    py::object ax = C::open_square(a["square_figsize"], "KS Curve", py::int_(20), py::str("bold"));
    C::fn("__plot_ks_axes")(a["roc_df"], ax);
    return C::save_show_close(a["to_show"], a["save_path"]);
}

std::vector<vpy::Param> chart_params(py::module_& m, const char* tables, bool fonts) {
    std::vector<vpy::Param> p{vpy::arg(tables), vpy::arg("square_figsize", 8)};
    if (fonts) p.push_back(main_fonts(m));
    p.push_back(vpy::arg("to_show", true));
    p.push_back(vpy::arg("save_path", py::none()));
    return p;
}

const std::vector<vpy::Param> kBase{vpy::arg("ax"), vpy::arg("fontdicts")};

}  // namespace

// Bound in the module's definition order: precision-recall, KS, ROC and
// densities here; the distribution charts next; then the band charts below.
void bind_curve_charts(py::module_& m) {
    // Precision-recall
    vpy::def(m, "__plot_single_pr_axes", {vpy::arg("pr_df"), vpy::arg("ax")}, pr_single,
             "One precision-recall curve with its break-even point.");
    vpy::def(m, "__plot_multi_pr_axes", {vpy::arg("pr_dfs"), vpy::arg("ax")}, pr_multi,
             "One precision-recall curve per named table, break-even precisions in the legend.");
    def_timed(m, "plot_pr_curve", chart_params(m, "pr_dfs", false), C::saving(vpy::cjk_chart(plot_pr_curve)),
              "Precision-recall curves of a dict {name: P-R table} in one square figure (taller where a legend finds no room inside the axes and goes below them), saved when\n"
              "`save_path` is given, shown when `to_show`, then closed.");

    // KS
    vpy::def(m, "__plot_ks_axes", {vpy::arg("roc_df"), vpy::arg("ax")}, ks_axes,
             "False and true positive rates of one ROC table against the threshold percentile, with the\n"
             "KS segment.");
    def_timed(m, "plot_ks_curve", chart_params(m, "roc_df", false), C::saving(vpy::cjk_chart(plot_ks_curve)),
              "KS chart of one ROC table in one square figure (taller where a legend finds no room inside the axes and goes below them), saved when `save_path` is given, shown\n"
              "when `to_show`, then closed.");

    // ROC
    vpy::def(m, "__plot_roc_axes_base", kBase, roc_base, "Frame of a ROC axes: diagonal, unit limits, axis labels.");
    vpy::def(m, "__plot_single_roc_axes", renderer("roc_df"), roc_single,
             "One ROC curve with its KS segment and a KS/AUC title.");
    vpy::def(m, "__plot_multi_roc_axes", renderer("roc_dfs"), roc_multi,
             "One ROC curve per named table, with KS and AUC in the legend.");
    def_timed(m, "plot_roc_curve", chart_params(m, "roc_dfs", true), C::saving(vpy::cjk_chart(plot_roc_curve)),
              "ROC curves of a dict {name: ROC table} in one square figure (taller where a legend finds no room inside the axes and goes below them), saved when `save_path` is\n"
              "given, shown when `to_show`, then closed.");

    // Score densities
    vpy::def(m, "__plot_kde_axes_base", kBase, kde_base, "Frame of a score-density axes.");
    vpy::def(m, "__plot_single_kde_axes",
             {vpy::arg("y_true"), vpy::arg("y_score"), vpy::arg("bins"), vpy::arg("ax"), vpy::arg("fontdicts")},
             kde_single,
             "Histogram of the scores with the density of each class, the target rate and the mean score.\n"
             "The class densities go to the current axes, which must be `ax`.");
    vpy::def(m, "__plot_multi_kde_axes",
             {vpy::arg("y_true"), vpy::arg("y_score_dict"), vpy::arg("bins"), vpy::arg("ax"), vpy::arg("fontdicts")},
             kde_multi, "One score density per model with its mean, and the target rate.");
    def_timed(m, "plot_kde_curve",
              {vpy::arg("y_true"), vpy::arg("y_score_dict"), vpy::arg("bins", 20), vpy::arg("square_figsize", 8),
               main_fonts(m), vpy::arg("to_show", true), vpy::arg("save_path", py::none())},
              C::saving(vpy::cjk_chart(plot_kde_curve)),
              "Score densities of a dict {model: scores} against the targets in one square figure (taller where a legend finds no room inside the axes and goes below them), saved\n"
              "when `save_path` is given, shown when `to_show`, then closed.");
}

void bind_band_charts(py::module_& m) {
    // Percentile
    vpy::def(m, "__plot_pct_axes_base", kBase, pct_base, "Frame of a percentile axes.");
    vpy::def(m, "__plot_single_pct_axes", renderer("pct_df"), pct_single,
             "Target rate and mean score by band, the overall target rate and a top/bottom band title.");
    vpy::def(m, "__plot_multi_pct_axes", renderer("pct_dfs"), pct_multi,
             "Target rate by band for each named table, and the overall target rate of the last.");
    def_timed(m, "plot_pct_curve", chart_params(m, "pct_dfs", true),
              C::saving(vpy::cjk_chart([](const vpy::Args& a) {
                  return percentile_chart(a, "plot_pct_curve", "__plot_single_pct_axes", "__plot_multi_pct_axes");
              })),
              "Percentile chart of a dict {name: band table} in one square figure (taller where a legend finds no room inside the axes and goes below them), saved when `save_path`\n"
              "is given, shown when `to_show`, then closed.");

    // Cumulative percentile
    vpy::def(m, "__plot_cumpct_axes_base", kBase, cumpct_base, "Frame of a cumulative percentile axes.");
    vpy::def(m, "__plot_single_cumpct_axes", renderer("pct_df"), cumpct_single,
             "Cumulative target rate and mean score by band with a top/bottom band title.");
    vpy::def(m, "__plot_multi_cumpct_axes", renderer("pct_dfs"), cumpct_multi,
             "Cumulative target rate by band for each named table.");
    def_timed(m, "plot_cumpct_curve", chart_params(m, "pct_dfs", true),
              C::saving(vpy::cjk_chart([](const vpy::Args& a) {
                  return percentile_chart(a, "plot_cumpct_curve", "__plot_single_cumpct_axes", "__plot_multi_cumpct_axes");
              })),
              "Cumulative percentile chart of a dict {name: band table} in one square figure (taller where a legend finds no room inside the axes and goes below them), saved when\n"
              "`save_path` is given, shown when `to_show`, then closed.");

    // Gain
    vpy::def(m, "__plot_gain_axes_base", kBase, gain_base, "Frame of a gain axes: diagonal, limits, axis labels.");
    vpy::def(m, "__plot_single_gain_axes", renderer("pct_df"), gain_single,
             "Gain curve of one band table, bands from the highest mean score down, with a title of the\n"
             "top and bottom bands' capture rates.");
    vpy::def(m, "__plot_multi_gain_axes", renderer("pct_dfs"), gain_multi, "One gain curve per named table.");
    def_timed(m, "plot_gain_curve", chart_params(m, "pct_dfs", true), C::saving(vpy::cjk_chart(plot_gain_curve)),
              "Gain curves of a dict {name: band table} in one square figure (taller where a legend finds no room inside the axes and goes below them), saved when `save_path` is\n"
              "given, shown when `to_show`, then closed.");
}

}  // namespace curvebench
