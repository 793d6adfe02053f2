// Velmora.Model.Prunestep: one binder per topic, called in order by module.cpp.
#pragma once
#include "velmora/py/pybind.hpp"

namespace prunestep {

void bind_rounds(py::module_& m);    // backward_lgbm, backward_xgbm
void bind_driver(py::module_& m);    // BackwardVariableEliminator
void bind_analyzer(py::module_& m);  // BackwardEliminationAnalyzer

}  // namespace prunestep
