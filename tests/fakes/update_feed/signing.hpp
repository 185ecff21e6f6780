#pragma once
// Keys and signatures for update tests, made at test time by Debian's minisign (no key lives in
// the repository).
#include <filesystem>
#include <string>

namespace lumova::fakes {

struct SigningKey {
    std::filesystem::path public_file, secret_file;
    std::string pubkey_base64;  // Base64 of the public-key file, as the build setting holds it
};

// A new key pair in `dir` (files <name>.pub and <name>.key, no password).
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);
// Base64 of the detached pre-hashed signature of `file` with that trusted comment.
std::string sign_package(const SigningKey& key, const std::filesystem::path& file,
                         const std::string& trusted_comment);
// minisign -V on the file (prehashed required): true when it accepts.
bool minisign_verifies(const SigningKey& key, const std::filesystem::path& file,
                       const std::filesystem::path& signature_file);

}  // namespace lumova::fakes
