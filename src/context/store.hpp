#pragma once
// context.json: the company sheet (key `sheet`) and the learned word counts (key `learned`),
// kept through the shell's JSON store in the application's data directory.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "context/sheet.hpp"
#include "shell/json_store.hpp"

namespace lumova::context {

inline constexpr std::string_view context_file_name = "context.json";

// context.json in the application's data directory.
std::filesystem::path context_path();

// The store of that file, opened once per process and shared afterwards.
std::expected<std::shared_ptr<shell::JsonStore>, std::string> open_context_store(
    const std::filesystem::path& file);

// The stored sheet; none when the store cannot be opened, the key is missing, or its value is not
// a readable sheet (a key repeated inside it, or the key `sheet` itself repeated, included).
std::optional<Sheet> load_context();
std::optional<Sheet> load_context(const std::filesystem::path& file);

// Writes the whole record, or removes the key, and saves the file.
std::expected<void, std::string> store_sheet(const Sheet& sheet);
std::expected<void, std::string> store_sheet(const std::filesystem::path& file, const Sheet& sheet);
std::expected<void, std::string> delete_sheet();
std::expected<void, std::string> delete_sheet(const std::filesystem::path& file);

// Whether any object of a JSON text inside the top-level key `sheet` repeats a key, or the
// top-level object repeats `sheet` itself. False for text that does not parse.
bool sheet_has_duplicate_key(std::string_view json_text);

}  // namespace lumova::context
