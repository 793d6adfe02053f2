/*
 * Turns text into printable characters and back: a two-byte character count, then the text XORed
 * with a repeating key, all written as URL-safe Base64. Deciphering undoes these steps in reverse
 * and accepts the result only when it is valid UTF-8 with as many characters as the header states.
 * The batch functions run the same routines over many texts, pack the results end to end in one
 * string with offsets marking the borders, and stop at the first text they cannot handle.
 */
#include "velmora/kernels/cipher.hpp"

#include <array>
#include <cstdint>

namespace velmora::kernels {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Lies outside the decoded values 0 to 63, so it cannot be mistaken for one of them.
constexpr unsigned char kInvalid = 0xFF;

constexpr std::array<unsigned char, 256> make_decode_table() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    // The standard alphabet's two digits are read as well.
    t['+'] = 62;
    t['/'] = 63;
    return t;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

// Each started group of three bytes takes four characters, padding included: 4 bytes give (4 + 2)
// / 3 * 4 = 8.
std::size_t base64_size(std::size_t n) { return (n + 2) / 3 * 4; }

// The caller provides base64_size(n) characters at out; no terminator is written.
void base64_urlsafe_encode(const unsigned char* in, std::size_t n, char* out) {
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    const std::size_t rest = n - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(in[i]) << 16;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
}

// Characters outside the alphabet are skipped rather than refused. Bytes are pushed as soon as
// their eight bits are known, so out can hold partial output when an error is returned.
Base64Result base64_urlsafe_decode(const char* in, std::size_t n, std::string& out) {
    out.clear();
    out.reserve((n + 3) / 4 * 3);
    int quad_pos = 0;
    int pads = 0;
    unsigned char left = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(in[i]);
        if (ch == '=') {
            // A pad completes a group only after at least two data characters;
            // once complete, the rest of the input is not read.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) return {};
            continue;
        }
        const unsigned char v = kDecode[ch];
        if (v == kInvalid) continue;
        // Only pads since the last data character count towards completing a group; data after a
        // lone pad carries the group on.
        pads = 0;
        switch (quad_pos) {
            case 0:
                quad_pos = 1;
                left = v;
                break;
            case 1:
                quad_pos = 2;
                out.push_back(static_cast<char>((left << 2) | (v >> 4)));
                left = v & 0x0F;
                break;
            case 2:
                quad_pos = 3;
                out.push_back(static_cast<char>((left << 4) | (v >> 2)));
                left = v & 0x03;
                break;
            default:
                quad_pos = 0;
                out.push_back(static_cast<char>((left << 6) | v));
                left = 0;
                break;
        }
    }
    // A single leftover character holds six bits, too few for a byte. Full groups gave three bytes
    // each, so 6 bytes out report 6 / 3 * 4 + 1 = 9 data characters.
    if (quad_pos == 1) return {Base64Status::one_extra_char, out.size() / 3 * 4 + 1};
    if (quad_pos != 0) return {Base64Status::incorrect_padding, 0};
    return {};
}

// Applying it again with the same key restores the input. key_len must be at least 1, because
// key[k] is read before the wrap test.
void xor_repeating(const unsigned char* in, std::size_t n, const unsigned char* key, std::size_t key_len,
                   unsigned char* out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = in[i] ^ key[k];
        if (++k == key_len) k = 0;
    }
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which equals the number of
// characters only if the input is valid UTF-8; that is not checked here.
std::size_t utf8_length(const char* s, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return count;
}

// Writes count only on success.
bool utf8_validate(const unsigned char* s, std::size_t n, std::size_t* count) {
    std::size_t chars = 0;
    std::size_t i = 0;
    auto cont = [&](std::size_t j, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return j < n && s[j] >= lo && s[j] <= hi;
    };
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(i + 1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // After E0, a second byte below A0 would spell a value that fits in two bytes, so the
            // overlong form is refused.
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
            if (!cont(i + 1, lo, hi) || !cont(i + 2)) return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // Likewise, F0 followed by less than 90 would fit in three bytes.
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
            if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return false;
            i += 4;
        } else {
            // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong
            // forms, and by F5 and above.
            return false;
        }
        ++chars;
    }
    *count = chars;
    return true;
}

// The 2 is the header: a 10-byte text takes base64_size(12) = 16 characters.
std::size_t cipher_text_size(std::size_t n) { return base64_size(n + 2); }

