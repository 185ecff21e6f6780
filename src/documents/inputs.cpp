/*
 * Turns captured files into model inputs and estimates where, and in how many parts, they would be
 * read. prepare_documents builds either one input per file or a single joined one; place_files
 * makes the same choice through one_input_per_file but builds only the input it measures, with
 * placeholder words in place of unread recordings and scans. That input goes through the prompt,
 * plan_document_parts and routing, and the part count is then worked out again for the engine that
 * was chosen.
 */
#include "documents/inputs.hpp"

#include <cmath>
#include <limits>

#include "i18n/translate.hpp"
#include "parts/split.hpp"
#include "parts/tokens.hpp"
#include "skills/prompt.hpp"
#include "skills/registry.hpp"
#include "util/encoding.hpp"

namespace lumova::documents {
namespace {

// The negated test also turns NaN into an empty text. The cap is applied before the cast, so a
// huge or infinite count can't leave the integer's range. Each repeat is four bytes, "mot " with
// its space, which is what the reserve relies on.
std::string repeated_word(double count) {
    if (!(count > 0)) return {};
    const auto n = static_cast<std::uint64_t>(std::min<double>(count, max_placeholder_words));
    std::string out;
    out.reserve(n * 4);
    for (std::uint64_t i = 0; i < n; ++i) out += "mot ";
    return out;
}

std::string uri_of(const Bytes& jpeg) {
    return "data:image/jpeg;base64," +
           util::base64_encode(
               std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
}

std::string tr(std::string_view s) { return std::string(i18n::translate(s)); }

}  // namespace

// A failed file gives an empty text, and a picture gives a sentence sending the model to the
// attached image. For recordings and scans, text already made wins over placeholders; without
// either the result is empty, so callers can't tell "unread" from "failed" by it.
std::string document_text(const CapturedFile& file, bool placeholders) {
    const auto* c = file.file_content();
    if (!c) return {};
    if (auto* d = std::get_if<Document>(c)) return d->text;
    if (std::holds_alternative<Image>(*c))
        return "[Le contenu est dans l'image jointe « " + file.name + " » : lis-la d'abord.]";
    if (auto* a = std::get_if<Audio>(c)) {
        if (a->transcript) return *a->transcript;
        // Truncated to whole words: 90 seconds is 1.5 minutes, hence 330 words.
        return placeholders ? repeated_word(std::trunc(a->seconds / 60.0 * 220.0)) : std::string();
    }
    const auto& s = std::get<Scan>(*c);
    if (s.text) return *s.text;
    // Three unread pages count as 1350 words.
    return placeholders ? repeated_word(double(s.pages.size()) * 450.0) : std::string();
}

// Only Image contents are listed; the pages of a Scan are not, and failed files are skipped.
std::vector<std::string> picture_uris(const std::vector<CapturedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        if (const auto* c = f.file_content())
            if (auto* i = std::get_if<Image>(c)) out.push_back(uri_of(i->jpeg));
    return out;
}

namespace {

// Null for a failed file as well as for other content, so callers need no separate failure check.
const Image* image_of(const CapturedFile& f) {
    const auto* c = f.file_content();
    return c ? std::get_if<Image>(c) : nullptr;
}

// The input of one file: its text and its own picture.
DocumentInput single_input(const CapturedFile& f, bool placeholders) {
    DocumentInput in{f.name, document_text(f, placeholders), {}, f.path};
    if (const auto* i = image_of(f)) in.pictures.push_back(uri_of(i->jpeg));
    return in;
}

// Whether the files are read one input per file rather than joined into one.
bool one_input_per_file(std::size_t files, const skills::Skill* skill) {
    // A lone file is never joined, so it gets no "Fichier" heading and keeps its path. Shared by
    // prepare_documents and place_files, which must agree or the placement would measure an input
    // that is never made.
    return files == 1 || (skill && skill->needs_text);
}

// The one input joining several files.
template <class Files, class Get>
DocumentInput joined_input(const Files& files, Get get, bool placeholders) {
    // The path is left unset, as no single file stands behind this input. The get function lets
    // the same code take files or pointers to files, which spares place_files a copy of the files
    // themselves.
    DocumentInput joined;
    joined.name = std::to_string(files.size()) + " fichiers";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CapturedFile& f = get(files[i]);
        if (i) joined.content += "\n\n";
        joined.content += "Fichier « " + f.name + " » :\n";
        joined.content += document_text(f, placeholders);
    }
    for (const auto& x : files)
        if (const auto* i = image_of(get(x))) joined.pictures.push_back(uri_of(i->jpeg));
    return joined;
}

// The length of `document_text(f, placeholders)`, without a copy of a document's text.
std::size_t document_text_size(const CapturedFile& f, bool placeholders) {
    // Has to agree with document_text for a Document, since place_files compares these sizes
    // across all kinds. Sizes are bytes, not words.
    if (const auto* c = f.file_content())
        if (auto* d = std::get_if<Document>(c)) return d->text.size();
    return document_text(f, placeholders).size();
}

}  // namespace

std::vector<DocumentInput> prepare_documents(const std::vector<CapturedFile>& files,
                                             const skills::Skill* skill, bool placeholders) {
    if (one_input_per_file(files.size(), skill)) {
        std::vector<DocumentInput> out;
        out.reserve(files.size());
        for (const auto& f : files) out.push_back(single_input(f, placeholders));
        return out;
    }
    return {joined_input(
        files, [](const CapturedFile& f) -> const CapturedFile& { return f; }, placeholders)};
}

std::expected<settings::Settings, std::string> settings_for_local_images(
    const settings::Settings& s, double ram_gb) {
    // Refused before anything is copied; exactly 7.0 is accepted.
    if (ram_gb < 7.0)
        return std::unexpected(
            tr("Les images se lisent avec l'IA locale, que ce PC ne peut pas "
               "faire tourner (moins de 7 Go de mémoire)."));
    auto copy = routing::clone_settings(s);
    copy.engine_mode = settings::EngineMode::Local;
    return copy;
}

skills::Request request_with_text(const skills::Request& request, std::string text) {
    skills::Request r = request;
    r.text = std::move(text);
    r.entry = false;
    return r;
}

// False without a skill; otherwise true unless the skill sets new_text without whole_text. In
// plan_document_parts a true value reserves as much output as one part holds instead of a fixed
// 300 tokens.
bool is_whole_text(const skills::Skill* skill) {
    return skill && (!skill->new_text || skill->whole_text);
}

// Sizes one call, not the whole document. With 2500 document tokens, a budget of 1000, 200 tokens
// in the first message and one picture, the part is 1000, the context 200 + 1000 + 280 + 16 =
// 1496, the read size 1280 and the parts (2500 + 999) / 1000 = 3.
routing::RequestSize plan_document_parts(const std::vector<skills::Message>& messages,
                                         const DocumentInput& input, bool whole_text,
                                         double ram_gb) {
    const std::uint64_t d = parts::tokens(input.content);
    const std::uint64_t s = messages.empty() ? 0 : parts::tokens(messages.front().content);
    const std::uint64_t p = input.pictures.size();
    // False asks for the local budget, as the engine isn't chosen yet. The budget must not be
    // zero, since it divides below.
    const std::uint64_t b = parts::part_budget(false, whole_text, ram_gb);
    const std::uint64_t part = std::min(d, b);
    // Saturates at the 32-bit maximum, where a plain cast would wrap a huge size into a small one.
    auto clamp = [](std::uint64_t v) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 4294967295u));
    };
    routing::RequestSize r;
    r.context_tokens = clamp(s + part + 280 * p + 16);
    r.read_tokens = clamp(part + 280 * p);
    r.output_tokens = clamp(whole_text ? part : 300);
    r.characters = clamp(parts::count_characters(input.content));
    // Rounds up, and an empty document still counts as one part.
    r.parts = clamp(std::max<std::uint64_t>(1, (d + b - 1) / b));
    return r;
}

