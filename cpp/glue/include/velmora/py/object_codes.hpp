// Codes of columns held as Python objects, by object identity: rows repeat a few
// objects, so a row is coded by the object's address and only an address not
// seen before is settled by value.
#pragma once
#include "velmora/py/pybind.hpp"
#include "velmora/kernels/gains.hpp"

#include <cstdint>
#include <vector>

namespace vpy {

// True for text columns of pandas' string dtype stored as Python strings (pandas
// 3's str dtype without pyarrow): their to_numpy() views one object array whose
// cells are str objects or the dtype's missing value.
bool python_string_column(py::handle column);

// True for columns whose cells are Python objects held in one object array:
// object columns and python_string_column ones.
bool object_column(py::handle column);

// The objects of such a column as a contiguous object array (read only).
py::array object_items(py::handle column);

// Codes of objects by value: equal values share a code, every missing value
// (None, NaN, NA, NaT; as pandas' isna sees it) takes one code of its own; codes
// are numbered in order of first appearance. Each object is remembered by its
// address, so the same object again is coded without a comparison (up to a
// limit: where nearly every cell is an object of its own, as after a conversion
// row by row, remembering them would cost more than it saves).
class ObjectCodes {
public:
    // The code of `item` (settled by value when its address is new).
    std::int32_t code(py::handle item);
    // The addresses seen so far, for velmora::kernels::code_by_identity.
    const velmora::kernels::IdentityCodes& known() const { return known_; }
    // The number of codes given.
    std::int32_t count() const { return next_; }
    // The code of the missing values, -1 when none was seen.
    std::int32_t missing_code() const { return na_code_; }
    // The first object given each code, in code order.
    const py::list& firsts() const { return firsts_; }
    // Remember no further address: each object not yet seen is settled by value.
    void stop_remembering() { remembering_ = false; }

private:
    py::object isna_;
    py::dict by_value_;
    py::list firsts_;
    velmora::kernels::IdentityCodes known_;
    std::int32_t na_code_ = -1, next_ = 0;
    // Addresses remembered; once they outnumber the codes many times over, the
    // column holds a new object in most cells and further ones are not kept.
    std::int64_t learned_ = 0;
    bool remembering_ = true;
    void remember(py::handle item, std::int32_t c);
};

// Codes every object of `items` (an object array, as object_items gives) into
// out[0..n) with `codes`; returns codes.count().
std::int32_t code_objects(const py::array& items, ObjectCodes& codes, std::int32_t* out);

// pandas.factorize(column, use_na_sentinel=True) for a python_string_column:
// codes of the values in order of first appearance, -1 for a missing value, and
// the first object of each value. `column` must be such a column.
struct Factorized {
    py::array_t<std::int64_t> codes;
    py::list uniques;
};
Factorized factorize_strings(py::handle column);
// pd.factorize(column) (missing values coded -1), its uniques as a list; a column of
// pandas' string dtype held as Python strings through factorize_strings, which gives
// the same codes and values without hashing every row's text.
Factorized factorize_column(py::handle column);

// The codes of a text column held by pyarrow (pandas' str dtype with pyarrow)
// read through the codes `keys` of another column of the same rows (in [0,
// nkeys), every one of them used), when every key's rows hold one text and no
// text is missing: codes[i] the code of row i's text, codes numbered in order of
// first appearance, texts[c] the str of code c. Each row's text is compared
// with its key's first text, byte for byte; no text is hashed. False, with
// nothing written, for any other column or where a key's rows differ.
// (Defined with the other readers of pyarrow's buffers, in stamp.cpp.)
bool arrow_texts_by_keys(py::handle column, const std::int32_t* keys, std::size_t n, std::int32_t nkeys,
                         std::vector<std::int32_t>& codes, py::list& texts);

}  // namespace vpy
