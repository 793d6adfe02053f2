// Whether a small table (or list, or array) still holds exactly what it held.
//
// A call that is made again and again with the same fitted tables (scoring one
// row at a time) would otherwise read and parse those tables on every call. A
// Stamp taken when the tables are read tells, on a later call, whether the object
// handed in is the very same object with the very same contents: then what was
// made from it may be used again. Contents are compared cell by cell against a
// copy kept in the stamp, so a table edited in place is seen as changed.
//
// What is kept under a stamp is made from the stamp's own copy (contents()), never
// from the object itself: code that runs while a table is read (another thread, a
// collector callback, a cell's __eq__) may change the object and set it back, and
// a result read from the object would then belong to neither state.
//
// Stamped are only:
// - exactly a pandas DataFrame of at most kMaxStampCells cells whose columns are
//   stored as numpy arrays (or pandas' string arrays over a numpy array of
//   objects, or pandas' string arrays held by pyarrow), and whose object cells are
//   all immutable scalars (str, int, float, bool, None, numpy's float64/int64/bool_);
//   a column held by pyarrow is copied byte for byte from its buffers (validity,
//   offsets, text bytes), its texts read from that copy (None for a missing one), and
//   compared by what those buffers hold (a buffer may be changed under the pyarrow
//   array: a memory-mapped file rewritten, a buffer over a bytearray);
// - exactly a numpy array (no subclass) of a number or bool dtype (any size up to
//   the same limit), or of objects as above;
// - a list or tuple of such immutable scalars.
// Anything else gives a stamp that matches nothing, so its reader reads it anew
// on every call.
//
// A stamp holds the frames and arrays it compares (and their parts) only by weak
// references: a table its owner drops is freed, and a stamp whose object is gone
// matches nothing (an object made later at the same address included). A list or
// tuple, which takes no weak reference, is held.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vpy {

constexpr std::size_t kMaxStampCells = std::size_t{1} << 16;

class Stamp {
public:
    Stamp() = default;
    // The stamp of `obj` as it is now. With `list_cells`, a frame's or array's object
    // cells may also be lists of such immutable scalars: the stamp holds each such list
    // and its items as they were, and its copy holds lists of its own with those items
    // (for a reader that hands none of them on).
    static Stamp take(py::handle obj, bool list_cells = false);
    // Whether the stamp can ever match (the object was of a kind that is stamped).
    bool valid() const { return valid_; }
    // Whether `obj` is the stamped object, holding what it held.
    bool matches(py::handle obj) const;
    // matches() for a stamped frame whose column labels may since have been assigned
    // anew (a new index object) with labels equal to those it had; false for anything
    // else that is not matched.
    bool matches_relabelled(py::handle obj) const;
    // This stamp for the frame `obj` whose column labels were assigned anew with the
    // labels it had (matches_relabelled), its copy shared; a stamp that matches nothing
    // otherwise.
    Stamp relabelled(py::handle obj) const;
    // The stamp's own copy of what it stamped, which nothing else holds or changes:
    // a tuple for a list or tuple, a read-only array for an array, a frame for a
    // frame (made from the arrays the stamp copied, never through a method of the
    // stamped frame). None for a stamp that is not valid.
    py::object contents() const { return valid_ ? contents_ : py::object(py::none()); }
    // About the memory the stamp keeps, in bytes: its copies, and the objects their
    // cells hold (a text at its real size), which the stamp keeps alive once the
    // stamped object is dropped.
    std::size_t bytes() const { return bytes_; }

    // What a pyarrow array of texts holds, per chunk: whether each cell holds a text,
    // where each text starts and ends in the chunk's text bytes, and those bytes.
    struct ArrowCells {
        struct Chunk {
            std::vector<unsigned char> valid;     // per cell, 1 for a text, 0 for a missing one
            std::vector<std::int64_t> starts;     // per cell and one past the last, from 0
            std::string data;
            bool operator==(const Chunk& o) const {
                return valid == o.valid && starts == o.starts && data == o.data;
            }
        };
        std::vector<Chunk> chunks;
        bool operator==(const ArrowCells& o) const { return chunks == o.chunks; }
        std::size_t bytes() const;
    };

private:
    struct ArrayPart {
        py::object live;  // a weak reference to the array compared
        // A column of texts held by pyarrow: a weak reference to its ChunkedArray (pandas
        // puts a new one in its place on every write), and what its buffers held; `copy`
        // then holds its cells as objects, read from `arrow_cells`.
        py::object arrow;
        ArrowCells arrow_cells;
        py::object copy;  // its contents as they were (C order)
        std::vector<py::ssize_t> shape, strides;
        const void* data = nullptr;
        py::object descr;
        std::size_t bytes = 0;  // of its cells
        std::size_t kept = 0;   // ... and of the objects they hold
        // The cells (C-order positions) that held a list: the list, and its items as they were.
        struct ListCell {
            py::ssize_t at = 0;
            py::object list, items;
        };
        std::vector<ListCell> lists;
    };
    static bool take_array(py::handle arr, ArrayPart& part, bool copy, bool list_cells);
    static bool array_matches(py::handle arr, const ArrayPart& part);
    bool frame_matches(py::handle obj, bool relabelled, bool contents) const;
    PyObject* object() const;

