#pragma once
// What a captured file is once it has been read: its content, or why it can't be used.
// Readers (office, PDF, e-mail, pictures, recordings) fill these; the inputs store keeps them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/text.hpp"

namespace lumova::documents {

// Raw file or picture bytes (JPEG pages, pictures for the model).
using Bytes = std::vector<std::uint8_t>;

// Why a file can't be used: two short texts, already in the UI language of the moment the
// failure was made (never translated again).
struct ReadFailure {
    std::string title;
    std::string detail;

    bool operator==(const ReadFailure&) const = default;
};

// The one place a failure is made: both French source texts go through translation here.
ReadFailure read_failure(std::string_view title, std::string_view detail);

// A file refused because reading it would pass one of the bounds on what one file may cost: the
// text it gives, what its archive inflates to, the work of its reader, the memory it takes. Such a
// file is whole and unprotected, so it is told apart from a damaged one.
enum class OverBound { Text, Inflation, Work, Memory };
ReadFailure over_bound_failure(OverBound bound);

// A text read from a document; never empty. Its words are counted once, when it is made: the
// entry is described again at every change, and the text is never changed once read.
struct Document {
    std::string text;
    std::size_t words = util::count_words(text);
    bool operator==(const Document&) const = default;
};

// A picture as it goes to the model (a JPEG).
struct Image {
    Bytes jpeg;
    bool operator==(const Image&) const = default;
};

// A recording: its duration, and its transcript once the request pipeline has made one.
struct Audio {
    std::optional<std::string> transcript;
    double seconds = 0.0;
    bool operator==(const Audio&) const = default;
};

// Scanned pages, one JPEG per page image in page order; the text once the pages were read.
struct Scan {
    std::vector<Bytes> pages;
    std::optional<std::string> text;
    bool operator==(const Scan&) const = default;
};

using FileContent = std::variant<Document, Image, Audio, Scan>;

// "document", "image", "audio" or "scan".
std::string_view content_kind(const FileContent& content);

struct CapturedFile {
    std::string name;  // last path component, UTF-8 with U+FFFD for invalid sequences
    std::string path;  // exactly as given; empty for a pasted picture
    std::variant<FileContent, ReadFailure> content;

    const FileContent* file_content() const { return std::get_if<FileContent>(&content); }
    const ReadFailure* failure() const { return std::get_if<ReadFailure>(&content); }
};

}  // namespace lumova::documents
