// What users start. A summon while an instance runs is handed over from here, in a process that
// loads GIO alone; any other start becomes the full program beside this one, same process, same
// arguments and environment (the launcher's start-up id included).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/hand_over.hpp"
#include "util/child_role.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;

// A child's role and the screen probe belong to the process that asked for them, never to the
// running instance.
bool bypasses_running_instance(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[1] == util::child_role_flag) return true;
    for (const auto& a : args) {
        if (a == "--probe-screen") return true;
    }
    return false;
}

fs::path full_program() {
    const fs::path self = util::executable_path();
    return self.empty() ? self : self.parent_path() / util::program_name;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (!bypasses_running_instance(args)) {
        if (auto status =
                launcher::hand_over_to_running_instance(std::string(util::app_identifier), args)) {
            return *status;
        }
    }
    const fs::path program = full_program();
    if (!program.empty()) ::execv(program.c_str(), argv);
    const int error = errno;
    std::fprintf(stderr, "erreur au lancement de lumova: impossible de démarrer « %s » (%s)\n",
                 program.c_str(), std::strerror(error));
    return launcher::launch_failure_status;
}
