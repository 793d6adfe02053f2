// Velmora.Core.Veilcode: a reversible text obfuscation for frame columns.
//
// Loading imports base64 and pandas and creates the class; it changes no
// process-wide setting.
#include "velmora/py/pybind.hpp"
#include "veilcode.hpp"
#include "velmora/py/imports.hpp"

PYBIND11_MODULE(Veilcode, m) {
    m.doc() = "TextEncryptor: reversible obfuscation of texts and frame columns with a shared key "
              "(XOR with the repeated key, URL-safe Base64). It is not encryption and does not "
              "protect data from anyone who has the cipher text.";

    m.attr("base64") = vpy::import("base64");
    m.attr("pd") = vpy::pandas();

    veilcode::bind_text_encryptor(m);
}
