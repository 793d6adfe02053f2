#include "velmora/py/pybind.hpp"
#include "velmora/py/bin_texts.hpp"
#include "velmora/py/pytext.hpp"

#include <cstring>

namespace vpy {

bool is_single_bin_text(py::handle value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    const char* text = PyUnicode_AsUTF8(value.ptr());
    if (!text) {
        // A text that has no UTF-8 form (lone surrogates) is neither.
        PyErr_Clear();
        return false;
    }
    return std::strcmp(text, kMissingBinText) == 0 || std::strcmp(text, kAllBinText) == 0;
}

bool only_single_bin_texts(py::handle texts) {
    bool any = false;
    for (py::handle text : py::iter(texts)) {
        if (!is_single_bin_text(text)) return false;
        any = true;
    }
    return any;
}

py::list binned_columns(py::handle var) {
    py::list out;
    out.append(var);
    out.append(py::str(py::str("_bin_num_") + format(var, "")));
    out.append(py::str(py::str("_bin_range_") + format(var, "")));
    return out;
}

}  // namespace vpy
