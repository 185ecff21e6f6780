#pragma once
// The one typed reader of JSON values: records, value sets, tagged enums and scalars, with the
// English failure messages that the pages and the settings rely on word for word
// ("invalid type: …, expected …", "missing field `…`", …).
//
// Readers take an already parsed value (nlohmann::json or nlohmann::ordered_json), so a key that
// the text repeated counts once with its last value. They never throw.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumova::util::json_read {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// ---- messages -------------------------------------------------------------------------------

std::string invalid_type(std::string_view met, std::string_view expected);
std::string invalid_value(std::string_view met, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);

// Descriptions of what was met, used as the first placeholder of the messages above.
std::string describe_string(std::string_view text);
std::string describe_float(double value);
std::string describe_integer(std::int64_t value);
std::string describe_unsigned(std::uint64_t value);

template <class J>
std::string describe(const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
            return describe_integer(v.template get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return describe_unsigned(v.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return describe_float(v.template get<double>());
        case nlohmann::json::value_t::string:
            return describe_string(v.template get_ref<const typename J::string_t&>());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::binary:
            return "byte array";
        case nlohmann::json::value_t::discarded:
            break;
    }
    return "unit";
}

template <class J>
std::string invalid_type_of(const J& met, std::string_view expected) {
    return invalid_type(describe(met), expected);
}

// ---- scalars --------------------------------------------------------------------------------

template <class J>
Result<std::string> as_string(const J& v) {
    if (!v.is_string()) return std::unexpected(invalid_type_of(v, "a string"));
    return v.template get<std::string>();
}

template <class J>
Result<bool> as_bool(const J& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type_of(v, "a boolean"));
    return v.template get<bool>();
}

// Any JSON number; integers become the nearest double.
template <class J>
Result<double> as_f64(const J& v) {
    if (!v.is_number()) return std::unexpected(invalid_type_of(v, "f64"));
    return v.template get<double>();
}

// Unsigned integers of a given width; `name` is the expectation ("u8", "u32", "u64").
// A negative or too large integer is an invalid value; a fraction or any non-integer, a type error.
template <class U, class J>
Result<U> as_unsigned(const J& v, std::string_view name) {
    static_assert(std::is_unsigned_v<U>);
    if (v.is_number_unsigned()) {
        const auto n = v.template get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max())
            return std::unexpected(invalid_value(describe_unsigned(n), name));
        return static_cast<U>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.template get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max())
            return std::unexpected(invalid_value(describe_integer(n), name));
        return static_cast<U>(n);
    }
    return std::unexpected(invalid_type_of(v, name));
}

template <class J>
Result<std::uint64_t> as_u64(const J& v) {
    return as_unsigned<std::uint64_t>(v, "u64");
}
template <class J>
Result<std::uint32_t> as_u32(const J& v) {
    return as_unsigned<std::uint32_t>(v, "u32");
}
template <class J>
Result<std::uint8_t> as_u8(const J& v) {
    return as_unsigned<std::uint8_t>(v, "u8");
}

