// Recordings and scanned pages read against the llama-server stand-in of a ready engine: a
// recording spoken by espeak-ng and converted by ffmpeg at test time, a scanned PDF fixture.
#include "documents_reading/local_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "context/vocabulary.hpp"
#include "documents_reading/read_files.hpp"
#include "fakes/hub/fake_hub.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "i18n/language.hpp"
#include "inputs/read.hpp"
#include "inputs/store.hpp"
#include "llm/download/model_files.hpp"
#include "os/summon.hpp"
#include "skills/registry.hpp"
#include "util/encoding.hpp"
#include "util/process.hpp"

namespace lumova::documents {
namespace {

namespace ru = llm::run_update;
namespace fs = std::filesystem;

// Stops once a summon moves the generation on from where it is now, as the program's reading
// does.
StopCheck until_summon() {
    // The generation is taken when the check is built, not when it is first called. Each run must
    // therefore build its own check just before it starts: a summon counted in an earlier run or
    // test is then already part of the starting value and doesn't stop the new one.
    const auto at = os::summon_generation().load();
    return [at] { return os::summon_generation().load() != at; };
}

// Three sentences separated by pauses of 1.5 s.
constexpr const char* kUtterance =
    "<speak>Bonjour, je voudrais prendre un rendez-vous avec le service comptable pour la "
    "semaine prochaine.<break time=\"1500ms\"/>Merci de me rappeler avant jeudi, si possible en "
    "fin de matinée.<break time=\"1500ms\"/>Nous parlerons du budget de l'année.</speak>";

// An MP3 of the utterance in `dir`, or empty when a tool failed.
std::string spoken_mp3(const fs::path& dir) {
    // Both tools are looked for before either is run. Failures are recorded with ADD_FAILURE
    // because the fatal ASSERT macros can't be used in a function that returns a value; the empty
    // path then lets the caller's own ASSERT end the test.
    for (const char* tool : {"espeak-ng", "ffmpeg"})
        if (!util::find_in_path(tool)) {
            ADD_FAILURE() << tool << " is not installed";
            return {};
        }
    const std::string wav = (dir / "parole.wav").string();
    const std::string mp3 = (dir / "parole.mp3").string();
    util::Command speak;
    // -m makes espeak-ng interpret the markup of the utterance. Without it the break tags would
    // not become the silences that the expected split into three segments relies on.
    speak.argv = {"espeak-ng", "-v", "fr", "-m", "-w", wav, kUtterance};
    auto spoken = util::run_process(speak);
    if (!spoken || spoken->status != 0) {
        ADD_FAILURE() << "espeak-ng failed";
        return {};
    }
    util::Command convert;
    // -nostdin keeps ffmpeg from reading the test's standard input, and -y overwrites an existing
    // output instead of asking, so the conversion can't wait for an answer.
    convert.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, mp3};
    auto converted = util::run_process(convert);
    if (!converted || converted->status != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << (converted ? converted->err : converted.error());
        return {};
    }
    return mp3;
}

// Records the updates a run sends, in order of arrival. The sink holds a pointer to this object,
// so the object must stay in place and outlive the run. A test can set `also` to act in the middle
// of a run, for instance to summon the bar at a chosen update; it is called after the update is
// stored and gets a reference into `all`, so it must not send another update through the same
// sink.
struct Updates {
    std::vector<llm::RunUpdate> all;
    std::function<void(const llm::RunUpdate&)> also;
    llm::RunSink sink() {
        return [this](llm::RunUpdate u) {
            all.push_back(u);
            if (also) also(all.back());
        };
    }
    std::vector<ru::Progress> progress() const {
        std::vector<ru::Progress> out;
        for (const auto& u : all)
            if (auto* p = std::get_if<ru::Progress>(&u)) out.push_back(*p);
        return out;
    }
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const auto& u : all)
            if (auto* n = std::get_if<ru::Notice>(&u)) out.push_back(n->message);
        return out;
    }
};

