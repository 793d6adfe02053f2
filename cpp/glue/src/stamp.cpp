#include "velmora/py/pybind.hpp"
#include "velmora/py/stamp.hpp"
#include "velmora/py/arrow_texts.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/kernels/codes.hpp"
#include "velmora/kernels/gains.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace vpy {

namespace {

// Rough per-object costs of what a stamp keeps besides its cells.
constexpr std::size_t kArrayOverhead = 256;
constexpr std::size_t kFrameOverhead = 4096;
// What pandas builds for each column of a stamp's own frame (its block, placement
// and array views): about 0.9 KiB measured.
constexpr std::size_t kColumnOverhead = 1024;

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

// The object a weak reference names (borrowed: held by whoever else holds it), or
// null once it is gone.
PyObject* target(const py::object& ref) {
    if (!ref) return nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* obj = nullptr;
    if (PyWeakref_GetRef(ref.ptr(), &obj) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    // A live object's count was above zero before the new reference: it stays alive.
    Py_XDECREF(obj);
    return obj;
#else
    PyObject* obj = PyWeakref_GetObject(ref.ptr());
    return obj == Py_None ? nullptr : obj;
#endif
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

// What a pyarrow ChunkedArray of texts (string or large_string chunks) holds, read from
// its buffers into `out`: false for any other array, or buffers that do not describe
// their cells (an offset out of order or past the text bytes). Everything is copied
// before it is used, so bytes changed meanwhile (by another process writing a mapped
// file) can make the copy differ from what is compared later, never make it unsafe.
bool read_arrow_cells(py::handle chunked, Stamp::ArrowCells& out) {
    out.chunks.clear();
    py::object chunks = attr_or_null(chunked, "chunks");
    if (!chunks || !PyList_CheckExact(chunks.ptr())) return false;
    for (py::handle chunk : chunks) {
        py::object type = attr_or_null(chunk, "type");
        if (!type) return false;
        const std::string type_name = py::str(type);
        const std::size_t width = type_name == "string" ? 4 : type_name == "large_string" ? 8 : 0;
        if (width == 0) return false;
        py::object offset_of = attr_or_null(chunk, "offset");
        py::object buffers_of = attr_or_null(chunk, "buffers");
        if (!offset_of || !buffers_of || !PyLong_CheckExact(offset_of.ptr())) return false;
        const long long offset = PyLong_AsLongLong(offset_of.ptr());
        const Py_ssize_t length = PyObject_Length(chunk.ptr());
        if (offset < 0 || length < 0) {
            PyErr_Clear();
            return false;
        }
        py::object buffers = buffers_of();
        if (!PyList_CheckExact(buffers.ptr()) || PyList_GET_SIZE(buffers.ptr()) != 3) return false;
        const BufferBytes validity(PyList_GET_ITEM(buffers.ptr(), 0));
        const BufferBytes offsets(PyList_GET_ITEM(buffers.ptr(), 1));
        const BufferBytes data(PyList_GET_ITEM(buffers.ptr(), 2));
        if (validity.failed() || offsets.failed() || data.failed()) return false;
        Stamp::ArrowCells::Chunk c;
        const auto n = static_cast<std::size_t>(length), at = static_cast<std::size_t>(offset);
        c.valid.assign(n, 1);
        if (validity.data()) {
            if (validity.size() < (at + n + 7) / 8) return false;
            for (std::size_t i = 0; i < n; ++i) c.valid[i] = (validity.data()[(at + i) / 8] >> ((at + i) % 8)) & 1;
        }
        c.starts.assign(n + 1, 0);
        if (n > 0) {
            if (!offsets.data() || offsets.size() / width < at + n + 1) return false;
            std::vector<std::int64_t> raw(n + 1);
            for (std::size_t i = 0; i <= n; ++i) {
                if (width == 4) {
                    std::int32_t v;
                    std::memcpy(&v, offsets.data() + (at + i) * 4, 4);
                    raw[i] = v;
                } else {
                    std::memcpy(&raw[i], offsets.data() + (at + i) * 8, 8);
                }
            }
            if (raw[0] < 0 || static_cast<std::uint64_t>(raw[n]) > data.size()) return false;
            for (std::size_t i = 0; i <= n; ++i) {
                if (i > 0 && raw[i] < raw[i - 1]) return false;
                c.starts[i] = raw[i] - raw[0];
            }
            if (raw[n] > raw[0])
                c.data.assign(reinterpret_cast<const char*>(data.data()) + raw[0],
                              static_cast<std::size_t>(raw[n] - raw[0]));
        }
        out.chunks.push_back(std::move(c));
    }
    return true;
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

// Whether every cell of a copy holds an immutable scalar, or (at the positions
// `own`, in order) a list the copy alone holds.
template <class ListCells>
bool immutable_items(const py::array& copy, const ListCells& own) {
    if (copy.dtype().kind() != 'O') return true;
    auto* items = static_cast<PyObject* const*>(copy.data());
    auto next = own.begin();
    for (py::ssize_t i = 0; i < copy.size(); ++i) {
        if (next != own.end() && next->at == i) {
            ++next;
            continue;
        }
        if (items[i] == nullptr || !immutable_scalar(items[i])) return false;
    }
    return true;
}

// About the memory an immutable scalar holds, in bytes, at the most it may come to: a
// text counts its characters and the UTF-8 form the interpreter may add to it when
// it is read (what is made from the text holds about as much again).
std::size_t scalar_bytes(PyObject* v) {
    if (PyUnicode_CheckExact(v)) {
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(v));
        if (PyUnicode_IS_ASCII(v)) return sizeof(PyASCIIObject) + length + 1;
        const auto kind = static_cast<std::size_t>(PyUnicode_KIND(v));
        return sizeof(PyCompactUnicodeObject) + (length + 1) * kind + length * (kind + 1) + 1;
    }
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        (void)PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow == 0) return 32;
        // A large number: its own size (int's, which no one replaces).
        PyObject* size = PyObject_CallMethod(v, "__sizeof__", nullptr);
        if (!size) throw py::error_already_set();
        const std::size_t bytes = PyLong_AsSize_t(size);
        Py_DECREF(size);
        if (bytes == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw py::error_already_set();
        return bytes;
    }
    return 32;
}

// About the memory the cells of an array of immutable scalars keep alive: each cell's
// object, one that several cells hold counted once when it is large.
std::size_t items_bytes(const py::array& copy) {
    if (copy.dtype().kind() != 'O') return 0;
    constexpr std::size_t kLarge = 512;
    auto* items = static_cast<PyObject* const*>(copy.data());
    std::unordered_set<PyObject*> large;
    std::size_t total = 0;
    for (py::ssize_t i = 0; i < copy.size(); ++i) {
        const std::size_t bytes = scalar_bytes(items[i]);
        if (bytes >= kLarge && !large.insert(items[i]).second) continue;
        total += bytes;
    }
    return total;
}

// About the memory a frame's labels hold: a range's few numbers, or the array under
// them and the objects it holds (a label that is not an immutable scalar at a rough
// 64 bytes).
std::size_t labels_bytes(py::handle labels) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(labels.ptr())) == pandas().attr("RangeIndex").ptr()) return 256;
    py::object data = attr_or_null(labels, "_data");
    if (!data || !exact_array(data)) return 64 * static_cast<std::size_t>(py::len(labels));
    py::array arr = py::reinterpret_borrow<py::array>(data);
    std::size_t total = static_cast<std::size_t>(arr.nbytes());
    if (arr.dtype().kind() == 'O' && (arr.flags() & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) != 0) {
        auto* items = static_cast<PyObject* const*>(arr.data());
        for (py::ssize_t i = 0; i < arr.size(); ++i)
            total += items[i] && immutable_scalar(items[i]) ? scalar_bytes(items[i]) : 64;
    }
    return total;
}

