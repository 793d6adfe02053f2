// Whether a small table (or list, or array) still holds exactly what it held.
//
// A call that is made again and again with the same fitted tables (scoring one
// row at a time) would otherwise read and parse those tables on every call. A
// Stamp taken when the tables were read tells, on a later call, whether the object
// handed in is the very same object with the very same contents: then what was
// made from it may be used again. Contents are compared cell by cell against a
// copy kept in the stamp, so a table edited in place is seen as changed.
//
// Stamped are only:
// - exactly a pandas DataFrame of at most kMaxStampCells cells whose columns are
//   stored as numpy arrays (or pandas' string arrays over a numpy array of
//   objects), and whose object cells are all immutable scalars (str, int, float,
//   bool, None, numpy's float64/int64/bool_);
// - exactly a numpy array (no subclass) of a number or bool dtype (any size up to
//   the same limit), or of objects as above;
// - a list or tuple of such immutable scalars.
// Anything else gives a stamp that matches nothing, so its reader reads it anew
// on every call.
//
// A stamp holds references to what it compares (the object, its parts and the
// copy), so no object it compares can be freed and its address reused while the
// stamp lives.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vpy {

constexpr std::size_t kMaxStampCells = std::size_t{1} << 16;

class Stamp {
public:
    Stamp() = default;
    // The stamp of `obj` as it is now.
    static Stamp take(py::handle obj);
    // Whether the stamp can ever match (the object was of a kind that is stamped).
    bool valid() const { return valid_; }
    // Whether `obj` is the stamped object, holding what it held.
    bool matches(py::handle obj) const;
    // matches() for a stamped frame whose column labels may since have been assigned
    // anew (a new index object) with labels equal to those it had; false for anything
    // else that is not matched.
    bool matches_relabelled(py::handle obj) const;

private:
    struct ArrayPart {
        py::object live;  // the array compared
        py::object copy;  // its contents as they were
        std::vector<py::ssize_t> shape, strides;
        const void* data = nullptr;
        PyObject* descr = nullptr;
        std::size_t bytes = 0;
    };
    static bool take_array(py::handle arr, ArrayPart& part);
    bool frame_matches(py::handle obj, bool relabelled) const;
    static bool array_matches(py::handle arr, const ArrayPart& part);

    bool valid_ = false;
    py::object object_;
    // A frame: its manager, block tuple, labels, and per block the values object
    // (and the numpy array under a string array) with its contents.
    py::object manager_, blocks_, columns_, index_;
    std::vector<py::object> block_values_;
    std::vector<ArrayPart> arrays_;
    // A list or tuple: its items as they were.
    py::object items_;
};

// Results made from objects, kept for the calls that follow: an entry is found by
// its key object (the very object, held by the entry) and is used only while the
// caller's own check on it passes (stamps of what the result was made from). When
// `capacity` entries are kept, all are dropped to make room. Results are held by
// shared pointers, so a caller keeps what it found even if a later call (another
// thread, while the GIL is released) replaces it. Used with the GIL held.
template <class Value>
class Recent {
public:
    struct Entry {
        py::object key;
        Value value;
    };
    explicit Recent(std::size_t capacity) : capacity_(capacity) {}

    // The entry of `key`, or nothing.
    std::shared_ptr<const Entry> find(py::handle key) const {
        auto it = entries_.find(key.ptr());
        return it == entries_.end() ? nullptr : it->second;
    }
    // Keeps `value` under `key` (in place of the key's older entry) and returns it.
    std::shared_ptr<const Entry> put(py::object key, Value value) {
        // What is dropped is released only once the store is whole again (a release
        // may run Python code, which may call here).
        std::unordered_map<PyObject*, std::shared_ptr<const Entry>> dropped;
        std::shared_ptr<const Entry> replaced;
        auto it = entries_.find(key.ptr());
        if (it != entries_.end()) {
            replaced = std::move(it->second);
            entries_.erase(it);
        } else if (entries_.size() >= capacity_) {
            dropped.swap(entries_);
        }
        PyObject* at = key.ptr();
        auto entry = std::make_shared<const Entry>(Entry{std::move(key), std::move(value)});
        entries_.emplace(at, entry);
        return entry;
    }

private:
    std::size_t capacity_;
    std::unordered_map<PyObject*, std::shared_ptr<const Entry>> entries_;
};

}  // namespace vpy