// `null` is none; anything else goes to `Reader`.
template <auto Reader, class J>
auto as_optional(const J& v) -> Result<std::optional<typename decltype(Reader(v))::value_type>> {
    using T = typename decltype(Reader(v))::value_type;
    if (v.is_null()) return std::optional<T>{};
    auto r = Reader(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>{std::move(*r)};
}

template <class J>
Result<std::optional<double>> as_optional_f64(const J& v) {
    return as_optional<as_f64<J>>(v);
}
template <class J>
Result<std::optional<std::string>> as_optional_string(const J& v) {
    return as_optional<as_string<J>>(v);
}
template <class J>
Result<std::optional<bool>> as_optional_bool(const J& v) {
    return as_optional<as_bool<J>>(v);
}

// An array whose every element goes to `Reader`; the first failing element fails the list.
template <auto Reader, class J>
auto as_list(const J& v) -> Result<std::vector<typename decltype(Reader(v))::value_type>> {
    using T = typename decltype(Reader(v))::value_type;
    if (!v.is_array()) return std::unexpected(invalid_type_of(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = Reader(e);
        if (!r) return std::unexpected(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

template <class J>
Result<std::vector<std::string>> as_string_list(const J& v) {
    return as_list<as_string<J>>(v);
}

// An object whose every value goes to `Reader`, keyed by its text.
template <auto Reader, class J>
auto as_map(const J& v) -> Result<std::map<std::string, typename decltype(Reader(v))::value_type>> {
    using T = typename decltype(Reader(v))::value_type;
    if (!v.is_object()) return std::unexpected(invalid_type_of(v, "a map"));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto r = Reader(it.value());
        if (!r) return std::unexpected(std::move(r.error()));
        out.insert_or_assign(it.key(), std::move(*r));
    }
    return out;
}

// ---- value sets -----------------------------------------------------------------------------

// A member given as its name, or as an object whose one key is the name and whose value is null.
// Gives the member's index in `names`.
template <class J>
Result<std::size_t> as_variant(const J& v, std::span<const std::string_view> names) {
    std::string_view name;
    if (v.is_string()) {
        name = v.template get_ref<const typename J::string_t&>();
    } else if (v.is_object()) {
        if (v.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        const auto it = v.begin();
        if (!it.value().is_null()) return std::unexpected(invalid_type_of(it.value(), "unit"));
        name = it.key();
    } else {
        return std::unexpected(invalid_type_of(v, "string or map"));
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::unexpected(unknown_variant(name, names));
}

template <class E, class J>
Result<E> as_enum(const J& v, std::span<const std::string_view> names) {
    auto r = as_variant(v, names);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<E>(*r);
}

// ---- records --------------------------------------------------------------------------------

// What a missing field does: keep the value the record started with, or fail the read.
enum class IfAbsent : std::uint8_t { keep, required };

template <class T, class J>
struct Field {
    std::string_view key;
    IfAbsent in_object = IfAbsent::keep;  // key missing from the object form
    IfAbsent in_array = IfAbsent::keep;   // array form too short to reach the field
    Status (*read)(const J&, T&) = nullptr;
    // Puts the field under its key in an object; a record that both reads and writes writes
    // through the same list, so that its two sides cannot name different keys.
    void (*write)(const T&, std::string_view, J&) = nullptr;
};

// Reads one field value into `Member` with `Reader` (a function giving Result<member type>).
template <auto Member, auto Reader, class T, class J>
Status read_into(const J& v, T& out) {
    auto r = Reader(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out.*Member = std::move(*r);
    return {};
}

template <class V>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};

// A member as JSON: none as null, anything else as nlohmann converts it.
template <class J, class V>
J plain_value(const V& v) {
    if constexpr (is_optional<V>::value)
        return v ? J(*v) : J(nullptr);
    else
        return J(v);
}

// Writes `Member` with `Writer` (member → J, or → std::optional<J> where none leaves the key
// out); `nullptr` writes the plain value.
template <auto Member, auto Writer, class T, class J>
void write_from(const T& in, std::string_view key, J& out) {
    const auto& value = in.*Member;
    if constexpr (std::is_null_pointer_v<decltype(Writer)>) {
        out[std::string(key)] = plain_value<J>(value);
    } else if constexpr (is_optional<decltype(Writer(value))>::value) {
        if (auto written = Writer(value)) out[std::string(key)] = std::move(*written);
    } else {
        out[std::string(key)] = Writer(value);
    }
}

template <class J, class V>
constexpr bool plainly_writable() {
    if constexpr (is_optional<V>::value)
        return std::is_constructible_v<J, const typename V::value_type&>;
    else
        return std::is_constructible_v<J, const V&>;
}

// A field of a record that is only read may hold what has no plain JSON form: it is given no
// writer.
template <class T, class J, auto Member, auto Reader, auto Writer = nullptr>
constexpr Field<T, J> field(std::string_view key, IfAbsent in_object = IfAbsent::keep,
                            std::optional<IfAbsent> in_array = std::nullopt) {
    using V = std::remove_cvref_t<decltype(std::declval<const T&>().*Member)>;
    void (*write)(const T&, std::string_view, J&) = nullptr;
    if constexpr (!std::is_null_pointer_v<decltype(Writer)> || plainly_writable<J, V>())
        write = &write_from<Member, Writer, T, J>;
    return Field<T, J>{key, in_object, in_array.value_or(in_object),
                       &read_into<Member, Reader, T, J>, write};
}

// The record as an object of its fields, in their order.
template <class T, class J>
J to_object(const T& in, std::span<const Field<T, J>> fields) {
    J out = J::object();
    for (const auto& f : fields)
        if (f.write) f.write(in, f.key, out);
    return out;
}
template <class T, class J, std::size_t N>
J to_object(const T& in, const std::array<Field<T, J>, N>& fields) {
    return to_object<T, J>(in, std::span<const Field<T, J>>(fields));
}

// The keys of a field list, in order.
template <class T, class J, std::size_t N>
std::vector<std::string_view> keys_of(const std::array<Field<T, J>, N>& fields) {
    std::vector<std::string_view> out;
    for (const auto& f : fields) out.push_back(f.key);
    return out;
}

// "struct Account with 2 elements"
std::string struct_with_elements(std::string_view name, std::size_t count);

// A record given as an object (known keys read, others skipped, missing ones kept or required in
// field order) or as an array of the values in field order. `start` carries the values of the
// fields that may be absent.
template <class T, class J>
Result<T> as_record(const J& v, std::string_view name, std::span<const Field<T, J>> fields,
                    T start) {
    if (v.is_object()) {
        std::uint64_t seen = 0;  // records have at most 64 fields
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string_view key = it.key();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                if (auto s = fields[i].read(it.value(), start); !s)
                    return std::unexpected(std::move(s.error()));
                seen |= std::uint64_t{1} << i;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!(seen >> i & 1) && fields[i].in_object == IfAbsent::required)
                return std::unexpected(missing_field(fields[i].key));
        return start;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < n) {
                if (auto s = fields[i].read(v[i], start); !s)
                    return std::unexpected(std::move(s.error()));
            } else if (fields[i].in_array == IfAbsent::required) {
                return std::unexpected(
                    invalid_length(i, struct_with_elements(name, fields.size())));
            }
        }
        if (n > fields.size()) return std::unexpected(invalid_length(n, "fewer elements in array"));
        return start;
    }
    return std::unexpected(invalid_type_of(v, std::string("struct ").append(name)));
}

template <class T, class J, std::size_t N>
Result<T> as_record(const J& v, std::string_view name, const std::array<Field<T, J>, N>& fields,
                    T start = T{}) {
    static_assert(N <= 64);
    return as_record<T, J>(v, name, std::span<const Field<T, J>>(fields), std::move(start));
}

// ---- adjacently tagged enums ----------------------------------------------------------------

// An enum written as {"<tag>": name, "<content>": value}, or as the array [name, value].
struct TaggedEnum {
    std::string_view name;                            // the enum's name in messages: "TypedKey"
    std::string_view tag_key;                         // "type"
    std::string_view content_key;                     // "text"
    std::span<const std::string_view> variants;       // names as written, in order
    std::span<const std::string_view> variant_types;  // capitalised names: "Text", "Backspace", …
    std::span<const bool> has_content;                // per variant: carries a value
};

template <class J>
struct TaggedValue {
    std::size_t variant = 0;
    const J* content = nullptr;  // set for variants with content; read it with the caller's reader
};

template <class J>
Result<TaggedValue<J>> as_tagged(const J& v, const TaggedEnum& e) {
    const std::string expecting = std::string("adjacently tagged enum ").append(e.name);
    auto check_content = [&](std::size_t variant, const J* content) -> Result<TaggedValue<J>> {
        if (e.has_content[variant]) {
            if (content == nullptr) return std::unexpected(missing_field(e.content_key));
            return TaggedValue<J>{variant, content};
        }
        if (content != nullptr && !content->is_null()) {
            std::string unit = "unit variant ";
            unit.append(e.name).append("::").append(e.variant_types[variant]);
            return std::unexpected(invalid_type_of(*content, unit));
        }
        return TaggedValue<J>{variant, nullptr};
    };
    if (v.is_object()) {
        const J* tag = nullptr;
        const J* content = nullptr;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == e.tag_key)
                tag = &it.value();
            else if (it.key() == e.content_key)
                content = &it.value();
        }
        if (tag == nullptr) return std::unexpected(missing_field(e.tag_key));
        auto variant = as_variant(*tag, e.variants);
        if (!variant) return std::unexpected(std::move(variant.error()));
        return check_content(*variant, content);
    }
    if (v.is_array()) {
        // Elements are read in order: a bad name fails before a missing content does.
        if (v.empty()) return std::unexpected(invalid_length(0, expecting));
        if (!v[0].is_string()) return std::unexpected(invalid_type_of(v[0], "variant identifier"));
        auto variant = as_variant(v[0], e.variants);
        if (!variant) return std::unexpected(std::move(variant.error()));
        if (v.size() < 2) return std::unexpected(invalid_length(1, expecting));
        auto out = check_content(*variant, &v[1]);
        if (!out) return out;
        if (v.size() > 2)
            return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        return out;
    }
    return std::unexpected(invalid_type_of(v, expecting));
}

}  // namespace lumova::util::json_read