// Nothing stored gives no value, while files that can't be placed give an unavailable placement
// with a translated reason: none readable, too little memory for pictures, or no prompt to build.
std::optional<routing::Placement> place_files(const std::optional<std::vector<CapturedFile>>& files,
                                              const skills::Request& request,
                                              const settings::Settings& settings,
                                              const PlacementMachine& machine) {
    if (!files) return std::nullopt;
    // The readable files, looked at in place: the entry may hold megabytes of text.
    std::vector<const CapturedFile*> kept;
    // The pointers refer into the caller's vector, which must stay unchanged until the end of the
    // call.
    for (const auto& f : *files)
        if (!f.failure()) kept.push_back(&f);
    if (kept.empty()) return routing::unavailable_placement(tr("Aucun fichier n'a pu être lu."));
    const auto registry = skills::load_skills();
    const skills::Skill* skill =
        request.skill ? skills::find_skill(*registry, *request.skill) : nullptr;
    const bool whole = is_whole_text(skill);
    // Only the longest of the inputs prepare_documents would make is placed (the last of the
    // longest), and whether any of them carries pictures: the others are never built.
    bool pictures = false;
    // Looks at every readable file: one picture forces the local engine for the whole request,
    // even when the longest input carries none.
    for (const auto* f : kept) pictures |= image_of(*f) != nullptr;
    DocumentInput longest;
    if (one_input_per_file(kept.size(), skill)) {
        const CapturedFile* pick = kept.front();
        std::size_t best = 0;
        for (const auto* f : kept) {
            // Measured with placeholders, so an unread hour of audio, 13,200 words or 52,800
            // bytes, can outrank a short document.
            const std::size_t size = document_text_size(*f, true);
            if (f == kept.front() || size >= best) {
                pick = f;
                best = size;
            }
        }
        longest = single_input(*pick, true);
    } else {
        longest = joined_input(
            kept, [](const CapturedFile* f) -> const CapturedFile& { return *f; }, true);
    }
    settings::Settings s = settings;
    // Done before the forced engine mode and the placement, so that both already see the local
    // setting.
    if (pictures) {
        auto local = settings_for_local_images(s, machine.ram_gb);
        if (!local) return routing::unavailable_placement(local.error());
        s = std::move(*local);
    }
    const auto messages =
        skills::build_skill_prompt(request_with_text(request, longest.content), false);
    if (!messages) return routing::unavailable_placement(tr("Aucun texte à lire."));
    const auto size = plan_document_parts(*messages, longest, whole, machine.ram_gb);
    const bool prefers = routing::prefers_remote_engine(
        request.skill ? std::optional<std::string_view>(*request.skill) : std::nullopt,
        std::optional<std::string_view>(longest.content));
    const auto forced = routing::apply_forced_engine_mode(s, machine.offline, machine.ram_gb);
    auto placed = routing::decide_placement(forced, prefers, size, machine.phase, machine.ram_gb,
                                            machine.offline);
    // The parts kept are those of the engine chosen, not of the local plan. For 2500 tokens, a
    // budget of 1000 gives 3 parts and one of 4000 gives 1, which is left unset: a missing count
    // means the reading isn't split.
    placed.parts.reset();
    if (placed.kind == "local" || placed.kind == "remote") {
        const std::uint64_t b = parts::part_budget(placed.kind == "remote", whole, machine.ram_gb);
        // The plan counted the characters already; below its cap they give the same tokens.
        const std::uint64_t t = size.characters < std::numeric_limits<std::uint32_t>::max()
                                    ? parts::tokens_of_characters(size.characters)
                                    : parts::tokens(longest.content);
        const std::uint64_t n = std::max<std::uint64_t>(1, (t + b - 1) / b);
        if (n >= 2) placed.parts = static_cast<std::uint32_t>(n);
    }
    return placed;
}

}  // namespace lumova::documents
