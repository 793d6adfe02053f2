// Velmora.Core.qTable: pandas DataFrame and Series subclasses with scorecard helpers.
//
// Loading, in order: logging, pandas (with its DataFrame and Series) and numpy;
// the pandas options; the console logging configuration; then qSeries and qTable.
#include "velmora/py/pybind.hpp"
#include "qtable.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/logging.hpp"

PYBIND11_MODULE(qTable, m) {
    m.doc() = "Extended pandas types: qTable (a DataFrame) and qSeries (a Series) with methods for "
              "scorecard work; results of pandas operations keep these types.";

    m.attr("logging") = vpy::logging_module();
    m.attr("pd") = vpy::pandas();
    m.attr("DataFrame") = vpy::pandas().attr("DataFrame");
    m.attr("Series") = vpy::pandas().attr("Series");
    m.attr("np") = vpy::numpy();

    vpy::set_pandas_load_options();

    vpy::basic_console_config();

    qtable::bind_types(m);
}
