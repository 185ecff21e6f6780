#pragma once
// What a command body sees and gives back, and one row of a command table.
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "commands/command_hooks.hpp"
#include "shell/app.hpp"
#include "util/page_names.hpp"

namespace lumova::commands {

// The reply: a JSON value (null when there is nothing to say) or the error text.
using CommandResult = std::expected<Json, std::string>;

struct CommandCall {
    shell::App app;
    std::string_view name;  // the row's name
    std::string label;      // the calling window; no body needs it
    Args args;
    // Never null: empty hooks where the app manages none.
    std::shared_ptr<const CommandHooks> hooks = std::make_shared<const CommandHooks>();
};

// A body runs once its arguments decoded; it may block (never on the GUI thread unless its row
// never blocks). The dispatcher answers with what it returns, or the internal error if it throws.
using Body = CommandResult (*)(CommandCall&);

enum class Runs : std::uint8_t { Sync, Async };

// Which window's pages may call a row; a call from any other window is refused.
enum class Callers : std::uint8_t { Main, Popup, Both };

constexpr bool callers_allow(Callers callers, std::string_view label) {
    const bool main = label == util::names::main_window;
    const bool popup = label == util::names::popup_window;
    switch (callers) {
        case Callers::Main:
            return main;
        case Callers::Popup:
            return popup;
        case Callers::Both:
            return main || popup;
    }
    return false;
}

struct Row {
    std::string_view name;
    Callers callers = Callers::Main;
    std::array<ArgDef, max_args> arg_defs{};
    std::uint8_t arg_count = 0;
    Runs runs = Runs::Sync;
    // No save, child, D-Bus, sound server or GUI query: may answer inline on the GUI thread.
    bool never_blocks = false;
    // The body is handed the managed engine; it does not run while none is managed.
    bool needs_engine = false;
    Body body = nullptr;  // never null in a row made by row(), which binds its body by reference

    constexpr std::span<const ArgDef> args() const { return {arg_defs.data(), arg_count}; }
};

struct RowFlags {
    Runs runs = Runs::Sync;
    bool never_blocks = false;
    bool needs_engine = false;
};

// The dispatcher calls a row's body unchecked: taking it by reference, a row without one does not
// build (a check on the pointer is not a constant expression in every build, e.g. under
// -fsanitize=null).
constexpr Row row(std::string_view name, Callers callers, std::initializer_list<ArgDef> args,
                  RowFlags flags, CommandResult (&body)(CommandCall&)) {
    Row r;
    r.name = name;
    r.callers = callers;
    for (const ArgDef& a : args) r.arg_defs[r.arg_count++] = a;
    r.runs = flags.runs;
    r.never_blocks = flags.never_blocks;
    r.needs_engine = flags.needs_engine;
    r.body = body;
    return r;
}

}  // namespace lumova::commands
