/*
 * Passes C++ messages to Python's logging through the cached module, so the interpreter's levels
 * and handlers decide what appears.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/logging.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

py::object get_logger(const char* name) { return logging_module().attr("getLogger")(name); }
void log_info(py::handle logger, const std::string& message) { logger.attr("info")(message); }
void log_warning(py::handle logger, const std::string& message) { logger.attr("warning")(message); }
void root_info(const std::string& message) { logging_module().attr("info")(message); }
void basic_console_config() {
    py::module_ logging = logging_module();
    // Does nothing once the root logger has handlers, which an earlier root_info call would
    // already have added.
    logging.attr("basicConfig")("level"_a = logging.attr("INFO"), "format"_a = "%(message)s");
}

}  // namespace vpy
