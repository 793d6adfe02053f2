// Distribution charts over equal-width score bands: the share of rows per band
// (or its running sum) as bars, target rates on a right-hand axis. One table,
// one grouped table (bars stacked by group) or several named tables.
#include "velmora/py/pybind.hpp"
#include "curvebench.hpp"
#include "charts.hpp"
#include "velmora/py/pytext.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace curvebench {

namespace C = chart;

namespace {

// What tells the plain and the cumulative chart apart.
struct Kind {
    const char* base;         // frame function
    const char* ylabel;       // left axis label
    const char* share;        // bar heights
    const char* rate;         // target-rate column of the lines
    const char* single;       // renderer names
    const char* stack;
    const char* multi;
    const char* title;        // figure title
    const char* function;     // public function
};

const Kind kDist{"__plot_dist_axes_base",          "Proportion",
                 "proportion",                     "avg_true",
                 "__plot_single_dist_axes",        "__plot_single_stack_dist_axes",
                 "__plot_multi_dist_axes",         "Score Distribution Curve",
                 "plot_dist_curve"};
const Kind kCumDist{"__plot_cumdist_axes_base",       "Cumulative Percentile",
                    "cumsum_proportion",              "cumavg_true",
                    "__plot_single_cumdist_axes",     "__plot_single_stack_cumdist_axes",
                    "__plot_multi_cumdist_axes",      "Score Cumulative Distribution Curve",
                    "plot_cumdist_curve"};

// The tick texts of band labels. The edges of equal-width bands come from a
// stepped range and carry its rounding (3 steps of 0.1 end at
// 0.30000000000000004): each float is shown as the shortest text of its value
// rounded to 12 significant digits of the largest finite label, far finer than
// any band width. Two different edges that this rounding would show alike (an
// extra step just below the top, 0.9999999999999999 beside 1.0) keep their full
// texts. Other values show as str gives them.
py::list tick_texts(py::handle labels) {
    py::object b = vpy::builtins();
    py::object floating = C::np().attr("floating");
    py::list values = b.attr("list")(labels);
    const auto n = static_cast<std::size_t>(py::len(values));
    std::vector<double> numbers(n, 0.0);
    std::vector<bool> is_float(n, false);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        py::handle v = values[i];
        if (!py::isinstance<py::float_>(v) && !py::isinstance(v, floating)) continue;
        numbers[i] = py::cast<double>(b.attr("float")(v));
        is_float[i] = std::isfinite(numbers[i]);
        if (is_float[i]) largest = std::max(largest, std::fabs(numbers[i]));
    }
    const int digits = largest > 0.0 ? 11 - static_cast<int>(std::floor(std::log10(largest))) : 0;
    std::vector<std::string> texts(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (largest > 0.0 && is_float[i])
            // Adding 0.0 turns a rounded -0.0 into 0.0.
            texts[i] = vpy::repr(vpy::round(py::float_(numbers[i]), digits) + py::float_(0.0));
        else
            texts[i] = py::cast<std::string>(py::str(values[i]));
    }
    // The rounded floats in order of their texts: a run of equal texts over
    // different values is shown in full.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (is_float[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return texts[i] < texts[j]; });
    std::vector<std::string> shown = texts;
    for (std::size_t first = 0, last = 0; first < order.size(); first = last) {
        bool differ = false;
        for (last = first + 1; last < order.size() && texts[order[last]] == texts[order[first]]; ++last)
            differ = differ || numbers[order[last]] != numbers[order[first]];
        if (differ)
            for (std::size_t k = first; k < last; ++k) shown[order[k]] = vpy::repr(py::float_(numbers[order[k]]));
    }
    py::list out;
    for (const auto& t : shown) out.append(py::str(t));
    return out;
}

py::object frame(const vpy::Args& a, const Kind& k) {
    py::object ax = a["ax"], fd = a["fontdicts"];
    ax.attr("set_xlabel")("Score", "fontdict"_a = C::font(fd, "axislabel"));
    ax.attr("set_ylabel")(k.ylabel, "fontdict"_a = C::font(fd, "axislabel"));
    return py::none();
}

py::object right_axis(py::handle ax, py::handle fd) {
    py::object twin = ax.attr("twinx")();
    twin.attr("set_ylabel")("Target Rate", "fontdict"_a = C::font(fd, "axislabel"));
    return twin;
}

