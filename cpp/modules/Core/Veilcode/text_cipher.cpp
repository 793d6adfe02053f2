// The cipher of one text and of a column of texts.
//
// Cipher text: URL-safe Base64 of a 2-byte big-endian count of the text's
// characters followed by the text's UTF-8 bytes XOR-ed with the key's UTF-8 bytes
// repeated. Single texts take the plain road below, which also defines every error;
// columns take the batch kernels and fall back to the single road for a cell they
// cannot handle, so that cell raises exactly what the single call raises.
#include "velmora/py/pybind.hpp"
#include "veilcode.hpp"
#include "velmora/kernels/cipher.hpp"
#include "velmora/py/checks.hpp"
#include "velmora/py/imports.hpp"
#include "velmora/py/pytext.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilcode {

namespace k = velmora::kernels;

namespace {

const char* const kDecryptFailed = "Decrypt Failed! Data Might be Destroyed or Incorrect Key!";

// The UTF-8 form of a text. ASCII texts lend their own buffer; others are encoded
// into a bytes object held by `holder`, so no UTF-8 copy stays cached on the
// caller's strings. Null (with the encoder's error set) when the text has none.
const char* utf8_or_null(py::handle s, py::object& holder, std::size_t& size) {
    if (PyUnicode_IS_ASCII(s.ptr())) {
        size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s.ptr()));
        return static_cast<const char*>(PyUnicode_DATA(s.ptr()));
    }
    PyObject* b = PyUnicode_AsUTF8String(s.ptr());
    if (!b) return nullptr;
    holder = py::reinterpret_steal<py::object>(b);
    size = static_cast<std::size_t>(PyBytes_GET_SIZE(b));
    return PyBytes_AS_STRING(b);
}

std::string_view utf8_of(py::handle s, py::object& holder) {
    std::size_t size = 0;
    const char* p = utf8_or_null(s, holder, size);
    if (!p) throw py::error_already_set();
    return {p, size};
}

std::string bytes_of(py::handle b) {
    if (!PyBytes_Check(b.ptr())) vpy::raise_expected("bytes", b);
    return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// The repeating unit of the key stream for n bytes: the key stream is
// (key * (n // len(key) + 1)).encode("utf-8")[:n], which for a text key is its
// UTF-8 form repeated. Another kind of key goes through those very operations, so it
// fails (or not) as they do; its unit is then the whole stream.
std::string key_unit(py::handle key, std::size_t n) {
    if (PyUnicode_Check(key.ptr())) {
        if (PyUnicode_GET_LENGTH(key.ptr()) == 0) vpy::floordiv(py::int_(n), py::int_(0));  // ZeroDivisionError
        py::object holder;
        return std::string(utf8_of(key, holder));
    }
    py::object count = vpy::floordiv(py::int_(n), py::int_(py::len(key))) + py::int_(1);
    py::object stream = (py::reinterpret_borrow<py::object>(key) * count).attr("encode")("utf-8");
    std::string unit = bytes_of(stream).substr(0, n);
    if (unit.size() < n) throw py::index_error("index out of range");
    return unit;
}

// A usable key for the column kernels: a text key with at least one character and a UTF-8 form.
std::optional<std::string> kernel_key(py::handle key) {
    if (!PyUnicode_Check(key.ptr()) || PyUnicode_GET_LENGTH(key.ptr()) == 0) return std::nullopt;
    py::object holder;
    std::size_t size = 0;
    const char* p = utf8_or_null(key, holder, size);
    if (!p) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(p, size);
}

const unsigned char* ubytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

py::object ascii_str(const char* p, std::size_t n) {
    PyObject* s = PyUnicode_DecodeASCII(p, static_cast<Py_ssize_t>(n), "strict");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// ValueError(message) raised with `failure` as its context, as a `raise`
// inside an `except` block leaves it (not as its cause).
[[noreturn]] void raise_with_context(const char* message, py::error_already_set& failure) {
    py::object context = failure.value();
    py::object err = py::reinterpret_borrow<py::object>(PyExc_ValueError)(message);
    PyException_SetContext(err.ptr(), context.release().ptr());
    PyErr_Restore(py::reinterpret_borrow<py::object>(PyExc_ValueError).release().ptr(), err.release().ptr(), nullptr);
    throw py::error_already_set();
}

py::object decrypt_steps(py::handle key, py::handle encrypted_text) {
    std::string decoded;
    if (PyUnicode_Check(encrypted_text.ptr())) {
        py::object holder;
        std::string_view cipher = utf8_of(encrypted_text, holder);
        k::Base64Result r = k::base64_urlsafe_decode(cipher.data(), cipher.size(), decoded);
        if (r.status != k::Base64Status::ok) {
            py::object error = vpy::import_from("binascii", "Error");
            const std::string message =
                r.status == k::Base64Status::one_extra_char
                    ? "Invalid base64-encoded string: number of data characters (" + std::to_string(r.data_chars) +
                          ") cannot be 1 more than a multiple of 4"
                    : std::string("Incorrect padding");
            PyErr_SetString(error.ptr(), message.c_str());
            throw py::error_already_set();
        }
    } else {
        py::object raw = encrypted_text.attr("encode")("utf-8");
        decoded = bytes_of(vpy::import("base64").attr("urlsafe_b64decode")(raw));
    }
    std::size_t stored = 0;
    for (std::size_t i = 0; i < decoded.size() && i < 2; ++i) stored = (stored << 8) | ubytes(decoded)[i];
    const std::size_t n = decoded.size() > 2 ? decoded.size() - 2 : 0;
    const std::string unit = key_unit(key, n);
    std::string plain(n, '\0');
    k::xor_repeating(ubytes(decoded) + (decoded.size() - n), n, ubytes(unit), unit.empty() ? 1 : unit.size(),
                     reinterpret_cast<unsigned char*>(plain.data()));
    PyObject* text = PyUnicode_DecodeUTF8(plain.data(), static_cast<Py_ssize_t>(n), "strict");
    if (!text) throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(text);
    if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) != stored)
        throw py::value_error("Text Length Does Not Match!");
    return result;
}

