// Velmora.WOE.Stepforge: the report chart, the WOE workbook, the feature chart
// files and the demonstration run, with the drawing helpers they share.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/kernels/stepforge_charts.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace stepforge {

void add_split_special_for_plot(vpy::ClassBuilder& cls);  // _split_special_for_plot  group_chart.cpp
void add_export_woe_report(vpy::ClassBuilder& cls);       // export_woe_report        report.cpp
void add_render_woe_chart(vpy::ClassBuilder& cls);        // _render_woe_chart        report_chart.cpp
void add_plot_woe_graph(vpy::ClassBuilder& cls);          // plot_woe_graph           chart_files.cpp
void add_plot_feat_small_multiples(vpy::ClassBuilder& cls);  // _plot_feat_small_multiples  small_multiples.cpp

void def_run_demo(py::module_& m);  // _run_demo  demo.cpp

// ---- shared drawing helpers (charts.cpp) ----

inline constexpr const char* kGoodColor = "#5BBCD6";
inline constexpr const char* kBadColor = "#F4856A";
inline constexpr const char* kWoeColor = "#2E75B6";
inline constexpr const char* kSvGood = "#A8D8A8";
inline constexpr const char* kSvBad = "#F7B7A3";
inline constexpr const char* kSvWoe = "#8E44AD";

// A fresh float64 array holding v.
py::object doubles(const std::vector<double>& v);
// Keyword arguments from (name, value) pairs.
py::dict kw(std::initializer_list<std::pair<const char*, py::object>> items);

// One feature's final bin table split by is_special: the normal rows, then the
// special rows (an empty frame without columns when the table has no
// is_special column), their counts and x positions.
struct BinPanel {
    py::object normal_df, sv_df;
    long n_normal = 0, n_sv = 0, n_total = 0;
    py::object x_normal, x_sv, x_all;
};
BinPanel split_panel(py::handle table, bool copy);

// The good and bad shares of the normal and the special bins, as drawn.
struct ShareArrays {
    py::object good_n, bad_n, good_sv, bad_sv;
};

// The values of column `col` of `df` when it has rows (n > 0), else an empty array.
py::object column_values(py::handle df, long n, const char* col);
// The values of an optional column as a list: None for each of the n rows when
// the column is missing or there is no row.
py::list optional_values(py::handle df, long n, const char* col);

// A box's WOE: .3f, and a value that rounds to zero reads "0.000" whichever
// side of zero it lies on (never "-0.000").
std::string woe_text(py::handle woe);

// The text of a bin's box: "WOE: " .3f, "BR: " .2%, and with a lift
// "Lift: " .2f "x" (then "  |  " and the share .1% when there is one).
std::string box_text(py::handle woe, py::handle bad_rate, py::handle lift, py::handle pct_n);

// Where a bin's box goes on the share axis (0..top): above a bar that leaves
// room, else hanging from just below its top.
struct BoxPlace {
    double y;
    const char* va;
};
BoxPlace place_box(double bar_top, double top = 1.0);

// The top of the share axis of `ax_bar`: 100 %, or more when a stacked bar
// drawn on it (a bin's share of the goods plus its share of the bads) passes it.
double share_top(py::handle ax_bar);

// The WOE axis of the report chart: -1..1, widened to hold every point drawn on
// `ax_woe` with a margin.
void report_woe_range(py::handle ax_woe);

// Once the chart is laid out: raises the tops of both axes where a bar or a WOE
// point would lie under `legend` (None: no legend; `legend_at_top`, when not
// null, re-anchors a legend that hangs from the share axis's top at x), then
// moves the boxes clear of one another, of the WOE points and lines, of the
// tops of the share bars, of the legend and of `also` (e.g. the "Special"
// text); each keeps its connector to its own point. `drawn`: the renderer of a drawing of the
// figure as it stands, if one was made (else None: it draws the figure itself).
// `separator`: the x (share axis data) of the line between the ordinary and the
// special bins (NaN: none); a box is placed only wholly on its own bin's side
// of it, and boxes stacked in a column stand in their points' order. Returns
// false when a box found no such place at this size (it is left where drawn).
// `measured_on`, if given, receives the renderer of the layout it measured on:
// the layout still holds after it (only the boxes and marks it moved stand
// elsewhere, and they are measured where they stand), so the steps after it
// measure on that renderer rather than lay the figure out again.
bool keep_chart_readable(py::handle fig, py::handle ax_bar, py::handle ax_woe, py::handle legend,
                         const double* legend_at_top, const std::vector<py::object>& boxes,
                         const std::vector<py::object>& also, py::handle drawn = py::none(),
                         double separator = std::nan(""), py::object* measured_on = nullptr);

// The tick labels of all bins (normal, then special), each wrapped at `width`
// (between words; a word wider than a line at any character), cut short after
// vpy::kTickLabelLines lines.
py::list wrapped_labels(const BinPanel& p, int width);

// The file stem of a name: every "/" and then every "\" replaced by "_".
std::string safe_stem(py::handle name);

// Chinese feature names, categories and labels fall back to the package's CJK
// font (ref_font/KaiTi.ttf) behind the current font families.
using vpy::with_cjk_fallback;

// Bad and good counts per normal bin of binned rows (their "_bin" codes
// against `target`), counted in the chart kernel; a negative count of bins
// counts none.
velmora::kernels::ChartBinCounts count_bins(py::handle sub, py::handle target, long n_bins);

// A group value as the charts name it (a zone-less midnight time stamp by its date).
using vpy::group_text;

// True when the figure as drawn now does not let its texts be read: two of its
// texts (each axes' titles, axis labels, tick labels in view, texts and boxes;
// each legend whole; the figure's title and texts) share 5 % or more of the
// smaller one's area, or a box lies over a marker of a data line or a share
// bar's top. Draws the figure first.
bool texts_crowded(py::handle fig);

// A chart too small for its texts is drawn again a quarter larger each time,
// at most this many times, until texts_crowded is false.
inline constexpr int kMaxGrowth = 8;
inline constexpr double kGrowth = 1.25;

// Calls draw(grown) for grown = 0, 1, ... (the figure `fig` drawn afresh at
// kGrowth to the power grown times the caller's size) until texts_crowded(fig)
// is false or grown reaches kMaxGrowth; false as soon as a drawing returns false
// (nothing to draw). With `crowded`, a drawing after which draw set it true
// also counts as crowded. The warnings of a drawing made over are dropped; those
// of the one kept reach the caller.
bool draw_with_room(py::handle fig, const std::function<bool(int)>& draw, const bool* crowded = nullptr);

}  // namespace stepforge
