/*
 * Keeps the one entry in hand for the whole process and derives from it what is shown or sent on.
 * Replacing the entry gives it a new number; changing it in place keeps the number, which lets
 * slow work started on one entry notice that another took its place. The entry, the thumbnails and
 * the per-file answers each have their own mutex. Descriptions and joined texts are built from a
 * list passed in by the caller, so they do not hold the entry's lock.
 */
#include "inputs/store.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "media/picture.hpp"
#include "util/encoding.hpp"
#include "util/new_file.hpp"
#include "util/text.hpp"

#ifdef LUMOVA_HAVE_I18N
#include "i18n/translate.hpp"
#endif

namespace lumova::inputs {
namespace {

// `entry` numbers the value and is raised by set_inputs alone, even when the value is cleared. The
// mutex guards both fields, which must be read together to match.
struct Store {
    std::mutex mutex;
    std::optional<Inputs> value;
    std::uint64_t entry = 1;
};

// Built on first use, which the language makes safe when several threads arrive at once.
Store& store() {
    static Store s;
    return s;
}

using J = nlohmann::ordered_json;

// Always holds a number, so describe_files may dereference it unchecked. NaN, zero and negatives
// give 0, 2.5 gives 3, and infinity or anything too large stops at 4294967295.
std::optional<std::uint64_t> rounded_seconds(double seconds) {
    if (std::isnan(seconds) || seconds <= 0) return 0;
    const double r = std::round(seconds);
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint64_t>(r);
}

// A document carries its count already; transcripts and scan texts are counted at each call.
// Pictures, failures, and audio or scans still without text give 0.
std::size_t words_of(const CapturedFile& f) {
    const auto* c = f.file_content();
    if (!c) return 0;
    if (auto* d = std::get_if<documents::Document>(c)) return d->words;
    if (auto* a = std::get_if<documents::Audio>(c))
        return a->transcript ? util::count_words(*a->transcript) : 0;
    if (auto* s = std::get_if<documents::Scan>(c)) return s->text ? util::count_words(*s->text) : 0;
    return 0;
}

// The last component of a path's text ("/a/b/" has none), without the folders.
std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Runs `fn` with the store locked, so `fn` must not call a function that locks the store: the
// mutex is not recursive. Only the first file with that path is considered, and nothing happens
// when it is gone or holds a failure.
template <class Fn>
void for_file(const std::string& path, Fn fn) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (!s.value) return;
    for (auto& f : s.value->files) {
        if (!util::same_path_components(f.path, path)) continue;
        if (auto* c = std::get_if<documents::FileContent>(&f.content)) fn(*c);
        return;
    }
}

}  // namespace

std::string_view source_name(EntrySource source) {
    switch (source) {
        case EntrySource::Selection:
            return "selection";
        case EntrySource::Clipboard:
            return "clipboard";
        case EntrySource::Added:
            return "added";
    }
    // Reached only by a value outside the enumeration.
    return "selection";
}

void set_inputs(std::optional<Inputs> value) {
    auto& s = store();
    std::optional<Inputs> old;
    {
        std::lock_guard lock(s.mutex);
        // After the swap the stored value is empty, so the assignment that follows has no old
        // content to free under the lock.
        old.swap(s.value);
        s.value = std::move(value);
        ++s.entry;
    }
    // `old` (pictures and pages) is freed here, outside the lock.
}

std::optional<Inputs> get_inputs() { return get_inputs_copy().value; }

// Value and number are taken under one lock, so the number belongs to this value. Passing it to
// change_inputs later makes the change apply only if no set_inputs came between.
InputsCopy get_inputs_copy() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return InputsCopy{s.value, s.entry};
}

// Without a number the change always applies. With one, work begun on entry 7 is dropped once the
// store is at 8, yet two additions begun on 7 both apply, as a change does not raise the number.
// `change` runs under the lock and must not call back into the store.
Changed change_inputs(std::optional<std::uint64_t> entry,
                      const std::function<void(std::optional<Inputs>&)>& change) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    Changed out;
    if (!entry || *entry == s.entry) {
        change(s.value);
        out.applied = true;
    }
    // Filled in even when the change was not applied: the caller then gets the entry that took the
    // other's place.
    out.value = s.value;
    return out;
}

// Does nothing if the file was removed while it was being transcribed, or is not a recording.
void set_audio_transcript(const std::string& path, const std::string& transcript) {
    for_file(path, [&](documents::FileContent& c) {
        if (auto* a = std::get_if<documents::Audio>(&c)) a->transcript = transcript;
    });
}

