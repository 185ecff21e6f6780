#include "util/child_role.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

namespace lumova::util {

namespace {

constexpr std::string_view role_flag = child_role_flag;

// Filled before main by the modules' initializers; a function-local static, so that it exists
// whatever the order of those initializers.
std::map<std::string, RoleMain, std::less<>>& roles() {
    static std::map<std::string, RoleMain, std::less<>> table;
    return table;
}
std::mutex& roles_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

bool register_child_role(std::string_view name, RoleMain main) {
    std::lock_guard lock(roles_mutex());
    return roles().emplace(std::string(name), main).second;
}

void run_child_role_if_asked(int argc, char** argv) {
    if (argc < 3 || argv[1] != role_flag) return;
    RoleMain main = nullptr;
    {
        std::lock_guard lock(roles_mutex());
        auto it = roles().find(std::string_view(argv[2]));
        if (it == roles().end()) return;
        main = it->second;
    }
    const int code = main(std::vector<std::string>(argv + 3, argv + argc));
    std::fflush(nullptr);
    _exit(code);
}

bool limit_address_space_growth(std::uint64_t bytes) {
    // The first field of statm: the pages mapped now.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages)) return false;
    const std::uint64_t now = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
    const rlim_t wanted = static_cast<rlim_t>(now + bytes);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= wanted) return true;  // lower already
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

Command child_role_command(std::string_view name, std::vector<std::string> args) {
    Command cmd;
    // The running image itself, even when an update has replaced or removed its file since.
    cmd.argv = {"/proc/self/exe", std::string(role_flag), std::string(name)};
    for (auto& a : args) cmd.argv.push_back(std::move(a));
    return cmd;
}

}  // namespace lumova::util
