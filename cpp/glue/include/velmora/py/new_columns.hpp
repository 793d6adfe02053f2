// Float columns that a call adds to its working frame, written together.
//
// frame[name] = values costs a block insert per column, which is most of a call
// on a few rows. When the working frame is the call's own copy of a small plain
// frame (exactly a pandas DataFrame, no attrs, default flags, unique column
// labels of one level and object dtype or pandas 3's str dtype, about a million
// cells or fewer), the new columns are gathered in one 2-D block and appended
// with one pandas.concat. That
// gives the frame the single writes would have given: the same index object, the
// columns in the order of their first write (a name the frame already has is
// overwritten where it stands, at once), the same float64 values; only the
// frame's block layout differs. Any other frame (a large one too, where the
// concat's consolidation would copy the frame's float columns) gets every column
// written at once, as frame[name] = values.
//
// A caller that reads a column of the working frame asks waiting() first and
// flushes: a gathered column is not in the frame until then.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstddef>
#include <vector>

namespace vpy {

class NewColumns {
public:
    // `owned`: the frame is the call's own copy, so flush() may return another
    // frame object in its place. `expected`: how many columns the call may add
    // (the block's size; more are written one by one).
    NewColumns(py::object frame, bool owned, std::size_t expected);

    // The working frame as written so far.
    const py::object& frame() const { return frame_; }
    // frame.empty, counting the gathered columns.
    bool empty() const;

    // An array of n doubles (the column's length), filled by the caller and
    // handed to add() under the same name before the next buffer() is asked for.
    py::array_t<double> buffer(py::handle name, py::ssize_t n);
    // The filled buffer becomes the column `name` (now, or with the next flush).
    void add(py::handle name, const py::array_t<double>& values);
    // True when `name` is gathered and not yet in the frame.
    bool waiting(py::handle name) const;
    // frame[name] = value now, for any other value (the gathered columns first
    // when `name` is new, so the columns keep the order of their writes).
    void set_now(py::handle name, py::handle value);
    // Writes the gathered columns; returns the working frame.
    py::object flush();
    // The working frame is now `frame` (a call that wrote into it returned it),
    // after the gathered columns are written into the old one.
    void reset(py::object frame);
    // flush() for a working frame that nothing was written into yet (no flush, no
    // single write, no reset) and whose every column is float64, `values` being its
    // values (rows x columns, as to_numpy gives them): the frame's columns and the
    // gathered ones (all named by text) are built as one new frame of one float64
    // block, the frame's index and column labels (their dtype and name) kept, in
    // place of the concat. The same frame as flush() gives, but for the block
    // layout. Anything else: flush().
    py::object flush_all_float(py::handle values);

private:
    bool has_label(py::handle name) const;
    void write(py::handle name, py::handle value);
    // After the gathered columns joined the frame: the block's unused rows become room
    // for later columns, and nothing is gathered any more.
    void drop_block();

    py::object frame_;
    bool batch_ = false;
    py::ssize_t rows_ = 0;
    std::size_t room_ = 0;        // columns the blocks still to come may hold
    py::array_t<double> block_;   // the current block, capacity x rows, C order
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;        // rows of the block handed out
    py::list names_;              // gathered names, in the order of their first write
    std::vector<std::size_t> slots_;  // their rows of the block
    py::dict position_;           // name -> index into names_
    py::object last_buffer_;      // the block row handed out last, and its row
    std::size_t last_slot_ = 0;
    bool touched_ = false;        // the working frame was written into or replaced
};

}  // namespace vpy