void set_scan_text(const std::string& path, const std::string& text) {
    for_file(path, [&](documents::FileContent& c) {
        if (auto* sc = std::get_if<documents::Scan>(&c)) sc->text = text;
    });
}

ReadFailure too_many_images() {
#ifdef LUMOVA_HAVE_I18N
    // The 4 is written into the text in both branches: keep it in step with max_entry_images.
    return ReadFailure{
        std::string(i18n::translate("une image de trop")),
        i18n::translate_with_args("{count} images au plus à la fois", {{"count", "4"}})};
#else
    return ReadFailure{"une image de trop", "4 images au plus à la fois"};
#endif
}

// False for a picture that failed or was refused as one too many, so those do not count towards
// the limit.
bool is_readable_image(const CapturedFile& file) {
    const auto* c = file.file_content();
    return c && std::holds_alternative<documents::Image>(*c);
}

namespace {

// The entry is described again after every add, removal and summon, with the same pictures:
// their thumbnails are kept for the last few pictures (an entry holds at most four), looked up
// by the picture's bytes themselves.
struct ThumbnailCache {
    static constexpr std::size_t size = 4;
    // A picture whose thumbnail could not be made is kept too, with no value, so it is not decoded
    // again at each description.
    struct Kept {
        documents::Bytes jpeg;
        std::optional<std::string> thumbnail;
    };
    std::mutex mutex;
    std::deque<Kept> kept;  // most recent first

    // The outer optional says whether the picture is known, the inner one whether it has a
    // thumbnail.
    std::optional<std::optional<std::string>> find(const documents::Bytes& jpeg) {
        std::lock_guard lock(mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->jpeg != jpeg) continue;
            // Moves the match to the front and keeps the others in order: with A, B, C kept,
            // finding C gives C, A, B. The least recently used is thus last, where keep() drops
            // it.
            if (it != kept.begin()) std::rotate(kept.begin(), it, std::next(it));
            return kept.front().thumbnail;
        }
        return std::nullopt;
    }
    void keep(const documents::Bytes& jpeg, const std::optional<std::string>& thumbnail) {
        std::lock_guard lock(mutex);
        // Thumbnails are made without the lock, so two threads may make the same one; the second
        // is dropped here and does not push another picture out.
        for (const auto& k : kept)
            if (k.jpeg == jpeg) return;
        kept.push_front(Kept{jpeg, thumbnail});
        if (kept.size() > size) kept.pop_back();
    }
};

ThumbnailCache& thumbnail_cache() {
    static ThumbnailCache c;
    return c;
}

std::optional<std::string> make_thumbnail(const documents::Bytes& jpeg) {
    auto picture = media::decode_picture(jpeg);
    // A side of zero is turned away before the scaling to at most 120 by 120.
    if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
    const auto size = media::fit_within(picture->width, picture->height, 120, 120);
    const auto small = media::resize_box(*picture, size.width, size.height);
    auto bytes = media::encode_jpeg(small, 70);
    if (!bytes) return std::nullopt;
    return "data:image/jpeg;base64," +
           util::base64_encode(
               std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The thumbnails of the entry's pictures, in entry order; those not kept are made side by side.
std::vector<std::optional<std::string>> thumbnails_of(const std::vector<CapturedFile>& files) {
    // These point into `files`, which must stay unchanged until the workers are joined.
    std::vector<const documents::Bytes*> pictures;
    for (const auto& f : files)
        if (const auto* c = f.file_content())
            if (auto* i = std::get_if<documents::Image>(c)) pictures.push_back(&i->jpeg);
    // Sized before any thread starts: each worker writes its own element, so no lock is needed as
    // long as the vector is not resized.
    std::vector<std::optional<std::string>> out(pictures.size());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (auto kept = thumbnail_cache().find(*pictures[i]))
            out[i] = std::move(*kept);
        else
            missing.push_back(i);
    }
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread makes the first missing one itself: three missing
    // pictures start two threads.
    for (std::size_t k = 1; k < missing.size(); ++k) {
        try {
            // The index is copied because `k` moves on while the thread runs; the rest is captured
            // by reference, which is why the threads are joined before returning.
            workers.emplace_back([&, i = missing[k]] { out[i] = make_thumbnail(*pictures[i]); });
        } catch (const std::system_error&) {
            out[missing[k]] = make_thumbnail(*pictures[missing[k]]);  // no thread: made here
        }
    }
    if (!missing.empty()) out[missing[0]] = make_thumbnail(*pictures[missing[0]]);
    for (auto& w : workers) w.join();
    // Only after the joins are the results complete and readable from this thread.
    for (std::size_t i : missing) thumbnail_cache().keep(*pictures[i], out[i]);
    return out;
}

}  // namespace