namespace {

// Header and payload side by side in `scratch`, then one Base64 pass into `out`.
void encipher_with(const char* text, std::size_t n, std::size_t n_chars, const unsigned char* key,
                   std::size_t key_len, std::string& scratch, char* out) {
    scratch.resize(n + 2);
    auto* b = reinterpret_cast<unsigned char*>(scratch.data());
    // High byte first, so 300 characters are stored as 1 and 44. Bits above the sixteenth are
    // masked off, so n_chars has to stay within 65535.
    b[0] = static_cast<unsigned char>((n_chars >> 8) & 0xFF);
    b[1] = static_cast<unsigned char>(n_chars & 0xFF);
    xor_repeating(reinterpret_cast<const unsigned char*>(text), n, key, key_len, b + 2);
    base64_urlsafe_encode(b, n + 2, out);
}

// decoded and plain are working buffers that a batch can reuse between calls. plain may hold
// rejected text unless the status is ok.
DecipherStatus decipher_with(const char* cipher, std::size_t n, const unsigned char* key, std::size_t key_len,
                             std::string& decoded, std::string& plain) {
    if (base64_urlsafe_decode(cipher, n, decoded).status != Base64Status::ok) return DecipherStatus::bad_base64;
    const auto* d = reinterpret_cast<const unsigned char*>(decoded.data());
    // Fewer than two bytes are read as they are (none gives 0).
    std::size_t stored = 0;
    for (std::size_t i = 0; i < decoded.size() && i < 2; ++i) stored = (stored << 8) | d[i];
    const std::size_t payload = decoded.size() > 2 ? decoded.size() - 2 : 0;
    plain.resize(payload);
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    xor_repeating(d + (decoded.size() - payload), payload, key, key_len, p);
    std::size_t chars = 0;
    if (!utf8_validate(p, payload, &chars)) return DecipherStatus::bad_utf8;
    // An empty cipher passes, since both counts are 0.
    if (chars != stored) return DecipherStatus::length_mismatch;
    return DecipherStatus::ok;
}

}  // namespace

// out needs cipher_text_size(n) characters. n_chars must match the count that utf8_validate finds,
// or deciphering ends in length_mismatch.
void encipher(const char* text, std::size_t n, std::size_t n_chars, const unsigned char* key,
              std::size_t key_len, char* out) {
    std::string scratch;
    encipher_with(text, n, n_chars, key, key_len, scratch, out);
}

DecipherStatus decipher(const char* cipher, std::size_t n, const unsigned char* key, std::size_t key_len,
                        std::string& plain) {
    std::string decoded;
    return decipher_with(cipher, n, key, key_len, decoded, plain);
}

// The first pass counts characters and adds up sizes, so out is sized once and then filled in
// place. Text k lies between offsets[k] and offsets[k + 1]. A result below count is the index of
// the first text with more than kMaxCipherChars characters; those before it are still enciphered.
std::size_t encipher_batch(const TextSpan* texts, std::size_t count, const unsigned char* key,
                           std::size_t key_len, std::string& out, std::vector<std::size_t>& offsets) {
    offsets.assign(1, 0);
    std::vector<std::size_t> chars;
    chars.reserve(count);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t c = utf8_length(texts[i].data, texts[i].size);
        if (c > kMaxCipherChars) break;
        chars.push_back(c);
        total += cipher_text_size(texts[i].size);
    }
    out.resize(total);
    std::string scratch;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        encipher_with(texts[i].data, texts[i].size, chars[i], key, key_len, scratch, out.data() + pos);
        pos += cipher_text_size(texts[i].size);
        offsets.push_back(pos);
    }
    return chars.size();
}

// Returns the index of the first text that fails, or count. Results before the failure stay in
// out, and offsets holds one entry more than the number of texts deciphered.
std::size_t decipher_batch(const TextSpan* texts, std::size_t count, const unsigned char* key,
                           std::size_t key_len, std::string& out, std::vector<std::size_t>& offsets) {
    out.clear();
    offsets.assign(1, 0);
    std::string decoded;
    std::string plain;
    for (std::size_t i = 0; i < count; ++i) {
        if (decipher_with(texts[i].data, texts[i].size, key, key_len, decoded, plain) != DecipherStatus::ok) return i;
        out += plain;
        offsets.push_back(out.size());
    }
    return count;
}

}  // namespace velmora::kernels
