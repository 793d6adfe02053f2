/*
 * Checks column labels before a frame is indexed with them or new columns are written to it.
 * Selection goes through check_labels, which does its work only for frames with repeated column
 * names, and then indexes the frame. The refuse functions raise ValueError when output names would
 * collide with each other or with a column being read. The text functions only build messages and
 * leave raising to the caller.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/sequence.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

namespace vpy {

namespace {

// Goes by attributes, not by type, so any object with both counts as a frame here.
bool holds_columns(py::handle frame) {
    return PyObject_HasAttrString(frame.ptr(), "columns") && PyObject_HasAttrString(frame.ptr(), "iloc");
}

// The one-column check of a label the frame holds; a label it cannot look up
// (unhashable) is left to the lookup that reads it.
void check_one_label(py::handle frame, py::handle columns, py::handle label) {
    const int has = PySequence_Contains(columns.ptr(), label.ptr());
    if (has < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return;
    }
    // The result is dropped: only an exception from the call matters here.
    if (has) frame_column(frame, label);
}

}  // namespace

void check_labels(py::handle frame, py::handle labels) {
    if (!holds_columns(frame)) return;
    py::object columns = frame.attr("columns");
    if (truth(columns.attr("is_unique"))) return;
    // Walking an iterator would use it up before the real lookup, so it is left unchecked;
    // select_columns passes a list instead.
    if (PyIter_Check(labels.ptr())) return;
    // A tuple counts as one label, the form a MultiIndex key takes, though pandas calls it
    // list-like.
    const bool many = !PyTuple_Check(labels.ptr()) &&
                      truth(pandas().attr("api").attr("types").attr("is_list_like")(labels));
    if (!many) {
        check_one_label(frame, columns, labels);
        return;
    }
    for (py::handle label : labels) check_one_label(frame, columns, label);
}

py::object select_columns(py::handle frame, py::handle labels) {
    // An iterator can be walked only once, and both the check and the lookup need the labels.
    py::object wanted = PyIter_Check(labels.ptr()) ? new_list(labels) : py::reinterpret_borrow<py::object>(labels);
    check_labels(frame, wanted);
    return frame[wanted];
}

bool levelled_label(py::handle label) { return PyTuple_Check(label.ptr()); }

// pandas compares a column with a tuple item by item. Wrapping the tuple in a one-item list makes
// isin match each cell against the tuple as a whole.
py::object rows_holding(py::handle column, py::handle value) {
    if (!PyTuple_Check(value.ptr())) return column.attr("__eq__")(value);
    py::list one;
    one.append(value);
    return column.attr("isin")(one);
}

// Raises when two different labels give the same text once the suffix is added: 1 and "1" with
// suffix "_x" both become "1_x".
void refuse_merged_labels(py::handle labels, py::handle suffix, const std::string& why) {
    if (!PyList_Check(labels.ptr()) && !PyTuple_Check(labels.ptr())) return;
    // A copy of the items: code run by a comparison cannot change what is walked.
    py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(labels.ptr()));
    if (!items) throw py::error_already_set();
    if (PyTuple_GET_SIZE(items.ptr()) < 2) return;
    // Texts print as themselves: names made of texts alone differ where the texts do.
    bool texts = true;
    for (py::handle label : items) texts = texts && PyUnicode_CheckExact(label.ptr());
    if (texts) return;
    const std::string tail = vpy::str(vpy::format(suffix, ""));
    py::dict first_of;  // name -> the first label that gave it
    for (py::handle label : items) {
        py::str name(vpy::str(vpy::format(label, "")) + tail);
        PyObject* earlier = PyDict_GetItemWithError(first_of.ptr(), name.ptr());
        if (!earlier && PyErr_Occurred()) throw py::error_already_set();
        if (!earlier) {
            first_of[name] = label;
            continue;
        }
        // The dict lookup gave a borrowed reference; holding the label keeps it alive while eq and
        // repr run.
        py::object before = py::reinterpret_borrow<py::object>(earlier);
        if (before.is(label) || vpy::eq(before, label)) continue;  // one label given twice (0 and numpy's 0 too)
        throw py::value_error("columns " + vpy::repr(before) + " and " + vpy::repr(label) +
                              " would both be written as " + vpy::repr(name) + ": " + why);
    }
}

// Only a list or a tuple is walked; a lone label passed as labels adds nothing, while those in
// more are always appended.
py::list read_labels(py::handle labels, std::initializer_list<py::handle> more) {
    py::list out;
    if (PyList_Check(labels.ptr()) || PyTuple_Check(labels.ptr()))
        for (py::handle label : py::reinterpret_steal<py::tuple>(PySequence_Tuple(labels.ptr()))) out.append(label);
    if (PyErr_Occurred()) throw py::error_already_set();
    for (py::handle label : more) out.append(label);
    return out;
}

// Raises when a written name equals a label that is read and that the frame holds. For an object
// without columns, every hashable label read counts. Matching is by dict lookup, so writing 1
// collides with reading 1.0.
void refuse_overwritten_inputs(py::handle frame, py::handle reads, const std::vector<WrittenColumn>& writes,
                               const std::string& why) {
    if (writes.empty()) return;
    // A copy of the items: code run by a comparison cannot change what is walked.
    py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(reads.ptr()));
    if (!items) throw py::error_already_set();
    py::object columns = holds_columns(frame) ? py::object(frame.attr("columns")) : py::object();
    py::dict read_as;  // label -> the label as first given
    for (py::handle label : items) {
        if (PyObject_Hash(label.ptr()) == -1) {
            PyErr_Clear();
            continue;
        }
        if (columns) {
            const int has = PySequence_Contains(columns.ptr(), label.ptr());
            if (has < 0) {
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
                PyErr_Clear();
            }
            if (has <= 0) continue;
        }
        const int seen = PyDict_Contains(read_as.ptr(), label.ptr());
        if (seen < 0) throw py::error_already_set();
        // Assigning again would replace the value, and the message should show the label as first
        // given.
        if (!seen) read_as[label] = label;
    }
    if (PyDict_GET_SIZE(read_as.ptr()) == 0) return;
    for (const WrittenColumn& w : writes) {
        if (PyObject_Hash(w.name.ptr()) == -1) {
            PyErr_Clear();
            continue;
        }
        PyObject* input = PyDict_GetItemWithError(read_as.ptr(), w.name.ptr());
        if (!input) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;
        }
        // A column may be written over its own source: own "age" with name "age" passes, own None
        // with name "age" raises if "age" is read.
        if (!w.own.is_none() && vpy::eq(w.own, w.name)) continue;
        throw py::value_error(w.what + " would be written as " + vpy::repr(w.name) + ", over the column " +
                              vpy::repr(input) + " that the call reads: " + why);
    }
}

std::string levelled_label_text(py::handle label, const std::string& why) {
    return "column " + vpy::repr(label) + " is a label of several levels (a MultiIndex column): " + why;
}

// An empty string means there is nothing to report: no frame, or columns of a single level.
std::string levelled_columns_text(py::handle frame, const char* arg, const std::string& why) {
    if (!holds_columns(frame)) return {};
    py::object nlevels = py::getattr(frame.attr("columns"), "nlevels", py::int_(1));
    if (!PyLong_Check(nlevels.ptr()) || py::cast<long long>(nlevels) < 2) return {};
    return "the columns of " + std::string(arg) + " have " + vpy::str(nlevels) + " levels (a MultiIndex): " + why;
}

}  // namespace vpy
