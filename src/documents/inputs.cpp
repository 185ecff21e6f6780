#include "documents/inputs.hpp"

#include <cmath>

#include "i18n/translate.hpp"
#include "parts/split.hpp"
#include "parts/tokens.hpp"
#include "skills/prompt.hpp"
#include "skills/registry.hpp"
#include "util/encoding.hpp"

namespace lumova::documents {
namespace {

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

std::string document_text(const CapturedFile& file, bool placeholders) {
    const auto* c = file.file_content();
    if (!c) return {};
    if (auto* d = std::get_if<Document>(c)) return d->text;
    if (std::holds_alternative<Image>(*c))
        return "[Le contenu est dans l'image jointe « " + file.name + " » : lis-la d'abord.]";
    if (auto* a = std::get_if<Audio>(c)) {
        if (a->transcript) return *a->transcript;
        return placeholders ? repeated_word(std::trunc(a->seconds / 60.0 * 220.0)) : std::string();
    }
    const auto& s = std::get<Scan>(*c);
    if (s.text) return *s.text;
    return placeholders ? repeated_word(double(s.pages.size()) * 450.0) : std::string();
}

std::vector<std::string> picture_uris(const std::vector<CapturedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        if (const auto* c = f.file_content())
            if (auto* i = std::get_if<Image>(c)) out.push_back(uri_of(i->jpeg));
    return out;
}

std::vector<DocumentInput> prepare_documents(const std::vector<CapturedFile>& files,
                                             const skills::Skill* skill, bool placeholders) {
    auto single = [&](const CapturedFile& f) {
        return DocumentInput{f.name, document_text(f, placeholders), picture_uris({f}), f.path};
    };
    if (files.size() == 1) return {single(files.front())};
    if (skill && skill->needs_text) {
        std::vector<DocumentInput> out;
        for (const auto& f : files) out.push_back(single(f));
        return out;
    }
    DocumentInput joined;
    const std::string count = std::to_string(files.size());
    joined.name = count + " fichiers";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) joined.content += "\n\n";
        joined.content += "Fichier « " + files[i].name + " » :\n";
        joined.content += document_text(files[i], placeholders);
    }
    joined.pictures = picture_uris(files);
    return {joined};
}

std::expected<settings::Settings, std::string> settings_for_local_images(
    const settings::Settings& s, double ram_gb) {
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

bool is_whole_text(const skills::Skill* skill) {
    return skill && (!skill->new_text || skill->name == "traduire" || skill->name == "extraire");
}

routing::RequestSize plan_document_parts(const std::vector<skills::Message>& messages,
                                         const DocumentInput& input, bool whole_text,
                                         double ram_gb) {
    const std::uint64_t d = parts::tokens(input.content);
    const std::uint64_t s = messages.empty() ? 0 : parts::tokens(messages.front().content);
    const std::uint64_t p = input.pictures.size();
    const std::uint64_t b = parts::part_budget(false, whole_text, ram_gb);
    const std::uint64_t part = std::min(d, b);
    auto clamp = [](std::uint64_t v) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 4294967295u));
    };
    routing::RequestSize r;
    r.context_tokens = clamp(s + part + 280 * p + 16);
    r.read_tokens = clamp(part + 280 * p);
    r.output_tokens = clamp(whole_text ? part : 300);
    r.characters = clamp(parts::count_characters(input.content));
    r.parts = clamp(std::max<std::uint64_t>(1, (d + b - 1) / b));
    return r;
}

std::optional<routing::Placement> place_files(const std::optional<std::vector<CapturedFile>>& files,
                                              const skills::Request& request,
                                              const settings::Settings& settings,
                                              const PlacementMachine& machine) {
    if (!files) return std::nullopt;
    std::vector<CapturedFile> kept;
    for (const auto& f : *files)
        if (!f.failure()) kept.push_back(f);
    if (kept.empty()) return routing::unavailable_placement(tr("Aucun fichier n'a pu être lu."));
    const auto registry = skills::load_skills();
    const skills::Skill* skill =
        request.skill ? skills::find_skill(*registry, *request.skill) : nullptr;
    const bool whole = is_whole_text(skill);
    const auto inputs = prepare_documents(kept, skill, true);
    settings::Settings s = settings;
    bool pictures = false;
    for (const auto& i : inputs) pictures |= !i.pictures.empty();
    if (pictures) {
        auto local = settings_for_local_images(s, machine.ram_gb);
        if (!local) return routing::unavailable_placement(local.error());
        s = std::move(*local);
    }
    const DocumentInput* longest = &inputs.front();
    for (const auto& i : inputs)
        if (i.content.size() >= longest->content.size()) longest = &i;
    const auto messages =
        skills::build_skill_prompt(request_with_text(request, longest->content), false);
    if (!messages) return routing::unavailable_placement(tr("Aucun texte à lire."));
    const auto size = plan_document_parts(*messages, *longest, whole, machine.ram_gb);
    const bool prefers = routing::prefers_remote_engine(
        request.skill ? std::optional<std::string_view>(*request.skill) : std::nullopt,
        std::optional<std::string_view>(longest->content));
    const auto forced = routing::apply_forced_engine_mode(s, machine.offline, machine.ram_gb);
    auto placed = routing::decide_placement(forced, prefers, size, machine.phase, machine.ram_gb,
                                            machine.offline);
    placed.parts.reset();
    if (placed.kind == "local" || placed.kind == "remote") {
        const std::uint64_t b = parts::part_budget(placed.kind == "remote", whole, machine.ram_gb);
        const std::uint64_t n = std::max<std::uint64_t>(
            1, (std::uint64_t(parts::tokens(longest->content)) + b - 1) / b);
        if (n >= 2) placed.parts = static_cast<std::uint32_t>(n);
    }
    return placed;
}

}  // namespace lumova::documents
