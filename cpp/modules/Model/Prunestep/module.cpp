// Velmora.Model.Prunestep: backward variable elimination by cumulative feature
// importance with LightGBM or XGBoost.
//
// Loading, in order: the standard-library names the module uses, numpy, pandas
// and Matplotlib (pyplot and ticker; no backend is chosen and no option is
// changed), warnings silenced process-wide, then the two round functions, the
// multi-round driver and the results analyzer. Neither boosting library nor the
// performance summary is imported here: a round imports them when it runs.
// Logging goes through the root logger's module-level functions; no handler,
// level or named logger is set up.
#include "velmora/py/pybind.hpp"
#include "prunestep.hpp"
#include "velmora/py/imports.hpp"

PYBIND11_MODULE(Prunestep, m) {
    m.doc() = "Backward variable elimination: rounds that train a LightGBM or XGBoost model and keep the "
              "variables carrying the leading share of cumulative feature importance, a driver that chains "
              "rounds with per-round performance, and an analyzer of the rounds (stable variables, "
              "performance trend, variable-reduction chart).";

    for (const char* name : {"os", "sys", "copy", "logging", "warnings", "functools"}) m.attr(name) = vpy::import(name);
    m.attr("OrderedDict") = vpy::import_from("collections", "OrderedDict");
    py::module_ typing = vpy::import("typing");
    for (const char* name : {"Optional", "List", "Dict", "Union", "Any", "Tuple"}) m.attr(name) = typing.attr(name);

    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    m.attr("matplotlib") = vpy::import("matplotlib");
    m.attr("plt") = vpy::import("matplotlib.pyplot");
    m.attr("mticker") = vpy::import("matplotlib.ticker");

    vpy::import("warnings").attr("filterwarnings")("ignore");

    prunestep::bind_rounds(m);
    prunestep::bind_driver(m);
    prunestep::bind_analyzer(m);
}
