// Lazy imports: a module is imported the first time it is asked for and kept.
#pragma once
#include "velmora/py/pybind.hpp"

#include <type_traits>
#include <utility>

namespace vpy {

py::module_ import(const char* name);
py::module_ builtins();
py::module_ pandas();
py::module_ numpy();
py::module_ logging_module();
// `from module import name`: ImportError "cannot import name ..." when the name is missing.
py::object import_from(const char* module, const char* name);
// An optional library: ImportError with the install hint when it is missing.
py::module_ optional_import(const char* module, const char* hint);

// step() inside the Python context manager `context` (`with context: step()`); the
// context is left also when step() raises.
template <class Step>
auto within(py::object context, Step&& step) -> decltype(step()) {
    context.attr("__enter__")();
    try {
        if constexpr (std::is_void_v<decltype(step())>) {
            step();
            context.attr("__exit__")(py::none(), py::none(), py::none());
        } else {
            auto result = step();
            context.attr("__exit__")(py::none(), py::none(), py::none());
            return result;
        }
    } catch (...) {
        context.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
}

// step() inside numpy.errstate(over="ignore"): for a rounding or a sum whose overflow
// the caller mends, so that numpy warns of nothing that is left wrong. With
// `invalid_too`, also for the NaN that opposite overflows make of finite values.
template <class Step>
py::object overflow_mended(Step&& step, bool invalid_too = false) {
    py::object state = invalid_too ? numpy().attr("errstate")("over"_a = "ignore", "invalid"_a = "ignore")
                                   : numpy().attr("errstate")("over"_a = "ignore");
    return within(state, [&] { return py::object(step()); });
}

// Sets a pandas option, discarding KeyError and ValueError (older pandas lack some options).
void try_set_pandas_option(const char* option, py::handle value);

// True when the installed pandas is at least major.minor (read once from pandas.__version__).
bool pandas_at_least(int major, int minor = 0);
// True when pandas copies on write: always from pandas 3 on (its mode.copy_on_write
// option is deprecated there and not read), before that when the option is True.
bool pandas_copies_on_write();
// The pandas settings of the modules that set them when they load: the option
// future.no_silent_downcasting on (KeyError and ValueError discarded) and
// chained-assignment warnings off (mode.chained_assignment None). From pandas 3 on
// nothing is set: both options are deprecated there and setting them warns, while
// pandas never downcasts silently and has no longer the warnings the other one silenced.
void set_pandas_load_options();

#ifdef VELMORA_MODULE_PATH
// The module being compiled (the build names it in VELMORA_MODULE_PATH). Its public
// names are looked up here at call time, so a replaced module attribute is the one used.
inline py::module_ this_module() { return py::module_::import(VELMORA_MODULE_PATH); }
#endif

}  // namespace vpy
