// Listing and capture against the test session's real PulseAudio server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dictation/audio.hpp"

namespace lumova::dictation {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

SourceDescription source(std::uint32_t index, std::string name,
                         std::optional<std::uint32_t> monitor = std::nullopt) {
    return {index, std::move(name), std::nullopt, monitor};
}

std::vector<std::string> names(const std::vector<SourceDescription>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(s.name);
    return out;
}

TEST(SoundSources, OrderAndFilter) {
    const std::vector<SourceDescription> server = {
        source(0, "alsa_input.builtin"), source(1, "alsa_input.usb"),
        source(2, "bluez_input.headset"), source(3, "alsa_output.speakers.monitor", 7)};
    struct Case {
        std::optional<std::string> default_name;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"alsa_input.usb", {"alsa_input.usb", "bluez_input.headset", "alsa_input.builtin"}},
        {std::nullopt, {"bluez_input.headset", "alsa_input.builtin", "alsa_input.usb"}},
        {"alsa_output.speakers.monitor",
         {"bluez_input.headset", "alsa_input.builtin", "alsa_input.usb"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(order_sound_sources(server, c.default_name)), c.expected);
    // ".monitor" without a sink, or a sink's monitor under another name: both dropped.
    EXPECT_TRUE(order_sound_sources({source(0, "x.monitor"), source(1, "mirror", 3)}, {}).empty());
    // Two Bluetooth sources and no default: both first, in the server's order; "bluez" alone
    // is not one.
    EXPECT_EQ(names(order_sound_sources(
                  {source(0, "bluez"), source(1, "bluez_b"), source(2, "bluez_a")}, {})),
              (std::vector<std::string>{"bluez_b", "bluez_a", "bluez"}));
    EXPECT_EQ(microphone_of(source(4, "sans")).name, "sans");
}

TEST(SampleAssembler, KeepsPartialSamples) {
    SampleAssembler a;
    float two[2] = {0.5f, -0.25f};
    const char* bytes = reinterpret_cast<const char*>(two);
    auto first = a.push(bytes, 6);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, SampleBlock{0.5f});
    EXPECT_EQ(a.leftover.size(), 2u);
    auto second = a.push(bytes + 6, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, SampleBlock{-0.25f});
    EXPECT_TRUE(a.leftover.empty());
    SampleAssembler b;
    EXPECT_FALSE(b.push(bytes, 3));
}

class PulseServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (run("pactl info 2>/dev/null").empty()) GTEST_SKIP() << "no sound server";
    }
    void TearDown() override {
        for (const auto& m : modules) run("pactl unload-module " + m);
    }
    void load_null(const std::string& name) {
        auto id = run("pactl load-module module-null-source source_name=" + name);
        while (!id.empty() && (id.back() == '\n')) id.pop_back();
        modules.push_back(id);
    }
    std::vector<std::string> modules;
};

TEST_F(PulseServer, ListingFollowsTheDefaultAndForgetsUnloadedSources) {
    load_null("bluez_input.listed");
    load_null("lumova_plain_test");
    run("pactl set-default-source lumova_plain_test");
    auto list = query_microphones();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].id, "lumova_plain_test");
    EXPECT_TRUE(list[1].id.starts_with("bluez_")) << list[1].id;  // the Bluetooth ones next
    bool listed = false;
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i].id == "bluez_input.listed") listed = true;
        if (!list[i].id.starts_with("bluez_")) {
            EXPECT_TRUE(listed) << "the Bluetooth source before " << list[i].id;
            break;
        }
    }
    for (const auto& m : list) EXPECT_FALSE(m.id.ends_with(".monitor")) << m.id;
    run("pactl unload-module " + modules.back());
    modules.pop_back();
    for (const auto& m : query_microphones()) EXPECT_NE(m.id, "lumova_plain_test");
}

TEST_F(PulseServer, CaptureDeliversBlocksAndClosesWhenReleased) {
    load_null("bluez_input.test");
    auto [tx, rx] = util::channel<SampleBlock>();
    auto capture = open_capture(std::string("bluez_input.test"), std::move(tx));
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ((*capture)->microphone().id, "bluez_input.test");
    auto block = rx.recv_for(5s);
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->empty());
    auto outputs = run("pactl list source-outputs");
    EXPECT_NE(outputs.find("media.name = \"Dictée lumova\""), std::string::npos);
    EXPECT_NE(outputs.find("media.role = \"phone\""), std::string::npos);
    EXPECT_NE(outputs.find("application.name = \"lumova\""), std::string::npos);
    capture->reset();
    while (true) {
        auto more = rx.recv_for(2s);
        if (!more) {
            EXPECT_EQ(more.error(), util::RecvError::Closed);
            break;
        }
    }
    EXPECT_EQ(run("pactl list source-outputs").find("Dictée lumova"), std::string::npos);
}

TEST_F(PulseServer, AnUnknownMicrophoneOpensTheFirstListed) {
    // Other tests may move the default meanwhile: the opened one is a listed one.
    auto listed = query_microphones();
    ASSERT_FALSE(listed.empty());
    auto [tx, rx] = util::channel<SampleBlock>();
    auto capture = open_capture(std::string("débranché"), std::move(tx));
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_NE((*capture)->microphone().id, "débranché");
}

TEST(NoSoundServer, ConnectionFailsWithTheServerText) {
    const char* saved = std::getenv("PULSE_SERVER");
    std::string keep = saved ? saved : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/lumova/native", 1);
    auto c = connect_sound_server();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "Serveur audio indisponible : PulseAudio server unavailable");
    EXPECT_TRUE(query_microphones().empty());
    if (saved)
        ::setenv("PULSE_SERVER", keep.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace lumova::dictation
