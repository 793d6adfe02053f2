// Velmora.Feature.Driftgauge: population stability index between samples.
//
// Loading, in order: numpy, pandas, the typing names, tqdm and the binning
// engine's quick_binning; then the class and the functions.
#include "velmora/py/pybind.hpp"
#include "driftgauge.hpp"
#include "velmora/py/imports.hpp"

PYBIND11_MODULE(Driftgauge, m) {
    m.doc() = "Population stability index (PSI) of variables between an expected and an actual sample: "
              "one column, per group, against a benchmark group and over variable lists, with per-bin details.";

    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();
    py::module_ typing = vpy::import("typing");
    for (const char* name : {"Dict", "List", "Tuple", "Union", "Optional", "Callable", "Any"})
        m.attr(name) = typing.attr(name);
    m.attr("tqdm") = vpy::import_from("tqdm", "tqdm");
    m.attr("quick_binning") = vpy::import_from("Velmora.Core.Cutwright", "quick_binning");

    driftgauge::bind_calculator(m);
    driftgauge::bind_single(m);
    driftgauge::bind_within(m);
    driftgauge::bind_multivar(m);
    driftgauge::bind_multigroup(m);
    driftgauge::remember_engine(m);
}
