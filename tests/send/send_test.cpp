// Drafts: the subject's clean-up and fallback, the recipient and the number, the four links, and
// the whole send with a scripted engine step and a recording opener.
#include "send/send.hpp"

#include <gtest/gtest.h>

#include "commands/support.hpp"
#include "i18n/ui_language_guard.hpp"
#include "os/launch.hpp"
#include "settings/settings.hpp"

namespace send = lumova::send;
namespace st = lumova::settings;
using lumova::test::TempHome;

namespace {

using Attempt = std::expected<std::string, lumova::llm::RunFailure>;

lumova::llm::RunFailure no_reply(std::string message) {
    lumova::llm::RunFailure f;
    f.failure.kind = lumova::llm::ChatFailure::Kind::NoReply;
    f.failure.message = std::move(message);
    return f;
}

// Replaces what a send would reach outside: it plays the model's answers and records prompts,
// options, opened links and closings. The seams capture this, so the harness has to live as long
// as they are in use.
struct Harness {
    std::vector<Attempt> answers;
    std::vector<std::vector<lumova::llm::ChatMessage>> calls;
    std::vector<lumova::llm::ChatOptions> options;
    std::vector<std::string> opened;
    std::optional<std::string> open_error;
    int closed = 0;

    send::SendSeams seams() {
        send::SendSeams s;
        s.offline = [] { return false; };
        s.select.attempt = [this](lumova::llm::Engine&, const st::Settings&,
                                  const std::vector<lumova::llm::ChatMessage>& m,
                                  const lumova::llm::ChatOptions& o, bool, bool,
                                  const lumova::llm::RunSink&) -> Attempt {
            calls.push_back(m);
            options.push_back(o);
            // Running out of answers is an ordinary NoReply failure, so an unplanned call shows up
            // in the call count while the send goes on with its fallback subject.
            if (answers.empty()) return std::unexpected(no_reply("plus de réponse"));
            Attempt a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        s.select.start_probe = [] {};
        s.select.limits = [](const st::Settings&, bool, const lumova::routing::RequestSize&) {
            return 2;
        };
        s.open = [this](const std::string& link) -> std::expected<void, std::string> {
            // A set open_error fails before the link is recorded, so opened holds only the links
            // that succeeded.
            if (open_error) return std::unexpected(*open_error);
            opened.push_back(link);
            return {};
        };
        s.close_pending_action = [this] { ++closed; };
        return s;
    }
    std::expected<void, std::string> go(std::string_view target, std::string_view text,
                                        std::optional<std::string_view> source = std::nullopt) {
        lumova::llm::Engine engine;
        return send::send_to(engine, target, text, source, seams());
    }
};

// Saves the starting settings. signed_out goes into onboarded, and the tests that pass true expect
// no model call. send_to is cleared, so a value found after the run was written by the send
// itself.
void cloud_settings(bool signed_out = false) {
    auto saved = st::update_settings([&](st::Settings& s) {
        s.engine_mode = st::EngineMode::Remote;
        s.remote_url = "http://127.0.0.1:9";
        s.onboarded = signed_out;
        s.send_to = std::nullopt;
    });
    // A failure here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(saved) << saved.error();
}

}  // namespace

TEST(SendSubject, CleanedOrRefused) {
    struct Case {
        const char* raw;
        const char* subject;  // nullptr: refused
    };
    // Only the first line counts, so an answer starting with a line break is refused. A leading
    // Objet label, even doubled, the surrounding quotes and the final full stop go, while double
    // spaces inside stay. The label needs its capital: lower-case objet is kept as part of the
    // subject. Two to fourteen words pass; one or fifteen do not.
    const Case cases[] = {
        {"Objet : « Démarrage des travaux lundi ».", "Démarrage des travaux lundi"},
        {"ObjetObjet:  Devis  cuisine", "Devis  cuisine"},
        {"\"Réunion de chantier\"\r\nsuite", "Réunion de chantier"},
        {"\nDevis cuisine", nullptr},
        {"", nullptr},
        {"Devis", nullptr},
        {"un deux trois quatre cinq six sept huit neuf dix onze douze treize quatorze",
         "un deux trois quatre cinq six sept huit neuf dix onze douze treize quatorze"},
        {"un deux trois quatre cinq six sept huit neuf dix onze douze treize quatorze quinze",
         nullptr},
        {"  objet : deux mots  ", "objet : deux mots"},
    };
    for (const auto& c : cases) {
        auto got = send::clean_subject(c.raw);
        // Refusals take their own branch because a string must not be compared with a null
        // pointer.
        if (c.subject == nullptr)
            EXPECT_FALSE(got) << c.raw << " -> " << got.value_or("");
        else
            EXPECT_EQ(got.value_or("<none>"), c.subject) << c.raw;
    }
}

TEST(SendSubject, FallbackFromTheMessage) {
    struct Case {
        const char* message;
        const char* subject;
    };
    // Opening lines that end in a comma are passed over. The subject then runs to the first
    // sentence mark or semicolon, without the space before it, and to ten words at most: the
    // twelve-word row stops at "dix". A message made only of such lines gives an empty subject.
    const Case cases[] = {
        {"Bonjour Marie,\n\nLe chantier démarre lundi. Merci !", "Le chantier démarre lundi"},
        {"  \n Voici le devis ; il est valable un mois", "Voici le devis"},
        {"un deux trois quatre cinq six sept huit neuf dix onze douze",
         "un deux trois quatre cinq six sept huit neuf dix"},
        {"Bonjour,\nMerci,\n", ""},
        {"", ""},
        {"Vraiment ? Oui", "Vraiment"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send::fallback_subject(c.message), c.subject) << c.message;
}

TEST(SendRecipients, NumberAndAddress) {
    struct Case {
        const char* source;  // nullptr: none
        const char* number;  // nullptr: none
    };
    // A mobile number comes out as 33 and the nine digits after the leading zero, so 06 becomes
    // 336. The +33 and 0033 forms end in the same shape, spaces and dots are dropped, and the 01
    // number gives none.
    const Case cases[] = {
        {"Rappelez-moi au 06 12 34 56 78.", "33612345678"},
        {"Portable : +33 6 12 34 56 78", "33612345678"},
        {"Portable : 0033 7 12 34 56 78", "33712345678"},
        {"Portable : 06.12.34.56.78", "33612345678"},
        {"Bureau : 01 23 45 67 89", nullptr},
        {"sans numéro", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> src;
        // A string_view must not be built from a null pointer, so a missing source stays an empty
        // optional.
        if (c.source) src = c.source;
        auto got = send::whatsapp_number(src);
        if (c.number == nullptr)
            EXPECT_FALSE(got) << (c.source ? c.source : "(none)");
        else
            EXPECT_EQ(got.value_or(""), c.number) << c.source;
    }
    // The first address in the text wins, and a domain without a dot does not count as one.
    EXPECT_EQ(send::first_email("Écrire à jean.dupont@exemple.fr ou a@b.org").value_or(""),
              "jean.dupont@exemple.fr");
    EXPECT_FALSE(send::first_email("personne@ici"));
}

TEST(SendLinks, EachTargetEncoded) {
    // Values are percent-encoded byte by byte in UTF-8, with a space as %20 and a literal plus as
    // %2B: "à+" becomes %C3%A0%2B.
    EXPECT_EQ(send::send_link("gmail", "a@b.fr", "Mon objet", "Salut & à+", "").value(),
              "https://mail.google.com/mail/"
              "?view=cm&fs=1&to=a%40b.fr&su=Mon%20objet&body=Salut%20%26%20%C3%A0%2B");
    EXPECT_EQ(send::send_link("outlook", "", "Objet", "Texte", "").value(),
              "https://outlook.office.com/mail/deeplink/compose?to=&subject=Objet&body=Texte");
    // For mailto, a lone line feed and a CR LF pair both become %0D%0A; the gmail link keeps a
    // line feed as %0A.
    EXPECT_EQ(send::send_link("mailto", "a@b.fr", "O", "l1\nl2\r\nl3", "").value(),
              "mailto:a%40b.fr?subject=O&body=l1%0D%0Al2%0D%0Al3");
    EXPECT_EQ(send::send_link("whatsapp", "", "", "Bonjour toi", "33612345678").value(),
              "https://wa.me/33612345678?text=Bonjour%20toi");
    // Without a number the path stays empty and the text is still passed.
    EXPECT_EQ(send::send_link("whatsapp", "", "", "x", "").value(), "https://wa.me/?text=x");
    // Target names are matched with their exact case.
    EXPECT_EQ(send::send_link("Gmail", "", "", "x", "").error(), "Destination inconnue.");
}

TEST(SendTo, SubjectFromTheModelThenOpenedAndRemembered) {
    TempHome home;
    // The prompt text compared below is the French one, so the language is fixed for the test.
    lumova::i18n::testing::UiLanguageGuard french("fr");
    cloud_settings();
    Harness h;
    // The raw answer still has its label, quotes and full stop; the expected link carries only the
    // cleaned subject.
    h.answers.push_back(Attempt("Objet : « Devis de la cuisine »."));
    ASSERT_TRUE(h.go("gmail", "Bonjour,\nVoici le devis.", "De : paul@exemple.fr"));
    ASSERT_EQ(h.calls.size(), 1u);
    ASSERT_EQ(h.calls[0].size(), 2u);
    EXPECT_EQ(h.calls[0][0].role, "system");
    EXPECT_TRUE(h.calls[0][0].content.starts_with("Tu donnes l'objet de l'email"));
    EXPECT_EQ(h.calls[0][1].content, "<texte>\nBonjour,\nVoici le devis.\n</texte>");
    EXPECT_EQ(h.options[0].max_tokens, 32u);
    EXPECT_EQ(h.options[0].temperature, 0.0f);
    EXPECT_FALSE(h.options[0].response_schema);
    ASSERT_EQ(h.opened.size(), 1u);
    EXPECT_EQ(h.opened[0],
              "https://mail.google.com/mail/"
              "?view=cm&fs=1&to=paul%40exemple.fr&su=Devis%20de%20la%20cuisine&body=Bonjour%2C%"
              "0AVoici%20le%20devis.");
    EXPECT_EQ(h.closed, 1);
    EXPECT_EQ(st::load_settings().send_to.value_or(""), "gmail");
}

TEST(SendTo, EdgeCases) {
    struct Case {
        const char* name;
        const char* target;
        const char* text;
        const char* source;
        bool signed_out;
        std::vector<Attempt> answers;
        std::size_t calls;
        const char* opened;  // nullptr: nothing opened
        const char* error;   // nullptr: success
    };
    // The subject step runs before the target is checked, so "sms" costs one model call and then
    // fails. WhatsApp asks the model for nothing and takes its number from the source although the
    // message holds another. In the last row the source's address wins too, and the fallback
    // subject ends at the full stop inside the message's address.
    const Case cases[] = {
        {"signed out: no model, subject from the message",
         "mailto",
         "Salut,\nLe rendez-vous tient.",
         nullptr,
         true,
         {},
         0,
         "mailto:?subject=Le%20rendez-vous%20tient&body=Salut%2C%0D%0ALe%20rendez-vous%20tient.",
         nullptr},
        {"model fails: subject from the message",
         "outlook",
         "Devis prêt",
         nullptr,
         false,
         {std::unexpected(no_reply("panne"))},
         1,
         "https://outlook.office.com/mail/deeplink/"
         "compose?to=&subject=Devis%20pr%C3%AAt&body=Devis%20pr%C3%AAt",
         nullptr},
        {"one-word answer replaced",
         "gmail",
         "Texte long ici.",
         nullptr,
         false,
         {Attempt("Devis")},
         1,
         "https://mail.google.com/mail/"
         "?view=cm&fs=1&to=&su=Texte%20long%20ici&body=Texte%20long%20ici.",
         nullptr},
        {"unknown target after one subject call",
         "sms",
         "Texte",
         nullptr,
         false,
         {Attempt("Un objet correct")},
         1,
         nullptr,
         "Destination inconnue."},
        {"whatsapp: no model, number from the source only",
         "whatsapp",
         "Je suis au 06 11 22 33 44",
         "Appelle le 07 12 34 56 78",
         false,
         {},
         0,
         "https://wa.me/33712345678?text=Je%20suis%20au%2006%2011%2022%2033%2044",
         nullptr},
        {"recipient from the source over the message",
         "mailto",
         "Écris à moi@ici.fr",
         "De : toi@la.fr",
         true,
         {},
         0,
         "mailto:toi%40la.fr?subject=%C3%89cris%20%C3%A0%20moi%40ici&body=%C3%89cris%20%C3%A0%"
         "20moi%40ici.fr",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own home, settings and harness, so the links, the call count and the
        // saved target belong to that row alone.
        TempHome home;
        lumova::i18n::testing::UiLanguageGuard french("fr");
        cloud_settings(c.signed_out);
        Harness h;
        h.answers = c.answers;
        std::optional<std::string_view> src;
        if (c.source) src = c.source;
        auto r = h.go(c.target, c.text, src);
        EXPECT_EQ(h.calls.size(), c.calls);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            // After an error the send must have left no trace: no link opened, nothing closed, no
            // target remembered.
            EXPECT_TRUE(h.opened.empty());
            EXPECT_EQ(h.closed, 0);
            EXPECT_FALSE(st::load_settings().send_to);
        } else {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(h.opened.size(), 1u);
            EXPECT_EQ(h.opened[0], c.opened);
            EXPECT_EQ(st::load_settings().send_to.value_or(""), c.target);
        }
    }
}

TEST(SendTo, OpenerFailureLeavesEverything) {
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    // Passing true keeps the model out, so the opener is the only scripted step that fails.
    cloud_settings(true);
    Harness h;
    h.open_error = "Impossible d'ouvrir le navigateur : introuvable";
    auto r = h.go("gmail", "Bonjour");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Impossible d'ouvrir le navigateur : introuvable");
    // Closing the pending action and saving the target depend on a successful open, so a failed
    // one leaves both as they were and the user can try again.
    EXPECT_EQ(h.closed, 0);
    EXPECT_FALSE(st::load_settings().send_to);
}

// A link longer than one program argument may be is the opener's own failure, not a silent one.
TEST(SendOpener, ALinkOverTheArgumentLimitFailsWithTheOpenersText) {
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    lumova::test::Recorder recorder(home.root, {"xdg-open"});
    // Linux caps a single argument at 128 KiB (131,072 bytes) with 4 KiB pages. 200,000 letters
    // exceed that, so the program cannot even be started.
    auto r = lumova::os::open_external("https://wa.me/?text=" + std::string(200'000, 'a'));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Impossible d'ouvrir le navigateur : ")) << r.error();
    // A short link still opens after the failure, and the single record belongs to it, since the
    // long one never started the program.
    EXPECT_TRUE(lumova::os::open_external("https://wa.me/?text=court"));
    EXPECT_EQ(recorder.records(1).size(), 1u);
}