constexpr std::size_t kChunk = 4096;

// Writes `value` into slot i of an object array that owns its references.
void put(PyObject** slots, std::size_t i, py::object value) {
    PyObject* old = slots[i];
    slots[i] = value.release().ptr();
    Py_XDECREF(old);
}

enum class Direction { encrypt, decrypt };

// Cells in order through the batch kernel; a cell the kernel cannot take (not a
// text, or failing) goes through the single road, which gives its result or its error.
py::object cells_through(py::handle key, py::handle cells, Direction dir) {
    py::array in = vpy::numpy().attr("ascontiguousarray")(cells, "dtype"_a = "object");
    const std::size_t n = static_cast<std::size_t>(in.size());
    py::array out = vpy::numpy().attr("empty")(n, "dtype"_a = "object");
    auto* const* src = static_cast<PyObject* const*>(in.data());
    auto** dst = static_cast<PyObject**>(out.mutable_data());
    auto single = [&](std::size_t i) {
        py::handle cell(src[i]);
        put(dst, i, dir == Direction::encrypt ? encrypt_text(key, cell) : decrypt_text(key, cell));
    };

    const std::optional<std::string> kkey = kernel_key(key);
    if (!kkey) {
        for (std::size_t i = 0; i < n; ++i) single(i);
        return out;
    }

    std::vector<py::object> held;  // keeps each chunk's UTF-8 buffers (texts or bytes) alive
    std::vector<k::TextSpan> spans;
    std::vector<std::size_t> rows;
    std::string buffer;
    std::vector<std::size_t> offsets;
    auto flush = [&] {
        std::size_t done = 0;
        while (done < spans.size()) {
            std::size_t ok;
            {
                // The spans point into the UTF-8 buffers of texts held in `held`; texts are
                // immutable and the kernel touches no Python object.
                py::gil_scoped_release release;
                ok = dir == Direction::encrypt
                         ? k::encipher_batch(spans.data() + done, spans.size() - done, ubytes(*kkey), kkey->size(), buffer, offsets)
                         : k::decipher_batch(spans.data() + done, spans.size() - done, ubytes(*kkey), kkey->size(), buffer, offsets);
            }
            for (std::size_t j = 0; j < ok; ++j) {
                const char* p = buffer.data() + offsets[j];
                const std::size_t len = offsets[j + 1] - offsets[j];
                if (dir == Direction::encrypt) {
                    put(dst, rows[done + j], ascii_str(p, len));
                } else {
                    PyObject* s = PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(len), "strict");
                    if (!s) {
                        PyErr_Clear();
                        single(rows[done + j]);
                        continue;
                    }
                    put(dst, rows[done + j], py::reinterpret_steal<py::object>(s));
                }
            }
            done += ok;
            if (done < spans.size()) single(rows[done++]);  // raises that cell's error
        }
        held.clear();
        spans.clear();
        rows.clear();
    };

    for (std::size_t i = 0; i < n; ++i) {
        py::handle cell(src[i]);
        py::object holder = py::reinterpret_borrow<py::object>(cell);
        std::size_t size = 0;
        const char* p = PyUnicode_Check(cell.ptr()) ? utf8_or_null(cell, holder, size) : nullptr;
        if (!p) {
            PyErr_Clear();
            flush();
            single(i);
            continue;
        }
        held.push_back(std::move(holder));
        spans.push_back({p, size});
        rows.push_back(i);
        if (spans.size() == kChunk) flush();
    }
    flush();
    return out;
}

}  // namespace

py::object encrypt_text(py::handle key, py::handle text) {
    // 1. The text's UTF-8 bytes.
    const bool is_text = PyUnicode_Check(text.ptr());
    py::object holder;
    std::string encoded;
    std::string_view bytes;
    if (is_text) {
        bytes = utf8_of(text, holder);
    } else {
        encoded = bytes_of(text.attr("encode")("utf-8"));
        bytes = encoded;
    }
    // 2. The key stream.
    const std::string unit = key_unit(key, bytes.size());
    // 4. The character count (not the byte count) must fit the 2-byte field.
    const std::size_t chars = is_text ? static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())) : py::len(text);
    if (chars > k::kMaxCipherChars) py::int_(chars).attr("to_bytes")(2, "big");  // OverflowError
    std::string out(k::cipher_text_size(bytes.size()), '\0');
    k::encipher(bytes.data(), bytes.size(), chars, ubytes(unit), unit.empty() ? 1 : unit.size(), out.data());
    return ascii_str(out.data(), out.size());
}

py::object decrypt_text(py::handle key, py::handle encrypted_text) {
    try {
        return decrypt_steps(key, encrypted_text);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        raise_with_context(kDecryptFailed, e);
    } catch (py::builtin_exception& e) {
        e.set_error();
        py::error_already_set failure;
        raise_with_context(kDecryptFailed, failure);
    }
}

py::object encrypt_cells(py::handle key, py::handle cells) { return cells_through(key, cells, Direction::encrypt); }
py::object decrypt_cells(py::handle key, py::handle cells) { return cells_through(key, cells, Direction::decrypt); }

}  // namespace veilcode
