#pragma once
// Contact details at the end of a message (telephone, postal address, e-mail and web addresses,
// a name or a job title) do not count as its content. `next_contact_line` walks a list of lines
// and returns the next one that carries content.
#include <optional>
#include <span>
#include <string_view>

#include "util/regex.hpp"

namespace lumova::actions {

// A cursor over borrowed lines: each call advances it past every line it examined.
struct ContactLineCursor {
    std::span<const std::string_view> rest;
};

// The next line that is neither blank nor a contact line, cleaned of its surrounding white space
// and leading bullets ("*", "•", "-"); a slice of the input line. None when the list is exhausted.
std::optional<std::string_view> next_contact_line(ContactLineCursor& cursor);

const util::Regex& postal_address_pattern();

}  // namespace lumova::actions
