#include "connectivity/connectivity.hpp"

#include <atomic>

namespace lumova::connectivity {

namespace {
std::atomic<bool> offline{false};
}

bool is_offline() { return offline.load(); }

}  // namespace lumova::connectivity
