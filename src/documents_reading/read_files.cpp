/*
 * Answers a request about the captured files. read_request_files first has recordings and scans
 * without text read by the local reader and stored, then takes the inputs again and turns the
 * readable ones into documents. A follow-up branches off there and returns early. Otherwise each
 * document is copied as it is, sent in one call, or split over the part budget of the engine
 * chosen for it. Model calls go through one Reading, whose engine flags carry over from one call
 * to the next. Text is added to the returned answer in step with what the sink receives.
 */
#include "documents_reading/read_files.hpp"

#include "documents_reading/inputs.hpp"
#include "i18n/translate.hpp"
#include "inputs/store.hpp"
#include "parts/progress.hpp"
#include "parts/split.hpp"
#include "parts/tokens.hpp"
#include "routing/request_call.hpp"
#include "skills/prompt.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace lumova::documents {
namespace {

namespace ru = llm::run_update;

std::string tr(std::string_view s) { return std::string(i18n::translate(s)); }

// Only a missing text counts: a transcript or scan text that is set but empty is taken as read. A
// file without content, such as one that failed, is not asked of the local reader either.
bool needs_local_reading(const CapturedFile& f) {
    const auto* c = f.file_content();
    if (!c) return false;
    if (auto* a = std::get_if<Audio>(c)) return !a->transcript;
    if (auto* s = std::get_if<Scan>(c)) return !s->text;
    return false;
}

// Documents carry their count already; recordings and scans are counted from their text, so they
// give 0 until that text is set.
std::size_t words_of(const CapturedFile& f) {
    const auto* c = f.file_content();
    if (!c) return 0;
    if (auto* d = std::get_if<Document>(c)) return d->words;
    if (auto* a = std::get_if<Audio>(c))
        return a->transcript ? util::count_words(*a->transcript) : 0;
    if (auto* s = std::get_if<Scan>(c)) return s->text ? util::count_words(*s->text) : 0;
    return 0;
}

// The state shared by the model calls of one request. It holds references only, so the settings,
// the sink and the stop check must outlive it.
struct Reading {
    const skills::Request& request;
    const settings::Settings& settings;
    const llm::RunSink& sink;
    llm::Engine& engine;
    const ReadSeams& seams;
    const StopCheck& stop;
    bool remote = false;  // the engine of the last call (the placement's, at first)
    bool cloud_served = false;

    // The test on `stop` itself comes first because calling an unset std::function throws.
    bool stopped() const { return stop && stop(); }

    // Both flags follow the engine that really served the call, so when it differs from the one
    // asked for, the next part starts from the engine that answered. An error leaves them as they
    // were.
    std::expected<std::string, std::string> call(const std::vector<skills::Message>& messages,
                                                 const llm::ChatOptions& options,
                                                 const routing::RequestSize& estimate) {
        auto r = routing::select_request_engine(messages, sink, engine, settings, options, estimate,
                                                remote, seams.select);
        if (!r) return std::unexpected(r.error());
        remote = !r->local;
        cloud_served = !r->local;
        return std::move(r->text);
    }
};

}  // namespace

std::expected<std::vector<skills::Message>, std::string> build_prompt_with_pictures(
    const skills::Request& request, const std::vector<std::string>& pictures, bool local) {
    auto messages = skills::build_skill_prompt(request, local);
    if (!messages) return std::unexpected(messages.error());
    // The second message is the user's; the size test keeps the index in range when the prompt has
    // fewer messages.
    if (messages->size() >= 2) (*messages)[1].images = pictures;
    return messages;
}

// `part` counts from 1. The <texte> tags named here must match those the caller puts around the
// part, and a blank consigne adds no focus sentence.
std::string notes_prompt(std::size_t part, std::size_t count,
                         const std::optional<std::string>& consigne) {
    std::string focus;
    if (consigne && !util::is_blank(*consigne))
        focus = "\n\nGarde en priorité ce qui aide à répondre à cette demande : " + *consigne;
    return "Tu lis la partie " + std::to_string(part) + " sur " + std::to_string(count) +
           " d'un long document, entre les balises <texte> et </texte>. Relève ses points "
           "essentiels : faits, chiffres, montants, dates, noms, décisions, engagements, "
           "conditions. Une ligne courte par point, qui commence par « - ». Garde les chiffres "
           "et les noms exacts, dans la langue du document. N'invente rien, ne commente pas." +
           focus + "\n\nRéponds uniquement avec les points.";
}

