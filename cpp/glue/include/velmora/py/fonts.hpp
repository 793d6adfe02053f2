// The package's CJK font as a fallback behind Matplotlib's current font families.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"

#include <type_traits>
#include <utility>

namespace vpy {

// A Matplotlib rc_context whose font families are the current ones followed by
// the package's CJK font, ref_font/KaiTi.ttf one folder above the folder of
// `module_file` (registered with Matplotlib's font manager on first use), so
// Chinese names, categories and labels are drawn in it while other text keeps
// its font. Without that file the families stay as they are.
py::object cjk_fallback_context(py::handle module_file);

// Runs `draw` inside cjk_fallback_context(module_file); the settings are
// restored also when `draw` raises. Text drawn inside keeps the fallback, so a
// figure left open can be saved later with its Chinese text intact.
template <class F>
auto with_cjk_fallback(py::handle module_file, F&& draw) -> decltype(draw()) {
    return within(cjk_fallback_context(module_file), std::forward<F>(draw));
}

// The numbers of the figures pyplot holds open: a set, empty while pyplot is not
// imported (a call cannot have opened one through it then).
py::object open_figure_numbers();
// Closes the figures pyplot holds open whose numbers `before` (from
// open_figure_numbers) lacks. An error on closing one is dropped: it is called
// while another error passes on.
void close_figures_opened_since(py::handle before);

// Runs draw(); when it raises, the figures it opened are closed before the error
// passes on, so that a refused chart leaves no figure behind.
template <class F>
auto closing_new_figures(F&& draw) -> decltype(draw()) {
    py::object before = open_figure_numbers();
    try {
        return draw();
    } catch (...) {
        close_figures_opened_since(before);
        throw;
    }
}

#ifdef VELMORA_MODULE_PATH
// The same, with the font found from the module being compiled.
template <class F>
auto with_cjk_fallback(F&& draw) -> decltype(draw()) {
    py::object file = this_module().attr("__file__");
    return with_cjk_fallback(file, std::forward<F>(draw));
}

// The implementation of a chart function or method that draws text taken from
// the caller's data (variable, category, group, model and dataset names,
// titles): `draw` run inside with_cjk_fallback, so that Chinese among them is
// not drawn as empty boxes, and closing the figures it opened when it fails.
inline Impl cjk_chart(Impl draw) {
    return [draw = std::move(draw)](const Args& a) {
        return closing_new_figures([&] { return with_cjk_fallback([&] { return draw(a); }); });
    };
}
#endif

}  // namespace vpy
