#pragma once
// Where the core's events go. Modules below the window shell emit through this; src/lib
// implements it over the shell's windows, tests with a recorder.
#include <nlohmann/json.hpp>
#include <string>

namespace lumova::util {

class EventSink {
public:
    virtual ~EventSink() = default;
    // To every app window that listens for the event.
    virtual void emit(std::string event, nlohmann::ordered_json payload) = 0;
    // To the window of that label only.
    virtual void emit_to(std::string label, std::string event, nlohmann::ordered_json payload) = 0;
};

}  // namespace lumova::util
