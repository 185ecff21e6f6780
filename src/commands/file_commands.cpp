/*
 * Takes captured files from their arrival to a saved result: paths from the page or the dialog are
 * cut down to absolute ones and added to the input store, results are written beside their
 * sources, and a saved file goes to the system opener. The rows share that store, so a save works
 * on what is stored at that moment and fails when nothing is left. A free name is looked up first
 * and written second, with another try when the name was taken in between. The two office rows
 * answer with an error on this system.
 */
#include "commands/file_commands.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "docx/docx.hpp"
#include "i18n/translate.hpp"
#include "inputs/add.hpp"
#include "inputs/read.hpp"
#include "inputs/store.hpp"
#include "os/launch.hpp"
#include "os/popup.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::commands {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

std::string tr(std::string_view text) { return std::string(i18n::translate(text)); }

// The entry is serialized by the inputs module and parsed again, so the page gets exactly the form
// that module writes. No entry becomes null.
Json entry_or_null(const std::optional<J>& entry) {
    return entry ? Json::parse(inputs::serialize_entry(entry)) : Json(nullptr);
}

// Dropped or passed paths are outside input: only absolute ones are looked at (the reader then
// takes existing regular files alone, sizes bounded).
std::vector<std::string> absolute_only(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (!p.empty() && p.front() == '/') out.push_back(p);
    return out;
}

Json add_paths(const std::vector<std::string>& paths) {
    try {
        return entry_or_null(inputs::add_files_task(absolute_only(paths)));
    } catch (...) {
        return nullptr;  // a failed task answers null, as an empty add
    }
}

// Bounded retries when a chosen name is taken between the look and the write.
constexpr unsigned max_name_races = 64;

// `base` is the name without its extension; its last `suffix_bytes` bytes are kept whole when a
// long source name has to be shortened.
std::expected<fs::path, std::string> save_one(const fs::path& folder, const std::string& base,
                                              std::size_t suffix_bytes, const std::string& ext,
                                              std::string_view text) {
    // `from` is where the next search for a free number starts, and `number` reports the one that
    // was picked.
    unsigned from = 0;
    for (unsigned attempt = 0;; ++attempt) {
        unsigned number = 0;
        const auto path = docx::unique_output_path(folder, base, ext, from, &number, suffix_bytes);
        auto written = docx::write_docx(path, text);
        if (written) return path;
        // Only a name that is already taken is worth another try. `attempt` starts at 0, so at
        // attempt 63 the 64th try has failed and the error goes out.
        if (!written.error().exists || attempt + 1 == max_name_races)
            return std::unexpected(docx::save_error_text(written.error().text));
        // Moves the search past the name just lost: after an unnumbered name (0 or 1) it goes on
        // at 2, after number 5 at 6.
        from = number < 2 ? 2 : number + 1;
    }
}

// File names on Linux are bytes that need not be UTF-8, and dumping such a string as JSON would
// throw. The lossy decoding prevents that.
std::string path_text(const fs::path& p) { return util::decode_utf8_lossy(p.string()); }

}  // namespace