// Gives each test a fake engine that is ready with its module loaded, so no download or restart
// comes before the reading. The engine is built as a member, before SetUp runs, which is why SetUp
// can count the chat requests already made and `bodies` can leave them out.
class LocalReading : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_ui_language("fr");
        dir = fs::path(engine.home.root()) / "fichiers";
        fs::create_directories(dir);
        base = engine.chat_bodies().size();
    }
    // The chat requests since the start's warm-up.
    std::vector<nlohmann::json> bodies() const {
        auto all = engine.chat_bodies();
        // The start is limited to the size of the list, so the range is empty rather than inverted
        // if fewer requests are recorded than at SetUp.
        return {all.begin() + std::ptrdiff_t(std::min(base, all.size())), all.end()};
    }
    fakes::ReadyEngine engine{{.module = true}};
    fs::path dir;
    std::size_t base = 0;
    Updates updates;
};

TEST_F(LocalReading, ThreeSpokenSentencesGiveThreeWavRequests) {
    const std::string mp3 = spoken_mp3(dir);
    ASSERT_FALSE(mp3.empty());
    auto read = inputs::read_file_content({mp3});
    ASSERT_EQ(read.size(), 1u);
    const auto* audio = std::get_if<Audio>(read[0].file_content());
    ASSERT_NE(audio, nullptr);
    // Answers are queued before the run and used in order, one per request. The first comes in two
    // deltas, which must be joined as they are, while the passages of different segments are
    // joined by one space.
    engine.fake.push_answer({{"deltas", {"Premier", " passage."}}});
    engine.fake.push_answer({{"deltas", {"Deuxième passage."}}});
    engine.fake.push_answer({{"deltas", {"Troisième passage."}}});
    auto text = transcribe_recording_locally(*engine.engine, mp3, audio->seconds, until_summon(),
                                             updates.sink());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Premier passage. Deuxième passage. Troisième passage.");

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& body : sent) {
        const auto& part = body["messages"][0]["content"][1]["input_audio"];
        ASSERT_EQ(part["format"], "wav");
        auto wav = util::base64_decode(part["data"].get<std::string>());
        // A plain WAV header takes 44 bytes, so a larger size means that there is sound after it.
        // The channel count is at offset 22 and the sample rate at offset 24; memcpy reads them
        // without relying on the alignment of the string's data.
        ASSERT_TRUE(wav && wav->size() > 44);
        std::uint16_t channels;
        std::uint32_t rate;
        std::memcpy(&channels, wav->data() + 22, 2);
        std::memcpy(&rate, wav->data() + 24, 4);
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(rate, 16000u);
        // Samples are 16 bits wide and mono, hence two bytes each. The answer limit grows with the
        // segment, by 10 tokens per second plus 32: a segment of 3 s has 48000 samples and gets 30
        // + 32 = 62. The calculation stays in float so that its rounding matches the expected
        // request.
        const std::size_t samples = (wav->size() - 44) / 2;
        EXPECT_EQ(body["max_tokens"],
                  static_cast<std::uint32_t>(std::floor(float(samples) / 16000.0f * 10.0f)) + 32);
    }
    // The module is loaded: only the empty notice, then the progress before and after each one.
    EXPECT_EQ(updates.notices(), std::vector<std::string>{""});
    const auto progress = updates.progress();
    // Three segments give four progress updates: one at ratio 0 before the first request, then one
    // after each segment. The recording is shorter than a minute, so the label keeps 0 minutes
    // done out of a total of 1.
    ASSERT_EQ(progress.size(), 4u);
    for (const auto& p : progress) EXPECT_EQ(p.label, "Transcription sur ce PC · 0 min sur 1");
    EXPECT_EQ(progress.front().ratio, 0.0f);
    EXPECT_GT(progress.back().ratio, 0.9f);
}

TEST_F(LocalReading, TheVocabularyKeepsTheWordsBeforeItsEntries) {
    // The words are learned through the real vocabulary, then the list is rebuilt. The ASSERT
    // below makes sure that "Lumova" did get in, since the corrections expected later would mean
    // nothing without it.
    for (int i = 0; i < 3; ++i) context::learn_vocabulary("Avec Lumova et Kubernetes.");
    const auto vocabulary = context::rebuild_vocabulary();
    ASSERT_NE(std::find(vocabulary.begin(), vocabulary.end(), "Lumova"), vocabulary.end());
    const std::string mp3 = spoken_mp3(dir);
    ASSERT_FALSE(mp3.empty());
    // The first two answers already spell the entries correctly and have a short word just before
    // them, "IA" and "B", which must not be swallowed by a match. Only the third has a
    // misspelling, "Lumovo", and it must become "Lumova".
    engine.fake.push_answer({{"deltas", {"J'utilise l'IA Lumova."}}});
    engine.fake.push_answer({{"deltas", {"On garde un plan B Kubernetes."}}});
    engine.fake.push_answer({{"deltas", {"Le Lumovo de demain."}}});
    auto text =
        transcribe_recording_locally(*engine.engine, mp3, 12.0, until_summon(), updates.sink());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "J'utilise l'IA Lumova. On garde un plan B Kubernetes. Le Lumova de demain.");
}

