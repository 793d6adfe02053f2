#include "velmora/py/pybind.hpp"
#include "velmora/py/stamp.hpp"
#include "velmora/py/imports.hpp"

#include <cstring>

namespace vpy {

namespace {

// An attribute, or nothing (the error cleared) when the object has none.
py::object attr_or_null(py::handle obj, const char* name) {
    PyObject* found = PyObject_GetAttrString(obj.ptr(), name);
    if (!found) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(found);
}

// A value that no one can change in place.
bool immutable_scalar(PyObject* v) {
    if (v == Py_None || PyUnicode_CheckExact(v) || PyFloat_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v))
        return true;
    py::module_ np = numpy();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(v));
    return type == np.attr("float64").ptr() || type == np.attr("int64").ptr() || type == np.attr("bool_").ptr();
}

// The numpy array under a block's values: the values themselves, or the array of
// objects under pandas' own string array (whose writes go into that array).
py::object block_array(py::handle values) {
    if (py::isinstance<py::array>(values)) return py::reinterpret_borrow<py::object>(values);
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(values.ptr())));
    py::object type_name = attr_or_null(type, "__name__");
    py::object module = attr_or_null(type, "__module__");
    if (!type_name || !module || !py::isinstance<py::str>(type_name) || !py::isinstance<py::str>(module) ||
        py::cast<std::string>(type_name) != "StringArray" ||
        py::cast<std::string>(module).rfind("pandas.", 0) != 0)
        return py::object();
    py::object under = attr_or_null(values, "_ndarray");
    if (!under || !py::isinstance<py::array>(under)) return py::object();
    return under;
}

}  // namespace

bool Stamp::take_array(py::handle obj, ArrayPart& part) {
    // Exactly numpy's array: a subclass may hold more than its cells (a mask, say).
    if (reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) != numpy().attr("ndarray").ptr()) return false;
    py::array arr = py::reinterpret_borrow<py::array>(obj);
    if (static_cast<std::size_t>(arr.size()) > kMaxStampCells || arr.ndim() > 2) return false;
    const char kind = arr.dtype().kind();
    const bool objects = kind == 'O';
    if (!objects && kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') return false;
    part.live = py::reinterpret_borrow<py::object>(obj);
    // A C-ordered copy of the contents; for objects it holds a reference to every
    // item, which the comparison of their addresses needs.
    part.copy = numpy().attr("array")(obj, "copy"_a = true, "order"_a = "C");
    py::array copy = py::reinterpret_borrow<py::array>(part.copy);
    if (copy.nbytes() != arr.nbytes() || copy.itemsize() != arr.itemsize()) return false;
    if (objects) {
        auto* items = static_cast<PyObject* const*>(copy.data());
        for (py::ssize_t i = 0; i < copy.size(); ++i)
            if (items[i] == nullptr || !immutable_scalar(items[i])) return false;
    }
    for (py::ssize_t d = 0; d < arr.ndim(); ++d) {
        part.shape.push_back(arr.shape(d));
        part.strides.push_back(arr.strides(d));
    }
    part.data = arr.data();
    part.descr = arr.dtype().ptr();
    part.bytes = static_cast<std::size_t>(arr.nbytes());
    return true;
}

bool Stamp::array_matches(py::handle obj, const ArrayPart& part) {
    if (obj.ptr() != part.live.ptr()) return false;
    py::array arr = py::reinterpret_borrow<py::array>(obj);
    if (arr.data() != part.data || arr.dtype().ptr() != part.descr ||
        static_cast<std::size_t>(arr.ndim()) != part.shape.size())
        return false;
    for (py::ssize_t d = 0; d < arr.ndim(); ++d)
        if (arr.shape(d) != part.shape[static_cast<std::size_t>(d)] ||
            arr.strides(d) != part.strides[static_cast<std::size_t>(d)])
            return false;
    if (part.bytes == 0) return true;
    py::array copy = py::reinterpret_borrow<py::array>(part.copy);
    const auto* now = static_cast<const char*>(arr.data());
    const auto* was = static_cast<const char*>(copy.data());
    if ((arr.flags() & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) != 0)
        return std::memcmp(now, was, part.bytes) == 0;
    // A strided view (a column of a 2-D block): item by item, in C order.
    const auto item = static_cast<std::size_t>(arr.itemsize());
    const py::ssize_t rows = arr.ndim() == 0 ? 1 : arr.shape(0);
    const py::ssize_t cols = arr.ndim() == 2 ? arr.shape(1) : 1;
    const py::ssize_t row_step = arr.ndim() == 0 ? 0 : arr.strides(0);
    const py::ssize_t col_step = arr.ndim() == 2 ? arr.strides(1) : 0;
    for (py::ssize_t i = 0; i < rows; ++i)
        for (py::ssize_t j = 0; j < cols; ++j, was += item)
            if (std::memcmp(now + i * row_step + j * col_step, was, item) != 0) return false;
    return true;
}

