/*
 * Creates key pairs, signs files and checks signatures by running the minisign command.
 * make_signing_key() comes first, as the other two work from the files named in its result.
 * Failures of key creation and signing throw, while the check reports them as false.
 */
#include "fakes/update_feed/signing.hpp"

#include <stdexcept>

#include "util/encoding.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

namespace lumova::fakes {

namespace fs = std::filesystem;

namespace {
void run(std::vector<std::string> argv) {
    util::Command cmd;
    cmd.argv = std::move(argv);
    auto out = util::run_process(cmd, {}, std::chrono::seconds(60));
    // Covers both a command that gave no result and one that exited with an error; each has its
    // own message.
    if (!out || out->status != 0)
        throw std::runtime_error("minisign failed: " + (out ? out->err : out.error()));
}
}  // namespace

SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
    SigningKey k{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // -W leaves out the password, so no prompt can block the test; -f overwrites an existing pair.
    run({"minisign", "-G", "-f", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()});
    k.pubkey_base64 = util::base64_encode(util::read_file(k.public_file).value());
    return k;
}

std::string sign_package(const SigningKey& key, const fs::path& file,
                         const std::string& trusted_comment) {
    const fs::path sig = file.string() + ".minisig";
    run({"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(), "-x", sig.string(),
         "-t", trusted_comment});
    auto text = util::read_file(sig).value();
    // The signature file is only a passage to the returned text and is not left beside the
    // package.
    fs::remove(sig);
    return util::base64_encode(text);
}

bool minisign_verifies(const SigningKey& key, const fs::path& file,
                       const fs::path& signature_file) {
    util::Command cmd;
    cmd.argv = {"minisign", "-V",
                "-H",       "-q",
                "-p",       key.public_file.string(),
                "-m",       file.string(),
                "-x",       signature_file.string()};
    auto out = util::run_process(cmd, {}, std::chrono::seconds(120));
    // False also covers a minisign that could not be run.
    return out && out->status == 0;
}

}  // namespace lumova::fakes
