// Writes the seed Outlook items of fuzz_msg into the folder given: real compound files made with
// the test fixture, so the fuzzer starts past the file header.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "email/msg_fixture.hpp"

using namespace lumova::email::testing;

// Exit status is 2 for a wrong argument count, 1 when a seed cannot be written and 0 once the
// whole set is on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_msg_seeds FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // A folder that already exists is accepted; any other failure throws, since no error_code is
    // passed.
    std::filesystem::create_directories(dir);
    // Outer keys are file names, inner keys stream paths; a slash puts the stream inside an
    // attachment or recipient storage. Names ending in 001F hold UTF-16LE text, those in 001E
    // single-byte text. The single-byte strings give their length because they end in a NUL that
    // the plain constructor would drop: "Jean Dupont\0" is 11 characters plus the NUL, hence 12.
    // Change a text and its count must follow.
    const std::map<std::string, std::map<std::string, std::string>> seeds = {
        {"full.msg",
         {
             {"__substg1.0_0037001F", utf16le(u"Devis n°12")},
             {"__substg1.0_0C1A001F", utf16le(u" Renée Martin ")},
             {"__substg1.0_0C1F001F", utf16le(u"renee@example.fr")},
             {"__substg1.0_0E04001F", utf16le(u"Paul; Zoë")},
             {"__substg1.0_0E03001F", utf16le(u"")},
             {"__substg1.0_1000001F", utf16le(u"\r\nBonjour 😀\r\n")},
             {"__properties_version1.0", properties_with_submit_time(1709647629)},
             {"__attach_version1.0_#00000000/__substg1.0_3707001F", utf16le(u"offre.pdf")},
             {"__attach_version1.0_#00000001/__substg1.0_3704001F", utf16le(u"plan.png")},
             {"__recip_version1.0_#00000000/__substg1.0_3001001F", utf16le(u"Paul")},
         }},
        {"ansi.msg",
         {
             {"__substg1.0_0037001E", std::string("R\xe9union d'\xe9quipe\0", 17)},
             {"__substg1.0_0C1A001E", std::string("Jean Dupont\0", 12)},
             {"__substg1.0_1000001E", std::string("Ordre du jour :\r\n- budget\r\n\0", 28)},
             {"__attach_version1.0_#00000000/__substg1.0_3704001E", std::string("old.txt\0", 8)},
         }},
        {"body_only.msg",
         {
             {"__substg1.0_1000001F", utf16le(u"Merci pour votre réponse.")},
             {"__properties_version1.0", properties_with_submit_time(1735689600)},
         }},
    };
    // The map is sorted, so ansi.msg is written first; a failure stops the run and leaves the
    // earlier files in place.
    for (const auto& [name, streams] : seeds) {
        if (!write_compound_file((dir / name).string(), streams)) {
            std::fprintf(stderr, "make_msg_seeds: %s impossible à écrire\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
