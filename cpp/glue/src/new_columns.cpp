#include "velmora/py/pybind.hpp"
#include "velmora/py/new_columns.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"

namespace vpy {

namespace {

// Exactly a DataFrame, without attrs, with default flags and unique column labels
// of one level and object dtype (or pandas 3's str dtype, which text labels take
// there): concat gives it the columns and index that single writes would give.
bool plain_frame(py::handle frame) {
    py::module_ pd = pandas();
    if (reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())) != pd.attr("DataFrame").ptr()) return false;
    if (py::len(frame.attr("attrs")) != 0) return false;
    if (!truth(frame.attr("flags").attr("allows_duplicate_labels"))) return false;
    py::object columns = frame.attr("columns");
    if (reinterpret_cast<PyObject*>(Py_TYPE(columns.ptr())) != pd.attr("Index").ptr()) return false;
    py::object dtype = columns.attr("dtype");
    const bool object_labels = py::isinstance(dtype, numpy().attr("dtype")) && dtype.equal(py::str("O"));
    if (!object_labels && !(pandas_at_least(3) && dtype.equal(py::str("str")))) return false;
    return truth(columns.attr("is_unique"));
}

}  // namespace

// The concat of a frame that is not the library's copy-on-write kind consolidates
// the frame's blocks, copying its float columns: worth it only while the frame is
// small, where the inserts cost more than the copy (doubles, about 8 MiB).
constexpr std::size_t kMaxGatheredCells = std::size_t{1} << 20;

NewColumns::NewColumns(py::object frame, bool owned, std::size_t expected) : frame_(std::move(frame)) {
    if (!owned || expected < 2 || !plain_frame(frame_)) return;
    rows_ = static_cast<py::ssize_t>(py::len(frame_.attr("index")));
    const std::size_t columns = py::len(frame_.attr("columns")) + expected;
    batch_ = static_cast<std::size_t>(rows_) <= kMaxGatheredCells / columns;
    room_ = expected;
}

bool NewColumns::empty() const {
    if (!batch_) return truth(frame_.attr("empty"));
    return rows_ == 0 || py::len(frame_.attr("columns")) + py::len(names_) == 0;
}

