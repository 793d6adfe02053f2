// Velmora.Core.Grademeter: the trend slope of a column along its rows.
//
// Loading, in order: logging, numpy and pandas (SciPy and scikit-learn are imported
// by the functions that use them, when they run); the pandas options; the console
// logging configuration; then the public functions and the class.
#include "velmora/py/pybind.hpp"
#include "grademeter.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"

PYBIND11_MODULE(Grademeter, m) {
    m.doc() = "Trend slope of one numeric column against its row positions 0..n-1, computed with "
              "scikit-learn, SciPy, numpy or the least-squares formula.";

    m.attr("logging") = vpy::logging_module();
    m.attr("np") = vpy::numpy();
    m.attr("pd") = vpy::pandas();

    vpy::set_pandas_load_options();

    vpy::basic_console_config();

    grademeter::bind_slope_functions(m);
    grademeter::bind_slope_calculator(m);
}
