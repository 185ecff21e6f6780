/*
 * Turns paths into captured files, each holding either readable content or a failure to show. A
 * path is looked up, measured, matched by extension against two tables, then handed to one reader
 * whose result is brought to a common content type. Anything that is not a regular file drops out
 * of the list silently, while a regular file that cannot be used stays in it with its reason.
 * Exceptions are stopped around each single read, so one file cannot lose the others. The only
 * shared state that changes is the test hook, kept under its own mutex.
 */
#include "inputs/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include "email/email.hpp"
#include "email/msg_bounded.hpp"
#include "extract/limits.hpp"
#include "extract/markup.hpp"
#include "extract/office.hpp"
#include "extract/pdf_bounded.hpp"
#include "extract/text_file.hpp"
#include "inputs/store.hpp"
#include "media/picture.hpp"
#include "media/recording.hpp"
#include "util/signal_stack.hpp"
#include "util/text.hpp"

namespace lumova::inputs {
namespace {

using documents::read_failure;

// Several extensions can share one reader; adding a value here also needs a case in read_one.
enum class Reader { Text, Html, Docx, Odt, Pptx, Xlsx, Eml, Msg, Pdf, Picture, Recording };

// The extension is compared exactly with what file_extension returns, so it is written in lower
// case and without its dot.
struct Readable {
    std::string_view ext;
    Reader reader;
};

// The readers by extension, in table order.
constexpr std::array<Readable, 37> readable_table{{
    {"txt", Reader::Text},       {"md", Reader::Text},       {"markdown", Reader::Text},
    {"csv", Reader::Text},       {"tsv", Reader::Text},      {"log", Reader::Text},
    {"json", Reader::Text},      {"xml", Reader::Text},      {"ics", Reader::Text},
    {"vcf", Reader::Text},       {"srt", Reader::Text},      {"vtt", Reader::Text},
    {"htm", Reader::Html},       {"html", Reader::Html},     {"docx", Reader::Docx},
    {"docm", Reader::Docx},      {"dotx", Reader::Docx},     {"odt", Reader::Odt},
    {"pptx", Reader::Pptx},      {"ppsx", Reader::Pptx},     {"xlsx", Reader::Xlsx},
    {"xlsm", Reader::Xlsx},      {"eml", Reader::Eml},       {"msg", Reader::Msg},
    {"pdf", Reader::Pdf},        {"png", Reader::Picture},   {"jpg", Reader::Picture},
    {"jpeg", Reader::Picture},   {"gif", Reader::Picture},   {"webp", Reader::Picture},
    {"mp3", Reader::Recording},  {"m4a", Reader::Recording}, {"wav", Reader::Recording},
    {"ogg", Reader::Recording},  {"aac", Reader::Recording}, {"flac", Reader::Recording},
    {"mp4a", Reader::Recording},
}};

// Searched only after readable_table has no match, so an extension present in both tables would be
// read, not refused.
struct Refused {
    std::string_view ext;
    std::string_view title;
    std::string_view detail;
};

// Advice shown as the failure's detail; the constants used by several rows keep their wording the
// same.
constexpr std::string_view old_word = "ouvre-le dans Word, puis Enregistrer sous… en .docx";
constexpr std::string_view old_excel = "ouvre-le dans Excel, puis Enregistrer sous… en .xlsx";
constexpr std::string_view old_ppt = "ouvre-la dans PowerPoint, puis Enregistrer sous… en .pptx";
constexpr std::string_view archive = "décompresse-la, puis choisis les fichiers";
constexpr std::string_view audio = "convertis-le en .mp3 ou .m4a";
constexpr std::string_view video =
    "les vidéos ne sont pas lues : garde seulement le son, en .m4a ou .mp3";

constexpr std::array<Refused, 16> refused_table{{
    {"doc", "ancien format", old_word},
    {"xls", "ancien format", old_excel},
    {"ppt", "ancien format", old_ppt},
    {"ods", "format non lu", "ouvre-le, puis enregistre-le en .xlsx"},
    {"zip", "archive", archive},
    {"rar", "archive", archive},
    {"7z", "archive", archive},
    {"wma", "format audio non lu", audio},
    {"amr", "format audio non lu", audio},
    {"3gp", "format audio non lu", audio},
    {"opus", "format audio non lu", audio},
    {"mp4", "vidéo", video},
    {"mov", "vidéo", video},
    {"avi", "vidéo", video},
    {"mkv", "vidéo", video},
    {"webm", "vidéo", video},
}};

// Used for an extension found in neither table, which includes a name without any extension.
constexpr std::string_view unknown_format_detail =
    "lumova lit les PDF, Word, PowerPoint, Excel, emails, textes, images et enregistrements audio";

ReadFailure not_found() {
    return read_failure("introuvable", "le fichier a été déplacé ou supprimé");
}
ReadFailure no_access() { return read_failure("illisible", "lumova n'a pas le droit de l'ouvrir"); }
// The sizes in these texts are written by hand: change them together with max_document_bytes and
// max_recording_bytes.
ReadFailure too_big(bool recording) {
    return recording ? read_failure("trop gros",
                                    "plus de 500 Mo : coupe l'enregistrement en plusieurs parties")
                     : read_failure("trop gros",
                                    "plus de 50 Mo : enregistre une partie du document à part");
}

std::mutex hook_mutex;
std::function<void(const std::string&)> after_lookup;

// The hook is copied under the lock and called after it is released, so a hook may itself call
// set_after_lookup without blocking on the same mutex.
void call_after_lookup(const std::string& path) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = after_lookup;
    }
    if (hook) hook(path);
}

