#include "util/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace lumova::util {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}
}  // namespace

fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path xdg_data_home() { return absolute_env("XDG_DATA_HOME").value_or(home_dir() / ".local" / "share"); }
fs::path xdg_cache_home() { return absolute_env("XDG_CACHE_HOME").value_or(home_dir() / ".cache"); }
fs::path xdg_config_home() { return absolute_env("XDG_CONFIG_HOME").value_or(home_dir() / ".config"); }

fs::path data_dir() { return xdg_data_home() / app_identifier; }
fs::path cache_dir() { return xdg_cache_home() / app_identifier; }
fs::path config_dir() { return xdg_config_home() / app_identifier; }

fs::path executable_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path resource_dir() {
    if (auto p = absolute_env("LUMOVA_RESOURCE_DIR")) return *p;
    return executable_path().parent_path();
}

std::optional<std::string> write_file_atomic(const fs::path& path, std::string_view bytes, bool private_file) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::random_device rd;
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(rd());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file ? 0600 : 0644);
    if (fd < 0) return "impossible d'écrire " + path.filename().string() + " : " + std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return "impossible d'écrire " + path.filename().string() + " : " + std::strerror(e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return "impossible d'écrire " + path.filename().string() + " : " + std::strerror(e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return "impossible d'écrire " + path.filename().string() + " : " + std::strerror(e);
    }
    // Make the rename itself durable.
    int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

}  // namespace lumova::util
