// Splitting an HTTP stream must give the same lines however the bytes are cut into reads, and
// every line must be valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/http.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t cut = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    lumova::util::LineSplitter whole, pieces;
    std::vector<std::string> a = whole.push(bytes), b;
    if (auto rest = whole.finish()) a.push_back(*rest);
    std::size_t step = cut % 7 + 1;
    for (std::size_t i = 0; i < bytes.size(); i += step)
        for (auto& l : pieces.push(bytes.substr(i, step))) b.push_back(l);
    if (auto rest = pieces.finish()) b.push_back(*rest);
    if (a != b) std::abort();
    for (const auto& l : a)
        if (!lumova::util::is_valid_utf8(l) || l.find('\n') != std::string::npos) std::abort();
    return 0;
}
