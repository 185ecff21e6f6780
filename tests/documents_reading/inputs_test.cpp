// The captured files of a request as document inputs, and the size of reading them.
#include "documents_reading/inputs.hpp"

#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "parts/tokens.hpp"
#include "skills/registry.hpp"

namespace lumova::documents {
namespace {

CapturedFile doc(std::string name, std::string text) {
    return CapturedFile{name, "/d/" + name, FileContent{Document{std::move(text)}}};
}

const skills::Skill* skill(const char* name) {
    // Static because the returned pointer refers to a skill inside this list, which must live on
    // after the call.
    static const auto registry = skills::load_skills();
    return skills::find_skill(*registry, name);
}

TEST(DocumentInputs, OneInputPerFileOrOneForAll) {
    CapturedFile photo{"photo.jpg", "/d/photo.jpg", FileContent{Image{{1, 2, 3}}}};
    auto one = prepare_documents({photo}, nullptr, false);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].content,
              "[Le contenu est dans l'image jointe « photo.jpg » : lis-la d'abord.]");
    EXPECT_EQ(one[0].pictures, std::vector<std::string>{"data:image/jpeg;base64,AQID"});

    // Without a skill, several files become one input with a header per file and no path of its
    // own. « corriger » gives one input per file, while « comparer » gets the texts joined.
    const std::vector<CapturedFile> two{doc("a.txt", "A"), doc("b.txt", "B")};
    auto joined = prepare_documents(two, nullptr, false);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].name, "2 fichiers");
    EXPECT_FALSE(joined[0].path);
    EXPECT_EQ(joined[0].content, "Fichier « a.txt » :\nA\n\nFichier « b.txt » :\nB");
    EXPECT_EQ(prepare_documents(two, skill("corriger"), false).size(), 2u);
    EXPECT_EQ(prepare_documents(two, skill("comparer"), false).size(), 1u);
    // A failed file keeps its header over an empty text: one line break ends the header and two
    // separate the files, hence three in a row.
    CapturedFile broken{"x.doc", "/d/x.doc", ReadFailure{"illisible", "x"}};
    EXPECT_EQ(prepare_documents({broken, doc("b.txt", "B")}, nullptr, false)[0].content,
              "Fichier « x.doc » :\n\n\nFichier « b.txt » :\nB");
    // Even an empty list gives one input, so index 0 is valid here.
    EXPECT_EQ(prepare_documents({}, nullptr, false)[0].name, "0 fichiers");
}

TEST(DocumentInputs, PlaceholdersCountUnreadRecordingsAndScans) {
    struct Case {
        FileContent content;
        std::size_t words;
    };
    // The word counts follow 220 words per minute of sound: 90 s give 1.5 × 220 = 330, and 59.5 s
    // give 218.17, kept as 218. A scanned page counts for 450, so two give 900. A negative length
    // gives 0 and a huge one stops at the cap.
    const Case cases[] = {{Audio{std::nullopt, 90}, 330},
                          {Audio{std::nullopt, 59.5}, 218},
                          {Scan{{{1}, {2}}, std::nullopt}, 900},
                          {Audio{std::nullopt, -1}, 0},
                          {Audio{std::nullopt, 1e12}, max_placeholder_words}};
    for (const auto& c : cases) {
        CapturedFile f{"r", "/r", c.content};
        EXPECT_EQ(document_text(f, true).size(), c.words * 4);
        EXPECT_EQ(document_text(f, false), "");
    }
    // 330 words of four characters make 1320 characters; at 3.6 characters per token that is
    // 366.7, rounded up to 367.
    EXPECT_EQ(parts::tokens(document_text(CapturedFile{"r", "/r", Audio{std::nullopt, 90}}, true)),
              367u);
}