    bool valid_ = false;
    bool weak_ = false;
    py::object object_;  // the object (a list or tuple) or a weak reference to it
    py::object contents_;
    std::size_t bytes_ = 0;
    // A frame: weak references to its manager, blocks, labels and per block the
    // values object (and the numpy array under a string array), with the contents.
    py::object manager_, columns_, index_;
    std::vector<py::object> blocks_, block_values_;
    bool duplicates_allowed_ = true;
    std::vector<ArrayPart> arrays_;
    // A list or tuple: its items as they were.
    py::object items_;
};

// Results made from objects, kept for the calls that follow: an entry is found by
// its key's address and is used only while the caller's own check on it passes
// (stamps of what the result was made from). The key is not held, so a table its
// owner drops is freed: another object may later come to the same address, and
// the stamps (which match only the very objects they stamped) tell them apart.
// Bounded by count and by bytes (each entry says about what it keeps): when an
// entry would pass either bound, all are dropped to make room; an entry larger
// than the whole bound is not kept. Results are held by shared pointers, so a
// caller keeps what it found even if a later call (another thread, while the GIL
// is released) replaces it. Used with the GIL held.
template <class Value>
class Recent {
public:
    struct Entry {
        Value value;
        std::size_t bytes = 0;  // of its cells
        std::size_t kept = 0;   // ... and of the objects they hold
    };
    Recent(std::size_t capacity, std::size_t max_bytes) : capacity_(capacity), max_bytes_(max_bytes) {}

    // The entry found at `key`'s address, or nothing.
    std::shared_ptr<const Entry> find(py::handle key) const {
        auto it = entries_.find(key.ptr());
        return it == entries_.end() ? nullptr : it->second;
    }
    // Keeps `value` (about `bytes` bytes) under `key` in place of the key's older entry.
    void put(py::handle key, Value value, std::size_t bytes) {
        // What is dropped is released only once the store is whole again (a release
        // may run Python code, which may call here).
        std::unordered_map<PyObject*, std::shared_ptr<const Entry>> dropped;
        std::shared_ptr<const Entry> replaced;
        auto it = entries_.find(key.ptr());
        if (it != entries_.end()) {
            replaced = std::move(it->second);
            used_ -= replaced->bytes;
            entries_.erase(it);
        }
        if (bytes > max_bytes_) return;
        if (entries_.size() >= capacity_ || used_ + bytes > max_bytes_) {
            dropped.swap(entries_);
            used_ = 0;
        }
        entries_.emplace(key.ptr(), std::make_shared<const Entry>(Entry{std::move(value), bytes}));
        used_ += bytes;
    }
    std::size_t size() const { return entries_.size(); }
    std::size_t used_bytes() const { return used_; }

private:
    std::size_t capacity_, max_bytes_;
    std::size_t used_ = 0;
    std::unordered_map<PyObject*, std::shared_ptr<const Entry>> entries_;
};

// How often each keeper made a lookup and used a kept one again, by the keeper's
// name, one table for the whole package (for its tests: a second call with the same
// tables makes nothing). Counts live for the life of the process.
struct KeptCounts {
    std::size_t made = 0;    // lookups made from stamped copies
    std::size_t reused = 0;  // kept lookups used again
};
KeptCounts& kept_counts(const char* name);
// {name: (made, reused)}.
py::dict kept_counts_table();

// What a kept lookup is made from, as read from its key: the tables (each stamped;
// a null one is absent, and must stay absent) and the tokens (objects the lookup
// also depends on, compared by identity, or by value for an exact float, int,
// str, bool or None: a function, an option's value, a number). `keep` false: the
// key is of a shape that is not kept (the caller's fallback makes the lookup).
struct Sources {
    std::vector<py::object> tables;
    std::vector<py::object> tokens;
    bool keep = true;
    bool list_cells = false;  // the tables' cells may hold lists (Stamp::take)
};

// The one keeper of what is made from tables and used again on the calls that
// follow (one-row scoring). An entry point supplies how to read its sources from
// the key, how to make its lookup from the stamps' own copies of the tables, and
// how to make it when nothing can be kept; the keeper stamps, makes, checks again
// and keeps, counting the stamps' copies and what is made from them.
//
// Whatever the tables are (a frame without columns, a loaded record), the lookup
// is made from the copies: code that runs while the tables are read (another
// thread, a collector callback, a cell's __eq__) may change them and set them
// back, and nothing kept may come from what they held meanwhile. It is kept only
// when the key, read again once it is made, still gives the very tables stamped,
// holding what they held, and the same tokens. Used with the GIL held.
template <class Value>
class Keeper {
public:
    struct Kept {
        std::vector<Stamp> stamps;  // invalid for an absent table
        std::vector<py::object> tokens;
        std::shared_ptr<const Value> value;
    };
    struct Found {
        std::shared_ptr<const Value> value;
        bool kept = false;  // made from the stamps' copies (and kept when it still held)
    };

