// The WOE mapping table: the manager's per-variable tables stacked into one
// frame, written as CSV without index, and read back (from a file or a frame)
// into per-variable tables.
#include "velmora/py/pybind.hpp"
#include "binwarden.hpp"
#include "velmora/py/arrays.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/column_arrays.hpp"
#include "velmora/py/column_select.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/paths.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace binwarden {

void set_column(py::handle frame, py::handle key, py::handle value) {
    py::object setitem = frame.attr("__setitem__");
    setitem(key, value);
}

namespace {

// How a column of the per-variable tables is stacked: a numpy array by numpy's
// concatenate, a column of pandas' text dtype by its array type's own join.
enum class Stack { numpy, text };

// The stacked table built from the tables' column arrays in one step, for tables
// of the plain form the manager makes and reads back: each exactly a DataFrame
// with rows, no attrs and default flags, the same unnamed column labels (unique,
// one level) of the same dtype, an unnamed range or int64 row index, and in each
// column the same dtype in every table, a numpy bool, integer or float64 array
// (objects on pandas 2 too) or pandas' text dtype. The frame pd.concat gives for
// them: the same columns in the same order, dtypes and values, the row labels
// joined as concat joins them (Index.append); only the block layout may differ.
// A float64 or object column whose first value is missing in some table is left
// to concat, which may write a block of missing values afresh. Nothing for any
// other tables (concat then stacks them), or when the module's pd.concat is not
// pandas' own.
std::optional<py::object> stack_plain(const py::list& tables) {
    const std::size_t n = tables.size();
    if (n < 2) return std::nullopt;
    py::module_ pd = vpy::pandas();
    if (!name("pd").attr("concat").is(vpy::import("pandas.core.reshape.concat").attr("concat"))) return std::nullopt;
    py::object frame_type = pd.attr("DataFrame");
    py::object index_type = pd.attr("Index");
    py::object range_type = pd.attr("RangeIndex");
    py::object int64 = vpy::numpy().attr("dtype")("int64");

    py::object first_columns, column_dtype;
    py::list labels;
    py::list indexes;
    std::vector<py::list> arrays;
    arrays.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        py::handle t = tables[i];
        if (reinterpret_cast<PyObject*>(Py_TYPE(t.ptr())) != frame_type.ptr()) return std::nullopt;
        if (py::len(t.attr("attrs")) != 0 || !vpy::truth(t.attr("flags").attr("allows_duplicate_labels")))
            return std::nullopt;
        py::object columns = t.attr("columns");
        if (reinterpret_cast<PyObject*>(Py_TYPE(columns.ptr())) != index_type.ptr() ||
            !columns.attr("name").is_none())
            return std::nullopt;
        if (i == 0) {
            first_columns = columns;
            column_dtype = columns.attr("dtype");
            labels = columns.attr("tolist")();
            if (py::len(py::set(labels)) != labels.size()) return std::nullopt;
        } else if (!columns.is(first_columns)) {
            if (!vpy::eq(columns.attr("dtype"), column_dtype)) return std::nullopt;
            py::list these = columns.attr("tolist")();
            if (!vpy::eq(these, labels)) return std::nullopt;
        }
        py::object index = t.attr("index");
        PyObject* index_class = reinterpret_cast<PyObject*>(Py_TYPE(index.ptr()));
        if (!index.attr("name").is_none() ||
            !(index_class == range_type.ptr() ||
              (index_class == index_type.ptr() && vpy::eq(index.attr("dtype"), int64))))
            return std::nullopt;
        if (py::len(index) == 0) return std::nullopt;
        std::optional<py::list> columns_of = vpy::column_arrays(t);
        if (!columns_of) return std::nullopt;
        indexes.append(index);
        arrays.push_back(std::move(*columns_of));
    }

    const std::size_t k = labels.size();
    std::optional<bool> objects_kept;  // object arrays stay objects in a new frame
    py::dict data;
    for (std::size_t j = 0; j < k; ++j) {
        py::handle first = arrays[0][j];
        py::object dtype = first.attr("dtype");
        Stack how;
        char kind = 0;
        if (py::isinstance<py::array>(first)) {
            kind = py::cast<char>(dtype.attr("kind"));
            const long size = py::cast<long>(dtype.attr("itemsize"));
            if (kind == 'O') {
                if (!objects_kept)
                    objects_kept = !vpy::pandas_at_least(3, 0) &&
                                   !vpy::truth(pd.attr("get_option")("future.infer_string"));
                if (!*objects_kept) return std::nullopt;
            } else if (!(kind == 'b' || kind == 'i' || kind == 'u' || (kind == 'f' && size == 8))) {
                return std::nullopt;
            }
            how = Stack::numpy;
        } else if (py::isinstance(dtype, pd.attr("StringDtype"))) {
            how = Stack::text;
        } else {
            return std::nullopt;
        }
        py::list parts;
        for (std::size_t i = 0; i < n; ++i) {
            py::handle part = arrays[i][j];
            if (Py_TYPE(part.ptr()) != Py_TYPE(first.ptr())) return std::nullopt;
            if (i > 0 && !vpy::eq(part.attr("dtype"), dtype)) return std::nullopt;
            if (kind == 'f' || kind == 'O') {
                py::array values = py::reinterpret_borrow<py::array>(part);
                if (kind == 'f') {
                    if (std::isnan(*static_cast<const double*>(values.data()))) return std::nullopt;
                } else if (!PyUnicode_CheckExact(*static_cast<PyObject* const*>(values.data()))) {
                    return std::nullopt;
                }
            }
            parts.append(part);
        }
        data[py::int_(j)] = how == Stack::numpy ? vpy::numpy().attr("concatenate")(parts)
                                                : py::reinterpret_borrow<py::object>(
                                                      reinterpret_cast<PyObject*>(Py_TYPE(first.ptr())))
                                                      .attr("_concat_same_type")(parts);
    }
    py::object rest = indexes[py::slice(1, static_cast<py::ssize_t>(n), 1)];
    py::object index = indexes[0].attr("append")(rest);
    py::object out = frame_type(data, "index"_a = index, "copy"_a = false);
    out.attr("columns") = first_columns;
    return out;
}

}  // namespace

