#include "velmora/py/model_features.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <cmath>
#include <string>

namespace vpy {

namespace {

bool categorical(py::handle dtype) { return py::isinstance(dtype, pandas().attr("CategoricalDtype")); }

// Whether a column of this dtype needs its values looked at: not for numbers by
// their dtype (floats only when infinities are refused), nor for categories of
// texts or numbers (the library's categorical feature).
bool to_look_at(py::handle dtype, bool refuse_infinite, bool categories_by_code) {
    if (categorical(dtype)) return !categories_by_code && no_number_categories(dtype);  // refused below
    const std::string kind = vpy::str(py::getattr(dtype, "kind", py::str("")));
    if (kind == "b" || kind == "i" || kind == "u") return false;
    return kind != "f" || refuse_infinite;
}

void check_feature(py::handle col, py::handle label, bool refuse_infinite, double missing, bool categories_by_code) {
    py::object dtype = col.attr("dtype");
    if (!to_look_at(dtype, refuse_infinite, categories_by_code)) return;
    if (categorical(dtype)) raise_column_not_numeric(col, label);
    if (vpy::str(py::getattr(dtype, "kind", py::str(""))) != "f") {
        if (holds_text(col) || dates_or_times(col) || complex_numbers(col) || interval_values(col))
            throw py::type_error("column '" + vpy::str(label) + "' is not numeric (dtype " + vpy::str(dtype) + ")");
        return;
    }
    // Floats (numpy's or pandas' nullable ones, whose missing entries read as NaN).
    DoubleColumn values = read_doubles(col);
    for (py::ssize_t i = 0; i < values.size; ++i)
        if (std::isinf(values.data[i]) && values.data[i] != missing)
            throw py::value_error("column '" + vpy::str(label) + "' holds infinite values");
}

}  // namespace

void check_model_features(py::handle x, bool refuse_infinite, double missing, bool categories_by_code) {
    py::module_ pd = pandas();
    if (py::isinstance(x, pd.attr("DataFrame"))) {
        py::object labels = x.attr("columns");
        py::object iloc = x.attr("iloc");
        py::list dtypes = x.attr("dtypes").attr("tolist")();
        const py::ssize_t n = py::len(dtypes);
        for (py::ssize_t j = 0; j < n; ++j)
            if (to_look_at(dtypes[j], refuse_infinite, categories_by_code))
                check_feature(iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))],
                              labels[py::int_(j)], refuse_infinite, missing, categories_by_code);
    } else if (py::isinstance(x, pd.attr("Series"))) {
        py::object name = x.attr("name");
        check_feature(x, name.is_none() ? py::object(py::str("feature")) : name, refuse_infinite, missing,
                      categories_by_code);
    }
}

}  // namespace vpy