bool NewColumns::has_label(py::handle name) const {
    const int found = PySequence_Contains(frame_.attr("columns").ptr(), name.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

bool NewColumns::waiting(py::handle name) const {
    if (!batch_ || py::len(names_) == 0) return false;
    PyObject* at = PyDict_GetItemWithError(position_.ptr(), name.ptr());
    if (!at && PyErr_Occurred()) throw py::error_already_set();
    return at != nullptr;
}

void NewColumns::write(py::handle name, py::handle value) {
    touched_ = true;
    // Through the bound method: a frame held only by C++ locals would otherwise
    // look like the temporary of a chained assignment to pandas.
    py::object setitem = frame_.attr("__setitem__");
    setitem(name, value);
}

py::array_t<double> NewColumns::buffer(py::handle name, py::ssize_t n) {
    last_buffer_ = py::object();
    if (!batch_ || n != rows_ || has_label(name)) return new_doubles(n);
    if (used_ == capacity_) {
        // A new block only once the gathered columns are written.
        if (room_ == 0 || py::len(names_) != 0) return new_doubles(n);
        block_ = py::array_t<double>({static_cast<py::ssize_t>(room_), rows_});
        capacity_ = room_;
        room_ = 0;
        used_ = 0;
    }
    last_slot_ = used_++;
    py::array_t<double> row({rows_}, {static_cast<py::ssize_t>(sizeof(double))},
                            block_.mutable_data() + static_cast<py::ssize_t>(last_slot_) * rows_, block_);
    last_buffer_ = row;
    return row;
}

void NewColumns::add(py::handle name, const py::array_t<double>& values) {
    const bool in_block = batch_ && last_buffer_ && values.ptr() == last_buffer_.ptr();
    last_buffer_ = py::object();
    if (!in_block) {
        set_now(name, values);
        return;
    }
    PyObject* at = PyDict_GetItemWithError(position_.ptr(), name.ptr());
    if (!at && PyErr_Occurred()) throw py::error_already_set();
    if (at) {
        slots_[PyLong_AsSize_t(at)] = last_slot_;  // written again: the later values count
        return;
    }
    position_[name] = py::int_(py::len(names_));
    names_.append(name);
    slots_.push_back(last_slot_);
}

void NewColumns::set_now(py::handle name, py::handle value) {
    // A gathered or new name comes after the gathered columns; a name the frame
    // has is overwritten where it stands.
    if (batch_ && (waiting(name) || !has_label(name))) flush();
    write(name, value);
}

py::object NewColumns::flush() {
    if (!batch_ || py::len(names_) == 0) return frame_;
    touched_ = true;
    py::module_ pd = pandas();
    const std::size_t k = slots_.size();
    bool in_order = true;
    for (std::size_t i = 0; i < k; ++i) in_order = in_order && slots_[i] == i;
    py::object values;
    if (in_order) {
        values = block_[py::slice(0, static_cast<py::ssize_t>(k), 1)];
    } else {
        py::list taken;
        for (std::size_t s : slots_) taken.append(py::int_(s));
        values = block_.attr("take")(taken, "axis"_a = 0);
    }
    py::object columns =
        pd.attr("Index")(names_, "dtype"_a = "object", "name"_a = frame_.attr("columns").attr("name"));
    py::object added = pd.attr("DataFrame")(values.attr("T"), "index"_a = frame_.attr("index"), "columns"_a = columns,
                                            "copy"_a = false);
    py::list parts;
    parts.append(frame_);
    parts.append(added);
    // pandas 3 copies on write and deprecates concat's copy keyword.
    frame_ = pandas_at_least(3) ? pd.attr("concat")(parts, "axis"_a = 1)
                                : pd.attr("concat")(parts, "axis"_a = 1, "copy"_a = false);
    drop_block();
    return frame_;
}

void NewColumns::drop_block() {
    // Rows of the block not handed out are room for later columns.
    room_ += capacity_ - used_;
    block_ = py::array_t<double>();
    last_buffer_ = py::object();
    capacity_ = used_ = 0;
    names_ = py::list();
    slots_.clear();
    position_ = py::dict();
}

void NewColumns::reset(py::object frame) {
    flush();
    touched_ = true;
    frame_ = std::move(frame);
    batch_ = batch_ && plain_frame(frame_) && static_cast<py::ssize_t>(py::len(frame_.attr("index"))) == rows_;
}

}  // namespace vpy

namespace vpy {

py::object NewColumns::flush_all_float(py::handle values) {
    if (!batch_ || touched_ || py::len(names_) == 0 || values.is_none()) return flush();
    for (py::handle name : names_)
        if (!PyUnicode_CheckExact(name.ptr())) return flush();
    py::module_ pd = pandas();
    py::module_ np = numpy();
    py::list taken;
    for (std::size_t s : slots_) taken.append(py::int_(s));
    py::object added = block_.attr("take")(taken, "axis"_a = 0);
    py::list parts;
    parts.append(values);
    parts.append(added.attr("T"));
    py::object all_values = np.attr("concatenate")(parts, "axis"_a = 1);
    py::object labels = frame_.attr("columns");
    py::list names = labels.attr("tolist")();
    for (py::handle name : names_) names.append(name);
    py::object columns = pd.attr("Index")(names, "dtype"_a = labels.attr("dtype"), "name"_a = labels.attr("name"));
    frame_ = pd.attr("DataFrame")(all_values, "index"_a = frame_.attr("index"), "columns"_a = columns, "copy"_a = false);
    touched_ = true;
    drop_block();
    return frame_;
}

}  // namespace vpy
