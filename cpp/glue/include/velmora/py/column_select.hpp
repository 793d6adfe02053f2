// The columns a call reads from a frame by their labels, each label checked to
// name one column.
#pragma once
#include "velmora/py/pybind.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace vpy {

// Every label of `labels` (a list of column labels, or one label; a tuple is one
// label) that the frame holds names one column of it: the first that names
// several raises the ValueError of frame_column, "column 'v' is not one column:
// the frame has 2 columns labelled 'v'". Labels the frame lacks are left to the
// lookup that reads them, as are labels it cannot look up, and labels the call
// does not read may repeat. A frame whose labels are all unique costs one test;
// anything that is not a frame passes, and so does an iterator (not consumed).
void check_labels(py::handle frame, py::handle labels);

// frame[labels] after check_labels(frame, labels): the columns of a frame that
// a call reads together (an iterator of labels is read into a list first, as
// the frame's own lookup reads it).
py::object select_columns(py::handle frame, py::handle labels);

// Whether `label` is a label of several levels: a tuple, which names a column of a
// frame whose columns are a MultiIndex.
bool levelled_label(py::handle label);
// The text that refuses such a label where a call writes labels into the cells of
// a table or into the names of new columns, which hold labels of one level only:
// "column ('x', 'a') is a label of several levels (a MultiIndex column): <why>",
// `why` saying what holds labels of one level only.
std::string levelled_label_text(py::handle label, const std::string& why);
// The text that refuses a frame whose columns have several levels: "the columns
// of <arg> have 2 levels (a MultiIndex): <why>". Empty when `frame` is no frame
// whose columns have several levels.
std::string levelled_columns_text(py::handle frame, const char* arg, const std::string& why);

// Names a call writes from the labels it reads, "<label><suffix>" with both formatted as
// f-string fields (a WOE column "0_woe", a variable of a mapping table file "0"): two labels
// that differ (0 and "0") but give one name would write one column or one table key, the
// later over the earlier. The first such pair of `labels` (a list or a tuple; anything else,
// an iterator above all, is not looked at) raises ValueError "columns 0 and '0' would both
// be written as '0_woe': <why>". A label given twice is one input and passes.
void refuse_merged_labels(py::handle labels, py::handle suffix, const std::string& why);

// A column that a call writes under a name made from what it reads (a WOE column "x_woe",
// bin-number and bin-text columns, band columns): `name` as it is written, `what` what it
// holds ("the WOE column of 'x'"), and `own` the one column it is meant to replace (the
// variable itself for an empty suffix), or None.
struct WrittenColumn {
    py::object name;
    std::string what;
    py::object own = py::none();
};
// The check every such writer makes before it writes anything: the first written name
// that equals a label of `reads` (the labels the call reads, a list or a tuple) that
// `frame` holds raises ValueError "the WOE column of 'x' would be written as 'x_woe',
// over the column 'x_woe' that the call reads: <why>". A label the frame lacks is no
// column of the caller's to lose (it is read, if at all, from what the call wrote); with
// `frame` no frame every label counts. A name equal to its `own` label passes. Labels are
// matched as the frame matches them (equal and of equal hash); an unhashable one is left
// to the lookup.
void refuse_overwritten_inputs(py::handle frame, py::handle reads, const std::vector<WrittenColumn>& writes,
                               const std::string& why = "a column that the call reads is never written over");
// The labels of `labels` when it is a list or a tuple (a copy), plus `more`; an
// iterator or anything else gives `more` only (it is not consumed here).
py::list read_labels(py::handle labels, std::initializer_list<py::handle> more = {});

// The rows of `column` (a series) that hold `value`: column == value, except that a
// tuple is one value (pandas 3 compares a column of its str dtype with a tuple
// element by element, or fails when their lengths differ), matched as pandas 2
// matches it.
py::object rows_holding(py::handle column, py::handle value);

}  // namespace vpy
