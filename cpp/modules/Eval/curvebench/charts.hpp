// Small helpers shared by the chart and driver sources: pyplot, the colour and
// font tables and the module's own functions, all looked up on the module when
// they are used, so a replaced module attribute is the one that draws.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/chart_room.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/fonts.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/signature.hpp"

#include <string>

namespace curvebench::chart {

inline py::module_ self() { return vpy::this_module(); }
inline py::object plt() { return self().attr("plt"); }
inline py::object np() { return self().attr("np"); }
inline py::object pd() { return self().attr("pd"); }
// A module function by name (renderers, frames, metrics).
inline py::object fn(const char* name) { return self().attr(name); }

// Item i of a palette entry; a position past the end raises the list's IndexError.
inline py::object colour(const char* entry, py::ssize_t i) {
    py::object list = self().attr("palette")[entry];
    return list[py::int_(i)];
}

// A chart draws one colour of a palette entry per curve, table or group, so it
// draws at most as many as the entry holds (read when the chart runs). More are
// refused before a figure opens with the list's IndexError, told as
// "<function> draws at most <n> <what>: <where> holds <count>".
inline void check_colours(const char* function, const char* entry, const char* what, py::handle items,
                          const std::string& where) {
    const auto limit = py::len(self().attr("palette")[entry]);
    const auto count = py::len(items);
    if (count > limit)
        throw py::index_error(std::string(function) + " draws at most " + std::to_string(limit) + " " + what + ": " +
                              where + " holds " + std::to_string(count));
}

// An entry of a font set, and its size.
inline py::object font(py::handle fontdicts, const char* key) {
    return py::reinterpret_borrow<py::object>(fontdicts)[key];
}
inline py::object font_size(py::handle fontdicts, const char* key) {
    py::object entry = font(fontdicts, key);
    return entry["size"];
}

// str.format of the interpreter.
template <class... A>
py::str fmt(const char* pattern, A&&... args) {
    return py::str(py::str(pattern).attr("format")(std::forward<A>(args)...));
}

// The keys of a mapping, in its order.
inline py::list keys(py::handle mapping) { return vpy::builtins().attr("list")(mapping); }

// A column's last value by position.
inline py::object last(py::handle table, const char* column) {
    py::object col = py::reinterpret_borrow<py::object>(table)[column];
    return col.attr("iloc")[py::int_(-1)];
}

inline bool empty(py::handle table) { return py::cast<bool>(table.attr("empty")); }

// A new square figure titled with `title`, and its one axes.
inline py::object open_square(py::handle size, const char* title, py::handle fontsize, py::handle weight) {
    py::object p = plt();
    p.attr("figure")("figsize"_a = py::make_tuple(size, size));
    p.attr("suptitle")(title, "fontsize"_a = fontsize, "fontweight"_a = weight);
    return p.attr("subplot")(1, 1, 1);
}

// The same, the title set in the "suptitle" font of a font set.
inline py::object open_square(py::handle size, const char* title, py::handle fontdicts) {
    py::object sup = font(fontdicts, "suptitle");
    return open_square(size, title, sup["size"], sup["weight"]);
}

// Calls f(name, table, i) for each name of `names` (the keys of `tables`) in
// order, i counting from 0.
template <class F>
void each_named(py::handle tables, const py::list& names, F&& f) {
    py::object mapping = py::reinterpret_borrow<py::object>(tables);
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(names)); ++i) {
        py::object name = names[i];
        py::object table = mapping[name];
        f(name, table, i);
    }
}
template <class F>
void each_named(py::handle tables, F&& f) {
    each_named(tables, keys(tables), std::forward<F>(f));
}

// A public chart function or driver: its `save_path` (the image file; a false
// value writes none, and a file object or buffer takes the image as savefig
// allows) is checked before anything is drawn.
inline vpy::Impl saving(vpy::Impl draw) {
    return [draw = std::move(draw)](const vpy::Args& a) -> py::object {
        vpy::require_path(a["save_path"], "save_path", vpy::kOrFalse | vpy::kOrWritableFile);
        return draw(a);
    };
}

// The end of every chart function: the figure is fitted to what it draws (limits
// widened to the data, legends kept off it, crowded tick labels turned); the file
// is written before the figure is shown, because showing under a notebook or GUI backend hands the figure over
// and a later save writes a blank image. A path whose folder is missing gets it made
// first, as every chart writer does (a file object is written as it is). Then the
// current figure is closed, or every figure when `close_all`. A figure already
// laid out (`laid_out`: the renderer of that layout) is fitted on it without
// being laid out again, and saved tight to the box that fitting measured, each
// axis label whole.
inline py::object save_show_close(py::handle to_show, py::handle save_path, bool tight = true,
                                  bool close_all = false, py::handle laid_out = py::none()) {
    py::object p = plt();
    const bool save = vpy::truth(save_path), show = vpy::truth(to_show);
    // Every point, bar and line inside its axes, and no legend or tick label over another.
    py::object box = py::none();
    if ((save || show) && !laid_out.is_none())
        box = vpy::fit_figure_laid_out(p.attr("gcf")(), laid_out);
    else if (save || show)
        vpy::fit_figure(p.attr("gcf")());
    if (save) {
        if (vpy::is_path(save_path)) {
            py::object folder = vpy::import("os").attr("path").attr("dirname")(save_path);
            if (vpy::truth(folder)) vpy::make_chart_folder(folder);
        }
        // Saved through the figure itself: pyplot's savefig draws the whole figure
        // once more after writing the file, a drawing nobody sees.
        py::object fig = p.attr("gcf")();
        if (tight && !box.is_none())
            // The box a tight save would measure, padded as it pads it: saving
            // to it spares laying the figure out once more to measure it.
            fig.attr("savefig")(save_path, "bbox_inches"_a = box.attr("padded")(
                                               vpy::import("matplotlib").attr("rcParams")["savefig.pad_inches"]));
        else if (tight)
            fig.attr("savefig")(save_path, "bbox_inches"_a = "tight");
        else
            fig.attr("savefig")(save_path);
    }
    if (show) p.attr("show")();
    if (close_all)
        p.attr("close")("all");
    else
        p.attr("close")();
    return py::none();
}

// x positions of a band table: the middle of each band on the 0 to 100 scale,
// the mean of the band's own label and the previous one (0 before the first).
inline py::object band_middles(py::handle table) {
    py::object t = np().attr("asarray")(py::reinterpret_borrow<py::object>(table)["thresholds"], "dtype"_a = "float64");
    py::object prev = np().attr("concatenate")(py::make_tuple(py::make_tuple(0.0), t[py::slice(0, -1, 1)]));
    return (prev + t) / py::float_(2.0);
}

}  // namespace curvebench::chart
