#pragma once
// The table of the 81 commands the pages call: names, argument keys and kinds in order, how each
// runs and its body. Lookup by length, then bytes.
#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace lumova::commands {

std::span<const Row> command_table();

// An index over a table: the rows of each name length, compared byte for byte. Building it
// allocates; looking up does not.
class RowIndex {
public:
    explicit RowIndex(std::span<const Row> rows);
    const Row* find(std::string_view name) const;

private:
    static constexpr std::size_t max_name = 32;
    std::span<const Row> rows_;
    std::vector<const Row*> by_length_;                // rows ordered by name length
    std::array<std::uint16_t, max_name + 2> start_{};  // first position of each length
};

// The row of that name in the command table, or nullptr.
const Row* find_command(std::string_view name);

}  // namespace lumova::commands
