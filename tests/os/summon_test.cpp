// The correction summon with its clock and its capture in the test's hands; the shell's queue
// turned by a thread of the test.
#include "os/summon.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "gui_pump.hpp"
#include "os/bar_hooks.hpp"
#include "os/desktop.hpp"
#include "os/popup.hpp"
#include "os/state.hpp"
#include "os/summon_flow.hpp"
#include "portal_fixture.hpp"

using namespace lumova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using test::GuiPump;

// Runs the correction summon with a clock and a selection capture supplied by the tests, then
// checks what it opens, logs and hands over. The seams installed in SetUp read the fixture's
// fields, so a test sets the text, the paths or the time and calls trigger_at, which runs the
// summon on the calling thread. The result is read from the summon generation, which grows by one
// for each bar opened, from the log and from the guide step. The file test swaps in seams and
// hooks of its own, and the last two tests call the picture and log helpers directly.
class SummonTest : public test::PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        // This state outlives a test: a summon remembered from the one before could turn the first
        // trigger here into a repeat.
        os::testing::reset_popup_state();
        os::testing::reset_last_summon();
        onboarded(true);
        os::SummonSeams seams;
        // Time moves only when a test sets now_ms_, so the 600 ms rule is checked without waiting.
        seams.now = [this] { return base_ + std::chrono::milliseconds(now_ms_.load()); };
        seams.capture = [this](shell::App&) -> std::optional<os::SelectionCapture> {
            std::unique_lock lock(mutex_);
            const int me = ++captures_;
            // Captures are numbered from 1, so held_ = 0 blocks none. The wait gives up the mutex,
            // which lets a second capture finish while the first is held.
            cv_.wait(lock, [&] { return me != held_ || released_; });
            if (paths_) {
                os::SelectionCapture files;
                files.kind = os::SelectionCapture::Kind::Files;
                files.paths = *paths_;
                return files;
            }
            if (!text_) return std::nullopt;
            os::SelectionCapture c;
            c.text = *text_;
            return c;
        };
        os::set_summon_seams(std::move(seams));
    }
    void TearDown() override {
        // The seams hold this fixture's address, so they are replaced before it is destroyed.
        os::set_summon_seams({});
        PortalFixture::TearDown();
    }
    void onboarded(bool value) {
        auto s = settings::load_settings();
        s.onboarded = value;
        ASSERT_TRUE(settings::save_settings(s));
    }
    void trigger_at(int ms) {
        now_ms_ = ms;
        os::run_summon(app_, hooks_);
    }
    std::uint64_t generation() { return os::summon_generation().load(); }

    os::BarHooks hooks_;  // what the summon lends the captured-files store and the records
    GuiPump pump_;
    Clock::time_point base_ = Clock::now();
    // Atomic because a trigger may run on a thread of its own while the test sets the next time.
    std::atomic<int> now_ms_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    int captures_ = 0, held_ = 0;
    bool released_ = false;
    std::optional<std::string> text_ = "Bonjour";
    std::optional<std::vector<std::string>> paths_;
};

TEST_F(SummonTest, ATriggerWithin600msIsARepeatAndClearsTheStart) {
    // The trigger at 800 comes only 400 ms after the one at 400 and still opens: a repeat never
    // becomes the start that the next trigger is measured from. 1100 is 300 ms after the opening
    // at 800, so it is a repeat, and 2599, at 599 ms after 2000, is still one.
    const struct {
        int at_ms;
        bool opens_bar;
    } steps[] = {{0, true},    {400, false},  {800, true}, {1100, false},
                 {2000, true}, {2599, false}, {3300, true}};
    for (const auto& s : steps) {
        const auto before = generation();
        trigger_at(s.at_ms);
        EXPECT_EQ(generation() - before, s.opens_bar ? 1u : 0u) << s.at_ms;
    }
    EXPECT_EQ(log_count("barre : texte de 7 caractères (lue en "), 4);
}

