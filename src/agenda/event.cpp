/*
 * Converts an Event to and from JSON through one table of keys and members, so reading and writing
 * share the same keys and order. The reader is a template because the table depends on the JSON
 * type; the public overloads only pick that type, and writing uses the ordered one.
 */
#include "agenda/event.hpp"

#include <array>

#include "util/json_reader.hpp"

namespace lumova::agenda {

namespace jr = util::json_read;

namespace {

template <class J>
struct EventFields {
    using F = jr::Field<Event, J>;
    static constexpr auto req = jr::IfAbsent::required;
    // The order counts, because the values of an array are matched to the fields by position. A
    // new member of Event needs an entry here and a larger array size.
    static constexpr std::array<F, 9> fields{
        jr::field<Event, J, &Event::title, jr::as_string<J>>("title", req),
        jr::field<Event, J, &Event::location, jr::as_string<J>>("location", req),
        jr::field<Event, J, &Event::notes, jr::as_string<J>>("notes", req),
        jr::field<Event, J, &Event::start, jr::as_string<J>>("start", req),
        jr::field<Event, J, &Event::end, jr::as_string<J>>("end", req),
        jr::field<Event, J, &Event::google_url, jr::as_string<J>>("googleUrl", req),
        jr::field<Event, J, &Event::outlook_url, jr::as_string<J>>("outlookUrl", req),
        jr::field<Event, J, &Event::text, jr::as_string<J>>("text", req),
        jr::field<Event, J, &Event::checks, jr::as_string_list<J>>("checks", req),
    };
};

template <class J>
std::expected<Event, std::string> read_event_of(const J& v) {
    return jr::as_record<Event, J>(v, "Event", EventFields<J>::fields);
}

}  // namespace

std::expected<Event, std::string> read_event(const nlohmann::json& v) { return read_event_of(v); }
std::expected<Event, std::string> read_event(const nlohmann::ordered_json& v) {
    return read_event_of(v);
}

nlohmann::ordered_json event_to_json(const Event& e) {
    return jr::to_object(e, EventFields<nlohmann::ordered_json>::fields);
}

}  // namespace lumova::agenda