std::vector<std::string> file_dialog_patterns() {
    std::vector<std::string> out;
    for (auto ext : inputs::readable_extensions()) {
        std::string p = "*.";
        for (char c : ext) {
            // Only lower-case ASCII letters get a bracket pair, so the extensions have to be
            // listed in lower case to match both ways. A digit is copied as it is: "mp3" becomes
            // "*.[mM][pP]3".
            if (c >= 'a' && c <= 'z') {
                p += '[';
                p += c;
                p += static_cast<char>(c - 'a' + 'A');
                p += ']';
            } else {
                p += c;
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::string several_files_label(std::string_view suffix) {
    constexpr std::string_view em_dash = "—";
    // Spaces and dashes may alternate, so one is removed per turn until neither leads: " — résumé"
    // loses a space, the dash and a space, which leaves "résumé". A suffix made of nothing else
    // ends up empty and gives an empty label.
    for (;;) {
        if (suffix.starts_with(' '))
            suffix.remove_prefix(1);
        else if (suffix.starts_with(em_dash))
            suffix.remove_prefix(em_dash.size());
        else
            break;
    }
    suffix = util::trim(suffix);
    if (suffix.empty()) return {};
    std::size_t pos = 0;
    // The first character is decoded whole, since upper-casing a single byte would break an
    // accented letter. For "é" `pos` moves to 2, and the rest follows unchanged.
    const char32_t first = util::decode_char(suffix, pos);
    return util::to_upper(util::encode_utf8(first)) + std::string(suffix.substr(pos));
}

Json saved_beside_json(const std::vector<std::filesystem::path>& written,
                       const std::filesystem::path& folder) {
    J reply;
    reply["path"] = path_text(written.front());
    reply["folder"] = util::decode_utf8_lossy(folder.filename().string());
    J names = J::array();
    for (const auto& p : written)
        if (p.has_filename()) names.push_back(path_text(p.filename()));
    reply["names"] = std::move(names);
    return Json::parse(reply.dump());
}

CommandResult add_files_row(CommandCall& call) { return add_paths(call.args.texts("paths")); }

CommandResult open_files_row(CommandCall& call) {
    shell::FileDialogOptions options;
    options.title = tr("Ouvrir un fichier avec lumova");
    options.filter_name = tr("Fichiers lus par lumova");
    options.patterns = file_dialog_patterns();
    options.multiple = true;
    options.parent_label = util::names::popup_window;
    std::vector<fs::path> chosen;
    try {
        auto picked = call.app.pick_files(std::move(options));
        // Without a result the row ends here and leaves the bar alone, while an empty list still
        // goes on to raise the bar before it answers null.
        if (!picked) return Json(nullptr);
        chosen = std::move(*picked);
    } catch (...) {
        return Json(nullptr);  // the window or the application went away: a cancel
    }
    // Chosen or cancelled, the bar is still there and its input ready: when the dialog goes, the
    // window manager hands the keys to the window under the bar, so the bar takes them back.
    os::raise_popup_if_visible(call.app);
    if (chosen.empty()) return Json(nullptr);
    std::vector<std::string> paths;
    for (const auto& p : chosen)
        if (p.is_absolute()) paths.push_back(p.string());
    return add_paths(paths);
}

CommandResult remove_file_row(CommandCall& call) {
    const std::uint64_t index = call.args.whole("index");
    // The edit runs on the stored value inside change_inputs. An index past the end removes
    // nothing, and removing the last file drops the whole entry, so the page gets null and not an
    // entry with no files.
    auto changed = inputs::change_inputs(std::nullopt, [&](std::optional<inputs::Inputs>& v) {
        if (!v) return;
        if (index < v->files.size()) v->files.erase(v->files.begin() + static_cast<long>(index));
        if (v->files.empty()) v.reset();
    });
    if (!changed.value) return Json(nullptr);
    return entry_or_null(inputs::describe_inputs(*changed.value));
}

CommandResult clear_entry_row(CommandCall&) {
    inputs::set_inputs(std::nullopt);
    return Json(nullptr);
}

CommandResult save_beside_row(CommandCall& call) {
    const std::string text(util::trim(call.args.text("text")));
    const std::string& suffix = call.args.text("suffix");
    const bool per_file = call.args.boolean("perFile");
    auto stored = inputs::get_inputs();
    if (!stored) return std::unexpected(tr("Les fichiers ne sont plus là : copie le résultat."));
    std::vector<const inputs::CapturedFile*> kept;
    // Files with a failure are left out of the count and of the naming. The pointers reach into
    // `stored`, which has to live as long as `kept`. The first kept file decides the folder.
    for (const auto& f : stored->files)
        if (!f.failure()) kept.push_back(&f);
    if (kept.empty()) return std::unexpected(tr("Aucun fichier d'origine."));
    const fs::path folder = fs::path(kept.front()->path).parent_path();
    if (folder.empty()) return std::unexpected(tr("Dossier introuvable."));

    std::vector<fs::path> written;
    const auto answers = inputs::per_file_answers();
    // With fewer than two separate answers the `text` argument is saved as one document, even when
    // perFile was asked for.
    if (per_file && answers.size() >= 2) {
        for (const auto& pair : answers) {
            fs::path own = fs::path(pair.path).parent_path();
            // A source path without a folder part falls back to the folder of the first kept file.
            if (own.empty()) own = folder;
            const std::string base = docx::path_stem(pair.path) + suffix;
            auto path = save_one(own, base, suffix.size(), docx::output_extension(pair.path),
                                 util::trim(pair.answer));
            // The first failure ends the row, and the documents written before it stay on disk.
            if (!path) return std::unexpected(path.error());
            written.push_back(std::move(*path));
        }
    } else {
        std::string base, ext;
        // Stays 0 for several sources, because there the suffix is part of the label and has no
        // separate tail to keep whole.
        std::size_t suffix_bytes = 0;
        if (kept.size() == 1) {
            base = docx::source_stem(*kept.front()) + suffix;
            suffix_bytes = suffix.size();
            ext = docx::output_extension(kept.front()->path);
        } else {
            // Three sources and the suffix " — résumé" give the name "Résumé (3 fichiers)", before
            // any translation.
            base = i18n::translate_with_args(
                "{name} ({count} fichiers)",
                {{"name", several_files_label(suffix)}, {"count", std::to_string(kept.size())}});
            ext = "docx";
        }
        auto path = save_one(folder, base, suffix_bytes, ext, text);
        if (!path) return std::unexpected(path.error());
        written.push_back(std::move(*path));
    }
    // Reached only when every document was written, so a failed save leaves the action pending.
    if (call.hooks->close_pending_action) call.hooks->close_pending_action(call.app, "insere");
    return saved_beside_json(written, folder);
}

CommandResult open_path_row(CommandCall& call) {
    const std::string& path = call.args.text("path");
    // Only a file on this disk is handed to the opener: no address, no option-like argument.
    struct stat st {};
    // The order matters: `st` is read only once stat has succeeded. stat follows symbolic links,
    // so a link to a regular file passes, while a folder or a device is refused with the same
    // message as a missing file.
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return std::unexpected(i18n::translate_with_args(
            "Impossible d'ouvrir le navigateur : {error}",
            {{"error", std::string(i18n::translate("le fichier a été déplacé ou supprimé"))}}));
    auto opened = os::open_external(path);
    if (!opened) return std::unexpected(opened.error());
    // The popup goes away only once the opener has succeeded; after an error it is not dismissed.
    os::dismiss_popup(call.app);
    return Json(nullptr);
}

namespace {
// The message is produced on a blocking task and the row waits for it in get(), which also
// rethrows what the task threw. Either way the caller receives an error text.
CommandResult office_answer(CommandCall& call) {
    std::string text = call.args.text("text");
    auto step = util::spawn_blocking([t = std::move(text)]() mutable {
        t.clear();
        return tr("Outlook et Word ne se pilotent que sous Windows.");
    });
    try {
        return std::unexpected(step.get());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}
}  // namespace

CommandResult outlook_reply_row(CommandCall& call) { return office_answer(call); }
CommandResult word_replace_row(CommandCall& call) { return office_answer(call); }

}  // namespace lumova::commands
