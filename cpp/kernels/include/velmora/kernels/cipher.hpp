// Reversible text obfuscation (not encryption): the text's UTF-8 bytes XOR-ed with
// a repeated key, behind a 2-byte big-endian count of the text's characters, all
// written in URL-safe Base64 (RFC 4648 alphabet with "=" padding).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace velmora::kernels {

// The largest character count the 2-byte length field holds.
constexpr std::size_t kMaxCipherChars = 65535;

// Characters of the Base64 form of n bytes: 4 * ceil(n / 3).
std::size_t base64_size(std::size_t n);
// URL-safe Base64 of in[0..n) with "=" padding into out[0..base64_size(n)).
void base64_urlsafe_encode(const unsigned char* in, std::size_t n, char* out);

enum class Base64Status { ok, one_extra_char, incorrect_padding };
struct Base64Result {
    Base64Status status = Base64Status::ok;
    // For one_extra_char: the number of data characters read, as the error reports it.
    std::size_t data_chars = 0;
};
// Lenient URL-safe Base64 decoding into `out` (replaced): "-" and "+" stand for 62,
// "_" and "/" for 63, any other byte outside the alphabet is skipped, a complete
// pad ends the input; a last group that is not completed is an error.
Base64Result base64_urlsafe_decode(const char* in, std::size_t n, std::string& out);

// out[i] = in[i] ^ key[i % key_len]; key_len must be positive. `out` may equal `in`.
void xor_repeating(const unsigned char* in, std::size_t n, const unsigned char* key, std::size_t key_len,
                   unsigned char* out);

// Code points of well-formed UTF-8.
std::size_t utf8_length(const char* s, std::size_t n);
// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF);
// on success stores the number of code points.
bool utf8_validate(const unsigned char* s, std::size_t n, std::size_t* count);

// Size of the cipher text of a text of n UTF-8 bytes.
std::size_t cipher_text_size(std::size_t n);
// The cipher text of `text` (n UTF-8 bytes, n_chars <= kMaxCipherChars code points)
// under key[0..key_len) (key_len > 0), written to out[0..cipher_text_size(n)).
void encipher(const char* text, std::size_t n, std::size_t n_chars, const unsigned char* key,
              std::size_t key_len, char* out);

enum class DecipherStatus { ok, bad_base64, bad_utf8, length_mismatch };
// Reverses encipher: the plain text's UTF-8 bytes go to `plain` (replaced).
DecipherStatus decipher(const char* cipher, std::size_t n, const unsigned char* key, std::size_t key_len,
                        std::string& plain);

struct TextSpan {
    const char* data;
    std::size_t size;
};
// Many texts at once into one buffer: text i becomes out[offsets[i] .. offsets[i+1]).
// Both outputs are replaced. Returns the index of the first text that cannot be
// enciphered (more than kMaxCipherChars characters), or count; texts from that
// index on are left out of `out` and `offsets`.
std::size_t encipher_batch(const TextSpan* texts, std::size_t count, const unsigned char* key,
                           std::size_t key_len, std::string& out, std::vector<std::size_t>& offsets);
// The same for deciphering; returns the index of the first cipher text that fails.
std::size_t decipher_batch(const TextSpan* texts, std::size_t count, const unsigned char* key,
                           std::size_t key_len, std::string& out, std::vector<std::size_t>& offsets);

}  // namespace velmora::kernels
