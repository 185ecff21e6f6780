#include "inputs/add.hpp"

#include <algorithm>
#include <atomic>

#include "inputs/read.hpp"
#include "inputs/store.hpp"
#include "util/new_file.hpp"

namespace lumova::inputs {
namespace {

std::atomic<void (*)()> after_read{nullptr};

// Steps 2 and 4 against the list as it is now: paths already there are left out, then the limits.
void append_new(Inputs& inputs, std::vector<CapturedFile> read) {
    std::size_t images = static_cast<std::size_t>(
        std::count_if(inputs.files.begin(), inputs.files.end(), is_readable_image));
    for (auto& f : read) {
        const bool present = std::any_of(inputs.files.begin(), inputs.files.end(), [&](auto& g) {
            return util::same_path_components(g.path, f.path);
        });
        if (present) continue;
        if (inputs.files.size() >= max_entry_files) break;
        if (is_readable_image(f)) {
            if (images >= max_entry_images)
                f.content = too_many_images();
            else
                ++images;
        }
        inputs.files.push_back(std::move(f));
    }
}

}  // namespace

std::optional<nlohmann::ordered_json> add_files_task(const std::vector<std::string>& paths) {
    const auto copy = get_inputs_copy();
    std::vector<std::string> fresh;
    for (const auto& p : paths) {
        const bool present =
            copy.value &&
            std::any_of(copy.value->files.begin(), copy.value->files.end(),
                        [&](auto& f) { return util::same_path_components(f.path, p); });
        if (!present) fresh.push_back(p);
    }
    auto read = read_file_content(fresh);
    if (auto hook = after_read.load()) hook();
    // Under the lock, against the current value: a removal or a transcript made while reading
    // stays. A summon or a clearing meanwhile started another entry, which is left alone.
    auto changed = change_inputs(copy.entry, [&](std::optional<Inputs>& value) {
        Inputs next = value ? *value : Inputs{{}, EntrySource::Added};
        append_new(next, std::move(read));
        if (next.files.empty()) return;
        value = std::move(next);
    });
    if (!changed.value) return std::nullopt;
    return describe_inputs(*changed.value);
}

namespace testing {
void set_after_add_read(void (*hook)()) { after_read = hook; }
}  // namespace testing

}  // namespace lumova::inputs