// [0, 1.1 x the largest value of the column] (missing values ignored).
py::object headroom(py::handle table, const char* column) {
    py::object top = py::reinterpret_borrow<py::object>(table)[column].attr("max")();
    return py::make_tuple(0, py::float_(1.1) * top);
}

py::str totals_title(py::handle table) {
    return C::fmt("N={0:,}  True={1:.2%}  Score={2:.2%}", C::last(table, "cumsum_n"), C::last(table, "cumavg_true"),
                  C::last(table, "cumavg_score"));
}

py::object dist_single(const vpy::Args& a) {
    py::object df = a["dist_df"], ax = a["ax"], fd = a["fontdicts"];
    C::fn(kDist.base)(ax, fd);
    py::object x = C::np().attr("arange")(py::len(df));
    ax.attr("bar")(x, df["proportion"], "align"_a = "edge", "tick_label"_a = tick_texts(df["thresholds"]),
                   "color"_a = C::colour("ClassicBlueRedGrey", 0), "width"_a = -0.9, "alpha"_a = 0.8);
    py::object twin = ax.attr("twinx")();
    twin.attr("set_ylim")("bottom"_a = 0);
    twin.attr("set_ylabel")("Target Rate", "fontdict"_a = C::font(fd, "axislabel"));
    twin.attr("plot")(x - py::float_(0.5), df["avg_true"], "color"_a = C::colour("ClassicBlueRedGrey", 1),
                      "linewidth"_a = 2, "marker"_a = ".", "markersize"_a = 5, "label"_a = "True");
    twin.attr("axhline")(C::last(df, "cumavg_true"), "linestyle"_a = "--",
                         "color"_a = C::colour("ClassicBlueRedGrey", 2), "linewidth"_a = 2, "label"_a = "Random");
    // The right axis keeps its top of 1 unless a band's rate comes within a tenth of
    // it: then, as in the stacked chart, it reaches 1.1 times the highest rate, so
    // that a rate of 1 is not drawn on the frame with half its marker cut off.
    const double highest = vpy::as_double(df["avg_true"].attr("max")());
    const double top = py::cast<double>(twin.attr("get_ylim")()[py::int_(1)]);
    if (std::isfinite(highest) && 1.1 * highest > top) twin.attr("set_ylim")(0, 1.1 * highest);
    ax.attr("set_title")(totals_title(df), "fontsize"_a = C::font_size(fd, "subtitle"));
    twin.attr("legend")("loc"_a = 2, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

py::object cumdist_single(const vpy::Args& a) {
    py::object df = a["dist_df"], ax = a["ax"], fd = a["fontdicts"];
    C::fn(kCumDist.base)(ax, fd);
    py::object x = C::np().attr("arange")(py::len(df));
    ax.attr("bar")(x, df["cumsum_proportion"], "align"_a = "edge", "tick_label"_a = tick_texts(df["thresholds"]),
                   "color"_a = C::colour("ClassicBlueRedGrey", 2), "width"_a = 0.9, "alpha"_a = 0.8);
    py::object twin = ax.attr("twinx")();
    twin.attr("set_ylim")(headroom(df, "cumavg_true"));
    twin.attr("set_ylabel")("Target Rate", "fontdict"_a = C::font(fd, "axislabel"));
    py::object mid = x + py::float_(0.5);
    twin.attr("plot")(mid, df["cumavg_score"], "color"_a = C::colour("ClassicBlueRedGrey", 0), "linewidth"_a = 2,
                      "marker"_a = ".", "label"_a = "Score");
    twin.attr("plot")(mid, df["cumavg_true"], "color"_a = C::colour("ClassicBlueRedGrey", 1), "linewidth"_a = 2,
                      "marker"_a = ".", "label"_a = "True");
    ax.attr("set_title")(totals_title(df), "fontsize"_a = C::font_size(fd, "subtitle"));
    twin.attr("legend")("loc"_a = 2, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

// Groups' bars stacked band by band, all in one colour and fading group by
// group; one target-rate line per group, each group named as the charts name
// groups (a date read as a time stamp by its date). Groups are taken in the order the
// table lists them (a grouped band table lists them sorted where the values
// compare), so labels of mixed types, such as 1 and "A", draw as well.
py::object stacked(const vpy::Args& a, const Kind& k, bool cumulative) {
    py::object df = a["dist_df"], ax = a["ax"], fd = a["fontdicts"];
    py::object np = C::np();
    C::fn(k.base)(ax, fd);
    py::object group_col = df["y_group"];
    py::list groups = vpy::builtins().attr("list")(group_col.attr("unique")());
    const auto n_groups = static_cast<py::ssize_t>(py::len(groups));
    py::object edges = df["thresholds"].attr("drop_duplicates")().attr("to_numpy")();
    py::list ticks = tick_texts(edges);
    py::object x = np.attr("arange")(py::len(edges));
    // An empty table has no group: the interpreter's ZeroDivisionError.
    py::object step = py::float_(0.8) / py::int_(n_groups);
    py::object bottom = np.attr("zeros")(py::len(ticks));
    const double width = cumulative ? 0.9 : -0.9;
    std::vector<py::object> alphas;
    for (py::ssize_t i = 0; i < n_groups; ++i) {
        py::object g = groups[i];
        py::object rows = group_col.attr("__eq__")(g);
        py::object shares = df.attr("loc")[py::make_tuple(rows, k.share)].attr("to_numpy")();
        py::object alpha = py::int_(1) - step * py::int_(i);
        alphas.push_back(alpha);
        ax.attr("bar")(x, shares, "align"_a = "edge", "bottom"_a = bottom, "tick_label"_a = ticks,
                       "label"_a = vpy::group_text(g),
                       "color"_a = C::colour("ClassicBlueRedGrey", 0), "width"_a = width, "alpha"_a = alpha);
        bottom = bottom + shares;
    }
    ax.attr("legend")("loc"_a = 2, "fontsize"_a = C::font_size(fd, "legend"));
    py::object twin = right_axis(ax, fd);
    twin.attr("set_ylim")(headroom(df, k.rate));
    py::object mid = cumulative ? py::object(x + py::float_(0.5)) : py::object(x - py::float_(0.5));
    for (py::ssize_t i = 0; i < n_groups; ++i) {
        py::object g = groups[i];
        py::object rows = group_col.attr("__eq__")(g);
        py::object rates = df.attr("loc")[py::make_tuple(rows, k.rate)].attr("to_numpy")();
        py::dict style("color"_a = C::colour("ClassicGreyRed", i), "linewidth"_a = 2, "marker"_a = ".",
                       "markersize"_a = 5, "label"_a = vpy::group_text(g) + " True");
        if (cumulative) style["alpha"] = alphas[static_cast<std::size_t>(i)];
        twin.attr("plot")(mid, rates, **style);
    }
    twin.attr("legend")("loc"_a = 1, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

// Named tables over each other, one colour each. Lines stand at the bands of
// the last table; the plain chart adds the overall target rate of the last table.
py::object multi(const vpy::Args& a, const Kind& k, bool cumulative) {
    py::object tables = a["dist_dfs"], ax = a["ax"], fd = a["fontdicts"];
    py::object np = C::np();
    C::fn(k.base)(ax, fd);
    py::list names = C::keys(tables);
    const auto n = static_cast<py::ssize_t>(py::len(names));
    py::object x = py::none(), table = py::none();
    for (py::ssize_t i = 0; i < n; ++i) {
        table = tables[names[i]];
        x = np.attr("arange")(py::len(table));
        ax.attr("bar")(x, table[k.share], "align"_a = "edge", "tick_label"_a = tick_texts(table["thresholds"]),
                       "color"_a = C::colour("MorandiDark", i), "width"_a = 0.7, "alpha"_a = 0.5);
    }
    py::object twin = right_axis(ax, fd);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object name = names[i];
        py::object t = tables[name];
        py::dict style("color"_a = C::colour("MorandiDark", i), "linewidth"_a = 2);
        if (cumulative) {
            style["marker"] = ".";
            style["label"] = C::fmt("{0} True", name);
        } else {
            style["label"] = C::fmt("{0}", name);
        }
        twin.attr("plot")(x + py::float_(0.5), t[k.rate], **style);
    }
    // Without a table (or rows in the last one) there is no overall rate to draw.
    if (!cumulative && !table.is_none() && py::len(table) > 0)
        twin.attr("axhline")(C::last(table, "cumavg_true"), "linestyle"_a = "--",
                             "color"_a = C::colour("ClassicBlueRedGrey", 2), "linewidth"_a = 2, "label"_a = "Random");
    twin.attr("legend")("loc"_a = 2, "fontsize"_a = C::font_size(fd, "legend"));
    return py::none();
}

py::object public_chart(const vpy::Args& a, const Kind& k) {
    py::object tables = a["dist_dfs"], fd = a["fontdicts"];
    py::list names = C::keys(tables);
    py::object table = py::none();
    bool grouped = false;
    if (py::len(names) == 1) {
        table = tables[names[0]];
        grouped = py::cast<bool>(table.attr("columns").attr("__contains__")("y_group"));
        if (grouped)
            C::check_colours(k.function, "ClassicGreyRed", "groups", table["y_group"].attr("unique")(),
                             "dist_dfs[" + vpy::repr(names[0]) + "]['y_group']");
    } else {
        C::check_colours(k.function, "MorandiDark", "tables", names, "dist_dfs");
    }
    py::object ax = C::open_square(a["square_figsize"], k.title, fd);
    if (py::len(names) == 1) {
        C::fn(grouped ? k.stack : k.single)(table, ax, fd);
    } else {
        C::fn(k.multi)(tables, ax, fd);
    }
    return C::save_show_close(a["to_show"], a["save_path"]);
}

std::vector<vpy::Param> dist_chart_params(py::module_& m) {
    py::object sets = m.attr("fontdicts");
    return {vpy::arg("dist_dfs"), vpy::arg("square_figsize", 8), vpy::arg("fontdicts", py::object(sets["main"])),
            vpy::arg("to_show", true), vpy::arg("save_path", py::none())};
}

}  // namespace

void bind_dist_charts(py::module_& m) {
    const std::vector<vpy::Param> base{vpy::arg("ax"), vpy::arg("fontdicts")};

    vpy::def(m, kDist.base, base, [](const vpy::Args& a) { return frame(a, kDist); },
             "Axis labels of a distribution axes.");
    vpy::def(m, kDist.single, renderer("dist_df"), dist_single,
             "Share of rows per band, band and overall target rates, and a count/rate/score title.");
    vpy::def(m, kDist.stack, renderer("dist_df"), [](const vpy::Args& a) { return stacked(a, kDist, false); },
             "Shares per band stacked by group (`y_group`), one target-rate line per group.");
    vpy::def(m, kDist.multi, renderer("dist_dfs"), [](const vpy::Args& a) { return multi(a, kDist, false); },
             "Shares and target rates of several named band tables, and the last one's overall rate.");
    def_timed(m, "plot_dist_curve", dist_chart_params(m),
              C::saving(vpy::cjk_chart([](const vpy::Args& a) { return public_chart(a, kDist); })),
              "Score distribution chart of a dict {name: band table} in one square figure (taller where a legend finds no room inside the axes and goes below them), saved when\n"
              "`save_path` is given, shown when `to_show`, then closed.");

    vpy::def(m, kCumDist.base, base, [](const vpy::Args& a) { return frame(a, kCumDist); },
             "Axis labels of a cumulative distribution axes.");
    vpy::def(m, kCumDist.single, renderer("dist_df"), cumdist_single,
             "Running share of rows per band with the running mean score and target rate.");
    vpy::def(m, kCumDist.stack, renderer("dist_df"), [](const vpy::Args& a) { return stacked(a, kCumDist, true); },
             "Running shares stacked by group (`y_group`), one running target-rate line per group.");
    vpy::def(m, kCumDist.multi, renderer("dist_dfs"), [](const vpy::Args& a) { return multi(a, kCumDist, true); },
             "Running shares and target rates of several named band tables.");
    def_timed(m, "plot_cumdist_curve", dist_chart_params(m),
              C::saving(vpy::cjk_chart([](const vpy::Args& a) { return public_chart(a, kCumDist); })),
              "Cumulative score distribution chart of a dict {name: band table} in one square figure (taller where a legend finds no room inside the axes and goes below them),\n"
              "saved when `save_path` is given, shown when `to_show`, then closed.");
}

}  // namespace curvebench
