#pragma once
// Base64, hexadecimal, SHA-256 and random bytes (OpenSSL underneath).
#include <cstdint>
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

// Cryptographically strong random bytes.
std::string random_bytes(std::size_t n);
std::uint64_t random_u64();

}  // namespace lumova::util
