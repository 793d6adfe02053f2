// Evaluation drivers: one figure with one row of panels per named dataset.
// evaluate_performance (ROC, densities, percentile and gain panels, and a
// table of N, target rate, mean score, KS, AUC and band target rates),
// comparison_performance (several models per dataset) and
// evaluate_distribution (equal-width score distributions, stacked by group).
#include "velmora/py/pybind.hpp"
#include "curvebench.hpp"
#include "charts.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/chart_layout.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/pytext.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace curvebench {

namespace C = chart;

namespace {

// Opens the driver's figure: ncol x nrow cells of (square_figsize + 1) inches,
// one inch above the panels for the title, which `title` makes once the figure
// is open.
void open_grid(py::handle square_figsize, py::ssize_t nrow, py::ssize_t ncol, py::handle fontdicts,
               const std::function<py::object()>& title) {
    py::object cell = py::reinterpret_borrow<py::object>(square_figsize) + py::int_(1);
    py::object width = py::int_(ncol) * cell;
    py::object height = py::int_(nrow) * cell;
    py::object p = C::plt();
    p.attr("figure")("figsize"_a = py::make_tuple(width, height));
    // An empty map gives a zero height: the interpreter's ZeroDivisionError.
    p.attr("subplots_adjust")("top"_a = py::int_(1) - py::int_(1) / height, "wspace"_a = 0.2, "hspace"_a = 0.2);
    py::object sup = C::font(fontdicts, "suptitle");
    p.attr("suptitle")(title(), "fontsize"_a = sup["size"], "fontweight"_a = sup["weight"]);
}

// The panels of a driver's grid each get room for their labels: a title or an x
// axis label that reaches over a panel beside it breaks into lines as wide as
// its own; a column whose tick or
// axis labels reach into the next column's (its y label over the neighbour's
// data) moves the columns on its right apart, and a row whose titles reach the
// axis labels of the row above moves the rows above up. The figure grows by as
// much; the panels keep their size in pixels and the figure's title its place
// above them all. Returns the renderer of the one layout it measured on, which
// still holds for what follows (texts are measured where they now stand).
py::object spread_grid(py::handle fig) {
    py::object renderer = vpy::layout_renderer(fig);
    const double pad = 6.0 * py::cast<double>(fig.attr("dpi")) / 72.0;
    struct Panel {
        py::object ax;
        vpy::Rect frame, reach;
    };
    std::vector<Panel> panels;
    for (py::handle ax : fig.attr("axes")) {
        if (!vpy::truth(ax.attr("axison")) || !vpy::truth(ax.attr("get_visible")())) continue;
        panels.push_back({py::reinterpret_borrow<py::object>(ax), vpy::rect_of(ax.attr("bbox")), vpy::Rect{}});
    }
    if (panels.size() < 2) return renderer;
    // A title or x label that reaches over the frame of a panel beside it.
    for (const Panel& p : panels)
        for (py::object label : {p.ax.attr("xaxis").attr("label"), p.ax.attr("title")}) {
            if (!vpy::truth(label.attr("get_visible")()) || py::len(label.attr("get_text")()) == 0) continue;
            const vpy::Rect box = vpy::extent(label, renderer);
            const bool over = std::any_of(panels.begin(), panels.end(), [&](const Panel& o) {
                return std::abs(o.frame.x0 - p.frame.x0) >= 0.5 && o.frame.y0 < p.frame.y1 && p.frame.y0 < o.frame.y1 &&
                       box.x0 < o.frame.x1 && o.frame.x0 < box.x1;
            });
            if (over) vpy::wrap_to_room(label, renderer, p.frame.x1 - p.frame.x0);
        }
    // Matplotlib's tight box cuts an axis label longer than its panel to the
    // panel's length: the label's own extent counts here (a y label taller than a
    // small panel reaches the row above or the figure's title).
    for (Panel& p : panels)
        p.reach = vpy::with_axis_labels(
            vpy::rect_of(p.ax.attr("get_tightbbox")(renderer, "bbox_extra_artists"_a = py::list())), p.ax, renderer);
    // Columns by their left side, rows by their bottom (twins share both).
    auto starts = [&](bool x) {
        std::vector<double> out;
        for (const Panel& p : panels) {
            const double v = x ? p.frame.x0 : p.frame.y0;
            if (std::none_of(out.begin(), out.end(), [&](double o) { return std::abs(o - v) < 0.5; }))
                out.push_back(v);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<double> cols = starts(true), rows = starts(false);
    auto index = [](const std::vector<double>& at, double v) {
        std::size_t i = 0;
        while (i + 1 < at.size() && std::abs(at[i] - v) >= 0.5) ++i;
        return i;
    };
    // gaps(at, x)[k]: pixels the k-th line of panels moves along x (columns move right) or
    // along y (rows, counted from the bottom, move up), so that no label of the line before
    // it reaches into a panel of it that it faces.
    auto gaps = [&](const std::vector<double>& at, bool x) {
        auto lo = [x](const auto& b) { return x ? b.x0 : b.y0; };
        auto hi = [x](const auto& b) { return x ? b.x1 : b.y1; };
        auto across_lo = [x](const auto& b) { return x ? b.y0 : b.x0; };
        auto across_hi = [x](const auto& b) { return x ? b.y1 : b.x1; };
        std::vector<double> out(at.size(), 0.0);
        for (std::size_t k = 1; k < at.size(); ++k) {
            double need = 0.0;
            for (const Panel& a : panels)
                for (const Panel& b : panels)
                    if (index(at, lo(a.frame)) == k - 1 && index(at, lo(b.frame)) == k &&
                        across_lo(a.frame) < across_hi(b.frame) && across_lo(b.frame) < across_hi(a.frame) &&
                        hi(a.reach) > lo(b.reach))
                        need = std::max(need, hi(a.reach) + pad - lo(b.reach));
            out[k] = out[k - 1] + need;
        }
        return out;
    };
    const std::vector<double> shift = gaps(cols, true), rise = gaps(rows, false);
    const double wider = shift.back();
    // The figure's title stays clear of what the panels under it reach up to:
    // the figure grows at its top by as much as they reach into it.
    double over_title = 0.0;
    py::object title = py::getattr(fig, "_suptitle", py::none());
    if (!title.is_none() && vpy::truth(title.attr("get_visible")()) && py::len(title.attr("get_text")()) > 0) {
        // A title wider than the figure breaks into lines first (as the figure's
        // layout would break it later), its lines hanging down from its top.
        const double fw = py::cast<double>(fig.attr("bbox").attr("width"));
        vpy::wrap_to_room(title, renderer, 0.9 * fw);
        const vpy::Rect box = vpy::extent(title, renderer);
        for (const Panel& p : panels)
            if (p.reach.x0 < box.x1 && box.x0 < p.reach.x1)
                over_title = std::max(over_title, p.reach.y1 + rise[index(rows, p.frame.y0)] + pad - box.y0 - rise.back());
    }
    const double taller = rise.back() + std::max(over_title, 0.0);
    if (!(wider > 0.5) && !(taller > 0.5)) return renderer;
    py::object bbox = fig.attr("bbox");
    const double w = py::cast<double>(bbox.attr("width")), h = py::cast<double>(bbox.attr("height"));
    const double dpi = py::cast<double>(fig.attr("dpi"));
    const double nw = w + wider, nh = h + taller;
    std::vector<py::tuple> places;
    for (py::handle ax : fig.attr("axes")) {
        py::object pos = ax.attr("get_position")();
        const double x0 = py::cast<double>(pos.attr("x0")) * w, y0 = py::cast<double>(pos.attr("y0")) * h;
        const double aw = py::cast<double>(pos.attr("width")) * w, ah = py::cast<double>(pos.attr("height")) * h;
        const double dx = shift[index(cols, x0)] * (std::abs(cols[index(cols, x0)] - x0) < 0.5);
        const double dy = rise[index(rows, y0)] * (std::abs(rows[index(rows, y0)] - y0) < 0.5);
        places.push_back(py::make_tuple((x0 + dx) / nw, (y0 + dy) / nh, aw / nw, ah / nh));
    }
    // The figure's own texts (its title) keep their distance from its top.
    std::vector<std::pair<py::object, py::tuple>> texts;
    for (py::handle t : fig.attr("texts")) {
        py::tuple xy = py::tuple(t.attr("get_position")());
        const double y = py::cast<double>(xy[1]) * h;
        texts.push_back({py::reinterpret_borrow<py::object>(t), py::make_tuple(xy[0], (y + taller) / nh)});
    }
    if (!title.is_none()) {
        py::tuple xy = py::tuple(title.attr("get_position")());
        texts.push_back({title, py::make_tuple(xy[0], (py::cast<double>(xy[1]) * h + taller) / nh)});
    }
    fig.attr("set_size_inches")(nw / dpi, nh / dpi);
    std::size_t k = 0;
    for (py::handle ax : fig.attr("axes")) ax.attr("set_position")(places[k++]);
    for (auto& [t, xy] : texts) t.attr("set_position")(xy);
    return renderer;
}

py::object cell(py::ssize_t nrow, py::ssize_t ncol, py::ssize_t i, py::ssize_t k) {
    return C::plt().attr("subplot")(nrow, ncol, i * ncol + k);
}

py::str rate_key(const char* pattern, py::handle interval) { return C::fmt(pattern, interval); }

// How a refusal names one part of one dataset: "datasets['train']['y_true']".
std::string dataset_part(py::handle d, const char* part) {
    return "datasets[" + vpy::repr(d) + "]['" + part + "']";
}

// entry[key] of dataset `d`; a dataset without it raises KeyError in the driver's
// words, naming the part and what the driver's datasets hold ("datasets['ins']
// has no 'y_score_dict': ..."), not the bare key.
py::object dataset_value(py::handle entry, py::handle d, const char* key, const char* holds) {
    try {
        return entry[py::str(key)];
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        throw py::key_error("datasets[" + vpy::repr(d) + "] has no '" + key + "': " + holds);
    }
}

constexpr const char* kPerformanceParts = "each dataset holds its target 'y_true' and its scores 'y_score'";
constexpr const char* kComparisonParts =
    "each dataset holds its target 'y_true' and the scores of its models 'y_score_dict' ({model name: scores})";

// ---------------------------------------------------------------------------
// Performance

py::object evaluate_performance_row(const vpy::Args& a) {
    py::object np = C::np(), pd = C::pd();
    py::object pct_bins = a["pct_bins"], edges = a["pct_bin_edges"], fd = a["fontdicts"];
    const auto nrow = py::cast<py::ssize_t>(a["nrow"]);
    const auto ncol = py::cast<py::ssize_t>(a["ncol"]);
    const auto i = py::cast<py::ssize_t>(a["i"]);
    const bool gains = vpy::truth(a["gains_table"]);

    // Only pairs whose target and score are both finite count. Target and score pair up
    // by position, as in every curve and table of the module: series whose row labels
    // differ (another range, a repeated label) are not aligned on them.
    py::object y_true = a["y_true"], y_score = a["y_score"];
    // Text targets or scores are refused by name.
    py::object mask, true_values, score_values;
    try {
        true_values = np.attr("asarray")(vpy::plain_target_values(y_true));
        score_values = np.attr("asarray")(vpy::plain_values(y_score));
        mask = np.attr("logical_and")(np.attr("isfinite")(score_values), np.attr("isfinite")(true_values));
    } catch (py::error_already_set& e) {
        refuse_inputs(e, y_true, y_score);
    }
    y_true = true_values[mask];
    y_score = score_values[mask];

    py::object y_gains = py::none();
    if (gains) {
        // Taken at call time, and only when a gains table is asked for: the gains
        // module imports this one while it loads.
        py::object get_gains_table = vpy::import_from("Velmora.Eval.Gainsmith", "get_gains_table");
        py::object y_df = pd.attr("DataFrame")(py::make_tuple(y_true, y_score)).attr("T");
        y_df.attr("columns") = py::make_tuple("y_true", "y_score");
        y_gains = get_gains_table("data"_a = y_df, "dep"_a = "y_true", "nbins"_a = edges.is_none() ? pct_bins : edges,
                                  "precision"_a = 5, "min_bin_prop"_a = 0.05, "include_missing"_a = false,
                                  "score"_a = "y_score", "equal_freq"_a = a["equal_freq"], "ascending"_a = true,
                                  "withSummary"_a = false);
    }
    py::object roc_df = C::fn("calc_roc")(y_true, y_score);
    py::object roc_info = C::fn("summarize_roc")(roc_df);

    auto band_table = [&](bool ascending) {
        if (!edges.is_none())
            return C::fn("calc_fixed_pct")(y_true, y_score, py::none(), "bin_edges"_a = edges,
                                           "ascending"_a = ascending);
        if (ascending) return C::fn("calc_equid_pct")(y_true, y_score, py::none(), "bins"_a = pct_bins);
        return C::fn("calc_equid_pct")(y_true, y_score, py::none(), "bins"_a = pct_bins, "ascending"_a = false);
    };
    py::object pct_df = band_table(true);
    if (gains) {
        py::object pct_index = pct_df["thresholds"];
        pct_df = C::fn("resturct_gains")(y_gains);
        if (py::len(pct_index) != py::len(pct_df)) {
            // The gains table keeps at least 5% of the rows in each band, so it may hold
            // fewer bands than were asked for (20 of 30): the labels of the other table's
            // bands would put them at other places. Each band is labelled instead by the
            // share of the rows up to its end, on the 0 to 100 scale and rounded down as
            // the equal-count labels are (5, 10, ..., 100 for 20 bands).
            py::object counts = pct_df["n"];
            pct_index = (counts.attr("cumsum")() * py::int_(100)).attr("__floordiv__")(counts.attr("sum")());
        }
        // Matched by row position: both tables are numbered from 0.
        // Through the bound method, so pandas does not take it for chained assignment.
        pct_df.attr("__setitem__")("thresholds", pct_index);
    }
    py::object pct_info = C::fn("summarize_pct")(pct_df, "ascending"_a = true);
    py::str btm = rate_key("Btm{0:.0f}%_TargetRate", pct_info["pct_interval"]);
    py::str top = rate_key("Top{0:.0f}%_TargetRate", pct_info["pct_interval"]);

    const auto n = static_cast<py::ssize_t>(py::len(y_true));
    py::dict info;
    if (n < 2 || py::len(np.attr("unique")(y_true)) < 2) {
        // Too few pairs or a single class: a record of NaN, and the row stays blank.
        for (const char* key : {"N", "avgTrue", "avgScore", "KS", "AUC"}) info[key] = kNaN;
        info[btm] = kNaN;
        info[top] = kNaN;
        return info;
    }
    py::object pct_desc_df = band_table(false);

    C::fn("__plot_single_roc_axes")(roc_df, cell(nrow, ncol, i, 1), fd);
    C::fn("__plot_single_kde_axes")(y_true, y_score, a["dist_bins"], cell(nrow, ncol, i, 2), fd);
    C::fn("__plot_single_pct_axes")(pct_df, cell(nrow, ncol, i, 3), fd);
    C::fn("__plot_single_gain_axes")(pct_desc_df, cell(nrow, ncol, i, 4), fd);

    info["N"] = py::int_(n);
    info["avgTrue"] = np.attr("mean")(y_true);
    // np.mean, except where the sum of finite scores overflows (float32 scores near 3.4e38,
    // doubles near 1.8e308): then the mean of the scores scaled down and back, as in the
    // gains tables' AVG_SCORE.
    info["avgScore"] = vpy::column_mean(y_score);
    info["KS"] = roc_info["ks"];
    info["AUC"] = roc_info["auc"];
    info[btm] = pct_info["pct_btm_avgTrue"];
    info[top] = pct_info["pct_top_avgTrue"];
    return info;
}

// A row counts only the pairs whose target and score are both finite: a dataset without
// any (a score column that is all missing) is refused naming the part that holds no value,
// and the count of its rows, before the figure is opened (the gains table it would be
// banded by said only "data has no rows").
void refuse_no_finite_pair(py::handle d, py::handle y_true, py::handle y_score) {
    py::object np = C::np();
    py::object true_finite = np.attr("isfinite")(np.attr("asarray")(vpy::plain_target_values(one_column(y_true))));
    py::object score_finite = np.attr("isfinite")(np.attr("asarray")(vpy::plain_values(one_column(y_score))));
    // Pairs are made by position, whatever the row labels: both parts hold as many rows.
    if (py::len(true_finite) != py::len(score_finite))
        throw py::value_error(dataset_part(d, "y_true") + " has " + std::to_string(py::len(true_finite)) +
                              " rows and " + dataset_part(d, "y_score") + " " + std::to_string(py::len(score_finite)) +
                              ": each target pairs with the score in its position");
    if (vpy::truth(np.attr("logical_and")(true_finite, score_finite).attr("any")())) return;
    const std::string rows = std::to_string(py::len(score_finite));
    if (!vpy::truth(score_finite.attr("any")()))
        throw py::value_error(dataset_part(d, "y_score") + " holds no finite score: its " + rows +
                              " rows are all missing or infinite");
    if (!vpy::truth(true_finite.attr("any")()))
        throw py::value_error(dataset_part(d, "y_true") + " holds no target: its " + rows + " rows are all missing");
    throw py::value_error("datasets[" + vpy::repr(d) + "] has no row of " + rows +
                          " where both the target and the score hold a finite value");
}

namespace {

// The gains table of a sample bands its scores, and bools are no scores to band: a score
// column of bools (numpy's, or bools held as objects, which read as numpy's) is refused
// before the figure opens, naming the caller's column and its own kind.
void refuse_bool_scores(py::handle y_score) {
    py::object col = one_column(y_score);
    py::object plain = vpy::plain_values(col);
    // Bools in another form (pandas' nullable bools without a missing value among them) read as numpy's too.
    if (!vpy::holds_bools(plain) && !vpy::bools_in_another_form(col)) return;
    vpy::raise_column_not_numeric(target_column(col), input_label(col, "y_score"));
}

}  // namespace

py::object evaluate_performance(const vpy::Args& a) {
    py::object datasets = a["datasets"], fd = a["fontdicts"];
    py::object edges = a["pct_bin_edges"];
    if (!edges.is_none()) edges = vpy::builtins().attr("list")(edges);
    py::object pd = C::pd();

    py::list datas = C::keys(datasets);
    // Nothing to evaluate: no figure, and a table without rows that still has
    // the dataset-name column the performance summary merges on.
    if (py::len(datas) == 0) return pd.attr("DataFrame")("columns"_a = py::make_tuple("index"));
    for (py::handle d : datas) {
        py::object entry = datasets[d];
        // A dataset without rows has no curve to draw nor a record to give.
        py::object y_true = dataset_value(entry, d, "y_true", kPerformanceParts);
        vpy::require_rows(y_true, dataset_part(d, "y_true"));
        if (py::len(y_true) < 2) return pd.attr("DataFrame")();
    }
    // A target or score that is a frame of several columns (a repeated label) is
    // refused before the figure is opened.
    for (py::handle d : datas) {
        py::object entry = datasets[d];
        vpy::check_one_column(dataset_value(entry, d, "y_true", kPerformanceParts));
        vpy::check_one_column(dataset_value(entry, d, "y_score", kPerformanceParts));
    }

    // Every sample's targets and scores are checked before the figure is opened.
    for (py::handle d : datas) {
        py::object entry = datasets[d];
        py::object y_true = dataset_value(entry, d, "y_true", kPerformanceParts);
        py::object y_score = dataset_value(entry, d, "y_score", kPerformanceParts);
        check_chart_inputs(y_true, y_score);
        check_roc_inputs(y_true, y_score);
        if (vpy::truth(a["gains_table"])) refuse_bool_scores(y_score);
        refuse_no_finite_pair(d, y_true, y_score);
    }
    const auto nrow = static_cast<py::ssize_t>(py::len(datas));
    const py::ssize_t ncol = 4;
    py::object title = nrow > 1 ? py::object(C::fmt("Model Evaluation (Row Dataset: {0})", py::str(", ").attr("join")(datas)))
                                : py::object(py::str("Model Evaluation"));
    open_grid(a["square_figsize"], nrow, ncol, fd, [&] { return title; });

    py::dict result;
    py::object row = C::fn("__evaluate_performance");
    for (py::ssize_t i = 0; i < nrow; ++i) {
        py::object d = datas[i];
        py::object entry = datasets[d];
        // pandas' nullable numbers and bools as floats (a missing value as NaN), numbers and
        // bools held as objects as the plain column of their values; a frame of one column
        // (a label of two-level columns) as that column.
        py::object y_true = vpy::plain_target_values(one_column(dataset_value(entry, d, "y_true", kPerformanceParts)));
        py::object y_score = vpy::plain_values(one_column(dataset_value(entry, d, "y_score", kPerformanceParts)));
        result[d] = row(y_true, y_score, nrow, ncol, i, a["dist_bins"], a["pct_bins"], fd, a["gains_table"],
                        a["equal_freq"], edges);
    }
    py::object result_df = pd.attr("DataFrame").attr("from_dict")(result, "orient"_a = "index").attr("reset_index")();
    py::object laid_out = py::none();
    if (vpy::truth(a["to_show"]) || vpy::truth(a["save_path"])) laid_out = spread_grid(C::plt().attr("gcf")());
    C::save_show_close(a["to_show"], a["save_path"], true, true, laid_out);
    return result_df;
}

// ---------------------------------------------------------------------------
// Model comparison

py::object comparison_row(const vpy::Args& a) {
    py::object np = C::np();
    // One column each: a frame of two columns would be read as a table.
    vpy::check_one_column(a["y_true"]);
    // pandas' nullable numbers and bools as floats (a missing value as NaN), numbers and
    // bools held as objects as the plain column of their values.
    py::object y_true = np.attr("asarray")(vpy::plain_target_values(a["y_true"]));
    // Rows whose target is missing count in no statistic: their outcome is unknown.
    py::object known = py::none();
    if (py::cast<int>(y_true.attr("ndim")) == 1) {
        py::object missing = C::pd().attr("isna")(y_true);
        if (vpy::truth(missing.attr("any")())) {
            known = np.attr("logical_not")(missing);
            y_true = y_true[known];
        }
    }
    py::object scores = a["y_score_dict"], fd = a["fontdicts"], pct_bins = a["pct_bins"];
    const auto nrow = py::cast<py::ssize_t>(a["nrow"]);
    const auto ncol = py::cast<py::ssize_t>(a["ncol"]);
    const auto i = py::cast<py::ssize_t>(a["i"]);

    py::dict roc_dfs, pct_dfs, info;
    info["N"] = py::int_(py::len(y_true));
    // A text target is refused by name.
    try {
        info["avgTrue"] = np.attr("mean")(y_true);
    } catch (py::error_already_set& e) {
        refuse_inputs(e, a["y_true"], py::none());
    }
    py::list records;
    info["result"] = records;
    for (py::handle md : C::keys(scores)) {
        py::object given = scores[md];
        vpy::check_one_column(given);
        py::object y_score = np.attr("asarray")(vpy::plain_values(given));
        if (!known.is_none() && py::len(y_score) == py::len(known)) y_score = y_score[known];
        py::object roc_df = C::fn("calc_roc")(y_true, y_score);
        py::object roc_info = C::fn("summarize_roc")(roc_df);
        py::object pct_df = C::fn("calc_equid_pct")(y_true, y_score, "bins"_a = pct_bins);
        py::object pct_info = C::fn("summarize_pct")(pct_df, "ascending"_a = true);
        py::dict rec;
        rec["model"] = md;
        rec["KS"] = roc_info["ks"];
        rec["AUC"] = roc_info["auc"];
        rec[rate_key("Btm{0:.0f}%_TargetRate", pct_info["pct_interval"])] = pct_info["pct_btm_avgTrue"];
        rec[rate_key("Top{0:.0f}%_TargetRate", pct_info["pct_interval"])] = pct_info["pct_top_avgTrue"];
        records.append(rec);
        roc_dfs[md] = roc_df;
        pct_dfs[md] = pct_df;
    }
    C::fn("__plot_multi_roc_axes")(roc_dfs, cell(nrow, ncol, i, 1), fd);
    C::fn("__plot_multi_pct_axes")(pct_dfs, cell(nrow, ncol, i, 2), fd);
    C::fn("__plot_multi_cumpct_axes")(pct_dfs, cell(nrow, ncol, i, 3), fd);
    py::list meta;
    meta.append("N");
    meta.append("avgTrue");
    return C::pd().attr("json_normalize")(info, "record_path"_a = "result", "meta"_a = meta);
}

py::object comparison_performance(const vpy::Args& a) {
    py::object datasets = a["datasets"], fd = a["fontdicts"];
    py::list datas = C::keys(datasets);
    // An empty map has no first dataset: the list's IndexError, before any figure.
    py::object first = datasets[datas[py::int_(0)]];
    py::list models = C::keys(dataset_value(first, datas[py::int_(0)], "y_score_dict", kComparisonParts));
    // Every sample's targets and scores are checked before the figure is opened.
    for (py::handle d : datas) {
        py::object entry = datasets[d];
        py::object scores = dataset_value(entry, d, "y_score_dict", kComparisonParts);
        py::object y_true = dataset_value(entry, d, "y_true", kComparisonParts);
        check_chart_inputs(y_true, py::none());
        for (py::handle md : C::keys(scores)) {
            check_chart_inputs(y_true, scores[md]);
            check_roc_inputs(y_true, scores[md]);
        }
    }
    // So is the number of models, one colour each.
    for (py::handle d : datas)
        C::check_colours("comparison_performance", "MorandiDark", "models",
                         dataset_value(datasets[d], d, "y_score_dict", kComparisonParts),
                         "datasets[" + vpy::repr(d) + "]['y_score_dict']");
    const auto nrow = static_cast<py::ssize_t>(py::len(datas));
    const py::ssize_t ncol = 3;

    py::str names = py::str(" vs ").attr("join")(models);  // TypeError for names that are not text
    // The figure opens first, then the title is made (dataset names must be text).
    open_grid(a["square_figsize"], nrow, ncol, fd, [&] {
        return nrow > 1 ? py::object(C::fmt("{0} Comparison (Row Dataset: {1})", names,
                                            py::str(", ").attr("join")(datas)))
                        : py::object(C::fmt("{0} Comparison", names));
    });

    py::list parts;
    py::object row = C::fn("__comparison_performance");
    for (py::ssize_t i = 0; i < nrow; ++i) {
        py::object d = datas[i];
        py::object entry = datasets[d];
        py::object y_true = dataset_value(entry, d, "y_true", kComparisonParts);
        py::object y_score_dict = dataset_value(entry, d, "y_score_dict", kComparisonParts);
        py::object part = row(y_true, y_score_dict, nrow, ncol, i, a["pct_bins"], fd);
        part["dataset"] = d;
        parts.append(part);
    }
    py::object result_df = C::pd().attr("concat")(parts);
    py::object laid_out = py::none();
    if (vpy::truth(a["to_show"]) || vpy::truth(a["save_path"])) laid_out = spread_grid(C::plt().attr("gcf")());
    C::save_show_close(a["to_show"], a["save_path"], true, true, laid_out);
    return result_df;
}

// ---------------------------------------------------------------------------
// Distribution

py::object distribution_row(const vpy::Args& a) {
    py::object y_group = a["y_group"], fd = a["fontdicts"];
    const auto nrow = py::cast<py::ssize_t>(a["nrow"]);
    const auto ncol = py::cast<py::ssize_t>(a["ncol"]);
    const auto i = py::cast<py::ssize_t>(a["i"]);
    py::object dist_df = C::fn("calc_equid_dist")(a["y_true"], a["y_score"], y_group, "bins"_a = a["dist_bins"]);
    const bool grouped = !y_group.is_none();
    C::fn(grouped ? "__plot_single_stack_dist_axes" : "__plot_single_dist_axes")(dist_df, cell(nrow, ncol, i, 1), fd);
    C::fn(grouped ? "__plot_single_stack_cumdist_axes" : "__plot_single_cumdist_axes")(dist_df,
                                                                                         cell(nrow, ncol, i, 2), fd);
    return py::none();
}

py::object evaluate_distribution(const vpy::Args& a) {
    py::object datasets = a["datasets"], fd = a["fontdicts"];
    py::list datas = C::keys(datasets);
    // Every sample's targets and scores are checked before the figure is opened.
    for (py::handle d : datas) {
        py::object entry = datasets[d];
        // A dataset without rows has no distribution to draw.
        vpy::require_rows(entry["y_true"], dataset_part(d, "y_true"));
        check_chart_inputs(entry["y_true"], entry["y_score"]);
    }
    const auto nrow = static_cast<py::ssize_t>(py::len(datas));
    const py::ssize_t ncol = 2;
    // A target, score or group that is a frame of several columns (a repeated
    // label) is refused before the figure is opened.
    for (py::handle d : datas) {
        py::object entry = datasets[d];
        vpy::check_one_column(entry["y_true"]);
        vpy::check_one_column(entry["y_score"]);
        vpy::check_one_column(entry["y_group"]);
    }
    // The groups of a sample, one colour each, as its band table lists them.
    for (py::handle d : datas) {
        py::object entry = datasets[d];
        py::object y_group = entry["y_group"];
        if (y_group.is_none()) continue;
        py::object table = C::fn("calc_equid_dist")(entry["y_true"], entry["y_score"], y_group, "bins"_a = a["dist_bins"]);
        C::check_colours("evaluate_distribution", "ClassicGreyRed", "groups", table["y_group"].attr("unique")(),
                         "datasets[" + vpy::repr(d) + "]['y_group']");
    }
    open_grid(a["square_figsize"], nrow, ncol, fd, [&] {
        return nrow > 1 ? py::object(C::fmt("Distribution (Row Dataset: {0})", py::str(", ").attr("join")(datas)))
                        : py::object(py::str("Distribution"));
    });
    py::object p = C::plt();

    py::object row = C::fn("__evaluate_distribution");
    for (py::ssize_t i = 0; i < nrow; ++i) {
        py::object d = datas[i];
        py::object entry = datasets[d];
        py::object y_true = entry["y_true"];
        py::object y_score = entry["y_score"];
        py::object y_group = entry["y_group"];
        row(y_true, y_score, y_group, nrow, ncol, i, a["dist_bins"], fd);
    }
    // Tick labels turned upright need the room that the layout gives them. The
    // layout is made at the size the grid was opened at: legends that then go
    // below their panels grow the figure by their own height (save_show_close),
    // so the panels keep their size and no band is left under the title.
    const bool drawn = vpy::truth(a["toplot"]) || vpy::truth(a["save_path"]);
    py::object fig = p.attr("gcf")();
    if (drawn)
        for (py::handle ax : fig.attr("axes")) {
            vpy::widen_to_data(ax);
            vpy::untangle_tick_labels(ax);
        }
    // A legend wider than its panel goes below it later; the layout leaves it out.
    std::vector<py::object> legends;
    for (py::handle ax : fig.attr("axes")) {
        py::object legend = ax.attr("get_legend")();
        if (legend.is_none() || !vpy::truth(legend.attr("get_in_layout")())) continue;
        legend.attr("set_in_layout")(false);
        legends.push_back(legend);
    }
    p.attr("tight_layout")();
    // tight_layout leaves a placeholder layout engine on the figure, for which a
    // save lays the whole figure out once more before it paints: the layout is
    // done, the figure keeps none.
    fig.attr("set_layout_engine")(py::none());
    for (const py::object& legend : legends) legend.attr("set_in_layout")(true);
    py::object laid_out = py::none();
    if (drawn) laid_out = spread_grid(fig);
    return C::save_show_close(a["toplot"], a["save_path"], false, true, laid_out);
}

}  // namespace

void bind_drivers(py::module_& m) {
    py::object sets = m.attr("fontdicts");
    py::object sub = sets["sub"];

    vpy::def(m, "__evaluate_performance",
             {vpy::arg("y_true"), vpy::arg("y_score"), vpy::arg("nrow"), vpy::arg("ncol"), vpy::arg("i"),
              vpy::arg("dist_bins"), vpy::arg("pct_bins"), vpy::arg("fontdicts"), vpy::arg("gains_table", true),
              vpy::arg("equal_freq", true), vpy::arg("pct_bin_edges", py::none())},
             evaluate_performance_row,
             "One dataset's row of the performance figure (ROC, densities, percentile and gain panels in\n"
             "cells i*ncol+1 to i*ncol+4) and its record: N, avgTrue, avgScore, KS, AUC and the target\n"
             "rates of the lowest and highest bands. Pairs with a non-finite target or score are dropped;\n"
             "fewer than 2 pairs or a single class give a record of NaN and a blank row.");
    def_timed(m, "evaluate_performance",
              {vpy::arg("datasets"), vpy::arg("dist_bins", 20), vpy::arg("pct_bins", 10), vpy::arg("square_figsize", 5),
               vpy::arg("fontdicts", sub), vpy::arg("to_show", true), vpy::arg("save_path", py::none()),
               vpy::arg("gains_table", true), vpy::arg("equal_freq", true), vpy::arg("pct_bin_edges", py::none())},
              C::saving(vpy::cjk_chart(evaluate_performance)),
              "Evaluates one score on named datasets {name: {'y_true', 'y_score'}}: one figure row of ROC,\n"
              "density, percentile and gain panels per dataset, saved when `save_path` is given, shown\n"
              "when `to_show`, then all figures closed. Returns one row per dataset with the columns index\n"
              "(the name), N, avgTrue, avgScore, KS, AUC and the lowest and highest bands' target rates.\n"
              "A dataset without rows is refused by name; one with a single target gives an empty\n"
              "frame; no dataset gives a frame with the column index and no rows.");

    vpy::def(m, "__evaluate_distribution",
             {vpy::arg("y_true"), vpy::arg("y_score"), vpy::arg("y_group"), vpy::arg("nrow"), vpy::arg("ncol"),
              vpy::arg("i"), vpy::arg("dist_bins"), vpy::arg("fontdicts")},
             distribution_row,
             "One dataset's row of the distribution figure: distribution and cumulative distribution,\n"
             "stacked by group when `y_group` is not None.");
    def_timed(m, "evaluate_distribution",
              {vpy::arg("datasets"), vpy::arg("dist_bins", 10), vpy::arg("square_figsize", 5), vpy::arg("fontdicts", sub),
               vpy::arg("toplot", true), vpy::arg("save_path", py::none())},
              C::saving(vpy::cjk_chart(evaluate_distribution)),
              "Score distributions of named datasets {name: {'y_true', 'y_score', 'y_group'}}: one figure\n"
              "row per dataset, saved when `save_path` is given, shown when `toplot`, then all figures\n"
              "closed. Returns None. A dataset without rows is refused by name.");

    vpy::def(m, "__comparison_performance",
             {vpy::arg("y_true"), vpy::arg("y_score_dict"), vpy::arg("nrow"), vpy::arg("ncol"), vpy::arg("i"),
              vpy::arg("pct_bins"), vpy::arg("fontdicts")},
             comparison_row,
             "One dataset's row of the comparison figure (ROC, percentile and cumulative percentile panels,\n"
             "one curve per model) and its table: model, KS, AUC, band target rates, N and avgTrue. Rows\n"
             "whose target is missing are left out.");
    def_timed(m, "comparison_performance",
              {vpy::arg("datasets"), vpy::arg("pct_bins", 10), vpy::arg("square_figsize", 5), vpy::arg("fontdicts", sub),
               vpy::arg("to_show", true), vpy::arg("save_path", py::none())},
              C::saving(vpy::cjk_chart(comparison_performance)),
              "Compares models on named datasets {name: {'y_true', 'y_score_dict'}}: one figure row per\n"
              "dataset, saved when `save_path` is given, shown when `to_show`, then all figures closed.\n"
              "Returns one row per dataset and model.");
}

}  // namespace curvebench