TEST_F(SummonTest, AnOvertakenSummonDropsItsResult) {
    held_ = 1;  // the first capture waits for the test
    auto first = std::async(std::launch::async, [this] { trigger_at(0); });
    // Without this wait the trigger at 700 could reach the capture first, be number 1 and block
    // the test itself.
    ASSERT_TRUE(eventually([this] {
        std::lock_guard lock(mutex_);
        return captures_ == 1;
    }));
    // Taken while the first summon is still capturing, so whatever it opened later would be
    // counted too.
    const auto before = generation();
    trigger_at(700);  // a fresh summon, done while the first one still captures
    EXPECT_EQ(generation() - before, 1u);
    {
        // Set under the mutex that the waiting capture uses for its check, so the wake-up cannot
        // be missed.
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    cv_.notify_all();
    first.get();
    // Still one after the first summon has ended: it opened nothing, and the single log line is
    // the second one's.
    EXPECT_EQ(generation() - before, 1u);
    EXPECT_EQ(log_count("barre : "), 1);
}

TEST_F(SummonTest, WhatTheCaptureGivesAndWhoSeesIt) {
    // Text opens the bar either way. With nothing selected, an onboarded user still gets the bar,
    // while the others get the guide step "empty" and no bar. "Bonjour é" is 10 bytes in UTF-8 but
    // is logged as 9 characters.
    const struct {
        std::optional<std::string> text;
        bool onboarded;
        const char* log;
        bool opens_bar;
        std::optional<std::string> guide;
    } cases[] = {
        {"Bonjour é", true, "barre : texte de 9 caractères", true, std::nullopt},
        {"Bonjour é", false, "barre : texte de 9 caractères", true, std::nullopt},
        {" \n\t ", true, "barre : rien de sélectionné", true, std::nullopt},
        {" \n\t ", false, "barre : rien de sélectionné", false, "empty"},
        // No-break, em and thin spaces, a line separator: white space too.
        {"\u00a0\u2003\u00a0", true, "barre : rien de sélectionné", true, std::nullopt},
        {"\u2009\u2028 \u00a0", false, "barre : rien de sélectionné", false, "empty"},
        {std::nullopt, true, "barre : rien de sélectionné", true, std::nullopt},
        {std::nullopt, false, "barre : rien de sélectionné", false, "empty"},
    };
    int t = 0;
    for (const auto& c : cases) {
        // Clears the guide step left by the row before, which would otherwise show in a row that
        // expects none.
        os::testing::reset_popup_state();
        onboarded(c.onboarded);
        text_ = c.text;
        // Several rows expect the same line, so the count is compared with the one before the
        // trigger.
        const auto logged = log_count(c.log);
        const auto before = generation();
        // Steps of 1000 ms keep each row clear of the 600 ms repeat rule.
        t += 1000;
        trigger_at(t);
        EXPECT_EQ(log_count(c.log), logged + 1) << c.log;
        EXPECT_EQ(generation() - before, c.opens_bar ? 1u : 0u) << c.log;
        EXPECT_EQ(os::current_guide_step(), c.guide) << c.log;
    }
}

// What the captured-files store was handed by a summon.
struct Handed {
    std::vector<std::string> names;
    std::optional<os::InputSource> source;
    // Counts the set_inputs calls, the ones made when no files are handed over.
    int cleared = 0;
    std::vector<std::string> entries;  // the entry points given to the bar's record
};

TEST_F(SummonTest, FileListsAndRecentCopiesBecomeInputs) {
    // The test's parser: lines of "file://" addresses.
    app_.manage(std::make_shared<const os::FileListHooks>(
        os::FileListHooks{[](const std::string& text) -> std::optional<std::vector<std::string>> {
            if (!text.starts_with("file://")) return std::nullopt;
            std::vector<std::string> paths;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("file://")) paths.push_back(line.substr(7));
            return paths;
        }}));
    // Shared with the hooks, which stay in the fixture after this test's locals are gone.
    auto handed = std::make_shared<Handed>();
    os::BarHooks& docs = hooks_;
    docs.read_file_content = [](const std::vector<std::string>& paths) {
        os::CapturedFiles files;
        for (const auto& p : paths) {
            // A path left out here stands for an unreadable file. When none remains, the summon
            // goes on as if nothing were selected.
            if (p.find("absent") != std::string::npos) continue;
            documents::CapturedFile f;
            f.name = f.path = p;
            f.content = documents::FileContent{documents::Document{"x"}};
            files.push_back(std::move(f));
        }
        return files;
    };
    docs.describe_files = [](const os::CapturedFiles& files, os::InputSource) {
        return "{\"files\":" + std::to_string(files.size()) + "}";
    };
    docs.set_file_inputs = [handed](os::CapturedFiles files, os::InputSource source) {
        handed->names.clear();
        for (auto& f : files) handed->names.push_back(f.name);
        handed->source = source;
    };
    docs.set_inputs = [handed] { ++handed->cleared; };
    docs.track_bar_opened = [handed](shell::App&, const std::string& entry) {
        handed->entries.push_back(entry);
    };
    // The clipboard seams capture these two by reference, so the loop changes the clipboard by
    // assigning them.
    std::optional<std::string> clip_text;
    std::optional<shell::ClipboardImage> clip_image;
    os::SummonSeams seams;
    seams.now = [this] { return base_ + std::chrono::milliseconds(now_ms_.load()); };
    seams.capture = [this](shell::App&) -> std::optional<os::SelectionCapture> {
        if (paths_) {
            os::SelectionCapture c;
            c.kind = os::SelectionCapture::Kind::Files;
            c.paths = *paths_;
            return c;
        }
        if (!text_) return std::nullopt;
        os::SelectionCapture c;
        c.text = *text_;
        return c;
    };
    seams.clipboard_text = [&](shell::App&) { return clip_text; };
    seams.clipboard_image = [&](shell::App&) { return clip_image; };
    os::set_summon_seams(seams);
    // Four bytes a pixel: 2 x 2 needs 16, so the next picture, with 15, is refused.
    const shell::ClipboardImage picture{2, 2, std::string(16, '\x7f')};
    const shell::ClipboardImage short_picture{2, 2, std::string(15, '\x7f')};
    // In 32-bit arithmetic the size of this one would wrap round to 4 bytes, which its 16 would
    // seem to cover.
    const shell::ClipboardImage overflowing{0xFFFFFFFFu, 0xFFFFFFFFu, std::string(16, '\x7f')};

    // The clipboard stands in only when the capture gives nothing and the copy is recent: 30 s ago
    // is accepted, 121 s ago or an unknown time is not. An empty source means that no files are
    // expected.
    const struct {
        std::optional<std::string> text;
        std::optional<std::vector<std::string>> paths;
        bool onboarded;
        std::optional<int> copied_s_ago;
        std::optional<std::string> clip_text;
        std::optional<shell::ClipboardImage> clip_image;
        const char* log;
        const char* entry;
        std::vector<std::string> names;
        std::optional<os::InputSource> source;
    } cases[] = {
        {"file:///a.txt\nfile:///b.pdf",
         {},
         true,
         {},
         {},
         {},
         "barre : 2 fichier(s), Selection",
         "selection",
         {"/a.txt", "/b.pdf"},
         os::InputSource::Selection},
        // In the guide a file list stays text.
        {"file:///a.txt",
         {},
         false,
         {},
         {},
         {},
         "barre : texte de 13 caractères",
         "selection",
         {},
         {}},
        {"file:///absent", {}, true, {}, {}, {}, "barre : rien de sélectionné", "vide", {}, {}},
        {{},
         std::vector<std::string>{"/c.odt"},
         false,
         {},
         {},
         {},
         "barre : 1 fichier(s), Selection",
         "selection",
         {"/c.odt"},
         os::InputSource::Selection},
        {{},
         {},
         true,
         30,
         "file:///d.png",
         {},
         "barre : 1 fichier(s), Clipboard",
         "presse_papiers",
         {"/d.png"},
         os::InputSource::Clipboard},
        // A plain copied text never stands in, and no picture is tried after it.
        {{}, {}, true, 30, "un texte", picture, "barre : rien de sélectionné", "vide", {}, {}},
        {{},
         {},
         true,
         30,
         {},
         picture,
         "barre : 1 fichier(s), Clipboard",
         "presse_papiers",
         {"Image copiée"},
         os::InputSource::Clipboard},
        {{}, {}, true, 30, {}, short_picture, "barre : rien de sélectionné", "vide", {}, {}},
        {{}, {}, true, 30, {}, overflowing, "barre : rien de sélectionné", "vide", {}, {}},
        {{}, {}, true, 121, "file:///d.png", {}, "barre : rien de sélectionné", "vide", {}, {}},
        {{}, {}, true, {}, "file:///d.png", {}, "barre : rien de sélectionné", "vide", {}, {}},
    };
    int t = 0;
    for (const auto& c : cases) {
        onboarded(c.onboarded);
        text_ = c.text;
        paths_ = c.paths;
        clip_text = c.clip_text;
        clip_image = c.clip_image;
        // 200 s between rows, far beyond the repeat rule.
        t += 200000;
        now_ms_ = t;
        {
            // The fingerprint the summon computes after its capture: a recent copy stays recent.
            os::ClipboardStateLock state;
            state->fingerprint = os::hash_clipboard(app_);
            state->changed_at.reset();
            // Counted back from the row's own time: in the fifth row t is 1000000, so a copy 30 s
            // old is dated 970000.
            if (c.copied_s_ago)
                state->changed_at = base_ + std::chrono::milliseconds(t - *c.copied_s_ago * 1000);
        }
        *handed = {};
        const auto logged = log_count(c.log);
        os::run_summon(app_, hooks_);
        EXPECT_EQ(log_count(c.log), logged + 1) << c.log;
        EXPECT_EQ(handed->entries, std::vector<std::string>{c.entry}) << c.log;
        EXPECT_EQ(handed->names, c.names) << c.log;
        EXPECT_EQ(handed->source, c.source) << c.log;
        // Either files are handed over or the inputs are cleared once, never both; a plain text
        // selection clears them too.
        EXPECT_EQ(handed->cleared, c.source ? 0 : 1) << c.log;
    }
}

