/*
 * Carries one request from its decoded JSON to the end of its run: settings and account gate, then
 * an answer from the captured files or from a prompt placed on an engine, then the checks and the
 * bookkeeping. What happens during the run reaches the page through the sink, and the row's own
 * reply is null. Once the sink exists, errors leave through one helper that also records the
 * outcome. Most hooks may be empty, which skips their step, but a request on files fails without
 * its reader.
 */
#include "commands/run/run.hpp"

#include <array>

#include "commands/run/checks.hpp"
#include "i18n/translate.hpp"
#include "routing/account_gate.hpp"
#include "routing/placement.hpp"
#include "routing/request_call.hpp"
#include "skills/prompt.hpp"
#include "skills/registry.hpp"
#include "skills/writer_context.hpp"
#include "util/clock.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace lumova::commands::run {

namespace jr = util::json_read;

namespace {

// One table serves both the reading and the list of keys, so a field added here is read and listed
// together.
const std::array<jr::Field<skills::Message, Json>, 2> message_fields{
    jr::field<skills::Message, Json, &skills::Message::role, jr::as_string<Json>>(
        "role", jr::IfAbsent::required),
    jr::field<skills::Message, Json, &skills::Message::content, jr::as_string<Json>>(
        "content", jr::IfAbsent::required),
};

jr::Result<skills::Message> message_of(const Json& v) {
    return jr::as_record<skills::Message, Json>(v, "Message", message_fields);
}

jr::Result<std::vector<skills::Message>> history_of(const Json& v) {
    return jr::as_list<message_of>(v);
}

jr::Result<std::optional<std::uint8_t>> position_of(const Json& v) {
    return jr::as_optional<jr::as_u8<Json>>(v);
}

const std::string_view files_gone = "Les fichiers ne sont plus là : rappelle lumova dessus.";

}  // namespace

std::expected<skills::Message, std::string> read_message(const Json& v) { return message_of(v); }

std::expected<std::vector<skills::Message>, std::string> deserialize_history(const Json& v) {
    return history_of(v);
}

namespace {

using R = skills::Request;
constexpr auto keep = jr::IfAbsent::keep;
constexpr auto req = jr::IfAbsent::required;
const std::array<jr::Field<R, Json>, 8> request_fields{
    jr::field<R, Json, &R::skill, jr::as_optional_string<Json>>("skill", keep, req),
    jr::field<R, Json, &R::text, jr::as_optional_string<Json>>("text", keep, req),
    jr::field<R, Json, &R::consigne, jr::as_optional_string<Json>>("consigne", keep, req),
    jr::field<R, Json, &R::history, history_of>("history"),
    jr::field<R, Json, &R::choice, jr::as_optional_string<Json>>("choice"),
    jr::field<R, Json, &R::app, jr::as_optional_string<Json>>("app"),
    jr::field<R, Json, &R::entry, jr::as_bool<Json>>("entry"),
    jr::field<R, Json, &R::position, position_of>("position"),
};

}  // namespace

std::vector<std::string_view> message_keys() { return jr::keys_of(message_fields); }
std::vector<std::string_view> request_keys() { return jr::keys_of(request_fields); }

std::expected<skills::Request, std::string> read_request(const Json& v) {
    return jr::as_record<R, Json>(v, "Request", request_fields);
}

