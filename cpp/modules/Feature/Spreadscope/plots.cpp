// DistributionPlotter and plot_distribution: a density curve with a rug, a
// filled density curve or a histogram with a density curve of one column,
// drawn with seaborn on pyplot's current state and left open for the caller
// (a notebook shows them below the cell; saving and closing is the caller's).
#include "velmora/py/pybind.hpp"
#include "spreadscope.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace spreadscope {

namespace {

py::object plt() { return vpy::this_module().attr("plt"); }
py::object sns() { return vpy::this_module().attr("sns"); }

py::tuple default_figsize() { return py::make_tuple(15, 15); }

void label(py::handle self, py::handle title) {
    plt().attr("title")(title);
    plt().attr("xlabel")(self.attr("score"));
    plt().attr("ylabel")("Density");
}

// Tick labels that run into each other (long numbers or dates) are turned upright,
// and the figure is laid out again to give them room.
void keep_ticks_readable() {
    if (vpy::turn_crowded_ticks(plt().attr("gca")())) plt().attr("tight_layout")();
    // Texts that reach past the figure (a title broken into lines, a long axis
    // label at a small size): the layout rule grows the figure to hold them.
    vpy::give_room(plt().attr("gcf")());
}

// A density is drawn along a number or date axis: durations, periods and complex
// numbers have neither (seaborn takes durations for categories, and its histogram of
// them asks numpy for petabytes), so each chart refuses them before a figure opens.
void check_drawable(py::handle self) {
    py::object series = self.attr("plot_series");
    py::object types = vpy::pandas().attr("api").attr("types");
    py::object dtype = py::getattr(series, "dtype", py::none());
    if (dtype.is_none()) return;
    if (vpy::truth(types.attr("is_timedelta64_dtype")(dtype)) || vpy::truth(types.attr("is_complex_dtype")(dtype)) ||
        py::isinstance(dtype, vpy::pandas().attr("PeriodDtype")))
        vpy::raise_column_not_numeric(series, self.attr("score"));
    vpy::require_rows(series, "column '" + vpy::str(self.attr("score")) + "'");
}

py::object plotter_init(const vpy::Args& a) {
    py::object self = a["self"];
    // The charts draw numbers: a categorical of numbers is drawn as the numbers it holds.
    py::object series = vpy::category_number_values(vpy::frame_column(a["data"], a["score"]));
    // Every chart draws a density along a number or date axis: a column of texts (of
    // numbers too) is refused here, before any figure is opened.
    // Complex numbers have no axis either: a density of their real parts would be drawn;
    // nor have intervals (pairs of edges), nor categories of dates or periods (seaborn
    // draws a density only of numbers or plain dates).
    if (vpy::holds_text(series) || vpy::complex_numbers(series) || vpy::interval_values(series) ||
        vpy::no_number_categories(series))
        vpy::raise_column_not_numeric(series, a["score"]);
    // Without rows there is no distribution to draw.
    vpy::require_rows(a["data"], "data");
    self.attr("data") = a["data"];
    self.attr("score") = a["score"];
    self.attr("plot_series") = series;
    return py::none();
}

py::object plot_rugplot(const vpy::Args& a) {
    py::object self = a["self"];
    check_drawable(self);
    plt().attr("figure")("figsize"_a = a["figsize"]);
    py::object series = self.attr("plot_series");
    sns().attr("kdeplot")(series, "color"_a = "purple");
    sns().attr("rugplot")(series, "color"_a = "purple");
    label(self, a["title"]);
    keep_ticks_readable();
    return py::none();
}

py::object plot_kdeplot(const vpy::Args& a) {
    py::object self = a["self"];
    check_drawable(self);
    plt().attr("figure")("figsize"_a = a["figsize"]);
    sns().attr("kdeplot")(self.attr("plot_series"), "fill"_a = true, "color"_a = "orange");
    label(self, a["title"]);
    keep_ticks_readable();
    return py::none();
}

py::object plot_displot(const vpy::Args& a) {
    py::object self = a["self"];
    check_drawable(self);
    // displot draws into a figure of its own; the labels go to its axes, the current ones.
    plt().attr("figure")("figsize"_a = a["figsize"]);
    py::object grid = sns().attr("displot")(self.attr("plot_series"), "kde"_a = true, "bins"_a = a["nbins"]);
    label(self, a["title"]);
    // Crowded tick labels turned upright; the grid laid itself out before the title was
    // set: laid out again, so that the title stays inside its figure instead of running
    // off the top edge, and upright tick labels inside its bottom.
    vpy::turn_crowded_ticks(plt().attr("gca")());
    grid.attr("tight_layout")();
    vpy::give_room(grid.attr("figure"));
    return py::none();
}

py::object plot(const vpy::Args& a) {
    py::object self = a["self"];
    py::object method = a["method"];
    if (vpy::eq(method, py::str("rugplot"))) return self.attr("plot_rugplot")("figsize"_a = a["figsize"], "title"_a = a["title"]);
    if (vpy::eq(method, py::str("kdeplot"))) return self.attr("plot_kdeplot")("figsize"_a = a["figsize"], "title"_a = a["title"]);
    if (vpy::eq(method, py::str("displot")))
        return self.attr("plot_displot")("figsize"_a = a["figsize"], "title"_a = a["title"], "nbins"_a = a["nbins"]);
    throw py::value_error("Unsupported method: " + vpy::str(method) +
                          ". Choose from 'rugplot', 'kdeplot', 'displot'.");
}

py::object plot_distribution(const vpy::Args& a) {
    py::object plotter = vpy::this_module().attr("DistributionPlotter")(a["data"], a["score"]);
    plotter.attr("plot")("method"_a = a["method"], "title"_a = a["title"], "figsize"_a = a["figsize"],
                         "nbins"_a = a["nbins"]);
    return py::none();
}

}  // namespace

