// Part budgets, the cutting of long texts and the progress line before each part.
#include "parts/split.hpp"

#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "parts/progress.hpp"
#include "parts/tokens.hpp"
#include "util/clock.hpp"

namespace lumova::parts {
namespace {

// `tokens` characters' worth of one repeated letter (3.6 characters a token, rounded down).
std::string of_tokens(std::uint32_t t, char c = 'a') { return std::string(t * 18 / 5, c); }

TEST(PartBudget, ByEngineSkillAndMemory) {
    struct Case {
        bool cloud, whole;
        double ram;
        std::uint32_t budget;
    };
    for (const Case c :
         {Case{true, true, 4, 3000}, Case{true, false, 64, 40000}, Case{false, false, 16, 13884},
          Case{false, true, 16, 4000}, Case{false, false, 8, 5692}, Case{false, true, 8, 2846},
          Case{false, false, 24, 30268}, Case{false, true, 32, 4000}})
        EXPECT_EQ(part_budget(c.cloud, c.whole, c.ram), c.budget) << c.cloud << c.whole << c.ram;
}

TEST(SplitIntoParts, ParagraphsSentencesAndHardCuts) {
    const std::uint32_t b = 1000;
    const std::string p60 = of_tokens(600), p30 = of_tokens(300, 'b');
    EXPECT_EQ(split_into_parts(p60 + "\n\n" + p60, b), (std::vector<std::string>{p60, p60}));
    EXPECT_EQ(split_into_parts(p30 + "\n\n" + p30 + "\n\n" + p30 + "\n\n" + p30, b),
              (std::vector<std::string>{p30 + "\n\n" + p30 + "\n\n" + p30, p30}));

    // Sentences of 40 % each: two a piece, later pieces begin with the blank after the stop.
    const std::string s = std::string(1439, 'c') + ".";
    const auto got = split_into_parts(s + " " + s + " " + s + " " + s + " " + s + " " + s, b);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], s + " " + s);
    EXPECT_EQ(got[1], " " + s + " " + s);
    EXPECT_EQ(got[2], s + " " + s);  // the last chunk is trimmed

    // One sentence of 30000 characters, budget 4000: runs of 12000, 12000 and 6000 characters,
    // each a multibyte character so the cut counts characters.
    std::string long_sentence;
    for (int i = 0; i < 30000; ++i) long_sentence += "é";
    const auto runs = split_into_parts(long_sentence, 4000);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(count_characters(runs[0]), 12000u);
    EXPECT_EQ(count_characters(runs[1]), 12000u);
    EXPECT_EQ(count_characters(runs[2]), 6000u);

    EXPECT_TRUE(split_into_parts(" \n\n \t\n\n  ", b).empty());
    // "1.2" and "prête.Suite" end no sentence: the whole paragraph is one sentence, hard cut.
    const std::string v = "la version 1.2 est prête.Suite";
    EXPECT_EQ(split_into_parts(v, 5), (std::vector<std::string>{v.substr(0, 15), v.substr(15)}));
}

TEST(SplitIntoParts, ATextOfExactlyTheBudgetIsOnePart) {
    const std::string t = of_tokens(2846);
    EXPECT_EQ(tokens(t), 2846u);
    EXPECT_EQ(split_into_parts(t, 2846).size(), 1u);
}

TEST(PartProgress, LabelsAndRatios) {
    i18n::set_ui_language("fr");
    EXPECT_EQ(part_progress_label(0, 3, 0), "Partie 1 sur 3");
    EXPECT_EQ(part_progress_label(1, 3, 20), "Partie 2 sur 3 · environ 40 s");
    EXPECT_EQ(part_progress_label(2, 3, 100), "Partie 3 sur 3 · environ 1 min");
    struct Case {
        double left;
        const char* time;
    };
    for (const Case c :
         {Case{0.4, "environ 10 s"}, Case{41, "environ 50 s"}, Case{49.9, "environ 50 s"},
          Case{89, "environ 1 min"}, Case{90, "environ 2 min"}})
        EXPECT_EQ(part_progress_label(1, 2, c.left), std::string("Partie 2 sur 2 · ") + c.time);

    auto clock = std::make_shared<util::FixedClock>(std::chrono::system_clock::time_point{});
    util::set_clock(clock);
    std::vector<llm::RunUpdate> sent;
    PartProgress context{clock->monotonic(), 3, [&](llm::RunUpdate u) { sent.push_back(u); }};
    send_part_progress(context, 0);
    clock->advance(std::chrono::seconds(20));
    send_part_progress(context, 1);
    util::set_clock(nullptr);
    ASSERT_EQ(sent.size(), 2u);
    const auto& second = std::get<llm::run_update::Progress>(sent[1]);
    EXPECT_EQ(second.label, "Partie 2 sur 3 · environ 40 s");
    EXPECT_FLOAT_EQ(second.ratio, 1.0f / 3.0f);
    EXPECT_EQ(std::get<llm::run_update::Progress>(sent[0]).ratio, 0.0f);
}

}  // namespace
}  // namespace lumova::parts
