#pragma once
// Base64, hexadecimal, SHA-256 and random bytes (OpenSSL underneath).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::util {

std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no white space, and the unused bits of the last
// character must be zero (one canonical text per byte string).
std::optional<std::string> base64_decode(std::string_view text);
std::string base64url_encode(std::string_view bytes, bool pad = false);

std::string hex_encode(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha256_raw(std::string_view bytes);

// Incremental SHA-256 for large files and downloads.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    std::string hex_digest();  // finishes the digest

private:
    void* ctx_;
};

// Incremental BLAKE2b-512 (64-byte raw digest), for signatures over a hashed file.
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;
    void update(std::string_view bytes);
    std::string raw_digest();  // finishes the digest

private:
    void* ctx_;
};

// Ed25519: true when `signature` (64 bytes) is valid for `message` under `public_key`
// (32 raw bytes). Any malformed input is simply not valid.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

// Cryptographically strong random bytes; the failure of the random source is a value (its
// French text).
std::expected<std::string, std::string> try_random_bytes(std::size_t n);
// A random 64-bit number for identifiers that need no secrecy guarantee: from the strong source,
// or from the system's entropy device when that source fails.
std::uint64_t random_u64();

namespace testing {
// Makes every later try_random_bytes fail (true) or work again (false).
void fail_random_source(bool failing);
}  // namespace testing

// SipHash-1-3 with a zero key, the 8-byte tag read little-endian: a fast fingerprint for
// change detection, not a defence against chosen inputs.
std::uint64_t siphash13(std::string_view bytes);
// SipHash with a 16-byte key and the given rounds (0 when the key is not 16 bytes).
std::uint64_t siphash(std::string_view key, unsigned c_rounds, unsigned d_rounds,
                      std::string_view bytes);

// The shortest decimal that reads back as the same float, as a double: printed by the JSON
// writer as that same decimal (0.4, not 0.4000000059604645; 1.0 for 1).
double shortest_double(float value);

}  // namespace lumova::util
