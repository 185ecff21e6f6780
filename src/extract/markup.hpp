#pragma once
// XML and HTML to plain text by scanning the markup with a few patterns (no XML parser), and the
// clean-up every document text goes through. Depends on util alone, so it can be fuzzed.
#include <span>
#include <string>
#include <string_view>

namespace lumova::extract {

// Element names (lower-case) whose ends become line breaks, per source.
inline constexpr std::string_view docx_block_tags[] = {"w:p", "w:br", "w:cr"};
inline constexpr std::string_view odt_block_tags[] = {"text:p", "text:h", "text:line-break"};
inline constexpr std::string_view html_block_tags[] = {"title", "p",  "div", "br", "li",
                                                       "tr",    "h1", "h2",  "h3"};
inline constexpr std::string_view pptx_block_tags[] = {"a:p", "a:br"};

// What a format adds to the common scan: elements dropped whole (their text, tabs and line breaks
// alike: copies kept for older readers, change logs, notes) and, when not empty, the elements
// outside which no text is kept (Word holds positioning values and deleted text in other
// elements than its text runs).
struct MarkupRules {
    std::span<const std::string_view> block_tags;
    std::span<const std::string_view> dropped = {};
    std::span<const std::string_view> text_elements = {};
};

// Word: text from w:t alone; the legacy copy of drawings and moved-away text left out.
inline constexpr std::string_view docx_dropped[] = {"mc:fallback", "w:movefrom"};
inline constexpr std::string_view docx_text_elements[] = {"w:t"};
inline constexpr MarkupRules docx_rules{docx_block_tags, docx_dropped, docx_text_elements};
// OpenDocument: the change log (reviewers, dates, deleted text), notes and comments left out (a
// comment's range ends at an empty office:annotation-end; the text it marks stays).
inline constexpr std::string_view odt_dropped[] = {"text:tracked-changes", "text:note",
                                                   "office:annotation"};
inline constexpr MarkupRules odt_rules{odt_block_tags, odt_dropped};

// Text runs of the markup with their entities decoded; style, script and Word field codes
// dropped; tab elements as tabs; the ends of block elements as line feeds. Never fails; the
// result is not trimmed. Invalid UTF-8 in the markup is read with U+FFFD replacements.
std::string markup_to_text(std::string_view markup, std::span<const std::string_view> block_tags);
std::string document_markup_to_text(std::string_view markup, const MarkupRules& rules);

// The five XML entities, &nbsp; (U+00A0) and numeric references; a numeric reference that is no
// Unicode scalar value disappears, any other ampersand stays as it is.
std::string decode_xml_entities(std::string_view text);

// CR LF to LF, trailing white space of each line removed, runs of blank lines kept to one, the
// whole trimmed.
std::string normalise_text(std::string_view text);

}  // namespace lumova::extract
