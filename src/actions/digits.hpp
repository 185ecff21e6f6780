#pragma once
// The ASCII digits of a text, in order: phone numbers compared or written without their spaces.
#include <string>
#include <string_view>

namespace lumova::actions {

std::string keep_digits(std::string_view text);

}  // namespace lumova::actions
