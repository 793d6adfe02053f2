// Velmora.Core.Veilcode: the text cipher of single texts and of whole frames.
#pragma once
#include "velmora/py/pybind.hpp"

namespace veilcode {

// One text and one cipher text, with every failure exactly as the class reports it.
py::object encrypt_text(py::handle key, py::handle text);
py::object decrypt_text(py::handle key, py::handle encrypted_text);

// Every cell of a one-dimensional object array, in order, as encrypt_text or
// decrypt_text would give it; the first failing cell raises that call's error.
// Returns a new object array.
py::object encrypt_cells(py::handle key, py::handle cells);
py::object decrypt_cells(py::handle key, py::handle cells);

// The instance methods of TextEncryptor over frames. `stock` is the class's own
// encrypt or decrypt function: cells go through the column kernels only while the
// instance's method is that function; an override is called for every cell.
py::object encrypt_dataframe(py::handle self, py::handle data, py::handle stock);
py::object decrypt_dataframe(py::handle self, py::handle data, py::handle stock);

void bind_text_encryptor(py::module_& m);  // TextEncryptor

}  // namespace veilcode