TEST_F(LocalReading, NothingIsSentAfterAStop) {
    const std::string mp3 = spoken_mp3(dir);
    ASSERT_FALSE(mp3.empty());
    // The bar is summoned again once the first segment is transcribed.
    updates.also = [](const llm::RunUpdate& u) {
        // The ratio is 0 in the update sent before the first request, so the test on a positive
        // ratio lets one segment through. The check built for this run then sees a new generation,
        // and the second segment is not sent.
        if (auto* p = std::get_if<ru::Progress>(&u); p && p->ratio > 0) os::summon_generation()++;
    };
    auto text =
        transcribe_recording_locally(*engine.engine, mp3, 12.0, until_summon(), updates.sink());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Arrêté.");
    EXPECT_EQ(bodies().size(), 1u);
}

TEST_F(LocalReading, RecordingFailures) {
    // The file has an audio extension but holds plain text, so the refusal has to come from
    // decoding it. It must come before any request, as the empty list of bodies shows.
    const std::string not_audio = (dir / "note.mp3").string();
    {
        std::FILE* f = std::fopen(not_audio.c_str(), "w");
        std::fputs("ceci n'est pas un son\n", f);
        std::fclose(f);
    }
    auto text = transcribe_recording_locally(*engine.engine, not_audio, 10.0, until_summon(),
                                             updates.sink());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "format audio non lu : convertis-le en .mp3 ou .m4a");
    EXPECT_TRUE(bodies().empty());

    // Every segment cleans to nothing.
    const std::string mp3 = spoken_mp3(dir);
    ASSERT_FALSE(mp3.empty());
    // One blank answer per segment, so that this run uses up the queue and the error queued below
    // is the first answer of the next run. Text that is blank throughout is reported as a failure,
    // not returned as an empty transcription.
    for (int i = 0; i < 3; ++i) engine.fake.push_answer({{"deltas", {"   "}}});
    text = transcribe_recording_locally(*engine.engine, mp3, 12.0, until_summon(), updates.sink());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Aucune parole entendue dans cet enregistrement.");

    // The model refuses the first segment.
    engine.fake.push_answer(
        {{"error", {{"status", 500}, {"body", R"({"error":{"message":"trop long"}})"}}}});
    text = transcribe_recording_locally(*engine.engine, mp3, 12.0, until_summon(), updates.sink());
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("trop long"), std::string::npos) << text.error();
}

TEST(RecordingMinutes, RoundedAtLeastOne) {
    // Minutes are rounded to the nearest, with halves going up: 149 s is 2.48 and gives 2, 150 s
    // is 2.5 and gives 3. The result is at least 1, even for 0 s, and a length too large for 32
    // bits stops at the largest value instead of overflowing.
    const std::pair<double, std::uint32_t> cases[] = {
        {10, 1}, {29, 1}, {90, 2}, {0, 1}, {149, 2}, {150, 3}, {1e300, 4294967295u}};
    for (auto [seconds, minutes] : cases)
        EXPECT_EQ(recording_total_minutes(seconds), minutes) << seconds;
}

std::vector<Bytes> scan_pages() {
    const std::string fixture = LUMOVA_SOURCE_DIR "/tests/extract/fixtures/scan-gray.pdf";
    auto read = inputs::read_file_content({fixture});
    // An unexpected result gives an empty list, which callers must check before they take the
    // first page.
    if (read.size() != 1) return {};
    const auto* scan = std::get_if<Scan>(read[0].file_content());
    return scan ? scan->pages : std::vector<Bytes>{};
}

