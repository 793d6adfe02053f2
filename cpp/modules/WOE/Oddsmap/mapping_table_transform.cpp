// woe_transform_mirla: the bin-value mapping of several variables in one call,
// from a mapping table given as a CSV path or as a frame, in any letter case.
//
// A scoring service calls it with the same table one row at a time: the table read
// from a small file is kept while the file holds the same bytes, and the parse of a
// frame is kept while the frame holds the same contents (bin_value_mapping.cpp).
#include "velmora/py/pybind.hpp"
#include "oddsmap.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/own.hpp"
#include "velmora/py/pytext.hpp"
#include "velmora/py/signature.hpp"
#include "velmora/py/stamp.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace oddsmap {

namespace {

// A CSV table read lately, used again while its path names a file holding the very
// same bytes: reading a small file's bytes costs far less than parsing them. Kept
// only for a plain path (no "~", no scheme: pandas reads it as the file of that
// name, relative to the working directory) of a regular file of at most
// kMaxKeptFile bytes, while pandas.read_csv is the function that read it and the
// options that decide how it reads texts hold what they held. Such a file is read
// whole once, and pandas parses those very bytes (the file may be rewritten while
// it is read: what is kept is the parse of the bytes it is kept under, so a torn
// read is used only while the file holds those bytes again).
constexpr std::size_t kMaxKeptFile = std::size_t{4} << 20;
constexpr std::size_t kKeptFiles = 8;
constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

struct CsvEntry {
    std::string bytes;     // the file's contents the table was read from
    py::object table;      // the table as read, its labels lower-cased
    vpy::Stamp stamp;      // ... and as it must still be
    py::object read_csv;   // pandas.read_csv when it was read
    py::object options;    // text_options() when it was read
};

// The options that decide which array pandas reads texts into, one it may be unable to
// build (raising for it): mode.string_storage, and before pandas 3 future.infer_string.
// From pandas 3 on, reading the latter warns, and either of its values gives arrays
// pandas can build, whose texts map alike.
py::object text_options() {
    py::object get = vpy::pandas().attr("get_option");
    py::object infer = vpy::pandas_at_least(3, 0) ? py::object(py::none()) : get("future.infer_string");
    return py::make_tuple(infer, get("mode.string_storage"));
}

struct CsvMemo {
    std::unordered_map<std::string, std::shared_ptr<const CsvEntry>> entries;  // by the path's text
    std::size_t used = 0;                                                       // about, in bytes
};

// The file's bytes, and the table read from them with the stamp's copy (the stamp
// counts the objects the cells hold at their real size: a small compressed file may
// read as a large table).
std::size_t entry_bytes(const CsvEntry& e) { return e.bytes.size() + 2 * e.stamp.bytes(); }

// The compression pandas infers from the path's name ("gzip", "zip", ...), None for
// none; nothing when it cannot be told (the file is then read by its path).
std::optional<py::object> inferred_compression(py::handle path) {
    try {
        py::object infer = vpy::import("pandas.io.common").attr("infer_compression");
        return infer(path, "infer");
    } catch (py::error_already_set&) {
        return std::nullopt;
    }
}

// Whether the kept table would reach only the module's own code: the module's own
// transformer class, whose construction and transform are its own, and the
// module's own converter.
bool own_transformer(const py::module_& m) {
    py::object cls = m.attr("WOEMappingTransformer");
    if (!vpy::is_own("WOEMappingTransformer", cls)) return false;
    py::object ns = cls.attr("__dict__");
    for (const char* method : {"__init__", "transform", "transform_single"}) {
        PyObject* fn = PyMapping_GetItemString(ns.ptr(), method);
        if (!fn) {
            PyErr_Clear();
            return false;
        }
        const bool own = vpy::is_own((std::string("WOEMappingTransformer.") + method).c_str(), fn);
        Py_DECREF(fn);
        if (!own) return false;
    }
    return vpy::is_own("convert_single_var_woe", m.attr("convert_single_var_woe"));
}

CsvMemo& csv_memo() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<CsvMemo> storage;
    return storage.call_once_and_store_result([] { return CsvMemo(); }).get_stored();
}