// A C-ordered copy of an array, made by numpy's own C code (no Python function that
// may be replaced sees it).
py::array fresh_copy(py::handle arr) {
    PyObject* made = py::detail::npy_api::get().PyArray_NewCopy_(arr.ptr(), 0 /* C order */);
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::array>(made);
}

}  // namespace

std::size_t Stamp::ArrowCells::bytes() const {
    std::size_t total = 0;
    for (const auto& c : chunks) total += 64 + c.valid.size() + sizeof(std::int64_t) * c.starts.size() + c.data.size();
    return total;
}

PyObject* Stamp::object() const { return weak_ ? target(object_) : object_.ptr(); }

bool Stamp::take_array(py::handle obj, ArrayPart& part, bool copy, bool list_cells) {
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
    py::array made = fresh_copy(obj);
    part.copy = made;
    if (!copy_fits(made, part.descr, part.shape) || static_cast<std::size_t>(made.nbytes()) != part.bytes)
        return false;
    std::size_t lists_bytes = 0;
    if (list_cells && kind == 'O') {
        // Each list cell: the list and a tuple of its items as they were (compared on
        // every match), and in the copy a list of its own with those items. Nothing
        // here runs Python code that may change them.
        auto* items = static_cast<PyObject**>(made.mutable_data());
        std::size_t nested = 0;
        for (py::ssize_t i = 0; i < made.size(); ++i) {
            PyObject* v = items[i];
            if (!v || !PyList_CheckExact(v)) continue;
            py::tuple was = py::reinterpret_steal<py::tuple>(PyList_AsTuple(v));
            if (!was) throw py::error_already_set();
            const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(was.ptr()));
            nested += n;
            if (nested > kMaxStampCells) return false;
            std::size_t held = 0;
            for (py::handle x : was) {
                if (!immutable_scalar(x.ptr())) return false;
                held += scalar_bytes(x.ptr());
            }
            PyObject* mine = PySequence_List(was.ptr());
            if (!mine) throw py::error_already_set();
            part.lists.push_back({i, py::reinterpret_borrow<py::object>(v), was});
            items[i] = mine;
            Py_DECREF(v);
            // Two lists and a tuple of n items, and the items.
            lists_bytes += 3 * (64 + sizeof(PyObject*) * n) + held;
        }
    }
    if (!immutable_items(made, part.lists)) return false;
    made.attr("flags").attr("writeable") = false;
    // What the copy keeps: its cells, and the objects its object cells hold.
    part.kept = part.bytes + items_bytes(made) + lists_bytes;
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
    if (!part.lists.empty()) {
        // Cell by cell in C order: a list cell holds the very list, with the very items.
        const py::ssize_t rows = arr.ndim() == 0 ? 1 : arr.shape(0);
        const py::ssize_t cols = arr.ndim() == 2 ? arr.shape(1) : 1;
        const py::ssize_t row_step = arr.ndim() == 0 ? 0 : arr.strides(0);
        const py::ssize_t col_step = arr.ndim() == 2 ? arr.strides(1) : 0;
        auto* copied = reinterpret_cast<PyObject* const*>(was);
        auto next = part.lists.begin();
        py::ssize_t k = 0;
        for (py::ssize_t i = 0; i < rows; ++i)
            for (py::ssize_t j = 0; j < cols; ++j, ++k) {
                PyObject* cell = *reinterpret_cast<PyObject* const*>(now + i * row_step + j * col_step);
                if (next != part.lists.end() && next->at == k) {
                    if (cell != next->list.ptr() || !PyList_CheckExact(cell)) return false;
                    const Py_ssize_t n = PyTuple_GET_SIZE(next->items.ptr());
                    if (PyList_GET_SIZE(cell) != n) return false;
                    for (Py_ssize_t m = 0; m < n; ++m)
                        if (PyList_GET_ITEM(cell, m) != PyTuple_GET_ITEM(next->items.ptr(), m)) return false;
                    ++next;
                } else if (cell != copied[k]) {
                    return false;
                }
            }
        return true;
    }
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

