#include "velmora/py/pybind.hpp"
#include "velmora/py/object_codes.hpp"
#include "velmora/kernels/codes.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <vector>

namespace vpy {

namespace kn = velmora::kernels;

bool python_string_column(py::handle column) {
    py::object dtype = column.attr("dtype");
    if (!py::isinstance(dtype, pandas().attr("StringDtype"))) return false;
    return str(dtype.attr("storage")) == "python";
}

bool object_column(py::handle column) {
    if (str(column.attr("dtype")) == "object") return true;
    return python_string_column(column);
}

py::array object_items(py::handle column) {
    return numpy().attr("ascontiguousarray")(column.attr("to_numpy")());
}

std::int32_t ObjectCodes::code(py::handle item) {
    std::int32_t c = known_.find(item.ptr());
    if (c >= 0) return c;
    // A str is never missing: pandas' isna is asked only of other objects.
    if (!PyUnicode_CheckExact(item.ptr())) {
        if (!isna_) isna_ = pandas().attr("isna");
        if (truth(isna_(item))) {
            if (na_code_ < 0) {
                na_code_ = next_++;
                firsts_.append(item);
            }
            remember(item, na_code_);
            return na_code_;
        }
    }
    PyObject* found = PyDict_GetItemWithError(by_value_.ptr(), item.ptr());
    if (found) {
        c = static_cast<std::int32_t>(PyLong_AsLong(found));
    } else {
        if (PyErr_Occurred()) throw py::error_already_set();
        c = next_++;
        by_value_[item] = py::int_(c);
        firsts_.append(item);
    }
    remember(item, c);
    return c;
}

void ObjectCodes::remember(py::handle item, std::int32_t c) {
    // Kept while the addresses remembered are at most a few per code.
    if (!remembering_ || learned_ > 256 + 4 * static_cast<std::int64_t>(next_)) return;
    known_.learn(item.ptr(), nullptr, c);
    ++learned_;
}

std::int32_t code_objects(const py::array& items, ObjectCodes& codes, std::int32_t* out) {
    const auto n = static_cast<std::size_t>(items.size());
    auto objects = static_cast<const void* const*>(items.data());
    std::size_t pos = 0;
    // Rows are coded under the GIL: the kernel reads the addresses stored in the
    // object array, which `items` keeps alive.
    // A settled object may not be remembered: coding goes on after it either way.
    // Where most rows so far were objects not seen before (nearly all values
    // distinct), remembering addresses does not pay.
    std::size_t settled = 0;
    while ((pos = kn::code_by_identity(objects, n, pos, codes.known(), out)) < n) {
        out[pos] = codes.code(py::handle(static_cast<PyObject*>(const_cast<void*>(objects[pos]))));
        ++pos;
        if (++settled == 4096 && 2 * settled > pos) codes.stop_remembering();
    }
    return codes.count();
}

Factorized factorize_strings(py::handle column) {
    py::array items = object_items(column);
    const auto n = static_cast<std::size_t>(items.size());
    std::vector<std::int32_t> codes(n);
    ObjectCodes values;
    const std::int32_t count = code_objects(items, values, codes.data());
    // The missing values' code becomes -1 and the codes after it move down by one,
    // so the values are numbered among themselves.
    const std::int32_t na = values.missing_code();
    std::vector<std::int64_t> map(static_cast<std::size_t>(count));
    Factorized out;
    for (std::int32_t c = 0; c < count; ++c) {
        map[static_cast<std::size_t>(c)] = c == na ? -1 : (na >= 0 && c > na ? c - 1 : c);
        if (c != na) out.uniques.append(values.firsts()[static_cast<std::size_t>(c)]);
    }
    out.codes = py::array_t<std::int64_t>(static_cast<py::ssize_t>(n));
    std::int64_t* wide = out.codes.mutable_data();
    {
        // Plain C++ buffers and this call's own array.
        py::gil_scoped_release release;
        kn::widen_codes(codes.data(), n, map.data(), wide);
    }
    return out;
}

Factorized factorize_column(py::handle column) {
    if (python_string_column(column)) return factorize_strings(column);
    py::tuple factorized = pandas().attr("factorize")(column, "use_na_sentinel"_a = true);
    Factorized out;
    out.codes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(factorized[0]);
    if (!out.codes) throw py::error_already_set();
    out.uniques = py::list(factorized[1].attr("tolist")());
    return out;
}

}  // namespace vpy