TEST(DocumentInputs, PlansPartsByMemoryAndSkill) {
    const std::vector<skills::Message> prompt{{"system", std::string(1800, 's'), {}}};
    DocumentInput input{"d", std::string(36000, 'x'), {"data:image/jpeg;base64,AA=="}, "/d"};
    // The prompt is 1800 / 3.6 = 500 tokens and the text 10000. Without the whole-text flag
    // everything is read in one part. With it, the answer budget of 4000 also bounds the text of a
    // part, and 10000 / 4000 = 2.5 gives 3 parts.
    auto plan = plan_document_parts(prompt, input, false, 16);
    EXPECT_EQ(plan.context_tokens, 10796u);
    EXPECT_EQ(plan.read_tokens, 10280u);
    EXPECT_EQ(plan.output_tokens, 300u);
    EXPECT_EQ(plan.parts, 1u);
    plan = plan_document_parts(prompt, input, true, 16);
    EXPECT_EQ(plan.context_tokens, 4796u);
    EXPECT_EQ(plan.read_tokens, 4280u);
    EXPECT_EQ(plan.output_tokens, 4000u);
    EXPECT_EQ(plan.parts, 3u);
    // Integer division gives 10245 characters, or 2845.8 tokens, rounded up to 2846: just one part
    // at 8 GB. Four more characters make 2847 tokens and a second part.
    DocumentInput exact{"d", std::string(2846 * 18 / 5, 'x'), {}, "/d"};
    EXPECT_EQ(plan_document_parts(prompt, exact, true, 8).parts, 1u);
    exact.content += "xxxx";
    EXPECT_EQ(plan_document_parts(prompt, exact, true, 8).parts, 2u);
}

TEST(DocumentInputs, PicturesNeedTheLocalEngineAndRequestsGetTheirText) {
    i18n::set_ui_language("fr");
    settings::Settings s;
    s.engine_mode = settings::EngineMode::Remote;
    EXPECT_EQ(settings_for_local_images(s, 6).error(),
              "Les images se lisent avec l'IA locale, que ce PC ne peut pas faire tourner (moins "
              "de 7 Go de mémoire).");
    // With enough memory the result is switched to the local engine, although the settings ask for
    // the remote one.
    EXPECT_EQ(settings_for_local_images(s, 16)->engine_mode, settings::EngineMode::Local);
    skills::Request r;
    r.entry = true;
    r.skill = "resumer";
    r.history = {{"user", "avant", {}}};
    const auto copy = request_with_text(r, "texte");
    EXPECT_FALSE(copy.entry);
    EXPECT_EQ(copy.text, "texte");
    EXPECT_EQ(copy.history.size(), 1u);
    EXPECT_EQ(copy.skill, "resumer");
    EXPECT_TRUE(is_whole_text(skill("corriger")));
    EXPECT_TRUE(is_whole_text(skill("traduire")));
    EXPECT_FALSE(is_whole_text(skill("resumer")));
    EXPECT_FALSE(is_whole_text(nullptr));
}

TEST(FilesPlacement, NothingStoredNothingReadAndPicturesOnASmallMachine) {
    i18n::set_ui_language("fr");
    skills::Request r;
    r.entry = true;
    r.skill = "resumer";
    const PlacementMachine small{llm::EnginePhase{}, 6, false};
    // No stored files gives no placement at all, which is distinct from an "unavailable" placement
    // with a reason, given when files exist but can't be used.
    EXPECT_FALSE(place_files(std::nullopt, r, {}, small));
    CapturedFile broken{"x.doc", "/d/x.doc", ReadFailure{"illisible", "x"}};
    auto p = place_files(std::vector<CapturedFile>{broken}, r, {}, small);
    EXPECT_EQ(p->kind, "unavailable");
    EXPECT_EQ(p->reason, "Aucun fichier n'a pu être lu.");
    CapturedFile photo{"photo.jpg", "/d/photo.jpg", FileContent{Image{{1, 2, 3}}}};
    p = place_files(std::vector<CapturedFile>{photo}, r, {}, small);
    EXPECT_EQ(p->kind, "unavailable");
    EXPECT_NE(p->reason.find("moins de 7 Go"), std::string::npos);
}

}  // namespace
}  // namespace lumova::documents