std::expected<FilesReading, std::string> read_request_files(
    const skills::Request& request, const skills::Skill* sk, const settings::Settings& settings,
    const llm::RunSink& sink, llm::Engine& engine, const StopCheck& stopped,
    const ReadSeams& seams) {
    const double ram = seams.ram_gb ? seams.ram_gb() : llm::ensure_ram_gb();
    FilesReading out;
    auto first = inputs::get_inputs();
    if (!first)
        return std::unexpected(tr("Les fichiers ne sont plus là : rappelle lumova dessus."));

    // Recordings and scans still without text, read on this PC and kept in the store.
    std::vector<const CapturedFile*> unread;
    // These pointers lead into first->files, so `first` must stay in place until the reading loop
    // is over; it is moved from only after that.
    for (const auto& f : first->files)
        if (needs_local_reading(f)) unread.push_back(&f);
    if (!unread.empty()) {
        // Checked before any file is read: one unread recording on a PC with 6.9 GB ends the whole
        // request, even beside readable documents. Exactly 7.0 passes.
        if (ram < 7.0)
            return std::unexpected(
                tr("Les enregistrements et les PDF scannés se lisent avec l'IA locale, que ce PC "
                   "ne peut pas faire tourner (moins de 7 Go de mémoire)."));
        sink(ru::Engine{"local"});
        // Each text is stored before the next file is read, so an error on the second file leaves
        // the first one's text in the store.
        for (const CapturedFile* f : unread) {
            auto text = seams.read_locally
                            ? seams.read_locally(*f, sink, stopped, engine)
                            : std::expected<std::string, std::string>(
                                  std::unexpected(tr("L'IA locale n'est pas prête.")));
            if (!text) return std::unexpected(text.error());
            // The content is there and is a recording or a scan, since needs_local_reading let
            // nothing else into the list; the other branch is therefore a scan.
            if (std::holds_alternative<Audio>(*f->file_content()))
                inputs::set_audio_transcript(f->path, *text);
            else
                inputs::set_scan_text(f->path, *text);
        }
        sink(ru::Progress{"", 1.0f});
    }

    // Taken again to see the texts just stored; the first take serves when the store has no inputs
    // any more.
    auto second = inputs::get_inputs();
    const inputs::Inputs copy = second ? std::move(*second) : std::move(*first);
    // Files that failed are left out here and named at the end of the answer; the request fails
    // only when none is left.
    std::vector<CapturedFile> readable;
    for (const auto& f : copy.files)
        if (!f.failure()) readable.push_back(f);
    if (readable.empty())
        return std::unexpected(
            tr("Aucun fichier n'a pu être lu : vois la raison sur chaque fichier."));
    // Decides what happens to a document over the budget: true, its parts are rewritten and
    // joined; false, notes are taken on each part and a last call writes the answer from them.
    const bool whole = is_whole_text(sk);
    const auto docs = prepare_documents(readable, sk, false);
    // One document with pictures changes the settings for all the documents of the request, so the
    // first one found ends the loop.
    settings::Settings s = routing::clone_settings(settings);
    for (const auto& d : docs)
        if (!d.pictures.empty()) {
            auto local = settings_for_local_images(settings, ram);
            if (!local) return std::unexpected(local.error());
            s = std::move(*local);
            break;
        }
    for (const auto& f : readable) out.words += words_of(f);

    Reading reading{request, s, sink, engine, seams, stopped};
    auto offline = [&] { return seams.offline && seams.offline(); };

    // One input's placement: its request, prompt, estimate and engine.
    struct Placed {
        skills::Request request;
        std::vector<skills::Message> messages;
        routing::RequestSize estimate;
        bool remote = false;
        std::uint32_t budget = 0;
    };
    // The engine is not known yet, so the prompt is built in its non-local form to get an
    // estimate, and the engine is chosen from that. The budget comes last because it depends on
    // the engine chosen.
    auto place = [&](const DocumentInput& input) -> std::expected<Placed, std::string> {
        Placed p{request_with_text(request, input.content), {}, {}, false, 0};
        auto messages = build_prompt_with_pictures(p.request, input.pictures, false);
        if (!messages) return std::unexpected(messages.error());
        p.messages = std::move(*messages);
        p.estimate = plan_document_parts(p.messages, input, whole, ram);
        const auto choice =
            routing::choose_engine(s, routing::prefers_remote_engine(sk, input.content),
                                   p.estimate, offline());
        if (choice.kind == routing::EngineChoice::Kind::Error)
            return std::unexpected(choice.message);
        p.remote = choice.kind == routing::EngineChoice::Kind::Remote;
        p.budget = parts::part_budget(p.remote, whole, ram);
        return p;
    };
    // One call on the whole input (local prompt variant on the local engine).
    auto one_call = [&](Placed& p,
                        const DocumentInput& input) -> std::expected<std::string, std::string> {
        // place() built the non-local prompt; the local engine gets its own variant here, while
        // the estimate stays the one the placement was made with.
        if (!p.remote) {
            auto local = build_prompt_with_pictures(p.request, input.pictures, true);
            if (!local) return std::unexpected(local.error());
            p.messages = std::move(*local);
        }
        // Set again for each input, since the calls for the previous one may have left another
        // engine in it.
        reading.remote = p.remote;
        return reading.call(
            p.messages, routing::choose_generation_options(p.request, sk, !p.remote), p.estimate);
    };

    // Both ways out of this branch return before the per-file answers are set, so those stored
    // earlier stay as they are.
    if (!request.history.empty()) {
        // A follow-up: the document again when it fits, else the previous answer edited.
        if (docs.size() == 1) {
            auto p = place(docs.front());
            if (!p) return std::unexpected(p.error());
            if (parts::tokens(docs.front().content) <= p->budget) {
                auto r = one_call(*p, docs.front());
                if (!r) return std::unexpected(r.error());
                out.answer = std::move(*r);
                out.cloud = reading.cloud_served;
                return out;
            }
        }
        // The loop runs to the end, so the latest assistant message wins; without one the text to
        // edit is empty.
        std::string previous;
        for (const auto& m : request.history)
            if (m.role == "assistant") previous = m.content;
        // Built from nothing, so the edit carries neither the skill nor the history: only the
        // previous answer as its text and the last message of the history as the demand.
        skills::Request edit;
        edit.text = previous;
        edit.consigne = "Modifie ce texte selon cette demande : " + request.history.back().content +
                        "\n\nRenvoie le texte complet, avec la modification intégrée.";
        edit.app = request.app;
        auto messages = skills::build_skill_prompt(edit, false);
        if (!messages) return std::unexpected(messages.error());
        // The edit is a free request: no skill.
        const auto estimate = routing::estimate_prompt_tokens(edit, nullptr, *messages);
        const auto choice = routing::choose_engine(s, false, estimate, offline());
        if (choice.kind == routing::EngineChoice::Kind::Error)
            return std::unexpected(choice.message);
        reading.remote = choice.kind == routing::EngineChoice::Kind::Remote;
        auto r = reading.call(*messages, routing::choose_generation_options(edit, nullptr, false),
                              estimate);
        if (!r) return std::unexpected(r.error());
        out.answer = std::move(*r);
        out.cloud = reading.cloud_served;
        return out;
    }

    std::vector<inputs::FileAnswer> kept;
    bool called = false;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const auto& input = docs[i];
        // With one document there is no header. With a.pdf and b.pdf the answer reads "a.pdf",
        // blank line, its text, blank line, "b.pdf", blank line, its text. Each header goes both
        // to the sink and to the answer, which the reset further down relies on.
        if (docs.size() >= 2) {
            const std::string header = (i ? "\n\n" : "") + input.name + "\n\n";
            sink(ru::Delta{header});
            out.answer += header;
        }
        std::string answer;
        const bool no_consigne = !request.consigne || util::is_blank(*request.consigne);
        // A copying skill without pictures or consigne needs no model: the text is streamed from
        // here, as no call will do it, and the cloud flag is cleared so that a copied last
        // document does not report the cloud.
        if (sk && sk->copy_text && input.pictures.empty() && no_consigne) {
            sink(ru::Delta{input.content});
            answer = input.content;
            reading.cloud_served = false;
        } else {
            auto p = place(input);
            if (!p) return std::unexpected(p.error());
            called = true;
            // A document of exactly the budget still goes in one call.
            if (parts::tokens(input.content) <= p->budget) {
                auto r = one_call(*p, input);
                if (!r) return std::unexpected(r.error());
                answer = std::move(*r);
            } else {
                const auto pieces = parts::split_into_parts(input.content, p->budget);
                // Keeps the largest split among the documents: 3 parts then 5 give 5. It stays 0
                // when no document is split.
                out.parts = std::max(out.parts, pieces.size());
                const std::string count = std::to_string(pieces.size());
                sink(ru::Detail{
                    p->remote ? i18n::translate_with_args("lu en {count} parties par l'IA cloud",
                                                          {{"count", count}})
                              : i18n::translate_with_args("lu en {count} parties sur ce PC",
                                                          {{"count", count}})});
                const parts::PartProgress progress{util::clock().monotonic(),
                                                   static_cast<std::uint32_t>(pieces.size()), sink};
                // Set once before the parts and not for each: if a call is served by the other
                // engine, the parts after it go on from there.
                reading.remote = p->remote;
                std::vector<std::string> notes;
                for (std::size_t k = 0; k < pieces.size(); ++k) {
                    // Stop point between parts: a call under way is not cut here, and the text
                    // gathered so far is dropped with the error.
                    if (reading.stopped()) return std::unexpected(std::string(stopped_text));
                    // `k` is the number of parts already done, so the first notice says 0.
                    parts::send_part_progress(progress, static_cast<std::uint32_t>(k));
                    if (whole) {
                        if (k) {
                            // The blank line between rewritten parts is streamed and added alike,
                            // to keep the answer equal to what was shown.
                            sink(ru::Delta{"\n\n"});
                            answer += "\n\n";
                        }
                        const auto part_request = request_with_text(request, pieces[k]);
                        auto messages = skills::build_skill_prompt(part_request, false);
                        if (!messages) return std::unexpected(messages.error());
                        auto r = reading.call(
                            *messages, routing::choose_generation_options(part_request, sk, false),
                            routing::estimate_prompt_tokens(part_request, sk, *messages));
                        if (!r) return std::unexpected(r.error());
                        answer += *r;
                    } else {
                        // Notes are streamed while they are taken but never added to the answer;
                        // this line end only separates them on screen until the reset removes
                        // them.
                        if (k) sink(ru::Delta{"\n"});
                        const std::string system =
                            notes_prompt(k + 1, pieces.size(), request.consigne);
                        std::vector<skills::Message> messages{
                            {"system", system, {}},
                            {"user", "<texte>\n" + pieces[k] + "\n</texte>", {}}};
                        llm::ChatOptions options;
                        options.temperature = 0.2f;
                        options.max_tokens = 700;
                        options.think = false;
                        routing::RequestSize estimate;
                        // For a system text of 150 tokens and a part of 3000, the context is 3166
                        // and the tokens to read 3000. The 400 expected is an estimate for the
                        // placement; the 700 above is the limit of the answer.
                        estimate.context_tokens =
                            parts::tokens(system) + parts::tokens(pieces[k]) + 16;
                        estimate.read_tokens = parts::tokens(pieces[k]);
                        estimate.output_tokens = 400;
                        auto r = reading.call(messages, options, estimate);
                        if (!r) return std::unexpected(r.error());
                        notes.push_back(std::move(*r));
                    }
                }
                if (!whole) {
                    if (reading.stopped()) return std::unexpected(std::string(stopped_text));
                    sink(ru::Progress{tr("Synthèse des parties"), 0.97f});
                    // The notes take the place of the document in the request, so the skill and
                    // the consigne apply to them as they would to the full text. Each note is
                    // trimmed and headed by its part number.
                    std::string text = "Notes prises en lisant « " + input.name + " » en " +
                                       std::to_string(notes.size()) + " parties :";
                    for (std::size_t j = 0; j < notes.size(); ++j)
                        text += "\n\nPartie " + std::to_string(j + 1) + "\n" +
                                std::string(util::trim(notes[j]));
                    const auto synth = request_with_text(request, text);
                    auto messages = skills::build_skill_prompt(synth, false);
                    if (!messages) return std::unexpected(messages.error());
                    const auto estimate = routing::estimate_prompt_tokens(synth, sk, *messages);
                    // Takes the streamed notes back off, down to the earlier answers and this
                    // document's header, which are already in out.answer. It must come before the
                    // call, whose text is streamed after what remains.
                    sink(ru::Reset{out.answer});
                    auto r = reading.call(
                        *messages, routing::choose_generation_options(synth, sk, false), estimate);
                    if (!r) return std::unexpected(r.error());
                    answer = std::move(*r);
                }
            }
        }
        // The append must come before the move on the next line, which empties `answer`.
        out.answer += answer;
        kept.push_back({input.path.value_or(std::string()), std::move(answer)});
    }
    (void)called;

    // Built as "name (reason), name (reason)" and added after the loop, so the line belongs to the
    // whole answer and not to any file's own.
    std::string unread_list;
    for (const auto& f : copy.files)
        if (const auto* fail = f.failure()) {
            if (!unread_list.empty()) unread_list += ", ";
            unread_list += f.name + " (" + fail->title + ")";
        }
    if (!unread_list.empty()) {
        const std::string line =
            "\n\n" + i18n::translate_with_args("Pas lu : {files}.", {{"files", unread_list}});
        sink(ru::Delta{line});
        out.answer += line;
    }
    // With a single document an empty list is stored, which replaces the answers of an earlier
    // request. An error returns before this point and leaves them.
    inputs::set_per_file_answers(docs.size() >= 2 ? std::move(kept)
                                                  : std::vector<inputs::FileAnswer>{});
    out.cloud = reading.cloud_served;
    return out;
}

}  // namespace lumova::documents
