// The correction summon with its clock and its capture in the test's hands; the shell's queue
// turned by a thread of the test.
#include "os/summon.hpp"

#include <gtest/gtest.h>

#include <future>

#include "os/desktop.hpp"
#include "os/popup.hpp"
#include "os/summon_flow.hpp"
#include "portal_fixture.hpp"

using namespace lumova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class GuiPump {
public:
    GuiPump() {
        thread_ = std::thread([this] {
            while (!stop_) {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~GuiPump() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SummonTest : public test::PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        os::testing::reset_popup_state();
        os::testing::reset_last_summon();
        onboarded(true);
        os::SummonSeams seams;
        seams.now = [this] { return base_ + std::chrono::milliseconds(now_ms_.load()); };
        seams.capture = [this](shell::App&) -> std::optional<os::SelectionCapture> {
            std::unique_lock lock(mutex_);
            const int me = ++captures_;
            cv_.wait(lock, [&] { return me != held_ || released_; });
            if (!text_) return std::nullopt;
            os::SelectionCapture c;
            c.text = *text_;
            return c;
        };
        os::set_summon_seams(std::move(seams));
    }
    void TearDown() override {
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
        os::run_summon(app_);
    }
    std::uint64_t generation() { return os::summon_generation().load(); }

    GuiPump pump_;
    Clock::time_point base_ = Clock::now();
    std::atomic<int> now_ms_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    int captures_ = 0, held_ = 0;
    bool released_ = false;
    std::optional<std::string> text_ = "Bonjour";
};

TEST_F(SummonTest, ATriggerWithin600msIsARepeatAndClearsTheStart) {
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
    ASSERT_TRUE(eventually([this] {
        std::lock_guard lock(mutex_);
        return captures_ == 1;
    }));
    const auto before = generation();
    trigger_at(700);  // a fresh summon, done while the first one still captures
    EXPECT_EQ(generation() - before, 1u);
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    cv_.notify_all();
    first.get();
    EXPECT_EQ(generation() - before, 1u);
    EXPECT_EQ(log_count("barre : "), 1);
}

TEST_F(SummonTest, WhatTheCaptureGivesAndWhoSeesIt) {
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
        {std::nullopt, true, "barre : rien de sélectionné", true, std::nullopt},
        {std::nullopt, false, "barre : rien de sélectionné", false, "empty"},
    };
    int t = 0;
    for (const auto& c : cases) {
        os::testing::reset_popup_state();
        onboarded(c.onboarded);
        text_ = c.text;
        const auto logged = log_count(c.log);
        const auto before = generation();
        t += 1000;
        trigger_at(t);
        EXPECT_EQ(log_count(c.log), logged + 1) << c.log;
        EXPECT_EQ(generation() - before, c.opens_bar ? 1u : 0u) << c.log;
        EXPECT_EQ(os::current_guide_step(), c.guide) << c.log;
    }
}

TEST(SummonLogSubject, EachKindOfInputs) {
    os::SummonInputs text;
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