TEST_F(LocalReading, ScannedPagesAreReadOneByOne) {
    auto one = scan_pages();
    ASSERT_FALSE(one.empty());
    // The same image three times is enough: the pages are told apart by their position and by the
    // answer queued for each.
    const std::vector<Bytes> pages{one[0], one[0], one[0]};
    engine.fake.push_answer({{"deltas", {"  Facture n° 12\n", "Total | 40 €  "}}});
    // A page that reads as blank keeps its heading with nothing under it, so the numbers of the
    // following pages still match the scan. Spaces around a page's text are removed, while the
    // line break inside page 1 stays.
    engine.fake.push_answer({{"deltas", {" \n "}}});
    engine.fake.push_answer({{"deltas", {"Fin"}}});
    auto text = read_scanned_pages_locally(*engine.engine, pages, until_summon(), updates.sink());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Page 1\nFacture n° 12\nTotal | 40 €\n\nPage 2\n\n\nPage 3\nFin");

    const auto progress = updates.progress();
    // Here progress is sent before each page and not after the last, so the ratios are 0, 1/3 and
    // 2/3 and never reach 1.
    ASSERT_EQ(progress.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(progress[i].label,
                  "Lecture des pages sur ce PC · " + std::to_string(i + 1) + " sur 3");
        EXPECT_FLOAT_EQ(progress[i].ratio, float(i) / 3.0f);
    }
    // First progress line, then the empty notice: no preparation notice.
    ASSERT_GE(updates.all.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ru::Progress>(updates.all[0]));
    EXPECT_EQ(updates.notices(), std::vector<std::string>{""});

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    const auto& body = sent[0];
    EXPECT_EQ(body["max_tokens"], 1500);
    EXPECT_EQ(body["temperature"], 0);
    // The image comes first and the instruction second. The page's bytes must arrive unchanged, so
    // the expected address is built from the same page.
    const auto& content = body["messages"][0]["content"];
    EXPECT_EQ(content[0]["image_url"]["url"],
              "data:image/jpeg;base64," +
                  util::base64_encode(std::string_view(
                      reinterpret_cast<const char*>(pages[0].data()), pages[0].size())));
    EXPECT_EQ(content[1]["text"], std::string(scan_page_instruction));
}

TEST_F(LocalReading, ScanStopsAndRefusals) {
    auto one = scan_pages();
    ASSERT_FALSE(one.empty());
    const std::vector<Bytes> pages{one[0], one[0], one[0]};
    // No page: the engine is not touched.
    auto none = read_scanned_pages_locally(*engine.engine, {}, until_summon(), updates.sink());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "");
    EXPECT_TRUE(updates.all.empty());

    // A summon during page 2: page 2 is finished, page 3 never sent.
    updates.also = [](const llm::RunUpdate& u) {
        // The update for page 2 is sent before its request, yet two requests go out: a summon at
        // this point is noticed only before page 3. The text already read is given up and the run
        // returns the stop message.
        if (auto* p = std::get_if<ru::Progress>(&u);
            p && p->label.find(" 2 sur") != std::string::npos)
            os::summon_generation()++;
    };
    auto stopped =
        read_scanned_pages_locally(*engine.engine, pages, until_summon(), updates.sink());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Arrêté.");
    EXPECT_EQ(bodies().size(), 2u);

    // Without this the hook would summon again at page 2 and stop the next run. That run builds a
    // new check, which starts from the generation already moved on.
    updates.also = {};
    engine.fake.push_answer({{"deltas", {"Page lue"}}});
    engine.fake.push_answer(
        {{"error", {{"status", 500}, {"body", R"({"error":{"message":"image refusée"}})"}}}});
    auto refused =
        read_scanned_pages_locally(*engine.engine, pages, until_summon(), updates.sink());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("image refusée"), std::string::npos) << refused.error();
    // Two requests come from the stopped run and two from this one. The refusal of page 2 ends the
    // reading, so page 3 is not sent and the text of page 1 is not returned.
    EXPECT_EQ(bodies().size(), 4u);
}

