// TextEncryptor: key and suffix in instance attributes, the text operations and
// the frame operations.
#include "velmora/py/pybind.hpp"
#include "veilcode.hpp"
#include "velmora/py/classes.hpp"

#include <memory>

namespace veilcode {

namespace {

// The function standing in the class's namespace under `name`.
py::object function_of(py::handle cls, const char* name) { return cls.attr("__dict__")[name]; }

}  // namespace

void bind_text_encryptor(py::module_& m) {
    // The class's own encrypt and decrypt, known once the class exists; the frame
    // operations compare the instance's methods with them.
    struct Stock {
        py::object encrypt, decrypt;
    };
    auto stock = std::make_shared<Stock>();

    py::object cls =
        vpy::ClassBuilder(
            m, "TextEncryptor",
            "Reversible obfuscation of texts and data-frame columns with a shared key.\n\n"
            "This is NOT encryption. The text's UTF-8 bytes are XOR-ed with the key's UTF-8 bytes\n"
            "repeated and written, behind a 2-byte count of the text's characters, in URL-safe\n"
            "Base64. There is no salt, nonce or integrity check: equal texts give equal cipher\n"
            "texts, a wrong key is often not detected, and anyone who has a known text and its\n"
            "cipher text recovers the key. Use it only to keep values from casual view, never to\n"
            "protect personal or secret data.\n\n"
            "`key` is the shared key (a text); `suffix` is added to column labels by\n"
            "encrypt_dataframe and taken off their end by decrypt_dataframe. Both are plain\n"
            "attributes, read again by every call.")
            .method("__init__", {vpy::arg("self"), vpy::arg("key", py::none()), vpy::arg("suffix", "_encrypted")},
                    [](const vpy::Args& a) -> py::object {
                        a["self"].attr("key") = a["key"];
                        a["self"].attr("suffix") = a["suffix"];
                        return py::none();
                    })
            .method("encrypt", {vpy::arg("self"), vpy::arg("text")},
                    [](const vpy::Args& a) -> py::object { return encrypt_text(a["self"].attr("key"), a["text"]); },
                    "The cipher text of `text` under the instance's key: URL-safe Base64 of a 2-byte\n"
                    "big-endian character count and the text's UTF-8 bytes XOR-ed with the repeated key.\n"
                    "Obfuscation only, not encryption. Texts of more than 65535 characters raise\n"
                    "OverflowError; a missing key TypeError, an empty key ZeroDivisionError.")
            .method("decrypt", {vpy::arg("self"), vpy::arg("encrypted_text")},
                    [](const vpy::Args& a) -> py::object {
                        return decrypt_text(a["self"].attr("key"), a["encrypted_text"]);
                    },
                    "The text behind a cipher text made by encrypt under the same key (this undoes an\n"
                    "obfuscation, which is not encryption). Any failure\n"
                    "(malformed Base64, bytes that are not UTF-8, a character count that does not match,\n"
                    "an unusable key) raises ValueError \"Decrypt Failed! Data Might be Destroyed or\n"
                    "Incorrect Key!\". The only check is that count: a wrong key can go unnoticed.")
            .method("encrypt_dataframe", {vpy::arg("self"), vpy::arg("data")},
                    [stock](const vpy::Args& a) -> py::object {
                        return encrypt_dataframe(a["self"], a["data"], stock->encrypt);
                    },
                    "A copy of `data` with every cell replaced by the cipher text of its astype(str) text\n"
                    "form and every column label followed by `suffix`. Obfuscation only, not encryption.")
            .method("decrypt_dataframe", {vpy::arg("self"), vpy::arg("data")},
                    [stock](const vpy::Args& a) -> py::object {
                        return decrypt_dataframe(a["self"], a["data"], stock->decrypt);
                    },
                    "Undoes encrypt_dataframe (an obfuscation, not encryption): a copy of `data` with\n"
                    "every cell deciphered (as text) and `suffix` taken off the end\n"
                    "of every column label that ends with it. A cell that is not a cipher text under the\n"
                    "key raises ValueError \"Decrypt Failed! Data Might be Destroyed or Incorrect Key!\".")
            .finish();
    stock->encrypt = function_of(cls, "encrypt");
    stock->decrypt = function_of(cls, "decrypt");
}

}  // namespace veilcode