py::object stack_tables(py::handle woe_dict) {
    // Values in the dict's order; each table carries its name in VAR.
    py::list tables = vpy::builtins().attr("list")(woe_dict.attr("values")());
    // No table (nothing fitted or loaded, or a fit of no variable): say so, rather
    // than pass on the concatenation's own complaint.
    if (tables.empty())
        throw py::value_error("The WOE mapping table has no variable: fit the manager or load a mapping table first");
    if (std::optional<py::object> stacked = stack_plain(tables)) return *stacked;
    return name("pd").attr("concat")(tables);
}

void check_file_names(py::handle table) {
    if (!py::hasattr(table, "columns") || !vpy::truth(table.attr("columns").attr("__contains__")("VAR"))) return;
    py::list names = vpy::frame_column(table, py::str("VAR")).attr("unique")().attr("tolist")();
    vpy::refuse_merged_labels(names, py::str(""), "the file names each variable by the text of its label");
}

namespace {

// The rows of one variable read from a file: a bin number found twice among them
// means that the file holds the tables of two variables whose labels print as one
// text (0 and "0", written before such a file was refused), which no mapping can
// tell apart. Refused naming the variable and the bin (ValueError).
void check_one_table_per_name(py::handle var_name, py::handle table) {
    if (!vpy::truth(table.attr("columns").attr("__contains__")("BIN_NUM"))) return;
    py::object numbers = vpy::frame_column(table, py::str("BIN_NUM"));
    py::object repeated = numbers[numbers.attr("duplicated")()];
    if (py::len(repeated) == 0) return;
    throw py::value_error("variable " + vpy::repr(var_name) + " of the mapping table holds bin " +
                          vpy::str(repeated.attr("iloc")[py::int_(0)]) +
                          " twice: the file holds the tables of several variables under that name");
}

}  // namespace

py::tuple read_mapping_table(py::handle mapping_table_csv) {
    py::object pd = name("pd");
    py::object frame;
    const bool from_file = py::isinstance<py::str>(mapping_table_csv);
    if (from_file) {
        // Numbers are parsed to the nearest double, so every value written at full
        // precision (WOE and IV above all) reads back as the very value saved.
        // Names are read as the text written, never guessed: "NA", "null" or an
        // empty name is no missing value and "007" no number, so every row comes
        // back under its own name (a label 3 comes back as "3"; the mapping finds
        // the frame's label 3 by that text).
        // pandas 3 matches its missing-value words against what a converter returns,
        // so the converter gives each name behind an underscore, which starts none of
        // them, and the underscore comes off once the file is read.
        py::dict as_text;
        as_text["VAR"] = py::str("_").attr("__add__");
        py::dict options;
        options["converters"] = as_text;
        // From pandas 3.1 on every float is parsed to the nearest double and the
        // argument is deprecated.
        if (!vpy::pandas_at_least(3, 1)) options["float_precision"] = py::str("round_trip");
        // A file that holds no table (empty, not UTF-8 text, rows that do not parse) is
        // refused by the argument's name, the reader's error kept as the cause.
        try {
            frame = pd.attr("read_csv")(mapping_table_csv, **options);
        } catch (py::error_already_set& e) {
            py::object errors = pd.attr("errors");
            const char* why = e.matches(errors.attr("EmptyDataError"))  ? "the file holds no table"
                              : e.matches(PyExc_UnicodeDecodeError)     ? "the file is not UTF-8 text"
                              : e.matches(errors.attr("ParserError"))   ? "its rows do not parse as CSV"
                                                                        : nullptr;
            if (!why) throw;
            py::raise_from(e, PyExc_ValueError,
                           (std::string("mapping_table_csv is no WOE mapping table in CSV: ") + why).c_str());
            throw py::error_already_set();
        }
        if (py::len(frame) > 0 && vpy::truth(frame.attr("columns").attr("__contains__")("VAR"))) {
            py::object tagged = vpy::frame_column(frame, py::str("VAR"));
            set_column(frame, py::str("VAR"), tagged.attr("str").attr("slice")(1));
        }
    } else if (py::isinstance(mapping_table_csv, pd.attr("DataFrame"))) {
        frame = py::reinterpret_borrow<py::object>(mapping_table_csv);
    } else {
        throw py::attribute_error("Please give either CSV path or Pandas DataFrame as an input! ");
    }

    vpy::require_columns(frame, "mapping_table_csv", py::str("VAR"), "VAR");
    py::object var = vpy::frame_column(frame, py::str("VAR"));
    py::list varlist = var.attr("unique")().attr("tolist")();
    py::dict woe_dict;
    py::object range_index = pd.attr("RangeIndex");
    const std::size_t n_rows = py::len(frame);
    for (py::handle var_name : varlist) {
        // Rows selected by comparing VAR with the name as a value: a name read from
        // the file is never parsed as an expression, and numeric names match too.
        py::object table = frame[var.attr("__eq__")(var_name)];
        // Some of the rows of a frame numbered by a range keep their numbers as a
        // plain integer index, as pandas 2 gives them (pandas 3 gives a range again
        // wherever the numbers run evenly): the same table from either library.
        py::object index = table.attr("index");
        if (reinterpret_cast<PyObject*>(Py_TYPE(index.ptr())) == range_index.ptr() && py::len(table) < n_rows)
            table.attr("index") = pd.attr("Index")(index.attr("to_numpy")(), "dtype"_a = "int64",
                                                   "name"_a = index.attr("name"));
        // A file names each variable by text, so two variables may have come to share a name.
        if (from_file) check_one_table_per_name(var_name, table);
        woe_dict[var_name] = table;
    }
    return py::make_tuple(varlist, woe_dict);
}

