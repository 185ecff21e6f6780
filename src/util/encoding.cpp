/*
 * Turns bytes into base64 or hex text and back from base64, and wraps OpenSSL for digests,
 * signature checks, a keyed hash and random bytes. The encoders build on one another: the URL form
 * rewrites the output of base64_encode, and both hex digests end in hex_encode. Sha256 and
 * Blake2b512 own an OpenSSL context behind a void pointer, with one order of use: construct,
 * update as often as needed, then take the digest once. random_u64 draws through try_random_bytes,
 * so the process-wide failure flag that tests set reaches it too and sends it to its fallback.
 */
#include "util/encoding.hpp"

#include <locale.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace lumova::util {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' as well, which is how base64_decode refuses padding in a wrong place.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The cast matters where char is signed: a byte from 0x80 up would turn negative and its sign
    // bits would overwrite its neighbours in the OR below.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46, so "TWFu".
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // A single byte fills two characters and leaves the low 4 bits of the second at zero, as
    // base64_decode demands: "M" gives "TQ==".
    if (bytes.size() - i == 1) {
        unsigned v = b(i) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pads = 0;
        // Padding is recognised in the last group alone, and the third character counts as padding
        // when the fourth does. "ab=c" therefore reaches value_of with its '=' and is refused.
        if (last) {
            if (text[i + 3] == '=') ++pads;
            if (pads && text[i + 2] == '=') ++pads;
        }
        int v[4];
        for (int k = 0; k < 4 - pads; ++k) {
            v[k] = value_of(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        if (pads == 0) {
            unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
            out += static_cast<char>(n >> 16);
            out += static_cast<char>((n >> 8) & 255);
            out += static_cast<char>(n & 255);
        } else if (pads == 1) {
            if (v[2] & 3) return std::nullopt;  // non-canonical trailing bits
            unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6);
            out += static_cast<char>(n >> 16);
            out += static_cast<char>((n >> 8) & 255);
        } else {
            // With two pads the second character has 4 unused bits: "TQ==" passes (Q is 16, 16 &
            // 15 is 0), "TR==" does not (17 & 15 is 1).
            if (v[1] & 15) return std::nullopt;
            unsigned n = (v[0] << 18) | (v[1] << 12);
            out += static_cast<char>(n >> 16);
        }
    }
    return out;
}

std::string base64url_encode(std::string_view bytes, bool pad) {
    std::string s = base64_encode(bytes);
    for (char& c : s) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    if (!pad)
        while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

std::string hex_encode(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned so that both halves index within 0 to 15: 0xAF gives 10 and 15, "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string sha256_raw(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    // Built with an explicit length, because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256_raw(bytes)); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
// Finalising ends the context's use, and nothing here initialises it again: neither update nor a
// second hex_digest may follow.
std::string Sha256::hex_digest() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d, &n);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(d), n));
}

Blake2b512::Blake2b512() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_blake2b512(), nullptr) != 1)
        throw std::runtime_error("BLAKE2b-512 unavailable");
}
Blake2b512::~Blake2b512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Blake2b512::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
std::string Blake2b512::raw_digest() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d, &n);
    return std::string(reinterpret_cast<const char*>(d), n);
}

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
        public_key.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself, hence the null digest and the one-shot call with the
    // whole message in memory. Comparing with 1 matters, since OpenSSL reports errors with other
    // values, negative ones included.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(
                  ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                  reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

namespace {
// Atomic, so a test can flip it while other threads draw bytes.
std::atomic<bool> random_source_failing{false};
}

void testing::fail_random_source(bool failing) { random_source_failing = failing; }

// A simulated failure carries the same text as a real one, so callers cannot tell them apart.
std::expected<std::string, std::string> try_random_bytes(std::size_t n) {
    if (random_source_failing) return std::unexpected(std::string("source de hasard indisponible"));
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return std::unexpected(std::string("source de hasard indisponible"));
    return out;
}

// Returns 0 for a key of the wrong length and also when an OpenSSL step fails; a genuine tag may
// be 0 too, so the value alone does not signal an error.
std::uint64_t siphash(std::string_view key, unsigned c_rounds, unsigned d_rounds,
                      std::string_view bytes) {
    // One fetched MAC for the process.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (key.size() != 16) return 0;
    // Asks for the 8-byte tag, as OpenSSL's SipHash gives 16 bytes by default. The parameters
    // point at these locals, which must live until EVP_MAC_init has read them.
    std::size_t size = 8;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::uint64_t v = 0;
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    unsigned char out[8] = {};
    std::size_t out_len = 0;
    if (ctx &&
        EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) ==
            1 &&
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ==
            1 &&
        EVP_MAC_final(ctx, out, &out_len, sizeof out) == 1) {
        // Starting from the last byte leaves out[0] in the lowest position: 01 followed by seven
        // zero bytes reads as 1.
        for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
    }
    EVP_MAC_CTX_free(ctx);
    return v;
}

std::uint64_t siphash13(std::string_view bytes) {
    static const std::string zero_key(16, '\0');
    return siphash(zero_key, 1, 3, bytes);
}

std::uint64_t random_u64() {
    auto b = try_random_bytes(8);
    if (!b) {
        std::random_device device;
        // The device yields 32 bits a call, so two draws fill the high and the low half.
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    std::uint64_t v = 0;
    for (unsigned char c : *b) v = (v << 8) | c;
    return v;
}

double shortest_double(float value) {
    char buf[64];
    // Without a format, to_chars writes the fewest digits that identify the float: 0.1f gives
    // "0.1", read back below as the double 0.1, where a plain cast gives 0.10000000149011612. The
    // buffer leaves ample room for the terminator that strtod_l needs.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return static_cast<double>(value);
    *end = '\0';
    // Read back in the C locale whatever the process's locale (a French one writes ",").
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* stop = nullptr;
    const double out = strtod_l(buf, &stop, c_locale);
    // Unless the whole text was consumed, the result falls back to plain widening.
    if (stop != end) return static_cast<double>(value);
    return out;
}

}  // namespace lumova::util
