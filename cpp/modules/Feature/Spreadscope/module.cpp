// Velmora.Feature.Spreadscope: descriptive statistics of variables by group.
//
// Loading, in order: numpy, pandas, seaborn and pyplot; then the statistics
// class and function, the distribution shift and the distribution plots. No
// sibling module is loaded and no process-wide setting is changed.
#include "velmora/py/pybind.hpp"
#include "spreadscope.hpp"
#include "velmora/py/imports.hpp"

PYBIND11_MODULE(Spreadscope, m) {
    m.doc() = "Descriptive statistics of numeric variables by group (count, mean, standard deviation, minimum, "
              "percentiles, maximum, missing rate), the share of each group above a benchmark group's upper "
              "percentile, and quick distribution plots.";

    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    m.attr("sns") = vpy::import("seaborn");
    m.attr("plt") = vpy::import("matplotlib.pyplot");

    spreadscope::bind_proc_means(m);
    spreadscope::bind_shift(m);
    spreadscope::bind_plots(m);
}