// Wrapped in std::any to travel among the decoded arguments. run_row takes it out as
// skills::Request, so the type stored here has to stay the same.
std::expected<std::any, std::string> read_request_arg(const Json& v) {
    auto r = read_request(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

llm::RunSink run_event_sink(std::shared_ptr<telemetry::ActionContext> context,
                            std::function<void(std::string)> send) {
    return [context = std::move(context), send = std::move(send)](llm::RunUpdate update) {
        // Tracking comes before sending, so a failed send does not lose the first answer or the
        // engine used. The context is null when the run is not tracked.
        if (context) {
            if (std::holds_alternative<llm::run_update::Delta>(update))
                context->note_first_answer();
            else if (auto* e = std::get_if<llm::run_update::Engine>(&update))
                context->note_engine(e->kind == "local");
        }
        try {
            if (send) send(llm::serialize_run_update(update));
        } catch (...) {
            // A message that cannot be sent is dropped; the run goes on.
        }
    };
}

// Returned by value: the copy made in run_row lives until run_request returns, whatever happens to
// the managed state meanwhile.
RunHooks run_hooks_of(const shell::App& app) { return *app.state_or_empty<RunHooks>(); }

std::optional<std::string> account_gate(const settings::Settings& s, bool offline) {
    return routing::account_gate(s, offline);
}

CommandResult run_request(llm::Engine& engine, skills::Request request,
                          std::function<void(std::string)> send, const RunHooks& hooks) {
    // 1. Settings as the skill sees them.
    const settings::Settings loaded = settings::load_settings();
    // From here on only `s` is used, so that the gate, the placement and the completion judge the
    // same settings.
    const settings::Settings s = routing::apply_skill_mode(
        loaded, request.skill ? std::optional<std::string_view>(*request.skill) : std::nullopt);
    // 2. Account gate.
    if (auto gate = account_gate(s, hooks.offline && hooks.offline()))
        return std::unexpected(std::move(*gate));
    // 3. Skill, found once for the whole run.
    std::optional<skills::Skill> skill;
    if (request.skill) skill = skills::find_skill(*request.skill);
    // Points into `skill`, which therefore must not be reassigned during the run. It is null both
    // without a skill and for an id that was not found; skill_label tells the two apart as
    // "demande_libre" and "autre".
    const skills::Skill* found = skill ? &*skill : nullptr;
    // 4. Writer context.
    request.writer = skills::load_writer_context();
    // 5. Vocabulary and word count.
    std::size_t words = 0;
    // Only a first turn on plain text is learned from and counted. For a request on files the
    // reader supplies the count later, and on a follow-up without files it stays 0.
    if (request.history.empty() && !request.entry && request.text) {
        if (hooks.learn_vocabulary) hooks.learn_vocabulary(*request.text);
        words = count_words(*request.text);
    }
    // 6. Telemetry of a first turn.
    std::shared_ptr<telemetry::ActionContext> context;
    const std::string label = skill_label(request.skill, found);
    // An empty history marks a first turn. On later turns the context stays null, and step 11
    // relies on that to count a follow-up and not to open a new pending action.
    if (request.history.empty() && hooks.start_action_tracking) {
        context = hooks.start_action_tracking(label, mission_of(label), words, request.entry,
                                              request.app);
        // Positions above 9 share one value: 3 stays 3, and 14 is recorded as 9.
        if (context && request.position)
            context->properties["position"] = std::min<unsigned>(*request.position, 9);
    }
    // 7. The sink.
    const llm::RunSink sink = run_event_sink(context, std::move(send));
    auto fail = [&](std::string error) -> CommandResult {
        // A stopped run is recognised by this exact text, so the two have to change together or a
        // stop would be recorded as an error. The account gate returns before this helper exists,
        // so its refusals are not tracked.
        if (context && hooks.track_action_outcome)
            hooks.track_action_outcome(context, error == "Arrêté." ? "annule" : "erreur");
        return std::unexpected(std::move(error));
    };

    std::string answer;
    bool local = false;
    std::size_t parts = 0;
    if (request.entry) {
        // 8. Files.
        if (!hooks.read_request_files) return fail(std::string(i18n::translate(files_gone)));
        auto read = hooks.read_request_files(sink, engine, s, request, found);
        if (!read) return fail(std::move(read.error()));
        answer = std::move(read->answer);
        words = read->words;
        parts = read->parts;
        local = read->local;
    } else {
        // 9. Prompt, placement, completion.
        auto messages = skills::build_skill_prompt(request, true);
        if (!messages) return fail(std::move(messages.error()));
        // Measured on the first prompt, before the engine is known. The same figure serves the
        // choice and the selection, even when the prompt is built again for the remote engine.
        const routing::RequestSize estimate =
            routing::estimate_prompt_tokens(request, found, *messages);
        const auto text =
            request.text ? std::optional<std::string_view>(*request.text) : std::nullopt;
        const bool prefers = routing::prefers_remote_engine(found, text);
        const auto choice =
            routing::choose_engine(s, prefers, estimate, hooks.offline && hooks.offline());
        if (choice.kind == routing::EngineChoice::Kind::Error) return fail(choice.message);
        const bool remote = choice.kind == routing::EngineChoice::Kind::Remote;
        if (remote) {
            // The remote engine gets a prompt built with the flag off, which replaces the one used
            // for the estimate. A local run keeps the first prompt.
            auto cloud = skills::build_skill_prompt(request, false);
            if (!cloud) return fail(std::move(cloud.error()));
            messages = std::move(cloud);
        }
        const auto options = routing::choose_generation_options(request, found, !remote);
        auto selected = routing::select_request_engine(*messages, sink, engine, s, options,
                                                       estimate, remote, hooks.select);
        if (!selected) return fail(std::move(selected.error()));
        answer = std::move(selected->text);
        // Taken from the result and not from `remote`, so the pending action and the usage record
        // the engine that is reported to have answered.
        local = selected->local;
    }

    // 10. Checks, then the closing messages.
    DateChecks dates;
    // Runs on follow-ups too, unlike the contact check below, which is limited to the first turn.
    if (skill && skill->check_dates) {
        const auto now = util::clock().local_now();
        // Weekdays are checked against the local calendar day, read once here, so the whole check
        // uses the same date.
        const detect::Date today{std::chrono::year(now.year),
                                 std::chrono::month(static_cast<unsigned>(now.month)),
                                 std::chrono::day(static_cast<unsigned>(now.day))};
        dates = check_answer_dates(answer, request.text.value_or(""), today);
    }
    std::vector<std::string> missing;
    if (request.history.empty() && skill && skill->contact_check)
        missing = missing_contact_lines(request.text.value_or(""), answer);
    if (!dates.fixes.empty()) {
        llm::run_update::Fixes f;
        for (const auto& x : dates.fixes)
            f.fixes.push_back({x.from, x.to, x.alternative, x.reason});
        sink(std::move(f));
    }
    if (!dates.messages.empty() || !missing.empty())
        sink(llm::run_update::Checks{std::move(dates.messages), std::move(missing)});
    // Sent after the fixes and the checks, as the last update of a successful run. A failed run
    // returns earlier and sends no Done from here.
    sink(llm::run_update::Done{});

    // 11. Pending action, or one more follow-up of the pending one.
    if (context) {
        if (hooks.set_pending_action)
            hooks.set_pending_action(context, local, request.entry, words, parts);
    } else if (hooks.bump_relances) {
        hooks.bump_relances();
    }
    // 12. Usage.
    if (request.history.empty() && hooks.record_usage) {
        // A free request and a skill that writes new text count the words of the answer. For other
        // skills the count is left empty, which differs from a count of 0.
        const bool counts = !skill || skill->new_text;
        hooks.record_usage(local, skill ? skill->name : std::string("demande"),
                           counts ? std::optional<std::size_t>(count_words(answer)) : std::nullopt,
                           words);
    }
    return Json(nullptr);
}

CommandResult run_row(CommandCall& call) {
    const auto* request = call.args.record_as<skills::Request>("request");
    if (request == nullptr) return std::unexpected(std::string("missing field `request`"));
    auto engine = call.app.state<llm::Engine>();
    if (!engine) throw std::logic_error("no engine");
    const shell::Channel channel = call.args.channel("onEvent");
    // The request is copied, so the writer context added during the run does not touch the decoded
    // arguments. The channel is captured by value and stays usable for as long as the sink exists.
    return run_request(
        *engine, *request, [channel](std::string text) { channel.send(Json::parse(text)); },
        run_hooks_of(call.app));
}

}  // namespace lumova::commands::run
