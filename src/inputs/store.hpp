#pragma once
// The captured files of the bar: the one process-wide store, and what the pages see of it.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/captured_file.hpp"

namespace lumova::inputs {

using documents::CapturedFile;
using documents::ReadFailure;

enum class EntrySource { Selection, Clipboard, Added };
std::string_view source_name(EntrySource source);  // "selection", "clipboard", "added"

struct Inputs {
    std::vector<CapturedFile> files;
    EntrySource source = EntrySource::Selection;
};

inline constexpr std::size_t max_entry_files = 20;
inline constexpr std::size_t max_entry_images = 4;

// Replaces the store (nothing: empties it) and starts a new entry: a task working on a copy of
// the old one no longer writes into the store. Used by the summon, the empty summon, clear_entry.
void set_inputs(std::optional<Inputs> value);
std::optional<Inputs> get_inputs();

// A copy with the entry it belongs to.
struct InputsCopy {
    std::optional<Inputs> value;
    std::uint64_t entry = 0;
};
InputsCopy get_inputs_copy();

// Runs `change` on the stored value under the store's lock when the entry is still `entry`
// (none: whatever entry is current); gives the value after the change, and whether it ran.
// `change` must be quick: no file is read under the lock.
struct Changed {
    bool applied = false;
    std::optional<Inputs> value;
};
Changed change_inputs(std::optional<std::uint64_t> entry,
                      const std::function<void(std::optional<Inputs>&)>& change);

// The request pipeline's write-back: the transcript of the recording, or the text of the scan,
// stored on the file with that path. Nothing when no such file is stored.
void set_audio_transcript(const std::string& path, const std::string& transcript);
void set_scan_text(const std::string& path, const std::string& text);

// The picture limit.
ReadFailure too_many_images();
bool is_readable_image(const CapturedFile& file);

// The pages' summary of an entry, keys in the order the pages expect.
nlohmann::ordered_json describe_files(const std::vector<CapturedFile>& files, EntrySource source);
inline nlohmann::ordered_json describe_inputs(const Inputs& inputs) {
    return describe_files(inputs.files, inputs.source);
}
// Compact JSON of an entry (null for none).
std::string serialize_entry(const std::optional<nlohmann::ordered_json>& entry);

// The thumbnail of a stored picture, or nothing when it can't be decoded or encoded.
std::optional<std::string> thumbnail_of(const documents::Bytes& jpeg);
// The folder shown for the files: the last component of the first readable file's folder.
std::optional<std::string> entry_folder(const std::vector<CapturedFile>& files);

// The texts of the files that have one, joined by a blank line; nothing when none has.
std::optional<std::string> join_entry_texts(const std::vector<CapturedFile>& files);

}  // namespace lumova::inputs

namespace lumova::inputs {

// The answers of the last reading of several files, one per source file (path, answer).
struct FileAnswer {
    std::string path;
    std::string answer;
};
void set_per_file_answers(std::vector<FileAnswer> answers);
std::vector<FileAnswer> per_file_answers();

}  // namespace lumova::inputs
