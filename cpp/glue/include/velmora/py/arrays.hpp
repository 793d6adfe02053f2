// Frame columns to contiguous read-only arrays, kernel results back to fresh arrays.
#pragma once
#include "velmora/py/pybind.hpp"

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace vpy {

// A column read as contiguous doubles. `array` keeps the memory alive; it is a
// view of the caller's data when that already is contiguous float64 (never write
// into it), otherwise one converted copy. Missing values become NaN.
struct DoubleColumn {
    py::array_t<double, py::array::c_style> array;
    const double* data = nullptr;
    py::ssize_t size = 0;
};
// Only one column is read: a frame of several columns (what frame[label] gives when
// the label is duplicated) or a two-dimensional table raises ValueError naming the
// label, instead of being read as one long column.
DoubleColumn read_doubles(py::handle values);

// The same check for a value that is read some other way (numpy.asarray, a library
// call): a frame of other than one column, or a numpy table of several columns,
// raises the ValueError read_doubles raises.
void check_one_column(py::handle values);

// frame[label], checked to be one column of the frame's length: a duplicated label
// raises ValueError "column 'x' is not one column: the frame has 2 columns labelled 'x'".
// `refuse_lists`: whether a column holding lists (or other containers) is refused, as where a
// step reads its values, or read as it is, as where a step reads any object's text.
py::object frame_column(py::handle frame, py::handle label, bool refuse_lists = true);
// frame[label] with the same check, as the frame holds it: numbers in another form are
// not read anew (which looks at every cell of a column of objects), for a step that
// codes the cells by their objects and refuses any it does not know.
py::object frame_column_as_is(py::handle frame, py::handle label);
// A frame whose columns are taken together (stacked onto another frame): the first
// label that names several columns raises the ValueError of frame_column.
void check_unique_labels(py::handle frame);
// read_doubles(frame_column(frame, label)).
DoubleColumn read_frame_column(py::handle frame, py::handle label);

// A column of a numpy integer or boolean dtype read exactly as contiguous int64
// (a view when it already is int64), with the one-column check of read_doubles.
// Columns of other dtypes are the caller's to refuse beforehand.
struct Int64Column {
    py::array_t<std::int64_t, py::array::c_style> array;
    const std::int64_t* data = nullptr;
    py::ssize_t size = 0;
};
Int64Column read_int64s(py::handle values);

// The frame's column label for a variable name read back from a file, where every
// name is text: the name itself when it is a label of the frame; otherwise, for a
// text name, the one label other than text that prints as it (the label 3 saved as
// "3"). Any other name comes back as given, so that looking it up fails as before.
py::object column_label(py::handle frame, py::handle name);

// Whether `label` is one of `columns` (a frame's column index): false for a label that cannot be
// hashed or looked up, which the caller's own reading refuses in its words.
bool holds_label(py::handle columns, py::handle label);

// A categorical column as a column of its categories' own values (missing
// entries stay missing; integer categories become floats where an entry is
// missing), so that it can take a fill value that is no category; any other
// column as it is.
py::object category_values(py::handle column);

// A series of bools of any kind (pandas' nullable, Arrow's) as the plain column of its values, with the
// same index and name: numpy's bools where none is missing, else the float64 column of its 0s and 1s,
// NaN where missing, as bools held as objects beside None are read.
py::object plain_bools(py::handle col);

// A series of bools of any kind as the plain column of its values (plain_bools): bools held as objects
// (every cell a bool) as numpy's bools, pandas' nullable and Arrow's bools as plain_bools gives them.
// Any other column as it is. For a target whose tables count and sum its bools: the counts come out in
// the types numpy's bools give (int64 counts, float64 shares).
py::object bool_values(py::handle col);

// Whether `col` has a dtype of bools (kind "b": numpy's, pandas' nullable or Arrow's); false
// for an object without a dtype.
bool holds_bools(py::handle col);

// Whether a series holds bools in another form than numpy's that reads as numpy's bools (bool_values
// gives numpy's bools): bools held as objects (every cell a bool), pandas' nullable or Arrow's bools
// without a missing value. A step that refuses numpy's bools (as scores to band) refuses these too,
// naming the caller's column and its own kind.
bool bools_in_another_form(py::handle col);

// Whether `dtype` is one of pandas' extension dtypes that name the numpy dtype of their
// values (`numpy_dtype`): its nullable numbers and bools (Int8 ... UInt64, Float32/64,
// boolean) and its Arrow-backed dtypes. numpy's own dtypes are not, nor categoricals or
// sparse columns. The dtype's kind ("i", "u", "f", "b") tells which numbers it holds.
bool numbers_extension_dtype(py::handle dtype);

// Which columns nullable_as_floats reads anew, and in which width.
enum class NullableWidth {
    // Every column of numbers or bools of a type other than numpy's (pandas' nullable,
    // Arrow-backed and sparse ones), as float64.
    float64,
    // pandas' nullable numbers and bools only (Arrow-backed ones are left as they are),
    // floats in their own width (float32 for Float32), integers and bools as float64.
    own_floats,
};

// A series of pandas' nullable numbers or bools (Int8 ... UInt64, Float32/64,
// boolean) as a float64 series with the same index and name, NaN where a value is
// missing, so that a table aggregating it shows what the plain column of floats
// shows; any other column as it is. `width`: which columns, in which width.
py::object nullable_as_floats(py::handle column, NullableWidth width = NullableWidth::float64);

// Whether a column holds texts: a text dtype (pandas' string dtypes, numpy's 'U' and 'S',
// pyarrow's strings), a categorical whose categories are texts, or a column of objects
// of which any one is a str or bytes. A column that holds texts is not numeric, not
// even where every text is a number ("10.123"): it is binned, compared and summed as
// no column of numbers is, so the steps that read columns as numbers refuse it.
bool holds_text(py::handle col);

// Whether a pyarrow type holds real numbers or bools: integers, floats, decimals and bools,
// also as the values of a dictionary encoding. Looked up only for pandas' Arrow-backed
// columns (pyarrow is imported).
bool arrow_numbers(py::handle type);

// Whether `dtype` is pandas' Arrow-backed dtype of bools (`bool[pyarrow]`), also as the values
// of a dictionary encoding. False for any other dtype, and without pyarrow (none is looked up).
bool arrow_bools(py::handle dtype);

// Whether `dtype` is pandas' nullable dtype of bools (`boolean`).
bool nullable_bools(py::handle dtype);

// A column of nullable integers (Int8 ... UInt64) that holds a missing value, and an
// integer `fill` that its type cannot hold (-999999 in Int8, UInt8 ... UInt64): the column
// as Int64, which holds the fill (UInt64 values beyond Int64's range: as Float64), so that
// it takes the fill value as a column of Int32 or Int64 takes it. Any other column (and
// a fill value that is no integer) as it is.
py::object fillable_integers(py::handle col, py::handle fill);

// A column of floats narrower than float64 (numpy's float32 and float16, pandas' Float32)
// that holds a missing value, and a numeric `fill` that its type does not hold exactly
// (-99999999 becomes -1e8 in float32): the column as float64 (Float64), which holds the
// fill, so that its filled rows are told from its values. Any other column as it is.
py::object fillable_floats(py::handle col, py::handle fill);

// Whether `e` is how a library refuses values it cannot read as numbers: a TypeError
// or a ValueError, or pyarrow's ArrowNotImplementedError (a NotImplementedError),
// which a text column that pyarrow holds (pandas' str with pyarrow installed) raises
// where a step computes with numbers (a quantile, a cut).
bool reading_refused(const py::error_already_set& e);

// read_doubles for a column that a step reads as numbers, labelled `label`: a column that
// holds texts (holds_text), even of numbers, is refused with TypeError and the shared
// "column 'x' is not numeric (dtype object)". Only a column of a dtype other than numbers (bool, int, float) is looked at.
DoubleColumn read_number_column(py::handle values, py::handle label);

// column.round(decimals), pandas' own rounding (and its errors), except where it
// overflows: numpy rounds floats as x * 10^decimals, rounded, / 10^decimals, which
// makes a finite value beyond about 1.8e303 (for five decimals; 3.4e33 for float32)
// infinite. Such a value has no decimals to round and is kept as it is, as the
// rounding kernels keep it. A sparse column that pandas cannot round (pandas 2) is
// rounded as the dense column of its values.
py::object round_column(py::handle column, py::handle decimals);

// column.mean() as pandas computes it, except where its sum overflows (finite values
// beyond the largest double in all): then the mean of the values scaled by 2^-64 (an
// exact scaling), scaled back, which is the mean without the overflow.
py::object column_mean(py::handle column);

// Whether a mean is the overflow column_mean mends: not a finite number (NaN, an
// infinity, or pandas' missing value), though the smallest and the largest value
// it is the mean of are finite numbers.
bool mean_overflowed(py::handle mean, py::handle lo, py::handle hi);

// The factors of that scaling, 2^-64 and 2^64.
constexpr double kMeanScaleDown = 5.421010862427522e-20;
constexpr double kMeanScaleUp = 18446744073709551616.0;

// A 0/1 target column, labelled `label`, read by `step` (its mean, its values):
// the libraries refuse a column that is not numeric with a TypeError or ValueError
// whose text quotes the values (all of them, for a text column). It is raised
// again as a TypeError (whichever the library raised) with a text that names the
// column and quotes none of it: "target column 'bad' is not numeric (dtype object): it must hold 1
// for a bad and 0 for a good". Other errors pass through unchanged, and so does
// any error when the column holds real numbers (bool, int, float): then `step`,
// which may read more than the target, failed for another reason.
[[noreturn]] void raise_target_not_numeric(const py::error_already_set& e, py::handle col, py::handle label);
// A target whose dtype is not numeric and whose cells are not all numbers (a
// text among numbers, which pandas 3 sorts and counts as a class of its own)
// raises TypeError with the message of raise_target_not_numeric.
void check_target_reads_as_numbers(py::handle col, py::handle label);
template <class Step>
auto read_target(py::handle col, py::handle label, Step&& step) -> decltype(step()) {
    try {
        if constexpr (std::is_void_v<decltype(step())>) {
            step();
            check_target_reads_as_numbers(col, label);
        } else {
            auto result = step();
            check_target_reads_as_numbers(col, label);
            return result;
        }
    } catch (py::error_already_set& e) {
        raise_target_not_numeric(e, col, label);
    }
}
// read_target(col, label, col.mean()).
py::object target_mean(py::handle col, py::handle label);

// A 0/1 target checked before anything is fitted, counted or written: a value
// other than 0 and 1 (2, -1, 0.5, an infinity) raises ValueError "target column
// 'bad' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a
// good", quoting none of them. A missing value passes: each reader keeps its own
// rule for it. One pass over the column in its own type (no copy for a numpy
// column); a column whose dtype is not numeric is read as numbers first (numbers
// and bools held as objects are numbers). A boolean column holds only 0 and 1.
// A column of a kind that holds no numbers (refuse_target_kind: categories, even
// 0 and 1; dates, times, durations, periods; complex numbers), a column that holds
// texts (even "0" and "1") and a column of objects that are not all numbers (a
// date among 0s and 1s) are refused with TypeError "target column 'bad' is not
// numeric (dtype category): it must hold 1 for a bad and 0 for a good".
void check_binary_target(py::handle col, py::handle label);
// The same check on a target already read as doubles.
void check_binary_target(const DoubleColumn& y, py::handle label);
// check_binary_target(frame_column(frame, label), label); returns the column.
py::object checked_target_column(py::handle frame, py::handle label);

// Dates, times, durations and periods (also as the categories of a categorical
// column): pandas and numpy convert them to numbers, though they are none.
bool dates_or_times(py::handle col);

// Complex numbers (also as the categories of a categorical column): a conversion to
// real numbers drops their imaginary part without a word, so they are no numbers a
// step reads.
bool complex_numbers(py::handle col);

// Intervals (a column of pandas' interval dtype, or categories of intervals as a cut
// gives): each value is a pair of edges, no number, and a step that reads numbers would
// fail on them in a library's words. As holds_text, it looks through categories: where a
// step refuses categories of texts as not numeric, it refuses categories of intervals.
bool interval_values(py::handle col);

// A categorical column (or a categorical dtype) whose categories hold no number and
// no label that a library takes as a category: intervals (a cut's result), dates,
// times, durations, periods and complex numbers. Only the categories are looked at,
// not the rows. Categories of texts or numbers, and any column that is not
// categorical, give false.
bool no_number_categories(py::handle col);

// A target whose kind holds no numbers whatever its values: a categorical column
// (even of the categories 0 and 1, which a library would read as numbers in one
// step and refuse in another), dates, times, durations and periods (also
// tz-aware), intervals and complex numbers. Raises TypeError "target column 'bad' is not
// numeric (dtype category): it must hold 1 for a bad and 0 for a good". Any other
// column passes, texts included (check_binary_target refuses them).
void refuse_target_kind(py::handle col, py::handle label);

// A column of numbers in a form that the steps reading columns do not know, as the
// float64 column of its values (same index and name, a missing value as NaN): numpy's
// float16, which pandas cannot index and whose sums and rounding overflow, and its
// longdouble, each value rounded to the nearest double; numpy numbers in the other byte
// order (as the same type in the machine's order, which keeps every value exact); a
// sparse column of numbers or bools (as the dense column of its values, read again by
// this rule; a sparse column of dates as its dense dates, for the checks); pandas'
// Arrow-backed numbers, dictionary-encoded ones too; Arrow's bools (dictionary-encoded too) as
// plain_bools gives them (numpy's bools, or with a missing value the floats 0 and 1 with NaN), so
// that they are taken or refused as numpy's bools are; pandas' nullable floats
// holding NaN beside their missing values (pandas 2 computes 0/0 as NaN); pandas' nullable bools
// holding a missing value (as plain_bools gives them, the floats 0 and 1 with NaN); a categorical
// whose categories are real numbers held as objects with a Decimal or a Fraction among
// them; and a column of objects whose cells are all numbers or missing, with a number of
// a type no plain column holds (Decimal, Fraction, numpy's float16 and longdouble, and
// numpy's numbers narrower than 64 bits) or a None, pandas' NA or NaT among them. A
// column of objects holding a list (a dict, a set, an array) in a cell is refused with
// TypeError "column 'x' holds lists or other containers
// (dtype object): a column holds one value per row". A one-dimensional numpy array of
// such numbers alike, as a numpy array. Any other column comes back as it is: float64,
// float32 (whose steps compute in its own type), numpy's integers and bools in the
// machine's order, pandas' nullable numbers (which their readers fill and count as they
// are), categoricals, texts, dates and objects of other kinds, for the checks to read or
// refuse.
py::object number_values(py::handle col);
// number_values, leaving a column that holds lists (or other containers) as it is.
py::object number_values_of_any_objects(py::handle col);

// A data frame with every column that number_values reads anew replaced by what it
// gives: a shallow copy (columns replaced by position, so a label of two columns is no
// trouble), or the frame itself when no column is. Only the dtypes are looked at for
// columns of numpy's own numbers, cheaply, so a frame of plain columns costs nothing.
py::object number_frame(py::handle frame);

// One call of the package's callables, from the binding of its arguments to its end, the
// calls of the package it makes included. Within it, a block of objects that number_frame
// found to hold no column to read anew is not looked at again while a frame holds the same
// array of it (the frame handed on to another callable, a shallow copy of it): a block's
// cells are not written in place, a column written anew is a new array. What was found is
// forgotten when the outermost call ends.
class NumberReadScope {
public:
    NumberReadScope();
    ~NumberReadScope();
    NumberReadScope(const NumberReadScope&) = delete;
    NumberReadScope& operator=(const NumberReadScope&) = delete;
};

// An argument of the package's callables as its steps read it: exactly a pandas
// DataFrame (number_frame), Series or one-dimensional numpy array (number_values);
// anything else, subclasses of those included, as it is. The caller's object is never
// changed; a frame or series holding numbers in another form reaches the callable as
// the float64 columns of its values, so that no module sees another form.
// `refuse_lists`: whether a series or array holding lists is refused (false for pandas' own
// constructors, which hold any objects).
py::object number_argument(py::handle value, bool refuse_lists = true);

// The same three readings for a step that reads its column only as numbers (a model's
// feature, a score, the column of a distribution chart): a
// pandas categorical whose categories are real numbers (not bools) comes back as the
// float64 column of its values, a missing value as NaN, with the same index and name;
// anything else as number_values, number_frame and number_argument give it. The
// argument reading takes frames and series of any class (the package's own too). Steps that
// bin or count categories as categories read their columns without these.
py::object category_number_values(py::handle col);
py::object category_number_frame(py::handle frame);
py::object category_number_argument(py::handle value);
// A frame whose columns `names` (each label found once among its columns) are read as
// numbers: a shallow copy with each that is a categorical of numbers replaced by
// category_number_values of it, or the frame itself when none is. Other labels, and
// labels of several columns, are left to the step's own reading.
py::object category_number_columns(py::handle frame, py::handle names);

// values, for a step whose library reads the values by their dtype: pandas' nullable
// numbers and bools as float64, a missing value as NaN (nullable_as_floats), and a
// column of objects that are all numbers or bools as the numpy column pandas infers
// for them (bools held as objects as bool, floats as float64); a one-dimensional
// numpy array of objects alike, as a numpy array. Any other column (texts among
// them) as it is.
py::object plain_values(py::handle col);
// A target as plain_values gives it, and a column (or numpy array) of objects that pandas
// leaves as objects though every cell is a number (bools beside other numbers: True beside
// 1.0) as float64: a library tells no kind of target from such a column.
py::object plain_target_values(py::handle col);

// The same refusal for a step that reads a categorical target by its categories'
// values (a library's label rules): only dates, times, durations and periods (also
// as categories) and complex numbers, whose values are no 0/1 numbers whatever they are.
void refuse_target_values_kind(py::handle col, py::handle label);

// The whole check of a 0/1 target, before anything is read, fitted, banded, drawn
// or written: check_binary_target, which refuses every kind that holds no numbers
// and texts (even texts of numbers) with TypeError. Missing values pass.
void check_target_column(py::handle col, py::handle label);
// check_target_column(frame_column(frame, label), label); returns the column.
py::object checked_number_target(py::handle frame, py::handle label);

// A target of a step that cannot leave a row out (a model's fit, a statistic over
// every row): a missing value raises ValueError "target column 'bad' holds missing
// values: it must hold 1 for a bad and 0 for a good".
void refuse_missing_target(py::handle col, py::handle label);

// Columns that a library reads as numbers (a model's fit, a density estimate, a
// correlation, a cut): a text column makes it fail with a text that quotes a cell,
// "could not convert string to float: '<cell>'", however long the cell is. When
// `step` fails (reading_refused) and a column of `inputs` (frames or
// series; other inputs are not looked at) cannot be read as numbers, a TypeError is
// raised (whichever the step raised) with a text that names the first such column and
// its dtype and quotes none of its values: "column 'x' is not numeric (dtype
// object)", the form of the target's message above. Other errors, and any error
// when every column reads as numbers, pass through unchanged.
[[noreturn]] void raise_not_numeric(const py::error_already_set& e, std::initializer_list<py::handle> inputs);
template <class Step>
auto read_numbers(std::initializer_list<py::handle> inputs, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (py::error_already_set& e) {
        raise_not_numeric(e, inputs);
    }
}

// A fresh array of n elements that the caller fills.
py::array_t<double> new_doubles(py::ssize_t n);
py::array_t<std::int64_t> new_int64(py::ssize_t n);
template <class T>
T* mutable_data(py::array_t<T>& a) { return a.mutable_data(); }

// pandas.Series(values, index=index, name=name) without copying values.
py::object make_series(py::handle values, py::handle index = py::none(), py::handle name = py::none());

// The shared "column 'x' is not numeric (dtype bool)" for one column, whatever it
// holds: for a step that finds by itself that the column is not described as numbers
// (a library that answers a text or bool column with other statistics instead of
// failing) the TypeError; for a step that failed on the column's kind of values
// although they read as numbers (truth values where a step subtracts, dates and
// times), also the TypeError, whatever the type of the step's error `e`: one message,
// one exception type.
[[noreturn]] void raise_column_not_numeric(py::handle col, py::handle label);
[[noreturn]] void raise_column_not_numeric(const py::error_already_set& e, py::handle col, py::handle label);

}  // namespace vpy
