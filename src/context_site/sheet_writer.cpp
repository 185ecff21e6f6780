/*
 * Turns the pages of a company's sites into a short text sheet by asking a language model, then
 * stores that sheet. read_company_site gathers the pages, joins them into one corpus, lets routing
 * choose between the remote and the local engine, cuts the corpus to what that engine gets, and
 * packs the answer with its vocabulary words. The engine is chosen on the uncut size because the
 * cut depends on the choice. Failures travel as translated or passed-on messages in std::expected;
 * site_reading_task turns them into context state and closes the reading.
 */
#include "context_site/sheet_writer.hpp"

#include <fmt/format.h>

#include <cmath>

#include "context/reading_state.hpp"
#include "context/refresh.hpp"
#include "context/store.hpp"
#include "i18n/language.hpp"
#include "i18n/translate.hpp"
#include "llm/chat/client.hpp"
#include "llm/engine/start.hpp"
#include "llm/engine/supervision.hpp"
#include "log/log.hpp"
#include "routing/placement.hpp"
#include "settings/settings.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace lumova::context {
namespace {

// Each array entry is one line of the prompt: neighbouring literals with no comma between them are
// glued into the same line, so a comma added or lost changes the layout. The "Vocabulaire" heading
// is also what sheet_words searches for in the answer, so the two must change together.
constexpr std::string_view prompt_lines[] = {
    "Tu lis les pages du site d'une entreprise, données entre les balises <site> et </site>, et "
    "tu en fais une fiche courte en {langue}, pour qu'un assistant d'écriture réponde juste à ses "
    "clients et écrive avec ses mots.",
    "",
    "La fiche, en texte simple, avec ces titres sur leur propre ligne (omets un titre sans "
    "contenu) :",
    "Entreprise : ce qu'elle fait, pour qui, où, en deux ou trois phrases.",
    "Offres et prix : chaque offre ou produit, avec son prix exact s'il est donné.",
    "Délais et conditions : livraison, délais, garanties, retours, paiement.",
    "Questions fréquentes : les questions du site et leur réponse, en une ligne chacune (« Q : … "
    "R : … »).",
    "Ton : tutoiement ou vouvoiement, et le style du site, en une phrase.",
    "Contact : email, téléphone, horaires, adresse.",
    "Vocabulaire : les noms propres à garder tels quels (nom de l'entreprise, des produits, des "
    "offres, sigles), séparés par des virgules.",
    "",
    "Règles strictes :",
    "- Recopie les chiffres, prix, délais et noms exactement. N'invente rien : ce qui n'est pas "
    "dans les pages n'est pas dans la fiche.",
    "- Au plus 1 200 mots. Pas de Markdown (ni **, ni #), des puces « - » si besoin.",
    "- Réponds uniquement avec la fiche.",
};

constexpr std::string_view unreadable_site = "Le site n'a pas pu être lu : vérifie l'adresse.";
constexpr std::string_view local_not_ready = "L'IA locale n'est pas encore prête.";
constexpr std::string_view local_busy =
    "L'IA locale était occupée : la fiche du site sera relue plus tard.";

// Estimates tokens at 3.6 characters each, rounded up: 17076 characters give 4743.3, so 4744. The
// comparison comes before the cast because converting a double that does not fit the integer type
// is undefined.
std::uint32_t tokens_of(std::size_t chars) {
    double t = std::ceil(static_cast<double>(chars) / 3.6);
    return t >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(t);
}

// Saturates at the largest 32-bit value; a plain cast would wrap a huge size round to a small one
// and mislead the engine choice.
std::uint32_t clamp_u32(std::size_t n) {
    return n > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(n);
}

// Shared by the local and the remote path, so both engines answer under the same settings. The low
// temperature suits a prompt that asks for figures and names to be copied exactly.
llm::ChatOptions sheet_options() {
    llm::ChatOptions o;
    o.temperature = 0.2f;
    o.max_tokens = 1800;
    o.think = false;
    return o;
}

// Runs the request on the local engine as background work. An attempt that comes back without an
// outcome is started again, up to sheet_local_attempts times, after which the caller gets the
// "busy" message; a real failure of the exchange is returned at once and not retried.
std::expected<std::string, std::string> write_locally(llm::Engine& engine,
                                                      const std::vector<llm::ChatMessage>& messages,
                                                      const SheetServices& services) {
    auto ready = services.wait_ready ? services.wait_ready(engine) : llm::wait_engine_ready(engine);
    if (!ready) return std::unexpected(ready.error());
    std::optional<llm::ChatEndpoint> endpoint;
    {
        // The port and key are turned into an endpoint under the mutex, and the lock is released
        // before streaming, so the long exchange does not hold up other users of the process. An
        // engine reported ready may still have no process here, hence the check that follows.
        std::lock_guard lock(engine.process_mutex);
        if (engine.process)
            endpoint = llm::local_endpoint(engine.process->port, engine.process->api_key);
    }
    if (!endpoint) return std::unexpected(std::string(i18n::translate(local_not_ready)));
    const auto options = sheet_options();
    for (int attempt = 0; attempt < sheet_local_attempts; ++attempt) {
        auto outcome = llm::run_background_attempt(
            [&](const llm::AbortPredicate& abort) -> std::expected<std::string, std::string> {
                // Declared inside the attempt so that each try starts from an empty text;
                // otherwise the fragments of an interrupted try would stand in front of the next
                // answer.
                std::string answer;
                auto done = llm::stream_chat(
                    *endpoint, messages, options, [&](std::string_view d) { answer.append(d); },
                    abort);
                if (!done) return std::unexpected(done.error().message);
                return answer;
            });
        if (outcome) return *outcome;  // an answer or the exchange's failure ends the loop
    }
    return std::unexpected(std::string(i18n::translate(local_busy)));
}

}  // namespace