// The path's text when its file may be kept: an exact str that pandas opens as it stands.
std::optional<std::string> plain_path(py::handle path) {
    if (!PyUnicode_CheckExact(path.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(path.ptr(), &size);
    if (!text) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::string out(text, static_cast<std::size_t>(size));
    if (out.empty() || out[0] == '~' || out.find(':') != std::string::npos || out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

// The bytes of the regular file at `path` (file system encoding), when it can be
// read whole and holds at most kMaxKeptFile bytes; nothing otherwise.
std::optional<std::string> small_file_bytes(py::handle path) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr());
    if (!encoded) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::string name(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    if (name.find('\0') != std::string::npos) return std::nullopt;
    std::string bytes;
    bool ok = false;
    {
        // Plain C++ memory only.
        py::gil_scoped_release nogil;
        // Not blocking on a FIFO or device: only a regular file is read.
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
                static_cast<std::size_t>(st.st_size) <= kMaxKeptFile) {
                bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
                std::size_t got = 0;
                ok = true;
                while (true) {
                    const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        ok = false;
                        break;
                    }
                    if (n == 0) break;
                    got += static_cast<std::size_t>(n);
                    if (got == bytes.size()) {  // grew since fstat: not kept
                        ok = false;
                        break;
                    }
                }
                bytes.resize(got);
            }
            ::close(fd);
        }
    }
    if (!ok) return std::nullopt;
    return bytes;
}

py::object woe_transform_mirla(const vpy::Args& a) {
    // Refused before the table is touched: no variable is written over another it reads.
    vpy::refuse_overwritten_inputs(a["data"], vpy::read_labels(a["varlist"]), woe_writes(a["varlist"], a["suffix"], false, "", ""),
                                   kInputsKept);
    py::object table = a["woe_mapping_path"];
    std::shared_ptr<const BinValueParse> parsed;  // kept for a frame passed in
    bool from_memo = false;
    bool kept = false;  // the table read from the file is kept for later calls
    std::optional<std::string> path_text, bytes;
    py::object read_csv, options_now;
    // A text is a file path, read as CSV data and nothing else. Numbers are parsed
    // to the nearest double, so a WOE written at full precision reads back as the
    // very value saved (from pandas 3.1 on every float is read so, and the argument
    // is deprecated).
    if (py::isinstance<py::str>(table)) {
        read_csv = vpy::pandas().attr("read_csv");
        options_now = text_options();
        path_text = plain_path(table);
        if (path_text) bytes = small_file_bytes(table);
        if (bytes) {
            CsvMemo& memo = csv_memo();
            auto it = memo.entries.find(*path_text);
            if (it != memo.entries.end()) {
                std::shared_ptr<const CsvEntry> entry = it->second;
                if (entry->bytes == *bytes && entry->read_csv.ptr() == read_csv.ptr() &&
                    vpy::eq(entry->options, options_now) &&
                    entry->stamp.matches(entry->table)) {
                    table = entry->table;
                    from_memo = true;
                }
            }
        }
        if (!from_memo) {
            // Only pandas' own reader is given the bytes (entries are made by it alone);
            // another is called with the path, and nothing it reads is kept.
            std::optional<py::object> compression;
            if (bytes && read_csv.is(vpy::import("pandas.io.parsers.readers").attr("read_csv")))
                compression = inferred_compression(table);
            if (!compression) bytes.reset();
            py::dict options;
            if (!vpy::pandas_at_least(3, 1)) options["float_precision"] = py::str("round_trip");
            if (bytes) {
                // The very bytes compared, with the compression pandas infers from the path.
                options["compression"] = *compression;
                py::object buffer = vpy::import("io").attr("BytesIO")(py::bytes(*bytes));
                table = read_csv(buffer, **options);
            } else {
                table = read_csv(table, **options);
            }
        }
    } else {
        parsed = kept_bin_value_parse(table);
    }

    if (!from_memo) {
        // The labels are lower-cased on the table itself (a frame passed in keeps them).
        py::list lower;
        bool texts = true;      // every label a str, as is its lower-case form
        bool unchanged = true;  // ... and equal to it
        for (py::handle label : table.attr("columns")) {
            py::object low = label.attr("lower")();
            if (!PyUnicode_CheckExact(label.ptr()) || !PyUnicode_CheckExact(low.ptr())) {
                texts = unchanged = false;
            } else if (unchanged) {
                const int same = PyUnicode_Compare(label.ptr(), low.ptr());
                if (same == -1 && PyErr_Occurred()) throw py::error_already_set();
                unchanged = same == 0;
            }
            lower.append(low);
        }
        table.attr("columns") = lower;
        // A frame whose labels were lower-case already holds what was parsed from it.
        if (parsed && unchanged) keep_bin_value_parse(table, parsed);
        // The table parsed from the file's bytes is kept under those bytes.
        if (bytes && texts) {
            // A table the stamp takes (a few cells) was parsed in one chunk: pandas had no
            // mixed chunk types to warn of, so a call that uses it again misses no warning.
            vpy::Stamp stamp = vpy::Stamp::take(table);
            if (stamp.valid()) {
                CsvMemo& memo = csv_memo();
                auto entry = std::make_shared<const CsvEntry>(
                    CsvEntry{std::move(*bytes), table, std::move(stamp), read_csv, options_now});
                const std::size_t size = entry_bytes(*entry);
                // What is dropped is released once the store is whole again.
                std::unordered_map<std::string, std::shared_ptr<const CsvEntry>> dropped;
                std::shared_ptr<const CsvEntry> replaced;
                auto it = memo.entries.find(*path_text);
                if (it != memo.entries.end()) {
                    replaced = std::move(it->second);
                    memo.used -= entry_bytes(*replaced);
                    memo.entries.erase(it);
                }
                if (size <= kKeptBytes) {
                    // Full: all are dropped to make room.
                    if (memo.entries.size() >= kKeptFiles || memo.used + size > kKeptBytes) {
                        dropped.swap(memo.entries);
                        memo.used = 0;
                    }
                    memo.entries.emplace(*path_text, entry);
                    memo.used += size;
                    kept = true;
                }
            }
        }
    }
    // A kept table is handed on only to the module's own code, which reads it; any
    // other code gets a copy of its own, made from the table's arrays (the kept table
    // goes through none of its methods, which code outside the package may replace).
    if ((from_memo || kept) && !own_transformer(vpy::this_module())) {
        vpy::Stamp fresh = vpy::Stamp::take(table);
        table = fresh.valid() ? fresh.contents() : py::object(table.attr("copy")("deep"_a = true));
    }

    py::object transformer = vpy::this_module().attr("WOEMappingTransformer")(
        "woe_mapping_table"_a = table, "missing_ref"_a = a["missing_ref"], "ret_bin_no"_a = a["ret_bin_no"],
        "ret_category"_a = a["ret_category"], "rename_orig_var"_a = a["rename_orig_var"], "suffix"_a = a["suffix"]);
    return transformer.attr("transform")(a["data"], a["varlist"]);
}

}  // namespace

