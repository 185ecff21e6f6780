/*
 * Builds the Outlook items the tests read, from raw bytes up. Callers encode strings with utf16le,
 * add a property stream from properties_with_submit_time, and pass the map of paths to bytes to
 * write_compound_file, which turns it into storages and streams through libgsf. The three
 * functions share no state.
 */
#include "email/msg_fixture.hpp"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>

namespace lumova::email::testing {

std::string utf16le(std::u16string_view text, bool terminator) {
    std::string out;
    for (char16_t c : text) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    if (terminator) out += std::string(2, '\0');
    return out;
}

bool write_compound_file(const std::string& path,
                         const std::map<std::string, std::string>& streams) {
    GError* error = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &error);
    if (sink == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    std::map<std::string, GsfOutfile*> storages;
    for (const auto& [name, bytes] : streams) {
        GsfOutfile* parent = root;
        std::string leaf = name;
        // Only the first slash splits the path. A storage is created under the root when its name
        // first appears, then reused, so "a/x" and "a/y" land in the same one.
        if (auto slash = name.find('/'); slash != std::string::npos) {
            const std::string dir = name.substr(0, slash);
            if (!storages.count(dir))
                storages[dir] = GSF_OUTFILE(gsf_outfile_new_child(root, dir.c_str(), TRUE));
            parent = storages[dir];
            leaf = name.substr(slash + 1);
        }
        GsfOutput* stream = gsf_outfile_new_child(parent, leaf.c_str(), FALSE);
        gsf_output_write(stream, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
        gsf_output_close(stream);
        g_object_unref(stream);
    }
    // Storages stay open until every stream is written, and must be closed before the root that
    // contains them.
    for (auto& [dir, storage] : storages) {
        gsf_output_close(GSF_OUTPUT(storage));
        g_object_unref(storage);
    }
    const bool closed = gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    g_object_unref(sink);
    return closed;
}

std::string properties_with_submit_time(std::int64_t unix_seconds) {
    std::string props(32, '\0');
    std::string other(16, '\0');
    other[0] = 0x03;  // an integer property first, to be skipped
    other[2] = 0x17;
    other[3] = 0x0E;
    props += other;
    std::string entry(16, '\0');
    entry[0] = 0x40;
    entry[2] = 0x39;
    // Counts 100 ns ticks from 1601. The extra 1234 ticks are under one second, so the displayed
    // second stays the same.
    std::uint64_t filetime = std::uint64_t(unix_seconds + 11'644'473'600LL) * 10'000'000ULL + 1234;
    for (int k = 0; k < 8; ++k) entry[8 + k] = char((filetime >> (8 * k)) & 0xFF);
    props += entry;
    return props;
}

}  // namespace lumova::email::testing