// Closes the descriptor on whichever return read_whole_file takes. It must keep a single owner,
// since a copy would close the same number twice; -1 means nothing was opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

using Content = std::variant<documents::FileContent, ReadFailure>;

// Emptiness is judged after normalising, so a file whose text normalises to nothing is shown as
// empty instead of becoming a document without words.
Content document(std::string text) {
    std::string clean = extract::normalise_text(text);
    if (clean.empty()) return read_failure("vide", "aucun texte à lire");
    return documents::FileContent{documents::Document{std::move(clean)}};
}

// A reader that stopped at one of its bounds read a whole file that is only too big.
Content office(const std::expected<std::string, std::string>& text) {
    // The readers tell their bounds apart by the reason string alone: an error equal to neither
    // constant is reported as a damaged or protected file.
    if (!text) {
        if (text.error() == extract::over_text_reason)
            return documents::over_bound_failure(documents::OverBound::Text);
        if (text.error() == extract::over_inflation_reason)
            return documents::over_bound_failure(documents::OverBound::Inflation);
        return document_read_failure();
    }
    return document(*text);
}

Content message(const std::expected<std::string, email::MsgFailure>& text) {
    if (text) return document(*text);
    // There is no default case, so a compiler that warns about switches can point out a failure
    // added later. The last two values share the general failure below.
    switch (text.error()) {
        case email::MsgFailure::TooLong:
            return documents::over_bound_failure(documents::OverBound::Text);
        case email::MsgFailure::TooMuchWork:
            return documents::over_bound_failure(documents::OverBound::Work);
        case email::MsgFailure::TooMuchMemory:
            return documents::over_bound_failure(documents::OverBound::Memory);
        case email::MsgFailure::NoMessage:
        case email::MsgFailure::Unreadable:
            break;
    }
    return document_read_failure();
}

// Only a view: the string must outlive it and stay unchanged while it is used.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The content of one file whose size passed; NotRegular leaves it out.
std::variant<Content, NotRegular> read_one(const std::string& path, Reader reader) {
    // The readers of the first group work on bytes loaded under the default document limit, and
    // only they can answer NotRegular. The office and recording readers receive the path instead.
    auto whole = [&]() { return read_whole_file(path); };
    switch (reader) {
        case Reader::Text:
        case Reader::Html:
        case Reader::Eml:
        case Reader::Msg:
        case Reader::Pdf:
        case Reader::Picture: {
            auto bytes = whole();
            if (!bytes) {
                // Tested before the picture case, because a path that is no longer a regular file
                // leaves no trace whatever its extension.
                if (std::holds_alternative<NotRegular>(bytes.error())) return NotRegular{};
                if (reader == Reader::Picture) return image_read_failure();
                return std::get<ReadFailure>(bytes.error());
            }
            if (reader == Reader::Text) return document(extract::decode_text_file(*bytes));
            if (reader == Reader::Html) return office(extract::read_html_text(*bytes));
            if (reader == Reader::Eml) return document(email::read_eml_text(*bytes));
            if (reader == Reader::Msg) return message(email::read_msg_bounded(*bytes));
            if (reader == Reader::Picture) {
                // Whatever format the picture came in, it is stored as a newly encoded JPEG, with
                // the EXIF orientation already applied to its pixels.
                auto picture = media::decode_picture(
                    as_bytes(*bytes), media::ExifOrientation::Apply, media::model_picture_side);
                if (!picture) return image_read_failure();
                auto jpeg = media::encode_model_jpeg(*picture);
                if (!jpeg) return image_read_failure();
                return documents::FileContent{documents::Image{std::move(*jpeg)}};
            }
            auto pdf = extract::read_pdf_bounded(path, *bytes);
            // The result owns its text or pages, so the file's bytes are no longer needed. clear()
            // alone would keep the capacity; shrink_to_fit() asks for it to be given back before
            // the text is normalised.
            bytes->clear();
            bytes->shrink_to_fit();
            // Past the bound on its work, or without an answer, the file is unreadable.
            if (!pdf) return pdf.error().value_or(document_read_failure());
            // A PDF gives either text, which becomes a document, or page pictures, which become a
            // scan. The scan's text starts unset and is filled in by set_scan_text.
            if (auto* text = std::get_if<std::string>(&*pdf)) return document(std::move(*text));
            return documents::FileContent{documents::Scan{
                std::move(std::get<std::vector<documents::Bytes>>(*pdf)), std::nullopt}};
        }
        case Reader::Docx:
            return office(extract::read_docx_text(path));
        case Reader::Odt:
            return office(extract::read_odt_text(path));
        case Reader::Pptx:
            return office(extract::read_pptx_text(path));
        case Reader::Xlsx:
            return office(extract::read_xlsx_text(path));
        case Reader::Recording: {
            // Only the duration is found here. The transcript starts unset and arrives through
            // set_audio_transcript.
            auto seconds = media::recording_seconds(path);
            if (!seconds) return seconds.error();
            return documents::FileContent{documents::Audio{std::nullopt, *seconds}};
        }
    }
    // Each case above returns, so this is reached only by a value outside the enumeration.
    return document_read_failure();
}

