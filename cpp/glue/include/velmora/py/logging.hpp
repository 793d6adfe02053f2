// Module loggers and plain message lines.
#pragma once
#include "velmora/py/pybind.hpp"

#include <string>

namespace vpy {

py::object get_logger(const char* name);
void log_info(py::handle logger, const std::string& message);
void log_warning(py::handle logger, const std::string& message);
// logging.info(message) on the root logger.
void root_info(const std::string& message);
// logging.basicConfig(level=INFO, format="%(message)s").
void basic_console_config();

}  // namespace vpy
