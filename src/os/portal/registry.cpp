/*
 * Registers the application id with the portals' host registry, at most once between resets,
 * unless the process looks sandboxed. register_host_app holds cell_mutex while it asks sandboxed()
 * and, on a negative answer, has attempt() make the call over the shared client. sandboxed() takes
 * no lock itself and relies on its caller's. Its answer is cached, so the files are probed once
 * until a reset or new paths.
 */
#include "os/portal/registry.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "log/log.hpp"
#include "os/portal/cgroup.hpp"
#include "os/portal/client.hpp"

namespace lumova::os::portal {

namespace {

std::mutex cell_mutex;  // held for the whole attempt: later callers wait for it
bool registered = false;
std::optional<bool> sandboxed_answer;
SandboxFiles files;

bool sandboxed() {
    if (sandboxed_answer) return *sandboxed_answer;
    std::error_code ec;
    bool result = false;
    // An error here lands in ec and counts as absent, so the cgroup file decides; if that cannot
    // be opened either, the answer stays false.
    if (std::filesystem::exists(files.flatpak_info, ec)) {
        result = true;
    } else {
        auto path = files.cgroup.empty()
                        ? std::filesystem::path("/proc/" + std::to_string(getpid()) + "/cgroup")
                        : files.cgroup;
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            result = cgroup_marks_snap(text.str());
        }
    }
    sandboxed_answer = result;
    return result;
}

// nullopt means success; a string is the reason for the failure.
std::optional<std::string> attempt() {
    auto client = portal_client();
    if (!client) return client.error();
    // No property is read first: a portal ties a connection's identity to its first call.
    auto reply =
        (*client)->call("org.freedesktop.host.portal.Registry", "Register",
                        g_variant_new("(s@a{sv})", std::string(app_id).c_str(),
                                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                        "()");
    if (!reply) return reply.error();
    return std::nullopt;
}

}  // namespace

void set_sandbox_files(SandboxFiles f) {
    std::lock_guard lock(cell_mutex);
    files = std::move(f);
    // The cached answer came from the old paths.
    sandboxed_answer.reset();
}

void register_host_app() {
    std::lock_guard lock(cell_mutex);
    if (registered) return;
    if (!sandboxed()) {
        if (auto failure = attempt()) {
            log::log_line("Enregistrement auprès des portails impossible : " + *failure);
        }
    }
    // Also set after a failure or a sandboxed skip, so neither is tried again until
    // reset_registration.
    registered = true;
}

void reset_registration() {
    std::lock_guard lock(cell_mutex);
    registered = false;
    sandboxed_answer.reset();
}

}  // namespace lumova::os::portal