// A failure inside one reader (memory it could not get, a library's exception) costs that file
// alone.
std::variant<Content, NotRegular> read_guarded(const std::string& path, Reader reader) {
    // Running out of memory is told apart from other exceptions, so that a document is reported as
    // over a bound and not as damaged. A picture has one failure for both.
    try {
        return read_one(path, reader);
    } catch (const std::bad_alloc&) {
        if (reader == Reader::Picture) return Content{image_read_failure()};
        return Content{documents::over_bound_failure(documents::OverBound::Memory)};
    } catch (...) {
        if (reader == Reader::Picture) return Content{image_read_failure()};
        return Content{document_read_failure()};
    }
}

}  // namespace

// Expects a last path component, not a whole path: a dot in a folder name would count, "/a.b/c"
// giving "b/c". "Rapport.PDF" gives "pdf" and "a.tar.gz" gives "gz".
std::string file_extension(std::string_view name) {
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const auto ext = name.substr(dot + 1);
    if (!util::is_valid_utf8(ext)) return {};
    return util::to_lower(ext);
}

// Expects an extension already in lower case; an unknown one counts as not a recording, and so
// gets the document size limit.
bool is_recording_extension(std::string_view extension) {
    for (const auto& r : readable_table)
        if (r.ext == extension) return r.reader == Reader::Recording;
    return false;
}

// Built once, on the first call, and shared afterwards. The views point at string literals, so
// they stay valid after the local arrays are gone.
const std::vector<std::string_view>& readable_extensions() {
    // The document extensions of the reader's table first, then pictures and recordings.
    static const std::vector<std::string_view> list = [] {
        std::vector<std::string_view> docs, rest;
        // This order is written by hand, apart from readable_table: 23 here and 14 below make its
        // 37 extensions. One added to the table must be added here too, or the dialog's filter
        // will not offer it.
        constexpr std::array<std::string_view, 23> document_order{
            "txt",  "md",   "markdown", "csv", "tsv",  "log",  "json", "xml",
            "eml",  "msg",  "ics",      "vcf", "srt",  "vtt",  "html", "htm",
            "docx", "docm", "dotx",     "odt", "pptx", "ppsx", "pdf"};
        constexpr std::array<std::string_view, 14> others{"xlsx", "xlsm", "png", "jpg", "jpeg",
                                                          "webp", "gif",  "mp3", "m4a", "wav",
                                                          "ogg",  "flac", "aac", "mp4a"};
        docs.assign(document_order.begin(), document_order.end());
        docs.insert(docs.end(), others.begin(), others.end());
        return docs;
    }();
    return list;
}

ReadFailure document_read_failure() {
    return read_failure("illisible",
                        "le fichier est abîmé, ou protégé par un mot de passe : enlève la "
                        "protection, puis réessaie");
}

ReadFailure image_read_failure() { return read_failure("illisible", "l'image est abîmée"); }

