#pragma once
// Recordings and scanned pages read on this PC by the local model with its audio and image
// module: the engine prepared once, then one streamed request per speech segment or page.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "documents/captured_file.hpp"
#include "documents_reading/read_files.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/run_chat.hpp"

namespace lumova::documents {

// The module downloaded when absent and a server without it restarted with it. Step notices go
// to `updates`, ending with the empty one on success; the error text otherwise. Blocking.
std::expected<void, std::string> prepare_engine_for_media(llm::Engine& engine,
                                                          const llm::RunSink& updates);

// "Transcription sur ce PC · {done} min sur {total}" minutes: `seconds` / 60 rounded, at least 1.
std::uint32_t recording_total_minutes(double seconds);

// The recording's transcript, cleaned and laid out, or the error that ends the reading.
std::expected<std::string, std::string> transcribe_recording_locally(llm::Engine& engine,
                                                                     const std::string& path,
                                                                     double seconds,
                                                                     const StopCheck& stopped,
                                                                     const llm::RunSink& updates);

inline constexpr std::string_view scan_page_instruction =
    "Recopie tout le texte de cette page scannée, ligne par ligne, tel qu'il est écrit, sans rien "
    "ajouter ni commenter. Un tableau : une ligne par rangée, les cellules séparées par « | ».";
inline constexpr std::uint32_t scan_page_max_tokens = 1500;

// "Page N\n{text}" per page, joined by a blank line; empty (engine untouched) without pages.
std::expected<std::string, std::string> read_scanned_pages_locally(llm::Engine& engine,
                                                                   std::span<const Bytes> pages,
                                                                   const StopCheck& stopped,
                                                                   const llm::RunSink& updates);

// The reader of the request pipeline: recordings and scans, each by its own function.
LocalReader local_reader();

}  // namespace lumova::documents
