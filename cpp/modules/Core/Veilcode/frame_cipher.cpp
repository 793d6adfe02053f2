// Whole frames through the cipher: every cell of every column, on a copy.
//
// Columns are replaced by position, so frames with repeated column labels work
// like any other. The caller's frame is never changed, also when a cell fails.
#include "velmora/py/pybind.hpp"
#include "veilcode.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/text_cells.hpp"

namespace veilcode {

namespace {

// True while `self.<name>` is the class's own function bound to `self`.
bool is_stock(py::handle self, const char* name, py::handle stock) {
    py::object bound = self.attr(name);
    return PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == stock.ptr() &&
           PyMethod_GET_SELF(bound.ptr()) == self.ptr();
}

// Calls `self.<name>(value)` for each value, looking the method up at each call.
py::object per_cell(py::handle self, const char* name) {
    py::object owner = py::reinterpret_borrow<py::object>(self);
    return py::cpp_function([owner, name](py::object value) { return owner.attr(name)(value); });
}

py::ssize_t n_columns(py::handle data) { return py::len(data.attr("columns").attr("tolist")()); }

// label + suffix. A label that is not a text (a number) has no text form to extend:
// it is refused with a TypeError naming it and its type, where the interpreter's own
// text would name only the two operand types. A suffix that is not a text fails
// with the interpreter's TypeError as it is.
py::object suffixed(py::handle label, py::handle suffix) {
    try {
        return label + suffix;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) || PyUnicode_Check(label.ptr())) throw;
        throw py::type_error("column label " + vpy::repr(label) + " (" + vpy::str(py::type::of(label).attr("__name__")) +
                             ") is not a text: the suffix is added to text labels only");
    }
}

}  // namespace

py::object encrypt_dataframe(py::handle self, py::handle data, py::handle stock) {
    py::object res = data.attr("copy")();
    const py::ssize_t ncol = n_columns(data);
    for (py::ssize_t j = 0; j < ncol; ++j) {
        // Every value, missing ones included, in the text form astype(str) gives it.
        py::object column = res.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        py::object text = vpy::text_cells(column);
        py::object ciphered;
        if (!is_stock(self, "encrypt", stock))
            ciphered = text.attr("apply")(per_cell(self, "encrypt"));
        else if (py::len(text) == 0)
            ciphered = text;
        else
            ciphered = encrypt_cells(self.attr("key"), text.attr("to_numpy")("dtype"_a = "object"));
        res.attr("isetitem")(j, ciphered);
    }
    py::list labels;
    py::object suffix = self.attr("suffix");
    for (py::handle label : res.attr("columns")) labels.append(suffixed(label, suffix));
    res.attr("columns") = labels;
    return res;
}

py::object decrypt_dataframe(py::handle self, py::handle data, py::handle stock) {
    py::object res = data.attr("copy")();
    const py::ssize_t ncol = n_columns(data);
    for (py::ssize_t j = 0; j < ncol; ++j) {
        py::object column = res.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        if (!is_stock(self, "decrypt", stock)) {
            res.attr("isetitem")(j, column.attr("apply")(per_cell(self, "decrypt")));
        } else if (py::len(column) > 0) {
            // Cells go in as they are; anything but a cipher text fails.
            res.attr("isetitem")(j, decrypt_cells(self.attr("key"), column.attr("to_numpy")("dtype"_a = "object")));
        }
    }
    // The suffix comes off the end of a label only; elsewhere in a label it is part of the name.
    py::list labels;
    py::object suffix = self.attr("suffix");
    for (py::handle label : res.attr("columns")) labels.append(label.attr("removesuffix")(suffix));
    res.attr("columns") = labels;
    return res;
}

}  // namespace veilcode