TEST(SummonInputs, ACopiedPictureBecomesTheModelsJpeg) {
    // Three opaque pixels, red, green and blue. The length is given because the bytes contain
    // zeros, where a plain C string would end.
    const shell::ClipboardImage image{3, 1,
                                      std::string("\xff\0\0\xff\0\xff\0\xff\0\0\xff\xff", 12)};
    auto file = os::copied_picture_input(image);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->path.empty());
    const auto* content = file->file_content();
    ASSERT_TRUE(content);
    const auto* jpeg = std::get_if<documents::Image>(content);
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->jpeg.size(), 4u);
    // FF D8 opens every JPEG stream.
    EXPECT_EQ(jpeg->jpeg[0], 0xFF);
    EXPECT_EQ(jpeg->jpeg[1], 0xD8);
}

TEST(SummonLogSubject, EachKindOfInputs) {
    os::SummonInputs text;
    // Six bytes in UTF-8 but four characters, and characters are what the log counts.
    text.text = "€uro";
    EXPECT_EQ(os::summon_log_subject(text), "texte de 4 caractères");
    os::SummonInputs files;
    files.files = 2;
    EXPECT_EQ(os::summon_log_subject(files), "2 fichier(s), Selection");
    files.from_clipboard = true;
    EXPECT_EQ(os::summon_log_subject(files), "2 fichier(s), Clipboard");
    EXPECT_EQ(os::summon_log_subject({}), "rien de sélectionné");
}

}  // namespace