Stamp Stamp::take(py::handle obj) {
    Stamp s;
    if (PyList_CheckExact(obj.ptr()) || PyTuple_CheckExact(obj.ptr())) {
        py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(obj.ptr()));
        if (!items) throw py::error_already_set();
        if (static_cast<std::size_t>(items.size()) > kMaxStampCells) return s;
        for (py::handle v : items)
            if (!immutable_scalar(v.ptr())) return s;
        s.object_ = py::reinterpret_borrow<py::object>(obj);
        s.items_ = std::move(items);
        s.valid_ = true;
        return s;
    }
    if (py::isinstance<py::array>(obj)) {
        ArrayPart part;
        if (!take_array(obj, part)) return s;
        s.object_ = py::reinterpret_borrow<py::object>(obj);
        s.arrays_.push_back(std::move(part));
        s.valid_ = true;
        return s;
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) != pandas().attr("DataFrame").ptr()) return s;
    py::object manager = attr_or_null(obj, "_mgr");
    if (!manager) return s;
    py::object blocks = attr_or_null(manager, "blocks");
    if (!blocks || !PyTuple_CheckExact(blocks.ptr())) return s;
    std::size_t cells = 0;
    for (py::handle block : blocks) {
        py::object values = attr_or_null(block, "values");
        if (!values) return s;
        py::object arr = block_array(values);
        if (!arr) return s;
        cells += static_cast<std::size_t>(py::reinterpret_borrow<py::array>(arr).size());
        if (cells > kMaxStampCells) return s;
        ArrayPart part;
        if (!take_array(arr, part)) return s;
        s.block_values_.push_back(std::move(values));
        s.arrays_.push_back(std::move(part));
    }
    s.object_ = py::reinterpret_borrow<py::object>(obj);
    s.manager_ = std::move(manager);
    s.blocks_ = std::move(blocks);
    s.columns_ = obj.attr("columns");
    s.index_ = obj.attr("index");
    s.valid_ = true;
    return s;
}

bool Stamp::matches(py::handle obj) const {
    if (!valid_ || obj.ptr() != object_.ptr()) return false;
    if (items_) {
        py::handle items = items_;
        const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
        if (PySequence_Size(obj.ptr()) != n) {
            PyErr_Clear();
            return false;
        }
        PyObject* const* now = PySequence_Fast_ITEMS(obj.ptr());
        for (Py_ssize_t i = 0; i < n; ++i)
            if (now[i] != PyTuple_GET_ITEM(items.ptr(), i)) return false;
        return true;
    }
    if (!manager_) return array_matches(obj, arrays_.front());
    return frame_matches(obj, false);
}

bool Stamp::matches_relabelled(py::handle obj) const {
    if (!valid_ || obj.ptr() != object_.ptr() || !manager_) return false;
    return frame_matches(obj, true);
}

bool Stamp::frame_matches(py::handle obj, bool relabelled) const {
    py::object manager = attr_or_null(obj, "_mgr");
    if (!manager || manager.ptr() != manager_.ptr()) return false;
    py::object blocks = attr_or_null(manager, "blocks");
    if (!blocks || blocks.ptr() != blocks_.ptr()) return false;
    py::object columns = attr_or_null(obj, "columns");
    py::object index = attr_or_null(obj, "index");
    if (!columns || !index || index.ptr() != index_.ptr()) return false;
    if (columns.ptr() != columns_.ptr()) {
        if (!relabelled) return false;
        // Labels assigned anew: the same labels, in the same order.
        py::object now = attr_or_null(columns, "tolist");
        py::object was = attr_or_null(columns_, "tolist");
        if (!now || !was) return false;
        try {
            const int same = PyObject_RichCompareBool(now().ptr(), was().ptr(), Py_EQ);
            if (same < 0) throw py::error_already_set();
            if (!same) return false;
        } catch (py::error_already_set&) {
            return false;
        }
    }
    std::size_t b = 0;
    for (py::handle block : blocks) {
        py::object values = attr_or_null(block, "values");
        if (!values || values.ptr() != block_values_[b].ptr()) return false;
        py::object arr = block_array(values);
        if (!arr || !array_matches(arr, arrays_[b])) return false;
        ++b;
    }
    return true;
}

}  // namespace vpy
