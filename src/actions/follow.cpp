#include "actions/follow.hpp"

#include <array>

#include "util/json_reader.hpp"

namespace lumova::actions {

namespace jr = util::json_read;

namespace {

template <class J>
std::expected<Follow, std::string> read_follow_of(const J& v) {
    using F = jr::Field<Follow, J>;
    constexpr auto req = jr::IfAbsent::required;
    static const std::array<F, 5> fields{
        jr::field<Follow, J, &Follow::id, jr::as_string<J>>("id", req),
        jr::field<Follow, J, &Follow::short_label, jr::as_string<J>>("short", req),
        jr::field<Follow, J, &Follow::label, jr::as_string<J>>("label", req),
        jr::field<Follow, J, &Follow::reminder, jr::as_bool<J>>("reminder", req),
        jr::field<Follow, J, &Follow::text, jr::as_string<J>>("text", req),
    };
    return jr::as_record<Follow, J>(v, "Follow", fields);
}

constexpr std::array<std::string_view, 4> key_names{"text", "backspace", "tab", "enter"};
constexpr std::array<std::string_view, 4> key_types{"Text", "Backspace", "Tab", "Enter"};
constexpr std::array<bool, 4> key_content{true, false, false, false};
constexpr jr::TaggedEnum typed_key_enum{"TypedKey", "type",    "text",
                                        key_names,  key_types, key_content};

template <class J>
std::expected<TypedKey, std::string> read_typed_key_of(const J& v) {
    auto tagged = jr::as_tagged(v, typed_key_enum);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    TypedKey key{static_cast<TypedKey::Kind>(tagged->variant), {}};
    if (tagged->content != nullptr) {
        auto text = jr::as_string(*tagged->content);
        if (!text) return std::unexpected(std::move(text.error()));
        key.text = std::move(*text);
    }
    return key;
}

}  // namespace

std::expected<Follow, std::string> read_follow(const nlohmann::json& v) {
    return read_follow_of(v);
}
std::expected<Follow, std::string> read_follow(const nlohmann::ordered_json& v) {
    return read_follow_of(v);
}

nlohmann::ordered_json follow_to_json(const Follow& f) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = f.id;
    j["short"] = f.short_label;
    j["label"] = f.label;
    j["reminder"] = f.reminder;
    j["text"] = f.text;
    return j;
}

std::string write_follow(const Follow& f) {
    return follow_to_json(f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<TypedKey, std::string> read_typed_key(const nlohmann::json& v) {
    return read_typed_key_of(v);
}
std::expected<TypedKey, std::string> read_typed_key(const nlohmann::ordered_json& v) {
    return read_typed_key_of(v);
}

}  // namespace lumova::actions