py::object chart_table(py::handle table) {
    // The group charts summarise a sample in exactly the reference table's columns,
    // which the helper column is not one of; no chart reads it.
    py::object out = py::reinterpret_borrow<py::object>(table);
    if (py::hasattr(out, "columns") && vpy::truth(out.attr("columns").attr("__contains__")("bin_value_list")))
        out = out.attr("drop")("columns"_a = "bin_value_list");
    return out;
}

namespace {

py::object load_mapping_table(const vpy::Args& a) { return read_mapping_table(a["mapping_table_csv"]); }

py::object get_mapping_table(const vpy::Args& a) { return stack_tables(a["woe_dict"]); }

py::object save_mapping_table(const vpy::Args& a) {
    // The CSV file: a path, or a file object or buffer that pandas writes to.
    vpy::require_path(a["save_dir"], "save_dir", vpy::kOrWritableFile);
    py::object table = name("get_mapping_table")(a["woe_dict"]);
    check_file_names(table);
    table.attr("to_csv")(vpy::text_path_or_file(a["save_dir"]), "index"_a = false);
    return py::none();
}

}  // namespace

void bind_mapping_file(py::module_& m) {
    vpy::def(m, "load_mapping_table", {vpy::arg("mapping_table_csv")}, load_mapping_table,
             "读取WOE映射表（CSV文件路径或数据框），按变量拆分为各变量的WOE表。\n\n"
             "参数\n----\n"
             "mapping_table_csv : str 或 pandas.DataFrame\n"
             "    映射表CSV文件路径（数值按保存时的全精度读回；VAR 按所写文本读回，不推断缺失值或数值，\n"
             "    整数列名 3 读回为 \"3\"，映射时按文本找到数据中的列 3），或映射表本身（不复制、不保留）。\n\n"
             "返回\n----\n"
             "tuple\n"
             "    (varlist, woe_dict)：VAR 列各取值按首次出现顺序组成的列表，以及变量名到该变量各行\n"
             "    （保留全部列与行标签）的字典。按取值比较选行，数值型变量名同样适用。\n\n"
             "异常\n----\n"
             "AttributeError\n    参数既不是字符串也不是数据框。\n"
             "KeyError\n    没有 VAR 列。\n\n"
             "示例\n----\n"
             ">>> varlist, woe_dict = load_mapping_table(\"woe_mapping.csv\")");

    vpy::def(m, "get_mapping_table", {vpy::arg("woe_dict")}, get_mapping_table,
             "将各变量的WOE表按字典顺序纵向拼接为WOE映射表。\n\n"
             "参数\n----\n"
             "woe_dict : dict\n    变量名到该变量WOE表的字典（不会被修改）。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n    新的映射表，保留各表的行标签；字典为空时引发 ValueError（没有可拼接的WOE表）。\n\n"
             "示例\n----\n"
             ">>> table = get_mapping_table(woe_dict)");

    vpy::def(m, "save_mapping_table", {vpy::arg("woe_dict"), vpy::arg("save_dir")}, save_mapping_table,
             "将WOE映射表写为CSV文件（不含索引，数值为全精度）。\n\n"
             "参数\n----\n"
             "woe_dict : dict\n    变量名到该变量WOE表的字典。\n"
             "save_dir : str\n    CSV文件路径（含文件名）；已存在的文件被覆盖，不创建目录。\n\n"
             "返回\n----\n"
             "None\n\n"
             "示例\n----\n"
             ">>> save_mapping_table(woe_dict, \"woe_mapping.csv\")");
}

}  // namespace binwarden