std::string sheet_prompt(std::string_view language_name) {
    std::string out;
    for (std::size_t i = 0; i < std::size(prompt_lines); ++i) {
        if (i) out.push_back('\n');
        out.append(prompt_lines[i]);
    }
    return util::replace_all(out, "{langue}", language_name);
}

// The language is asked for again after the corpus, since pages in another language could
// otherwise pull the answer towards theirs.
std::string sheet_user_message(std::string_view corpus, std::string_view language_name) {
    return fmt::format(
        "<site>\n{}\n</site>\n\nÉcris la fiche en {}, même si le site est dans une autre langue ; "
        "garde les noms propres tels quels.",
        corpus, language_name);
}

// Keeps the order of the pages. With gather_site_pages that means home pages first, then
// candidates from best to worst, so cutting the end of the corpus loses the least useful pages
// first.
std::string site_corpus(const std::vector<SitePage>& pages) {
    std::string out;
    for (const auto& p : pages) out += fmt::format("Page {} :\n{}\n\n", p.url, p.text);
    return out;
}

std::size_t local_corpus_limit(double ram_gb) {
    if (ram_gb >= 24) return 90804;
    if (ram_gb >= 12) return 41652;
    return 17076;
}

// "Vocabulaire : Lumo, Devis Pro." gives "Lumo" and "Devis Pro". Only the first headed line
// counts, even when it holds no words, and a text without such a line gives an empty list.
// Repeated words are kept.
std::vector<std::string> sheet_words(std::string_view text) {
    std::vector<std::string> words;
    while (true) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = util::trim(line);
        std::optional<std::string_view> rest;
        if (line.starts_with("Vocabulaire"))
            rest = line.substr(11);
        else if (line.starts_with("Vocabulary"))
            rest = line.substr(10);
        if (rest) {
            // Removes the colon and the spaces on either side of it, in whatever order they come.
            while (!rest->empty() && (rest->front() == ':' || rest->front() == ' '))
                rest->remove_prefix(1);
            std::string_view r = *rest;
            // The limit counts words kept, not pieces seen: empty pieces and those over 40
            // characters are dropped whole without using up a place.
            while (words.size() < sheet_word_limit) {
                std::size_t comma = r.find(',');
                std::string_view piece = util::trim(r.substr(0, comma));
                while (piece.ends_with('.')) piece.remove_suffix(1);
                if (!piece.empty() && util::scalar_count(piece) <= 40) words.emplace_back(piece);
                if (comma == std::string_view::npos) break;
                r.remove_prefix(comma + 1);
            }
            return words;
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return words;
}

std::expected<Sheet, std::string> read_company_site(const std::vector<std::string>& sites,
                                                    const SheetServices& services) {
    auto pages = services.pages ? services.pages(sites) : gather_site_pages(sites, services.gather);
    if (!pages) return std::unexpected(std::move(pages.error()));
    const auto settings = settings::load_settings();
    const std::string corpus = site_corpus(*pages);
    const std::size_t chars = util::scalar_count(corpus);
    const std::uint32_t t = tokens_of(chars);
    // Measures the whole corpus. For 180000 characters, t is 50000 and the first figure 50600.
    const routing::RequestSize full{clamp_u32(std::size_t{t} + 600), t, 1500, clamp_u32(chars), 0};
    if (services.sizes_seen) services.sizes_seen(full);
    const auto choice =
        routing::choose_engine(settings, true, full, services.offline && services.offline());
    if (choice.kind == routing::EngineChoice::Kind::Error) return std::unexpected(choice.message);
    const bool remote = choice.kind == routing::EngineChoice::Kind::Remote;
    const std::size_t limit =
        remote ? 120000
               : local_corpus_limit(services.ram_gb ? services.ram_gb() : llm::ensure_ram_gb());
    // A view into corpus, which must therefore stay alive and unchanged until the messages below
    // have copied the text.
    const std::string_view cut = util::take_scalars(corpus, limit);
    const std::uint32_t t_cut = tokens_of(util::scalar_count(cut));

    const std::string language(i18n::get_language_name(i18n::ui_language()));
    const std::vector<llm::ChatMessage> messages{
        {"system", sheet_prompt(language), {}},
        {"user", sheet_user_message(cut, language), {}},
    };
    // Needed on both paths, as the remote selection is handed the engine too.
    if (!services.engine) return std::unexpected(std::string(i18n::translate(local_not_ready)));
    llm::Engine& engine = *services.engine;

    std::expected<std::string, std::string> answer;
    if (!remote) {
        answer = write_locally(engine, messages, services);
    } else {
        // Measured again on the text really sent: a corpus of 180000 characters cut to 120000 now
        // counts 33334 tokens, so 33934 with the margin. The local path makes no second choice, so
        // sizes_seen is told only once there.
        const routing::RequestSize cut_size{clamp_u32(std::size_t{t_cut} + 600), t_cut, 1500, 0, 0};
        if (services.sizes_seen) services.sizes_seen(cut_size);
        auto selected = routing::select_request_engine(
            messages, [](llm::RunUpdate) {}, engine, settings, sheet_options(), cut_size, true,
            services.select);
        if (selected)
            answer = std::move(selected->text);
        else
            answer = std::unexpected(std::move(selected.error()));
    }
    if (!answer) return std::unexpected(std::move(answer.error()));

    // Trimmed before it is cut, so surrounding blanks use up none of the limit. An answer made
    // only of blanks ends as an error, never as an empty sheet.
    std::string text(util::take_scalars(util::trim(*answer), sheet_text_limit));
    if (text.empty()) return std::unexpected(std::string(i18n::translate(unreadable_site)));
    Sheet sheet;
    // Must come before the move of text on the next line. The words are read from the cut text, so
    // a vocabulary line beyond the limit adds none.
    sheet.words = sheet_words(text);
    sheet.text = std::move(text);
    sheet.pages = pages->size();
    const std::int64_t now = util::now_ms();
    // A clock at or before the epoch is stored as 0; a negative value cast to unsigned would
    // become a huge time.
    sheet.read_at_ms = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    sheet.sites = sites;
    return sheet;
}

// Both outcomes reach the last two calls, so a failed reading is ended as well. The event goes out
// last, when the state it announces is already in place. A sheet that cannot be stored is only
// logged and sets no context error.
void site_reading_task(const std::vector<std::string>& sites, const SheetServices& services) {
    auto sheet = read_company_site(sites, services);
    if (sheet) {
        if (auto stored = store_sheet(*sheet); !stored)
            log::log_line("Fiche du site non enregistrée : " + stored.error());
    } else {
        set_context_error(std::move(sheet.error()));
    }
    end_context_reading();
    emit_context_changed(services.events.get());
}

}  // namespace lumova::context