void bind_plots(py::module_& m) {
    vpy::ClassBuilder(m, "DistributionPlotter",
                      "Distribution charts of one numeric column, drawn with seaborn on pyplot's current state.\n"
                      "Every chart opens a new figure and leaves it open: nothing is saved, shown or closed.\n\n"
                      "Attributes:\n"
                      "    data: The frame.\n"
                      "    score: The column name; the x-axis label of every chart.\n"
                      "    plot_series: The column, taken once by the constructor.")
        .method("__init__", {vpy::arg("self"), vpy::arg("data"), vpy::arg("score")}, plotter_init,
                "Keeps the frame and the column name and takes the column (KeyError when it is missing,\n"
                "ValueError when the name labels several columns, TypeError when it holds texts).")
        .method("plot_rugplot",
                {vpy::arg("self"), vpy::arg("figsize", default_figsize()), vpy::arg("title", "Distribution Plot")},
                vpy::cjk_chart(plot_rugplot),
                "A purple density curve with a purple rug of the values, in a new figure.")
        .method("plot_kdeplot",
                {vpy::arg("self"), vpy::arg("figsize", default_figsize()), vpy::arg("title", "Distribution Plot")},
                vpy::cjk_chart(plot_kdeplot), "An orange filled density curve, in a new figure.")
        .method("plot_displot",
                {vpy::arg("self"), vpy::arg("figsize", default_figsize()), vpy::arg("title", "Distribution Plot"),
                 vpy::arg("nbins", 10)},
                vpy::cjk_chart(plot_displot),
                "A histogram of `nbins` bins with a density curve (seaborn's displot, which draws into a\n"
                "figure of its own after the new empty figure of `figsize`).")
        .method("plot",
                {vpy::arg("self"), vpy::arg("method", "displot"), vpy::arg("title", "Distribution Plot"),
                 vpy::arg("figsize", default_figsize()), vpy::arg("nbins", 10)},
                plot,
                "The chart `method` names: \"rugplot\", \"kdeplot\" or \"displot\" (only this one uses nbins).\n\n"
                "Raises:\n"
                "    ValueError: For any other method, before anything is drawn.")
        .finish();

    vpy::def(m, "plot_distribution",
             {vpy::arg("data"), vpy::arg("score"), vpy::arg("method", "displot"), vpy::arg("title", "Distribution Plot"),
              vpy::arg("figsize", default_figsize()), vpy::arg("nbins", 10)},
             plot_distribution, "DistributionPlotter(data, score).plot(method, title, figsize, nbins); returns None.");
}

}  // namespace spreadscope
