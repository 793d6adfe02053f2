// Row selections shared by the workbench's methods.
#include "velmora/py/pybind.hpp"
#include "velmora/py/arrays.hpp"
#include "perfdeck.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/number_kind.hpp"

#include <string>

namespace perfdeck {

py::object positive_mask(py::handle frame, py::handle names) {
    py::object mask = vpy::pandas().attr("Series")(true, "index"_a = frame.attr("index"), "dtype"_a = "bool");
    check_score_columns(frame, names);
    for (py::handle name : names) mask = mask.attr("__and__")(vpy::frame_column(frame, name).attr("__gt__")(0));
    return mask;
}

py::object check_target_label(py::handle frame, py::handle label) {
    py::object col = vpy::frame_column(frame, label);
    vpy::refuse_target_kind(col, label);
    vpy::check_target_reads_as_numbers(col, label);
    vpy::check_binary_target(col, label);
    return col;
}

void check_score_columns(py::handle frame, py::handle names) {
    for (py::handle name : names) vpy::checked_number_column(frame, name);
}

py::object score_numbers(py::handle self, py::handle frame, py::handle more) {
    py::list names;
    py::object base = self.attr("base_score");
    if (!base.is_none()) names.append(base);
    for (py::handle name : self.attr("comp_scrlist")) names.append(name);
    if (!more.is_none())
        for (py::handle name : more) names.append(name);
    return vpy::category_number_columns(frame, names);
}

py::object select(py::handle frame, py::handle mask) { return frame.attr("__getitem__")(mask); }

namespace {

// frame.query(condition) with every column of a repeated label relabelled by a
// stand-in no condition can name, except the first column of `kept` (when given);
// the rows come back under the frame's own labels.
py::object query_with_stand_ins(py::handle frame, py::handle condition, py::handle kept) {
    py::object labels = frame.attr("columns");
    py::object repeated = labels.attr("duplicated")("keep"_a = false).attr("tolist")();
    py::list stand_in;
    bool kept_one = false;
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(labels)); ++i) {
        py::object label = labels[py::int_(i)];
        const bool keep = !vpy::truth(repeated[py::int_(i)]) || (!kept_one && !kept.is_none() && vpy::eq(label, kept));
        if (keep && vpy::truth(repeated[py::int_(i)])) kept_one = true;
        // Led by the control character U+0001: no name in a condition, backticked or not, is
        // this text (a NUL would do as well, but Python 3.13's tokenizer, which pandas runs
        // over every column name, refuses it).
        const std::string text = std::string(1, '\x01') + "repeated label " + std::to_string(i);
        stand_in.append(keep ? label : py::object(py::str(text.data(), text.size())));
    }
    return frame.attr("set_axis")(stand_in, "axis"_a = 1)
        .attr("query")(condition)
        .attr("set_axis")(labels, "axis"_a = 1);
}

}  // namespace

namespace {

// frame.query(condition) on labels of one level. A frame whose columns have several
// levels shows no name a condition could read: pandas' failure to find one (a NameError
// quoting the condition's name) is told as the frame's levels.
py::object query_levelled(py::handle frame, py::handle condition) {
    try {
        return frame.attr("query")(condition);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_NameError)) throw;
        const std::string levelled =
            vpy::levelled_columns_text(frame, "data", "a condition names columns by labels of one level");
        if (levelled.empty()) throw;
        throw py::key_error(levelled);
    }
}

}  // namespace

py::object query_rows(py::handle frame, py::handle condition) {
    if (!py::hasattr(frame, "columns") || vpy::truth(frame.attr("columns").attr("is_unique")))
        return query_levelled(frame, condition);
    // pandas tells whether the condition reads a repeated label: with every repeated
    // label out of sight it fails on a name it cannot find. Each repeated label is
    // then shown alone; the one that changes that failure is the one read.
    try {
        return query_with_stand_ins(frame, condition, py::none());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_NameError)) throw;
        const std::string missing = vpy::str(e.value());
        py::object labels = frame.attr("columns");
        for (py::handle label : labels[labels.attr("duplicated")()].attr("unique")()) {
            bool read = true;
            try {
                query_with_stand_ins(frame, condition, label);
            } catch (py::error_already_set& again) {
                read = !again.matches(PyExc_NameError) || vpy::str(again.value()) != missing;
            }
            if (read) vpy::frame_column(frame, label);
        }
        throw;
    }
}

py::object empty_frame(py::handle columns) {
    if (columns.is_none()) return vpy::pandas().attr("DataFrame")();
    return vpy::pandas().attr("DataFrame")("columns"_a = columns);
}

}  // namespace perfdeck