WholeFile read_whole_file(const std::string& path, std::uint64_t limit) {
    Fd f;
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.fd < 0) {
        // ENOTDIR means that a folder in the path is now something else, so the file is gone just
        // as with ENOENT.
        if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(not_found());
        return std::unexpected(no_access());
    }
    struct stat st {};
    // Asks the descriptor and not the path, so the type checked is that of the very file being
    // read, even if the path is swapped again.
    if (::fstat(f.fd, &st) != 0) return std::unexpected(no_access());
    if (!S_ISREG(st.st_mode)) return std::unexpected(NotRegular{});
    // The extra byte lets the end be seen without growing: a file of 100 bytes gets a buffer of
    // 101, the first read may fill 100, and the next returns 0.
    std::string out;
    // Sized from the descriptor's size; a file that grew meanwhile is read on, to limit + 1.
    out.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), limit) +
        1));
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            // A full buffer holding more than the limit settles the matter. Otherwise it grows,
            // 101 bytes becoming 4298, but never past limit + 1; as `done` is at most the limit
            // here, there is always room for the next read.
            if (done > limit) break;
            out.resize(std::min<std::uint64_t>(out.size() * 2 + 4096, limit + 1));
        }
        const ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
        if (n < 0) {
            // A signal interrupted the call before any byte was read; this is no failure of the
            // file.
            if (errno == EINTR) continue;
            return std::unexpected(no_access());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A file of exactly `limit` bytes passes. The limit also picks the wording: one above the
    // document limit can only be meant for recordings.
    if (done > limit) return std::unexpected(too_big(limit > max_document_bytes));
    // Cuts the unused tail, which also covers a file that shrank after its size was taken.
    out.resize(done);
    return out;
}

std::vector<CapturedFile> read_file_content(const std::vector<std::string>& paths) {
    // The readers recurse over what files hold: an overflow must still reach the crash hook.
    util::ensure_signal_stack();
    std::vector<CapturedFile> out;
    std::size_t pictures = 0;
    for (const auto& path : paths) {
        // Counts captured files, not paths: folders and missing files skipped below use up none of
        // the 20 places.
        if (out.size() == max_files_per_read) break;
        struct stat st {};
        // A path that does not exist at this first look is left out, whereas one that vanishes
        // after it is kept with a failure.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        CapturedFile file;
        file.path = path;
        const auto slash = path.rfind('/');
        const std::string_view last = slash == std::string::npos
                                          ? std::string_view(path)
                                          : std::string_view(path).substr(slash + 1);
        // The shown name is made valid UTF-8, while the extension is taken from the raw bytes and
        // `path` stays as given, so the file can still be opened.
        file.name = util::decode_utf8_lossy(last);
        const std::string ext = file_extension(last);
        call_after_lookup(path);
        struct stat again {};
        // The second look catches what changed since the first, and its size is the one checked
        // below.
        if (::stat(path.c_str(), &again) != 0) {
            file.content = not_found();
            out.push_back(std::move(file));
            continue;
        }
        if (!S_ISREG(again.st_mode)) continue;  // swapped for something else: no trace
        const bool recording = is_recording_extension(ext);
        const auto size = static_cast<std::uint64_t>(again.st_size);
        // Checked before a reader starts, so a file over its limit is not loaded. A size equal to
        // the limit passes.
        if (size > (recording ? max_recording_bytes : max_document_bytes)) {
            file.content = too_big(recording);
            out.push_back(std::move(file));
            continue;
        }
        const auto readable = std::find_if(readable_table.begin(), readable_table.end(),
                                           [&](const Readable& r) { return r.ext == ext; });
        if (readable != readable_table.end()) {
            auto content = read_guarded(path, readable->reader);
            // The path stopped being a regular file between the second look and the opening: left
            // out, as above.
            if (std::holds_alternative<NotRegular>(content)) continue;
            file.content = std::move(std::get<Content>(content));
        } else {
            const auto refused = std::find_if(refused_table.begin(), refused_table.end(),
                                              [&](const Refused& r) { return r.ext == ext; });
            file.content = refused != refused_table.end()
                               ? read_failure(refused->title, refused->detail)
                               : read_failure("format non lu", unknown_format_detail);
        }
        // Counted after reading, so a damaged picture takes no place. With five good pictures, the
        // first four keep their content and the fifth stays listed with a failure in its place.
        if (is_readable_image(file)) {
            if (pictures == max_entry_images)
                file.content = too_many_images();
            else
                ++pictures;
        }
        out.push_back(std::move(file));
    }
    return out;
}

namespace testing {
// An empty function removes the hook.
void set_after_lookup(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(hook_mutex);
    after_lookup = std::move(hook);
}
}  // namespace testing

}  // namespace lumova::inputs
