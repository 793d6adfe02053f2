#include "velmora/py/pybind.hpp"
#include "velmora/py/stamp.hpp"
#include "velmora/py/imports.hpp"

#include <cstring>
#include <unordered_map>

namespace vpy {

namespace {

// Rough per-object costs of what a stamp keeps besides its cells.
constexpr std::size_t kArrayOverhead = 256;
constexpr std::size_t kFrameOverhead = 4096;

// The interned text of an attribute name (a literal), made once: a stamp is
// compared on every call of a scoring service, and each comparison looks up a few
// attributes per table.
PyObject* interned(const char* name) {
    using Names = std::unordered_map<const char*, py::object>;
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Names> storage;
    Names& names = storage.call_once_and_store_result([] { return Names(); }).get_stored();
    auto it = names.find(name);
    if (it != names.end()) return it->second.ptr();
    PyObject* text = PyUnicode_InternFromString(name);
    if (!text) throw py::error_already_set();
    names.emplace(name, py::reinterpret_steal<py::object>(text));
    return text;
}

// An attribute, or nothing (the error cleared) when the object has none.
py::object attr_or_null(py::handle obj, const char* name) {
    PyObject* found = PyObject_GetAttr(obj.ptr(), interned(name));
    if (!found) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(found);
}

// A weak reference to `obj`, or nothing when it takes none.
py::object weak(py::handle obj) {
    PyObject* ref = PyWeakref_NewRef(obj.ptr(), nullptr);
    if (!ref) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(ref);
}

// The object a weak reference names (borrowed), or null once it is gone.
PyObject* target(const py::object& ref) {
    if (!ref) return nullptr;
    PyObject* obj = PyWeakref_GetObject(ref.ptr());
    return obj == Py_None ? nullptr : obj;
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

bool exact_array(py::handle obj) {
    return reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) == numpy().attr("ndarray").ptr();
}

// A frame's allows_duplicate_labels flag (true when it cannot be read).
bool duplicates_allowed(py::handle frame) {
    py::object flags = attr_or_null(frame, "_flags");
    if (!flags) return true;
    py::object allowed = attr_or_null(flags, "_allows_duplicate_labels");
    return !allowed || allowed.ptr() != Py_False;
}

// Whether a copy made of a stamped array still describes it: its dtype and shape.
bool copy_fits(const py::array& copy, py::handle descr, const std::vector<py::ssize_t>& shape) {
    if (static_cast<std::size_t>(copy.ndim()) != shape.size()) return false;
    for (py::ssize_t d = 0; d < copy.ndim(); ++d)
        if (copy.shape(d) != shape[static_cast<std::size_t>(d)]) return false;
    if ((copy.flags() & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) == 0) return false;
    const int same = PyObject_RichCompareBool(copy.dtype().ptr(), descr.ptr(), Py_EQ);
    if (same < 0) {
        PyErr_Clear();
        return false;
    }
    return same == 1;
}

bool immutable_items(const py::array& copy) {
    if (copy.dtype().kind() != 'O') return true;
    auto* items = static_cast<PyObject* const*>(copy.data());
    for (py::ssize_t i = 0; i < copy.size(); ++i)
        if (items[i] == nullptr || !immutable_scalar(items[i])) return false;
    return true;
}

}  // namespace

PyObject* Stamp::object() const { return weak_ ? target(object_) : object_.ptr(); }

bool Stamp::take_array(py::handle obj, ArrayPart& part, bool copy) {
    // Exactly numpy's array: a subclass may hold more than its cells (a mask, say).
    if (!exact_array(obj)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(obj);
    if (static_cast<std::size_t>(arr.size()) > kMaxStampCells || arr.ndim() > 2) return false;
    const char kind = arr.dtype().kind();
    if (kind != 'O' && kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') return false;
    part.live = weak(obj);
    if (!part.live) return false;
    for (py::ssize_t d = 0; d < arr.ndim(); ++d) {
        part.shape.push_back(arr.shape(d));
        part.strides.push_back(arr.strides(d));
    }
    part.data = arr.data();
    part.descr = py::reinterpret_borrow<py::object>(arr.dtype());
    part.bytes = static_cast<std::size_t>(arr.nbytes());
    if (!copy) return true;
    // A C-ordered copy of the contents, which the stamp alone holds; for objects it
    // holds a reference to every item, which the comparison of their addresses needs.
    // Whatever ran while it was made, it is checked to be of the dtype and shape
    // stamped: the comparisons read it as such.
    part.copy = numpy().attr("array")(obj, "copy"_a = true, "order"_a = "C");
    py::array made = py::reinterpret_borrow<py::array>(part.copy);
    if (!copy_fits(made, part.descr, part.shape) || static_cast<std::size_t>(made.nbytes()) != part.bytes ||
        !immutable_items(made))
        return false;
    made.attr("flags").attr("writeable") = false;
    return true;
}

bool Stamp::array_matches(py::handle obj, const ArrayPart& part) {
    if (obj.ptr() != target(part.live)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(obj);
    if (arr.data() != part.data || arr.dtype().ptr() != part.descr.ptr() ||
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
        s.contents_ = items;
        s.bytes_ = kArrayOverhead + sizeof(PyObject*) * static_cast<std::size_t>(items.size());
        s.items_ = std::move(items);
        s.valid_ = true;
        return s;
    }
    if (py::isinstance<py::array>(obj)) {
        ArrayPart part;
        if (!take_array(obj, part, true)) return s;
        s.object_ = weak(obj);
        s.weak_ = true;
        s.contents_ = part.copy;
        s.bytes_ = kArrayOverhead + part.bytes;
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
    std::vector<py::object> placements;  // per block, the positions of its columns
    for (py::handle block : blocks) {
        py::object values = attr_or_null(block, "values");
        if (!values) return s;
        py::object arr = block_array(values);
        if (!arr) return s;
        cells += static_cast<std::size_t>(py::reinterpret_borrow<py::array>(arr).size());
        if (cells > kMaxStampCells) return s;
        py::object locs = attr_or_null(block, "mgr_locs");
        py::object at = locs ? attr_or_null(locs, "as_array") : py::object();
        if (!at || !exact_array(at)) return s;
        placements.push_back(numpy().attr("array")(at, "dtype"_a = "int64"));
        ArrayPart part;
        if (!take_array(arr, part, true)) return s;
        py::object block_ref = weak(block), values_ref = weak(values);
        if (!block_ref || !values_ref) return s;
        s.blocks_.push_back(std::move(block_ref));
        s.block_values_.push_back(std::move(values_ref));
        s.bytes_ += kArrayOverhead + part.bytes;
        s.arrays_.push_back(std::move(part));
    }
    s.object_ = weak(obj);
    s.weak_ = true;
    s.manager_ = weak(manager);
    s.columns_ = weak(obj.attr("columns"));
    s.index_ = weak(obj.attr("index"));
    s.duplicates_allowed_ = duplicates_allowed(obj);
    if (!s.object_ || !s.manager_ || !s.columns_ || !s.index_) return s;
    // The stamp's own frame, for readers: a deep copy. Making it runs Python code,
    // which may change the frame: it is kept only when the frame is still laid out
    // as stamped and the copy holds, column by column, the very cells copied above.
    py::object copy = obj.attr("copy")("deep"_a = true);
    s.valid_ = true;
    const bool laid_out = s.frame_matches(obj, false, false);
    s.valid_ = false;
    if (!laid_out || duplicates_allowed(copy) != s.duplicates_allowed_) return s;
    py::object copy_manager = attr_or_null(copy, "_mgr");
    py::object column_values = copy_manager ? attr_or_null(copy_manager, "iget_values") : py::object();
    if (!column_values) return s;
    std::size_t columns_copied = 0;
    for (std::size_t b = 0; b < s.arrays_.size(); ++b) {
        const ArrayPart& part = s.arrays_[b];
        py::array copied = py::reinterpret_borrow<py::array>(part.copy);
        py::array_t<std::int64_t> locs = py::reinterpret_borrow<py::array_t<std::int64_t>>(placements[b]);
        const py::ssize_t width = copied.ndim() == 2 ? copied.shape(0) : 1;
        const py::ssize_t rows = copied.ndim() == 2 ? copied.shape(1) : (copied.ndim() == 1 ? copied.shape(0) : 1);
        if (locs.size() != width) return s;
        const auto item = static_cast<std::size_t>(copied.itemsize());
        for (py::ssize_t r = 0; r < width; ++r) {
            py::object values = column_values(py::int_(locs.data()[r]));
            py::object arr = block_array(values);
            if (!arr || !exact_array(arr)) return s;
            py::array col = py::reinterpret_borrow<py::array>(arr);
            if (col.ndim() != 1 || col.shape(0) != rows) return s;
            const int same = PyObject_RichCompareBool(col.dtype().ptr(), part.descr.ptr(), Py_EQ);
            if (same != 1) {
                PyErr_Clear();
                return s;
            }
            const auto* was = static_cast<const char*>(copied.data()) + static_cast<std::size_t>(r * rows) * item;
            const auto* now = static_cast<const char*>(col.data());
            for (py::ssize_t i = 0; i < rows; ++i, was += item)
                if (std::memcmp(now + i * col.strides(0), was, item) != 0) return s;
        }
        columns_copied += static_cast<std::size_t>(width);
    }
    // ... and no other column, under the very labels stamped: labels assigned while it
    // was made and set back (the same index objects again) would be in the copy alone.
    PyObject* labels = target(s.columns_);
    PyObject* row_labels = target(s.index_);
    if (!labels || !row_labels) return s;
    py::object stamped_columns = py::reinterpret_borrow<py::object>(labels);
    py::object stamped_index = py::reinterpret_borrow<py::object>(row_labels);
    if (py::len(copy.attr("columns")) != columns_copied || py::len(stamped_columns) != columns_copied ||
        py::len(copy.attr("index")) != py::len(stamped_index))
        return s;
    // Views, as the frame's own deep copy takes: a name given later to the frame's
    // labels is not the copy's.
    copy.attr("columns") = stamped_columns.attr("view")();
    copy.attr("index") = stamped_index.attr("view")();
    s.bytes_ += kFrameOverhead;
    s.contents_ = std::move(copy);
    s.valid_ = true;
    return s;
}

bool Stamp::matches(py::handle obj) const {
    if (!valid_ || obj.ptr() != object()) return false;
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
    return frame_matches(obj, false, true);
}

bool Stamp::matches_relabelled(py::handle obj) const {
    if (!valid_ || obj.ptr() != object() || !manager_) return false;
    return frame_matches(obj, true, true);
}

Stamp Stamp::relabelled(py::handle obj) const {
    // The labels taken first: checking runs Python code, and they must be the labels
    // checked.
    py::object columns = attr_or_null(obj, "columns");
    if (!columns || !matches_relabelled(obj)) return Stamp();
    py::object now = attr_or_null(obj, "columns");
    if (!now || now.ptr() != columns.ptr()) return Stamp();
    Stamp s = *this;
    s.columns_ = weak(columns);
    if (!s.columns_) return Stamp();
    return s;
}

bool Stamp::frame_matches(py::handle obj, bool relabelled, bool contents) const {
    py::object manager = attr_or_null(obj, "_mgr");
    if (!manager || manager.ptr() != target(manager_)) return false;
    py::object blocks = attr_or_null(manager, "blocks");
    if (!blocks || !PyTuple_CheckExact(blocks.ptr()) ||
        static_cast<std::size_t>(PyTuple_GET_SIZE(blocks.ptr())) != blocks_.size())
        return false;
    py::object columns = attr_or_null(obj, "columns");
    py::object index = attr_or_null(obj, "index");
    if (!columns || !index || index.ptr() != target(index_)) return false;
    if (duplicates_allowed(obj) != duplicates_allowed_) return false;
    if (columns.ptr() != target(columns_)) {
        if (!relabelled || !contents_) return false;
        // Labels assigned anew: the same labels, in the same order (the stamp's copy
        // holds the labels the frame had).
        py::object before = attr_or_null(contents_, "columns");
        if (!before) return false;
        py::object now = attr_or_null(columns, "tolist");
        py::object was = attr_or_null(before, "tolist");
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
        if (block.ptr() != target(blocks_[b])) return false;
        py::object values = attr_or_null(block, "values");
        if (!values || values.ptr() != target(block_values_[b])) return false;
        py::object arr = block_array(values);
        if (!arr) return false;
        if (contents) {
            if (!array_matches(arr, arrays_[b])) return false;
        } else {
            const ArrayPart& part = arrays_[b];
            py::array now = py::reinterpret_borrow<py::array>(arr);
            if (arr.ptr() != target(part.live) || now.data() != part.data || now.dtype().ptr() != part.descr.ptr())
                return false;
        }
        ++b;
    }
    return true;
}

}  // namespace vpy