    Keeper(const char* name, std::size_t capacity, std::size_t max_bytes)
        : counts_(&kept_counts(name)), store_(capacity, max_bytes) {}

    // read(key) -> Sources; make(copies, sources) -> Value, where copies are the
    // stamps' own copies of the tables (None for an absent one) and `keepable` may be
    // cleared to keep nothing; fallback() -> Value when no copy can be had.
    template <class Read, class Make, class Fallback>
    Found get(py::handle key, Read read, Make make, Fallback fallback) {
        Sources src = read(key);
        if (!src.keep) return Found{std::make_shared<const Value>(fallback()), false};
        if (auto hit = store_.find(key))
            if (holds(hit->value, src)) {
                ++counts_->reused;
                return Found{hit->value.value, true};
            }
        Kept k;
        py::list copies;
        std::size_t bytes = 0;
        for (const py::object& table : src.tables) {
            if (!table) {
                k.stamps.emplace_back();
                copies.append(py::none());
                continue;
            }
            k.stamps.push_back(Stamp::take(table, src.list_cells));
            if (!k.stamps.back().valid()) return Found{std::make_shared<const Value>(fallback()), false};
            copies.append(k.stamps.back().contents());
            // The copy, and what is made from it (about as much again).
            bytes += 2 * k.stamps.back().bytes();
        }
        k.tokens = src.tokens;
        bool keepable = true;
        auto value = std::make_shared<const Value>(make(copies, src, keepable));
        ++counts_->made;
        k.value = value;
        if (keepable) {
            // ... kept only when the key still gives those very tables, as stamped.
            Sources again = read(key);
            if (again.keep && holds(k, again)) store_.put(key, std::move(k), bytes);
        }
        return Found{std::move(value), true};
    }

    // The lookup kept for `key` while it holds (as get() finds it), or null; nothing is made.
    template <class Read>
    std::shared_ptr<const Value> find(py::handle key, Read read) {
        auto hit = store_.find(key);
        if (!hit) return nullptr;
        Sources src = read(key);
        if (!src.keep || !holds(hit->value, src)) return nullptr;
        ++counts_->reused;
        return hit->value.value;
    }

    // The entry kept at `key` whose value `is_it` names, its frames' labels since
    // assigned anew with the labels they had (Stamp::relabelled), kept again under
    // those labels.
    template <class Read, class Is>
    void relabel(py::handle key, Read read, Is is_it) {
        auto hit = store_.find(key);
        if (!hit || !is_it(*hit->value.value)) return;
        const std::shared_ptr<const Value> value = hit->value.value;
        Sources src = read(key);
        const Kept& old = hit->value;
        if (!src.keep || src.tables.size() != old.stamps.size() || !same_tokens(old.tokens, src.tokens)) return;
        Kept k;
        k.tokens = old.tokens;
        k.value = value;
        for (std::size_t i = 0; i < src.tables.size(); ++i) {
            if (!src.tables[i] != !old.stamps[i].valid()) return;
            if (!src.tables[i]) {
                k.stamps.emplace_back();
                continue;
            }
            Stamp s = old.stamps[i].matches(src.tables[i]) ? old.stamps[i] : old.stamps[i].relabelled(src.tables[i]);
            if (!s.valid()) return;
            k.stamps.push_back(std::move(s));
        }
        const std::size_t bytes = hit->bytes;
        store_.put(key, std::move(k), bytes);
    }

    std::size_t size() const { return store_.size(); }

private:
    static bool same_token(PyObject* a, PyObject* b) {
        if (a == b) return true;
        if (!a || !b || Py_TYPE(a) != Py_TYPE(b)) return false;
        if (PyFloat_CheckExact(a)) {
            const double x = PyFloat_AS_DOUBLE(a), y = PyFloat_AS_DOUBLE(b);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        if (PyLong_CheckExact(a) || PyUnicode_CheckExact(a)) {
            const int same = PyObject_RichCompareBool(a, b, Py_EQ);
            if (same < 0) PyErr_Clear();
            return same == 1;
        }
        return false;
    }
    static bool same_tokens(const std::vector<py::object>& a, const std::vector<py::object>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_token(a[i].ptr(), b[i].ptr())) return false;
        return true;
    }
    static bool holds(const Kept& k, const Sources& src) {
        if (src.tables.size() != k.stamps.size() || !same_tokens(k.tokens, src.tokens)) return false;
        for (std::size_t i = 0; i < src.tables.size(); ++i) {
            if (!src.tables[i]) {
                if (k.stamps[i].valid()) return false;
            } else if (!k.stamps[i].matches(src.tables[i])) {
                return false;
            }
        }
        return true;
    }

    KeptCounts* counts_;
    Recent<Kept> store_;
};

}  // namespace vpy