void bind_mapping_table_transform(py::module_& m) {
    vpy::def(m, "woe_transform_mirla",
             {vpy::arg("data"), vpy::names_arg("varlist"), vpy::arg("woe_mapping_path"), vpy::arg("missing_ref", py::none()),
              vpy::arg("ret_bin_no", false), vpy::arg("ret_category", false), vpy::arg("rename_orig_var", false),
              vpy::arg("suffix", "")},
             woe_transform_mirla,
             "按CSV文件或数据框形式的小写WOE映射表，对多个变量进行WOE映射。\n\n"
             "参数\n----\n"
             "data : pandas.DataFrame\n    待映射数据（不会被修改）。\n"
             "varlist : list\n    变量名列表。\n"
             "woe_mapping_path : str 或 pandas.DataFrame\n"
             "    映射表CSV文件路径（按CSV数据读取），或映射表本身；列名转为小写（传入的数据框本身的列名随之改变）。\n"
             "missing_ref : 任意值 或 None, 默认 None\n    同 WOEMappingTransformer。\n"
             "ret_bin_no : bool, 默认 False\n    同 WOEMappingTransformer。\n"
             "ret_category : bool, 默认 False\n    同 WOEMappingTransformer。\n"
             "rename_orig_var : bool, 默认 False\n    同 WOEMappingTransformer。\n"
             "suffix : str, 默认 \"\"\n    同 WOEMappingTransformer。\n\n"
             "返回\n----\n"
             "pandas.DataFrame\n    映射后的新数据框。\n\n"
             "示例\n----\n"
             ">>> woe_transform_mirla(data, [\"age\", \"income\"], \"woe_mapping.csv\", suffix=\"_woe\")");
}

}  // namespace oddsmap
