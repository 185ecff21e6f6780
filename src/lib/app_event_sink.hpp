/*
 * Passes the core's events on to the shell's App, either to the application at large or to one
 * label, moving strings and payload through; the sink holds its own App value for this.
 */
#pragma once
// The core's events, delivered through the shell's windows.
#include "shell/app.hpp"
#include "util/event_sink.hpp"

namespace lumova::lib {

class AppEventSink final : public util::EventSink {
public:
    explicit AppEventSink(shell::App app) : app_(std::move(app)) {}
    void emit(std::string event, nlohmann::ordered_json payload) override {
        app_.emit(std::move(event), std::move(payload));
    }
    void emit_to(std::string label, std::string event, nlohmann::ordered_json payload) override {
        app_.emit_to(std::move(label), std::move(event), std::move(payload));
    }

private:
    shell::App app_;
};

}  // namespace lumova::lib