Stamp Stamp::take(py::handle obj, bool list_cells) {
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
        for (py::handle v : items) s.bytes_ += scalar_bytes(v.ptr());
        s.items_ = std::move(items);
        s.valid_ = true;
        return s;
    }
    if (py::isinstance<py::array>(obj)) {
        ArrayPart part;
        if (!take_array(obj, part, true, list_cells)) return s;
        s.object_ = weak(obj);
        s.weak_ = true;
        s.contents_ = part.copy;
        s.bytes_ = kArrayOverhead + part.kept;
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
    std::vector<py::object> block_strings;  // per block, pandas' string array (null for numpy's)
    std::vector<bool> block_arrow;  // per block, whether its texts are held by pyarrow
    for (py::handle block : blocks) {
        py::object values = attr_or_null(block, "values");
        if (!values) return s;
        py::object arr = block_array(values);
        py::object chunked = arr ? py::object() : arrow_texts(values);
        Stamp::ArrowCells arrow_cells;
        if (chunked) {
            // Texts held by pyarrow: their bytes copied from the buffers (which may change
            // under the pyarrow array), and their cells as objects (None for a missing one)
            // read from that copy.
            if (py::len(chunked) > kMaxStampCells || !read_arrow_cells(chunked, arrow_cells)) return s;
            std::size_t n = 0;
            for (const auto& c : arrow_cells.chunks) n += c.valid.size();
            if (n > kMaxStampCells) return s;
            arr = numpy().attr("empty")(n, "dtype"_a = "object");
            auto* slots = static_cast<PyObject**>(py::reinterpret_borrow<py::array>(arr).mutable_data());
            std::size_t k = 0;
            for (const auto& c : arrow_cells.chunks)
                for (std::size_t i = 0; i < c.valid.size(); ++i, ++k) {
                    PyObject* v = Py_None;
                    if (c.valid[i]) {
                        v = PyUnicode_DecodeUTF8(c.data.data() + c.starts[i],
                                                 static_cast<Py_ssize_t>(c.starts[i + 1] - c.starts[i]), "strict");
                        if (!v) {
                            PyErr_Clear();
                            return s;
                        }
                    } else {
                        Py_INCREF(v);
                    }
                    Py_XSETREF(slots[k], v);
                }
        }
        if (!arr) return s;
        block_strings.push_back(arr.ptr() == values.ptr() ? py::object() : values);
        block_arrow.push_back(static_cast<bool>(chunked));
        cells += static_cast<std::size_t>(py::reinterpret_borrow<py::array>(arr).size());
        if (cells > kMaxStampCells) return s;
        py::object locs = attr_or_null(block, "mgr_locs");
        py::object at = locs ? attr_or_null(locs, "as_array") : py::object();
        if (!at || !exact_array(at)) return s;
        placements.push_back(numpy().attr("array")(at, "dtype"_a = "int64"));
        ArrayPart part;
        if (!take_array(arr, part, true, list_cells)) return s;
        if (chunked) {
            // Compared by the pyarrow array, not by the array of objects made here.
            part.arrow = weak(chunked);
            if (!part.arrow) return s;
            part.kept += arrow_cells.bytes();
            part.arrow_cells = std::move(arrow_cells);
            part.live = py::object();
            part.data = nullptr;
        }
        py::object block_ref = weak(block), values_ref = weak(values);
        if (!block_ref || !values_ref) return s;
        s.blocks_.push_back(std::move(block_ref));
        s.block_values_.push_back(std::move(values_ref));
        s.bytes_ += kArrayOverhead + part.kept;
        s.arrays_.push_back(std::move(part));
    }
    s.object_ = weak(obj);
    s.weak_ = true;
    s.manager_ = weak(manager);
    s.columns_ = weak(obj.attr("columns"));
    s.index_ = weak(obj.attr("index"));
    s.duplicates_allowed_ = duplicates_allowed(obj);
    if (!s.object_ || !s.manager_ || !s.columns_ || !s.index_) return s;
    // The stamp's own frame, for readers, made from the copies above: no method of the
    // frame or of its parts (which code outside the package may replace) ever sees
    // it. Making it runs Python code, which may change the frame: it is kept only when
    // the frame is still laid out as stamped, and it must hold, column by column, the
    // very cells copied above, of the very dtypes, under the very labels stamped.
    s.valid_ = true;
    const bool laid_out = s.frame_matches(obj, false, false);
    s.valid_ = false;
    if (!laid_out) return s;
    PyObject* labels = target(s.columns_);
    PyObject* row_labels = target(s.index_);
    if (!labels || !row_labels) return s;
    py::object stamped_columns = py::reinterpret_borrow<py::object>(labels);
    py::object stamped_index = py::reinterpret_borrow<py::object>(row_labels);
    const std::size_t width_all = py::len(stamped_columns);
    py::list columns(static_cast<py::ssize_t>(width_all));
    for (std::size_t j = 0; j < width_all; ++j)
        PyList_SET_ITEM(columns.ptr(), static_cast<py::ssize_t>(j), py::none().release().ptr());
    std::vector<py::object> column_dtypes(width_all);  // an extension array's dtype, per column
    for (std::size_t b = 0; b < s.arrays_.size(); ++b) {
        const ArrayPart& part = s.arrays_[b];
        py::array copied = py::reinterpret_borrow<py::array>(part.copy);
        py::array_t<std::int64_t> locs = py::reinterpret_borrow<py::array_t<std::int64_t>>(placements[b]);
        const py::ssize_t width = copied.ndim() == 2 ? copied.shape(0) : 1;
        if (locs.size() != width) return s;
        for (py::ssize_t r = 0; r < width; ++r) {
            const std::int64_t at = locs.data()[r];
            if (at < 0 || static_cast<std::size_t>(at) >= width_all || !columns[static_cast<std::size_t>(at)].is_none())
                return s;
            py::array column = copied.ndim() == 2
                                   ? fresh_copy(py::reinterpret_steal<py::object>(PySequence_GetItem(copied.ptr(), r)))
                                   : fresh_copy(copied);
            py::object values = column;
            if (!block_strings[b] && column.dtype().kind() == 'O') {
                // Objects stay objects (pandas 3 would read an array of texts as its str dtype).
                values = pandas().attr("Series")(column, "dtype"_a = column.dtype(), "copy"_a = false);
            } else if (block_arrow[b]) {
                // pandas' string array of the block's own dtype, held by pyarrow, made from the
                // copied cells.
                column.attr("flags").attr("writeable") = false;
                values = pandas().attr("array")(column, "dtype"_a = block_strings[b].attr("dtype"), "copy"_a = true);
                column_dtypes[static_cast<std::size_t>(at)] = block_strings[b].attr("dtype");
            } else if (block_strings[b]) {
                // pandas' string array of the block's own dtype, over the copied cells.
                values = block_strings[b].attr("_from_backing_data")(column);
                column_dtypes[static_cast<std::size_t>(at)] = block_strings[b].attr("dtype");
            }
            columns[static_cast<std::size_t>(at)] = values;
        }
    }
    py::dict by_position;
    for (std::size_t j = 0; j < width_all; ++j) {
        if (columns[j].is_none()) return s;
        by_position[py::int_(j)] = columns[j];
    }
    // Views of the labels, as a deep copy takes: a name given later to the frame's
    // labels is not the copy's. A frame without columns (a binner's empty table of
    // special values) is its row labels alone.
    py::object copy = width_all == 0
                          ? pandas().attr("DataFrame")("index"_a = stamped_index.attr("view")())
                          : pandas().attr("DataFrame")(by_position, "copy"_a = false);
    if (py::len(copy.attr("index")) != py::len(stamped_index)) return s;
    copy.attr("index") = stamped_index.attr("view")();
    copy.attr("columns") = stamped_columns.attr("view")();
    if (!s.duplicates_allowed_) copy.attr("flags").attr("allows_duplicate_labels") = false;
    if (duplicates_allowed(copy) != s.duplicates_allowed_) return s;
    py::object copy_manager = attr_or_null(copy, "_mgr");
    py::object column_values = copy_manager ? attr_or_null(copy_manager, "iget_values") : py::object();
    if (!column_values) return s;
    for (std::size_t b = 0; b < s.arrays_.size(); ++b) {
        const ArrayPart& part = s.arrays_[b];
        py::array copied = py::reinterpret_borrow<py::array>(part.copy);
        py::array_t<std::int64_t> locs = py::reinterpret_borrow<py::array_t<std::int64_t>>(placements[b]);
        const py::ssize_t width = copied.ndim() == 2 ? copied.shape(0) : 1;
        const py::ssize_t rows = copied.ndim() == 2 ? copied.shape(1) : (copied.ndim() == 1 ? copied.shape(0) : 1);
        const auto item = static_cast<std::size_t>(copied.itemsize());
        for (py::ssize_t r = 0; r < width; ++r) {
            const std::int64_t at = locs.data()[r];
            py::object values = column_values(py::int_(at));
            // Of the kind stamped: pandas' string array of the same dtype, or numpy's array.
            const py::object& dtype = column_dtypes[static_cast<std::size_t>(at)];
            if (static_cast<bool>(dtype) == py::isinstance<py::array>(values)) return s;
            if (dtype) {
                const int same = PyObject_RichCompareBool(values.attr("dtype").ptr(), dtype.ptr(), Py_EQ);
                if (same != 1) {
                    PyErr_Clear();
                    return s;
                }
            }
            if (block_arrow[b]) {
                // Of the very class stamped, holding the copied texts (None for a missing one).
                if (Py_TYPE(values.ptr()) != Py_TYPE(block_strings[b].ptr())) return s;
                py::object chunked = arrow_texts(values);
                if (!chunked || py::len(chunked) != static_cast<std::size_t>(rows)) return s;
                const int same = PyObject_RichCompareBool(chunked.attr("to_pylist")().ptr(),
                                                          copied.attr("tolist")().ptr(), Py_EQ);
                if (same != 1) {
                    PyErr_Clear();
                    return s;
                }
                // The copy's own pyarrow buffers.
                s.bytes_ += py::cast<std::size_t>(chunked.attr("nbytes"));
                continue;
            }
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
        // The frame's own cells (the objects they hold are those counted above).
        if (!block_arrow[b]) s.bytes_ += part.bytes;
    }
    if (py::len(copy.attr("columns")) != width_all || py::len(copy.attr("index")) != py::len(stamped_index)) return s;
    // The copy's columns, and its labels, which it keeps alive once the frame is dropped.
    s.bytes_ += kFrameOverhead + width_all * kColumnOverhead + labels_bytes(stamped_columns) +
                labels_bytes(stamped_index);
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
        if (arrays_[b].arrow) {
            // Texts held by pyarrow: the very pyarrow array, its buffers holding what they held.
            py::object chunked = arrow_texts(values);
            if (!chunked || chunked.ptr() != target(arrays_[b].arrow)) return false;
            if (contents) {
                ArrowCells now;
                if (!read_arrow_cells(chunked, now) || !(now == arrays_[b].arrow_cells)) return false;
            }
            ++b;
            continue;
        }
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

namespace {
// One table for every module of the package (the glue is linked into each), kept in
// pybind11's shared data, made once and never freed (it holds no Python object);
// used with the GIL held.
std::map<std::string, KeptCounts>& all_counts() {
    constexpr const char* kKey = "velmora.kept_counts";
    if (void* existing = py::get_shared_data(kKey)) return *static_cast<std::map<std::string, KeptCounts>*>(existing);
    auto* counts = new std::map<std::string, KeptCounts>();
    py::set_shared_data(kKey, counts);
    return *counts;
}
}  // namespace

KeptCounts& kept_counts(const char* name) { return all_counts()[name]; }

py::dict kept_counts_table() {
    py::dict out;
    for (const auto& item : all_counts()) out[py::str(item.first)] = py::make_tuple(item.second.made, item.second.reused);
    return out;
}

bool arrow_texts_by_keys(py::handle column, const std::int32_t* keys, std::size_t n, std::int32_t nkeys,
                         std::vector<std::int32_t>& codes, py::list& texts) {
    if (nkeys <= 0 || n == 0) return false;
    py::object values = attr_or_null(column, "array");
    py::object chunked = values ? arrow_texts(values) : py::object();
    if (!chunked) return false;
    py::object chunks = attr_or_null(chunked, "chunks");
    if (!chunks || !PyList_CheckExact(chunks.ptr())) return false;
    const auto k = static_cast<std::size_t>(nkeys);
    std::vector<std::int64_t> first(k, -1), seen_len(k, 0);
    std::vector<const char*> seen(k, nullptr);
    std::vector<py::object> held;  // the chunks whose bytes `seen` points into
    std::size_t row = 0;
    for (py::handle chunk : chunks) {
        const Py_ssize_t length = PyObject_Length(chunk.ptr());
        if (length < 0) {
            PyErr_Clear();
            return false;
        }
        if (length == 0) continue;
        ArrowTextCells cells;
        if (!read_arrow_chunk_cells(chunk, cells)) return false;
        const std::size_t len = cells.length, width = cells.width;
        if (row + len > n) return false;
        const unsigned char* raw = cells.offsets;
        if (reinterpret_cast<std::uintptr_t>(raw) % width != 0) return false;
        const char* bytes = cells.data ? cells.data : "";
        // The kernel checks that the offsets describe the text bytes (in order and within them).
        const bool followed =
            width == 4 ? velmora::kernels::texts_follow_keys(bytes, cells.data_size, reinterpret_cast<const std::int32_t*>(raw),
                                                             len, keys + row, static_cast<std::int64_t>(row),
                                                             first.data(), seen.data(), seen_len.data())
                       : velmora::kernels::texts_follow_keys(bytes, cells.data_size, reinterpret_cast<const std::int64_t*>(raw),
                                                             len, keys + row, static_cast<std::int64_t>(row),
                                                             first.data(), seen.data(), seen_len.data());
        if (!followed) return false;
        // The bytes `seen` points into belong to the chunk, which is held to the end.
        held.push_back(py::reinterpret_borrow<py::object>(chunk));
        row += len;
    }
    if (row != n) return false;
    std::vector<std::int32_t> order(k);
    for (std::size_t c = 0; c < k; ++c) {
        if (first[c] < 0) return false;
        order[c] = static_cast<std::int32_t>(c);
    }
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return first[a] < first[b]; });
    // Each key's text as a str (pyarrow holds valid UTF-8); equal texts share a code,
    // numbered in order of first appearance.
    std::vector<std::int32_t> text_of(k);
    py::dict by_text;
    py::list found;
    for (std::int32_t c : order) {
        PyObject* t = PyUnicode_DecodeUTF8(seen[c], static_cast<Py_ssize_t>(seen_len[c]), "strict");
        if (!t) {
            PyErr_Clear();
            return false;
        }
        py::object text = py::reinterpret_steal<py::object>(t);
        PyObject* known = PyDict_GetItemWithError(by_text.ptr(), text.ptr());
        if (!known && PyErr_Occurred()) throw py::error_already_set();
        if (known) {
            text_of[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(PyLong_AsLong(known));
        } else {
            const auto code = static_cast<std::int32_t>(found.size());
            by_text[text] = py::int_(code);
            found.append(text);
            text_of[static_cast<std::size_t>(c)] = code;
        }
    }
    codes.assign(keys, keys + n);
    velmora::kernels::remap_codes(codes.data(), n, text_of.data());
    texts = found;
    return true;
}

}  // namespace vpy
