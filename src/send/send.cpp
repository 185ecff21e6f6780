/*
 * Turns a finished message into a compose link for a mail service, a mail program or WhatsApp, and
 * has the caller's seam open it. For WhatsApp it looks for a mobile number; for the other targets
 * it asks a model for a subject and falls back to the message's own words. Missing recipients,
 * numbers and subjects become empty link fields rather than errors. The pending action is closed
 * and the target remembered only after the link has opened, so a failure before that leaves both
 * untouched.
 */
#include "send/send.hpp"

#include "actions/digits.hpp"
#include "i18n/translate.hpp"
#include "parts/tokens.hpp"
#include "routing/account_gate.hpp"
#include "routing/placement.hpp"
#include "settings/settings.hpp"
#include "util/http.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

#ifndef LUMOVA_GMAIL_HOST
// Each host can be set by the build. It must be a string literal, because send_link joins it to
// its neighbours by literal concatenation.
#define LUMOVA_GMAIL_HOST "mail.google.com"
#endif
#ifndef LUMOVA_OUTLOOK_MAIL_HOST
#define LUMOVA_OUTLOOK_MAIL_HOST "outlook.office.com"
#endif
#ifndef LUMOVA_WHATSAPP_HOST
#define LUMOVA_WHATSAPP_HOST "wa.me"
#endif

