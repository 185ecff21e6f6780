/*
 * Collects the user's profile, the company sheet and the vocabulary into one WriterContext. The
 * settings are loaded into a local copy, whose strings are moved out; its register is read
 * afterwards, which works because that field is not moved from.
 */
#include "skills/writer_context.hpp"

#include "context/store.hpp"
#include "context/vocabulary.hpp"
#include "settings/settings.hpp"

namespace lumova::skills {

WriterContext load_writer_context() {
    settings::Settings loaded = settings::load_settings();
    WriterContext writer;
    writer.name = std::move(loaded.profile.name);
    writer.company = std::move(loaded.profile.company);
    writer.job = std::move(loaded.profile.job);
    writer.signature = std::move(loaded.profile.signature);
    // Without a stored sheet, sheet_text keeps its empty default.
    if (auto sheet = context::load_context()) writer.sheet_text = std::move(sheet->text);
    writer.vocabulary = context::rebuild_vocabulary();
    switch (loaded.profile.register_) {
        case settings::Register::Tu:
            writer.register_word = "tutoiement";
            break;
        case settings::Register::Vous:
            writer.register_word = "vouvoiement";
            break;
        // Leaves register_word at none, so no form of address is imposed.
        case settings::Register::Auto:
            break;
    }
    return writer;
}

}  // namespace lumova::skills