TEST(LocalReadingModule, FetchedAndRestartedBeforeTheFirstPage) {
    auto one = scan_pages();
    ASSERT_FALSE(one.empty());
    // This test doesn't use the fixture because the engine has to start without its module. The
    // reading must then fetch the file, restart the engine and only after that send the page.
    fakes::ReadyEngine engine;  // ready without the module, its file absent
    const auto before = engine.chat_bodies().size();
    fakes::FakeHub hub;
    hub.set_file("/org/module.gguf", std::string(3'400'000, 'a'));
    // The model files are program-wide, so they are saved here and put back right after the run,
    // before the first ASSERT that could leave the test early. The size given must be that of the
    // file placed on the hub.
    const auto saved = llm::active_model_files();
    auto files = saved;
    files.module.url = hub.base() + "/org/module.gguf";
    files.module.size = 3'400'000;
    llm::set_active_model_files(files);
    hub.set("chunk_ms", "20");
    hub.set("chunk_bytes", "65536");
    Updates updates;
    const std::vector<Bytes> pages{one[0]};
    auto text = read_scanned_pages_locally(*engine.engine, pages, until_summon(), updates.sink());
    llm::set_active_model_files(saved);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with("Page 1\n")) << *text;
    ASSERT_TRUE(std::holds_alternative<ru::Progress>(updates.all.front()));
    const auto notices = updates.notices();
    ASSERT_GE(notices.size(), 4u);
    EXPECT_EQ(notices.front(), "Téléchargement du module audio et image (3 Mo, une seule fois)…");
    // The first notice and the last two have fixed texts, so the loop covers those in between;
    // with four notices it checks only index 1. Adding 2 on the left avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 1; i + 2 < notices.size(); ++i)
        EXPECT_TRUE(notices[i].starts_with("Téléchargement du module audio et image : "))
            << notices[i];
    EXPECT_EQ(notices[notices.size() - 2], "L'IA locale redémarre avec son module audio et image…");
    EXPECT_EQ(notices.back(), "");
    EXPECT_TRUE(engine.engine->audio_module_loaded.load());
    // The restarted engine's warm-up may be recorded before or after the page: find the page.
    const auto all = engine.chat_bodies();
    ASSERT_GT(all.size(), before);
    int page_requests = 0;
    for (std::size_t i = before; i < all.size(); ++i) {
        const auto& content = all[i]["messages"][0]["content"];
        // A request with plain string content or a single part can't be a page request. The
        // instruction text then singles out the page among the requests made since `before`.
        if (!content.is_array() || content.size() < 2) continue;
        if (content[1].value("text", "") != scan_page_instruction) continue;
        ++page_requests;
        EXPECT_EQ(all[i]["max_tokens"], 1500);
    }
    EXPECT_EQ(page_requests, 1);
}

TEST_F(LocalReading, TheRequestPipelineKeepsTheScanText) {
    auto one = scan_pages();
    ASSERT_FALSE(one.empty());
    CapturedFile scan{"scan.pdf", "/d/scan.pdf", FileContent{Scan{{one[0]}, std::nullopt}}};
    inputs::set_inputs(inputs::Inputs{{scan}, inputs::EntrySource::Selection});
    engine.fake.push_answer({{"deltas", {"Bon de commande"}}});
    ReadSeams seams;
    // The real local reader is used for the scan, while the summary that follows is replaced by a
    // fixed answer. The one answer queued on the fake engine is thus left for the page.
    seams.read_locally = local_reader();
    seams.ram_gb = [] { return 16.0; };
    seams.select.attempt =
        [](llm::Engine&, const settings::Settings&, const std::vector<llm::ChatMessage>&,
           const llm::ChatOptions&, bool, bool,
           const llm::RunSink&) -> std::expected<std::string, llm::RunFailure> { return "résumé"; };
    seams.select.start_probe = [] {};
    skills::Request r;
    r.entry = true;
    r.skill = "resumer";
    const auto skill = skills::find_skill(*r.skill);
    auto got = read_request_files(r, skill ? &*skill : nullptr, settings::Settings{},
                                  updates.sink(), *engine.engine, until_summon(), seams);
    ASSERT_TRUE(got) << got.error();
    // The text must be read back from the store: `scan` is this test's own copy and stays without
    // text.
    auto stored = inputs::get_inputs();
    ASSERT_TRUE(stored);
    const auto* kept = std::get_if<Scan>(stored->files[0].file_content());
    ASSERT_TRUE(kept && kept->text);
    EXPECT_EQ(*kept->text, "Page 1\nBon de commande");
    // The store is shared by the whole program, so it is emptied for the tests that follow.
    inputs::set_inputs(std::nullopt);
}

}  // namespace
}  // namespace lumova::documents
