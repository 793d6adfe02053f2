// Velmora.WOE.Stepforge: the read side of MonotoneWOEBinner (interval labels,
// final bin tables, bin edges and the IV summary, loading saved bins, applying
// WOE). Class entries are added by module.cpp in the order of the namespace.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/py/classes.hpp"

#include <cstddef>
#include <vector>

namespace stepforge {

void add_bin_label(vpy::ClassBuilder& cls);            // _bin_label (static)           labels.cpp
void add_get_final_bins(vpy::ClassBuilder& cls);       // get_final_bins                final_bins.cpp
void add_get_bin_edges(vpy::ClassBuilder& cls);        // get_bin_edges                 summary.cpp
void add_load_woe_bins(vpy::ClassBuilder& cls);        // load_woe_bins                 load.cpp
void add_make_bin_labels(vpy::ClassBuilder& cls);      // _make_bin_labels (static)     labels.cpp
void add_reconstruct_edges(vpy::ClassBuilder& cls);    // _reconstruct_edges (static)   labels.cpp
void add_looks_like_interval(vpy::ClassBuilder& cls);  // _looks_like_interval (static) labels.cpp
void add_infer_cat_value(vpy::ClassBuilder& cls);      // _infer_cat_value (static)     labels.cpp
void add_apply_woe(vpy::ClassBuilder& cls);            // apply_woe                     apply.cpp
void add_iv_summary(vpy::ClassBuilder& cls);           // iv_summary (property)         summary.cpp

// None, or a float (subclasses included) that is NaN.
bool is_missing_value(py::handle v);
// A member or cat_value that counts as missing for the frame library (None, NaN, NaT, NA).
bool is_na(py::handle v);
// `name in frame.columns`.
bool has_column(py::handle frame, const char* name);
// record.get(key, default)
py::object record_get(py::handle record, const char* key, py::handle fallback);
// The record's sv_table, an empty frame when it has none (made only then).
py::object record_sv_table(py::handle record);

// ---- category labels of saved bins (labels.cpp) ----
// A label names the members of a category bin, joined by the separator `sep`
// (_CATE_GROUP_SEP). A member is written as its text where reading the label back
// gives that member alone, also from a CSV file: a number whose text reads back to
// it ("7", "2.5"), or a text that no reader takes for a number, a missing value
// ("NA", ""), a boolean that prints otherwise ("TRUE", "false") or an interval and
// that holds no separator and opens with no quote.
// Any other member is written in quotes, as repr() writes its text ('NA', '1',
// 'a | b'); the reader takes a quoted piece for its text only where the text needs
// the quotes, so a label written before reads as it did, unless a member's text was
// itself such a quoted text ('NA' with its quotes).
// A feature may hold a text and a value of another type printing as that text (True
// and "True", inf and "inf", 2**53 + 1 and its digits, a time stamp and its text): the
// pair's spelling is "paired" where the value is the one that its text spells (see
// typed_value in labels.cpp); the value is then written as its text and the text in
// quotes, and the reader, finding both spellings among the feature's labels, gives back
// the typed value for the one and the text for the other. A feature's labels hold both
// spellings of a text only where it was so written.

// The category restored from one unquoted member text: `infer` (_infer_cat_value)
// of it, kept as a number only where the number prints as the text ("7", "2.5",
// "3.0"), else the text itself ("007", "1e3", " 7").
py::object member_value(py::handle infer, py::handle piece);
// The paired spellings of a feature whose bins hold `bins` (an iterable of member lists).
py::set paired_members(py::handle infer, py::handle bins, py::handle sep);
// The label of a bin holding `members` (an iterable of category values); `sep` is a
// text of at least one character; `paired` as paired_members gives it for the feature.
py::str category_label(py::handle infer, py::handle members, py::handle sep, const py::set& paired);
// The paired spellings that a feature's labels `labels` hold.
py::set paired_labels(py::handle infer, py::handle labels, py::handle sep);
// The members that the label `label` names; `paired` as paired_labels gives it for the feature.
py::list category_members(py::handle infer, py::handle label, py::handle sep, const py::set& paired);

// What a binner loaded from the labels of `cats` (one category a bin, in that order)
// makes of them: the scoring's lookup, and for each category whether a member read
// back is the category's value itself (equal, of the same hash), so that every value
// pandas counts as that category finds it by value.
struct CategoryReload {
    py::dict by_value, by_text;  // member -> bin, its text (or the label) -> bin
    std::vector<bool> exact;
    // The bin that the loaded binner gives `x`, -1 for none.
    std::ptrdiff_t bin_of(py::handle x) const;
};
// A table column of category values (None or NaN where a bin has no one value): the
// column pandas makes of them where it holds each value as it is (or as a number of
// the same value and text, 7 for numpy's 7), else a column of the objects themselves
// (an int beside a float, 2**64 - 1 beside 0.2, a text pyarrow cannot hold).
py::object category_value_column(const py::list& values, py::handle index);
CategoryReload reload_categories(py::handle infer, const py::list& cats, py::handle sep);
// Refuses a categorical feature where the values `a` and `b` cannot both be read back,
// each in its own bin, from the labels written for them (ValueError naming both).
[[noreturn]] void refuse_indistinct(py::handle feat, py::handle a, py::handle b);

// frame[key] = value through the bound __setitem__: a frame held only by C++
// locals has as few references as the temporary of a chained assignment, which
// pandas warns about; the bound method holds one more, as a Python name would.
inline void set_item(py::handle frame, py::handle key, py::handle value) {
    py::object setitem = frame.attr("__setitem__");
    setitem(key, value);
}

// The interpreter's arithmetic on any two objects (series included).
inline py::object binop(PyObject* r) {
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}
inline py::object py_add(py::handle a, py::handle b) { return binop(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object py_sub(py::handle a, py::handle b) { return binop(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object py_mul(py::handle a, py::handle b) { return binop(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object py_div(py::handle a, py::handle b) { return binop(PyNumber_TrueDivide(a.ptr(), b.ptr())); }

}  // namespace stepforge
