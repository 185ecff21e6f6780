#pragma once
// The company sheet: the pages read, written up by the model (the cloud first, else the local
// engine giving way to the user), its vocabulary line taken out, stored in context.json.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/sheet.hpp"
#include "context_site/site_reader.hpp"
#include "llm/engine/engine.hpp"
#include "llm_wire/chat.hpp"
#include "routing/select.hpp"
#include "util/event_sink.hpp"

namespace lumova::context {

inline constexpr std::size_t sheet_text_limit = 8000;
inline constexpr std::size_t sheet_word_limit = 40;
inline constexpr int sheet_local_attempts = 30;

// The model and the reading around it; tests replace parts of it.
struct SheetServices {
    llm::Engine* engine = nullptr;
    // Empty: llm::wait_engine_ready.
    std::function<std::expected<void, std::string>(llm::Engine&)> wait_ready;
    // Empty: llm::ensure_ram_gb.
    std::function<double()> ram_gb;
    routing::SelectSeams select = routing::default_select_seams();
    // The program's offline flag; empty: online.
    std::function<bool()> offline;
    GatherOptions gather;
    // Empty: the pages of gather_site_pages.
    std::function<std::expected<std::vector<SitePage>, std::string>(
        const std::vector<std::string>&)>
        pages;
    // Told the figures of each engine choice, in order (the tests watch them).
    std::function<void(const routing::RequestSize&)> sizes_seen;
    // Where the task's `context-changed` goes; none: nowhere.
    std::shared_ptr<util::EventSink> events;
};

// The system message with "{langue}" filled.
std::string sheet_prompt(std::string_view language_name);
std::string sheet_user_message(std::string_view corpus, std::string_view language_name);
std::string site_corpus(const std::vector<SitePage>& pages);
// The local engine's corpus size by the machine's memory in GiB.
std::size_t local_corpus_limit(double ram_gb);
// The words of the first line headed "Vocabulaire" or "Vocabulary", at most 40.
std::vector<std::string> sheet_words(std::string_view text);

std::expected<Sheet, std::string> read_company_site(const std::vector<std::string>& sites,
                                                    const SheetServices& services);

// The reading's task: the sheet stored or the message kept, then the reading ended and
// `context-changed` emitted.
void site_reading_task(const std::vector<std::string>& sites, const SheetServices& services);

}  // namespace lumova::context