namespace lumova::send {

namespace {

const util::Regex& email_pattern() {
    // Built on the first call and then reused, so the pattern is compiled once.
    static const util::Regex re(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
    return re;
}

const util::Regex& french_mobile_pattern() {
    // The prefix is followed by 6 or 7 and four pairs of digits, each with at most one space, dot
    // or hyphen before it. The word boundaries keep a bare 0 inside a longer run of digits from
    // starting a match, and the last pair from ending inside one.
    static const util::Regex re(R"((?:\+33\s?|0033\s?|\b0)([67])(?:[\s.-]?\d{2}){4}\b)");
    return re;
}

constexpr std::string_view subject_instruction =
    "Tu donnes l'objet de l'email entre <texte> et </texte> : 3 à 8 mots, précis (« Démarrage des "
    "travaux lundi 23 novembre »), dans la langue de l'email, sans guillemets ni point final, sans "
    "« Objet : ». Réponds uniquement avec l'objet.";

std::string_view strip_prefix_all(std::string_view s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return s;
}

// Drops, at both ends, every character of the set (each given as UTF-8).
std::string_view trim_set(std::string_view s, std::initializer_list<std::string_view> set) {
    // Passes repeat until one removes nothing, because one mark can hide another: in « Travaux
    // lundi. » the full stop is reached only after the guillemet and the space are gone.
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        for (auto c : set) {
            if (s.starts_with(c)) {
                s.remove_prefix(c.size());
                changed = true;
            }
            if (s.ends_with(c)) {
                s.remove_suffix(c.size());
                changed = true;
            }
        }
    }
    return s;
}

std::string mailto_body(std::string_view message) {
    // Existing CRLF pairs are reduced to LF first; otherwise the second replacement would turn
    // them into CR CR LF.
    const std::string lf = util::replace_all(message, "\r\n", "\n");
    return util::replace_all(lf, "\n", "\r\n");
}

}  // namespace

std::optional<std::string> first_email(std::string_view text) {
    if (auto m = email_pattern().find(text)) return std::string(m->str());
    return std::nullopt;
}

// Keeps the first line of the model's answer and removes the label and quotes it may have added:
// "Objet : « Démarrage des travaux. »" becomes "Démarrage des travaux". Returns none when the
// length is implausible, which sends the caller to fallback_subject.
std::optional<std::string> clean_subject(std::string_view raw) {
    std::string_view line = raw.substr(0, raw.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim(line);
    line = strip_prefix_all(line, "Objet");
    while (!line.empty() && (line.front() == ':' || line.front() == ' ')) line.remove_prefix(1);
    line = trim_set(line, {"\"", "«", "»", ".", " "});
    const std::size_t words = util::split_whitespace(line).size();
    // Counted after the trimming, so a lone guillemet or full stop doesn't pass for a word.
    if (words < 2 || words > 14) return std::nullopt;
    return std::string(line);
}

// Takes the first line that is neither blank nor ends with a comma, which skips a greeting:
// "Bonjour,\nLa réunion est lundi. Merci" gives "La réunion est lundi". Empty when no line
// qualifies.
std::string fallback_subject(std::string_view message) {
    std::string_view rest = message;
    std::string_view chosen;
    bool found = false;
    while (!found) {
        const auto nl = rest.find('\n');
        const std::string_view line = util::trim(rest.substr(0, nl));
        if (!line.empty() && !line.ends_with(',')) {
            chosen = line;
            found = true;
        }
        // Must come before the step below: npos + 1 wraps to 0, so the last line would be read
        // forever.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (!found) return {};
    chosen = chosen.substr(0, chosen.find_first_of(".!?;"));
    std::string out;
    std::size_t n = 0;
    for (auto w : util::split_whitespace(chosen)) {
        // Stops before the eleventh word.
        if (n++ == 10) break;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

std::optional<std::string> whatsapp_number(std::optional<std::string_view> source) {
    if (!source) return std::nullopt;
    auto m = french_mobile_pattern().find(*source);
    if (!m) return std::nullopt;
    // The three written forms end up alike: 06 12 34 56 78, +33 6 12 34 56 78 and 0033 6 12 34 56
    // 78 all reduce to 612345678 and return 33612345678. The longer prefix 0033 goes before 33 and
    // 0, since removing a 0 first would break it up.
    const std::string digits = actions::keep_digits(m->str());
    std::string_view d = digits;
    d = strip_prefix_all(d, "0033");
    d = strip_prefix_all(d, "33");
    d = strip_prefix_all(d, "0");
    if (d.size() != 9) return std::nullopt;
    return "33" + std::string(d);
}

std::vector<llm::ChatMessage> subject_messages(std::string_view message) {
    std::vector<llm::ChatMessage> m(2);
    m[0].role = "system";
    m[0].content = std::string(subject_instruction);
    m[1].role = "user";
    // The tags are the ones the system instruction names, so the two texts must change together.
    m[1].content = "<texte>\n" + std::string(message) + "\n</texte>";
    return m;
}

// Builds the link without opening it. Every value is percent-encoded, so an & or a line break in
// the message can't end its field early. Each target uses only its own fields: WhatsApp ignores
// the address and subject, the others ignore the number.
std::expected<std::string, std::string> send_link(std::string_view target, std::string_view to,
                                                  std::string_view subject,
                                                  std::string_view message,
                                                  std::string_view number) {
    using util::percent_encode;
    if (target == "gmail")
        return std::string("https://" LUMOVA_GMAIL_HOST "/mail/?view=cm&fs=1&to=") +
               percent_encode(to) + "&su=" + percent_encode(subject) +
               "&body=" + percent_encode(message);
    if (target == "outlook")
        return std::string("https://" LUMOVA_OUTLOOK_MAIL_HOST "/mail/deeplink/compose?to=") +
               percent_encode(to) + "&subject=" + percent_encode(subject) +
               "&body=" + percent_encode(message);
    if (target == "mailto")
        return "mailto:" + percent_encode(to) + "?subject=" + percent_encode(subject) +
               "&body=" + percent_encode(mailto_body(message));
    if (target == "whatsapp")
        return std::string("https://" LUMOVA_WHATSAPP_HOST "/") + percent_encode(number) +
               "?text=" + percent_encode(message);
    return std::unexpected(std::string(i18n::translate("Destination inconnue.")));
}

namespace {

// The model's subject, or none when it may not or could not write one.
std::optional<std::string> model_subject(llm::Engine& engine, std::string_view text,
                                         const SendSeams& seams) {
    const settings::Settings s = settings::load_settings();
    const bool offline = seams.offline && seams.offline();
    // Checked before any prompt is built; a closed gate costs only the model's subject, not the
    // sending.
    if (routing::account_gate(s, offline)) return std::nullopt;
    const auto messages = subject_messages(text);
    routing::RequestSize size;
    size.read_tokens = parts::tokens(messages[1].content);
    size.context_tokens = parts::tokens(messages[0].content) + size.read_tokens;
    size.output_tokens = 32;
    const auto choice = routing::choose_engine(s, false, size, seams.offline && seams.offline());
    if (choice.kind == routing::EngineChoice::Kind::Error) return std::nullopt;
    llm::ChatOptions options;
    options.temperature = 0.0f;
    options.max_tokens = 32;
    // The subject is wanted whole, so streamed pieces and engine notices are dropped and only the
    // returned text counts.
    const llm::RunSink discard = [](llm::RunUpdate) {};
    auto answer = routing::select_request_engine(messages, discard, engine, s, options, size,
                                                 choice.kind == routing::EngineChoice::Kind::Remote,
                                                 seams.select);
    // The error text is dropped on purpose: send_to treats none as a cue for the fallback subject.
    if (!answer) return std::nullopt;
    return clean_subject(answer->text);
}

}  // namespace

std::expected<void, std::string> send_to(llm::Engine& engine, std::string_view target,
                                         std::string_view text,
                                         std::optional<std::string_view> source,
                                         const SendSeams& seams) {
    // An address in the source wins over one in the message itself; with neither, the recipient
    // field stays empty.
    std::optional<std::string> to;
    if (source) to = first_email(*source);
    if (!to) to = first_email(text);

    std::string subject;
    std::string number;
    if (target == "whatsapp") {
        number = whatsapp_number(source).value_or("");
    } else {
        auto written = model_subject(engine, text, seams);
        subject = written ? std::move(*written) : fallback_subject(text);
    }
    auto link = send_link(target, to.value_or(""), subject, text, number);
    if (!link) return std::unexpected(std::move(link.error()));
    // With no open seam set, the default expected counts as success and the steps below still run.
    auto opened = seams.open ? seams.open(*link) : std::expected<void, std::string>{};
    if (!opened) return std::unexpected(std::move(opened.error()));

    if (seams.close_pending_action) seams.close_pending_action();
    // A failed save is reported even though the link has already been opened.
    auto saved =
        settings::update_settings([&](settings::Settings& s) { s.send_to = std::string(target); });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

}  // namespace lumova::send
