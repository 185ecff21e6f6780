#pragma once
// Translation of the core's French texts into the UI language. The French text itself is the key;
// the seven tables are compiled into the program and built once, on the first translation.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace lumova::i18n {

// The UI-language text of a French text, or the text given when there is none (always so in
// French). Allocates nothing: the result is either the stored translation (lives for the whole
// process) or `text` itself, so it must not outlive the caller's text.
std::string_view translate(std::string_view text);

// One placeholder filling: the name between the braces, and its value.
using TranslationArg = std::pair<std::string_view, std::string_view>;

// The translation of `text`, then for each pair in order every "{name}" of the whole current text
// replaced by the value. Placeholders without a pair stay as they are.
std::string translate_with_args(std::string_view text, std::span<const TranslationArg> args);
std::string translate_with_args(std::string_view text, std::initializer_list<TranslationArg> args);

// The translation of `text` in one language's table, whatever the UI language; none for "fr", an
// unknown code, an empty table or a text without an entry.
std::optional<std::string_view> lookup_translation(std::string_view language, std::string_view text);

}  // namespace lumova::i18n
