#pragma once
// Command arguments: the kinds a command's keys take, their decoding from the page's JSON
// arguments in the command's key order, and typed access by key for the bodies.
#include <any>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app.hpp"

namespace lumova::commands {

using Json = shell::Json;

enum class ArgKind : std::uint8_t {
    Text,          // a string
    TextOrNull,    // a string or null; absent reads as null
    Bool,          // true / false
    BoolOrNull,    // true, false or null; absent reads as null
    Whole,         // an unsigned integer
    Number,        // any JSON number
    TextList,      // an array of strings
    Record,        // an object (or array) read by the record's reader
    RecordOrNull,  // the same, or null; absent reads as null
    ValueSet,      // a member's name, or {"name": null}
    Channel,       // a page channel (`{"__lumovaChannel": id}`)
};

// Reads a record argument into the body's own type. A row without a reader yet only checks that
// the key is there; the raw JSON is kept for the body that will read it.
using RecordReader = std::expected<std::any, std::string> (*)(const Json&);

struct ArgDef {
    std::string_view key;
    ArgKind kind = ArgKind::Text;
    RecordReader reader = nullptr;                 // Record, RecordOrNull
    std::span<const std::string_view> names = {};  // ValueSet: the members in order
};

inline constexpr std::size_t max_args = 4;

using ArgValue = std::variant<std::monostate, std::string, bool, std::uint64_t, double,
                              std::vector<std::string>, std::any, shell::Channel>;

// The decoded arguments of one call, read by key. Asking for a key the command does not have,
// or with another kind, is a programming fault and throws.
class Args {
public:
    Args() = default;
    Args(std::span<const ArgDef> defs, std::array<ArgValue, max_args> values)
        : defs_(defs), values_(std::move(values)) {}

    const std::string& text(std::string_view key) const;
    std::optional<std::string> text_or_null(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> bool_or_null(std::string_view key) const;
    std::uint64_t whole(std::string_view key) const;
    double number(std::string_view key) const;
    const std::vector<std::string>& texts(std::string_view key) const;
    // The index of the value-set member, for the body's enum.
    std::size_t member(std::string_view key) const;
    template <class E>
    E member_as(std::string_view key) const {
        return static_cast<E>(member(key));
    }
    // A record as its reader made it (the raw JSON while it has none); nullptr for null.
    const std::any* record(std::string_view key) const;
    template <class T>
    const T* record_as(std::string_view key) const {
        const std::any* a = record(key);
        return a ? std::any_cast<T>(a) : nullptr;
    }
    const shell::Channel& channel(std::string_view key) const;

private:
    const ArgValue& at(std::string_view key) const;
    std::span<const ArgDef> defs_;
    std::array<ArgValue, max_args> values_;
};

// "Commande {name} : argument « {key} » manquant."
std::string missing_argument(std::string_view command, std::string_view key);
// "Commande {name} : argument « {key} » invalide : {message}"
std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view message);

// Decodes the keys in order; the first failure is the answer. Arguments that are not an object
// read as null for the kinds that admit it and as missing for the others. Channels are taken
// from the call (`Invoke::channel`).
std::expected<Args, std::string> decode_args(std::string_view command, std::span<const ArgDef> defs,
                                             const shell::Invoke& call);

}  // namespace lumova::commands
