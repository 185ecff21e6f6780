/*
 * Decodes a command's JSON arguments into a fixed array of variants and gives the bodies typed
 * access to them by key. Decoding walks the definitions in order, puts each value in the slot with
 * the same index and stops at the first failure with a message for the page. The accessors find
 * the slot again through the same definitions and check which alternative it holds. Bad input
 * therefore comes back as an error value, while a body asking for an unknown key or an alternative
 * the slot does not hold throws.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "util/json_reader.hpp"

namespace lumova::commands {
namespace jr = util::json_read;

std::string missing_argument(std::string_view command, std::string_view key) {
    return fmt::format("Commande {} : argument « {} » manquant.", command, key);
}

std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view message) {
    return fmt::format("Commande {} : argument « {} » invalide : {}", command, key, message);
}

namespace {

// Decides what an absent key means; an explicit null is handled in read_value, so a new nullable
// kind must be added in both places.
bool admits_null(ArgKind kind) {
    return kind == ArgKind::TextOrNull || kind == ArgKind::BoolOrNull ||
           kind == ArgKind::RecordOrNull;
}

// The reader's result type picks the variant alternative: as_u64 fills the unsigned slot and
// as_f64 the double slot, which whole() and number() later expect.
template <class T>
std::expected<ArgValue, std::string> wrap(jr::Result<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return ArgValue(std::move(*r));
}

std::expected<ArgValue, std::string> read_value(const ArgDef& def, const Json& v) {
    switch (def.kind) {
        case ArgKind::Text:
            return wrap(jr::as_string(v));
        case ArgKind::TextOrNull:
            // The empty ArgValue holds std::monostate, the mark the nullable accessors read as
            // null.
            if (v.is_null()) return ArgValue{};
            return wrap(jr::as_string(v));
        case ArgKind::Bool:
            return wrap(jr::as_bool(v));
        case ArgKind::BoolOrNull:
            if (v.is_null()) return ArgValue{};
            return wrap(jr::as_bool(v));
        case ArgKind::Whole:
            return wrap(jr::as_u64(v));
        case ArgKind::Number:
            return wrap(jr::as_f64(v));
        case ArgKind::TextList:
            return wrap(jr::as_string_list(v));
        case ArgKind::RecordOrNull:
            // Only null differs from Record, so any other value falls through to the same reader.
            if (v.is_null()) return ArgValue{};
            [[fallthrough]];
        case ArgKind::Record: {
            // Without a reader the std::any holds the raw Json, so a body must ask for Json and
            // not for a type of its own.
            if (!def.reader) return ArgValue(std::any(v));
            auto r = def.reader(v);
            if (!r) return std::unexpected(std::move(r.error()));
            return ArgValue(std::move(*r));
        }
        case ArgKind::ValueSet: {
            // Stores the member's position in names, not its text: with names {"a", "b"}, "b" is
            // kept as 1 and member() returns 1.
            auto r = jr::as_variant(v, def.names);
            if (!r) return std::unexpected(std::move(r.error()));
            return ArgValue(static_cast<std::uint64_t>(*r));
        }
        // decode_args takes channels from the call before reaching this function, so this case
        // only leads to the type error below.
        case ArgKind::Channel:
            break;
    }
    return std::unexpected(jr::invalid_type_of(v, "a channel"));
}

// Being noreturn lets the accessors end on this call without a return value.
[[noreturn]] void wrong_access(std::string_view key) {
    throw std::logic_error(fmt::format("argument « {} » lu sous une autre forme", key));
}

}  // namespace

std::expected<Args, std::string> decode_args(std::string_view command, std::span<const ArgDef> defs,
                                             const shell::Invoke& call) {
    std::array<ArgValue, max_args> values;
    const Json& args = call.args;
    const bool object = args.is_object();
    // Slot i belongs to defs[i], the pairing at() relies on; the max_args bound keeps the index
    // inside the array.
    for (std::size_t i = 0; i < defs.size() && i < max_args; ++i) {
        const ArgDef& def = defs[i];
        const Json* v = nullptr;
        if (object) {
            auto it = args.find(def.key);
            if (it != args.end()) v = &*it;
        }
        // Skipping leaves the slot at std::monostate, so an absent nullable key and an explicit
        // null look the same to the body.
        if (v == nullptr) {
            if (admits_null(def.kind)) continue;
            return std::unexpected(missing_argument(command, def.key));
        }
        // The JSON value only proves that the key is present and feeds the error message; the
        // channel itself comes from the call.
        if (def.kind == ArgKind::Channel) {
            auto channel = call.channel(def.key);
            if (!channel)
                return std::unexpected(
                    invalid_argument(command, def.key, jr::invalid_type_of(*v, "a channel")));
            values[i] = std::move(*channel);
            continue;
        }
        auto value = read_value(def, *v);
        if (!value) return std::unexpected(invalid_argument(command, def.key, value.error()));
        values[i] = std::move(*value);
    }
    // Args keeps the span and not a copy of the definitions, so they must outlive it.
    return Args(defs, std::move(values));
}

const ArgValue& Args::at(std::string_view key) const {
    for (std::size_t i = 0; i < defs_.size() && i < max_args; ++i)
        if (defs_[i].key == key) return values_[i];
    throw std::logic_error(fmt::format("argument « {} » inconnu de la commande", key));
}

const std::string& Args::text(std::string_view key) const {
    if (auto* s = std::get_if<std::string>(&at(key))) return *s;
    wrong_access(key);
}

std::optional<std::string> Args::text_or_null(std::string_view key) const {
    const ArgValue& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    wrong_access(key);
}

bool Args::boolean(std::string_view key) const {
    if (auto* b = std::get_if<bool>(&at(key))) return *b;
    wrong_access(key);
}

std::optional<bool> Args::bool_or_null(std::string_view key) const {
    const ArgValue& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    if (auto* b = std::get_if<bool>(&v)) return *b;
    wrong_access(key);
}

std::uint64_t Args::whole(std::string_view key) const {
    if (auto* n = std::get_if<std::uint64_t>(&at(key))) return *n;
    wrong_access(key);
}

double Args::number(std::string_view key) const {
    if (auto* n = std::get_if<double>(&at(key))) return *n;
    wrong_access(key);
}

const std::vector<std::string>& Args::texts(std::string_view key) const {
    if (auto* l = std::get_if<std::vector<std::string>>(&at(key))) return *l;
    wrong_access(key);
}

std::size_t Args::member(std::string_view key) const {
    if (auto* n = std::get_if<std::uint64_t>(&at(key))) return static_cast<std::size_t>(*n);
    wrong_access(key);
}

// Through record_as, nullptr can mean a null argument or a record of another type, so bodies test
// the pointer before use.
const std::any* Args::record(std::string_view key) const {
    const ArgValue& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    if (auto* a = std::get_if<std::any>(&v)) return a;
    wrong_access(key);
}

const shell::Channel& Args::channel(std::string_view key) const {
    if (auto* c = std::get_if<shell::Channel>(&at(key))) return *c;
    wrong_access(key);
}

}  // namespace lumova::commands
