// The cgroup reader on any text.
#include <cstdint>
#include <string_view>

#include "os/portal/cgroup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lumova::os::portal::cgroup_marks_snap(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