std::optional<std::string> thumbnail_of(const documents::Bytes& jpeg) {
    if (auto kept = thumbnail_cache().find(jpeg)) return *kept;
    auto made = make_thumbnail(jpeg);
    thumbnail_cache().keep(jpeg, made);
    return made;
}

// The first file that was read and has a slash in its path decides alone. "/home/a/b.txt" gives
// "a"; "/b.txt" gives nothing, even if a later file has a folder.
std::optional<std::string> entry_folder(const std::vector<CapturedFile>& files) {
    for (const auto& f : files) {
        if (f.failure()) continue;
        std::string_view path = f.path;
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos) continue;  // a bare name has no folder
        std::string_view parent = path.substr(0, slash);
        while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
        if (slash == 0 || parent.empty()) return std::nullopt;  // directly under "/"
        // "a/./b" keeps "." as written; a trailing "." or ".." is no folder name.
        const auto name = last_component(parent);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        return util::decode_utf8_lossy(name);
    }
    return std::nullopt;
}

// A file that failed is described as kind "document" with its error filled in.
nlohmann::ordered_json describe_files(const std::vector<CapturedFile>& files, EntrySource source) {
    J list = J::array();
    auto thumbnails = thumbnails_of(files);
    // Moves on at each picture only, matching the order of thumbnails_of: for a PDF, a PNG and a
    // JPEG, the last two use 0 and 1. Both places must pick out the same files.
    std::size_t picture = 0;
    for (const auto& f : files) {
        J e;
        e["name"] = f.name;
        const auto* c = f.file_content();
        e["kind"] = c ? std::string(documents::content_kind(*c)) : std::string("document");
        e["words"] = words_of(f);
        // Set to null first so that each file has the same keys in the same order, whatever its
        // kind.
        e["seconds"] = nullptr;
        e["pages"] = nullptr;
        e["thumbnail"] = nullptr;
        if (c) {
            if (auto* a = std::get_if<documents::Audio>(c))
                e["seconds"] = *rounded_seconds(a->seconds);
            if (auto* s = std::get_if<documents::Scan>(c)) e["pages"] = s->pages.size();
            if (std::holds_alternative<documents::Image>(*c))
                if (auto& t = thumbnails[picture++]) e["thumbnail"] = std::move(*t);
        }
        if (auto* fail = f.failure()) {
            e["error"] = fail->title;
            e["errorDetail"] = fail->detail;
        } else {
            e["error"] = nullptr;
            e["errorDetail"] = nullptr;
        }
        list.push_back(std::move(e));
    }
    J entry;
    entry["source"] = std::string(source_name(source));
    entry["files"] = std::move(list);
    const auto folder = entry_folder(files);
    entry["folder"] = folder ? J(*folder) : J(nullptr);
    return entry;
}

std::string serialize_entry(const std::optional<nlohmann::ordered_json>& entry) {
    if (!entry) return "null";
    // Bytes that are not valid UTF-8 are replaced; the library's default handler would throw on
    // them.
    return entry->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Gives nothing when no file has text yet, which differs from an empty string. Texts follow file
// order with a blank line between them.
std::optional<std::string> join_entry_texts(const std::vector<CapturedFile>& files) {
    std::optional<std::string> out;
    auto add = [&](const std::string& t) {
        if (out)
            *out += "\n\n" + t;
        else
            out = t;
    };
    for (const auto& f : files) {
        const auto* c = f.file_content();
        if (!c) continue;
        if (auto* d = std::get_if<documents::Document>(c)) add(d->text);
        if (auto* a = std::get_if<documents::Audio>(c))
            if (a->transcript) add(*a->transcript);
        if (auto* s = std::get_if<documents::Scan>(c))
            if (s->text) add(*s->text);
    }
    return out;
}

}  // namespace lumova::inputs

namespace lumova::inputs {
namespace {
// Separate from the store: replacing the entry does not clear these answers.
std::mutex answers_mutex;
std::vector<FileAnswer> answers_value;
}  // namespace

void set_per_file_answers(std::vector<FileAnswer> answers) {
    std::lock_guard lock(answers_mutex);
    // The old answers end up in the parameter, which outlives the lock guard, so they are freed
    // after the mutex is released.
    answers_value.swap(answers);
}

std::vector<FileAnswer> per_file_answers() {
    std::lock_guard lock(answers_mutex);
    return answers_value;
}

}  // namespace lumova::inputs
