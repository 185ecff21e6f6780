/*
 * Collects what an engine sends out, for a test to wait on or read back. RecordingSink stores
 * events under a mutex and wakes waiters; RecordingHost stores the other callbacks as plain
 * strings under a second mutex. The test passes host() to the engine, and the callbacks share
 * ownership of the stores, so they stay usable after the RecordingHost is gone.
 */
#pragma once
// A host for the engine in tests: records every event, telemetry call and toast, with a bar
// whose visibility the test sets.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "llm/engine/engine.hpp"
#include "util/event_sink.hpp"

namespace lumova::fakes {

struct RecordedEvent {
    std::optional<std::string> label;  // none: to every window
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingSink final : public util::EventSink {
public:
    void emit(std::string event, nlohmann::ordered_json payload) override {
        push({std::nullopt, std::move(event), std::move(payload)});
    }
    void emit_to(std::string label, std::string event, nlohmann::ordered_json payload) override {
        push({std::move(label), std::move(event), std::move(payload)});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Works on the copy from events(), so the lock is not held while filtering.
    std::vector<RecordedEvent> named(const std::string& name) const {
        std::vector<RecordedEvent> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Waits (bounded) until `pred` holds over the recorded events.
    template <class P>
    bool wait_until(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        // pred runs with the mutex held, so it must not call events(), named() or clear() on this
        // sink, which would lock it again. Events already recorded count, as pred is tested before
        // the first wait; false means the limit passed with pred still unmet.
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return pred(events_); });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void push(RecordedEvent e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notified after the lock is released, so a woken waiter can take it at once.
        cv_.notify_all();
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
};

struct RecordingHost {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    // The callback reads through this pointer, so a value set after host() still takes effect.
    std::shared_ptr<std::optional<bool>> popup = std::make_shared<std::optional<bool>>(false);

    llm::EngineHost host() const {
        llm::EngineHost h;
        h.events = sink;
        auto popup_ = popup;
        h.popup_visible = [popup_] { return *popup_; };
        auto note = [m = mutex, c = calls](std::string s) {
            std::lock_guard lock(*m);
            c->push_back(std::move(s));
        };
        h.show_toast = [note] { note("toast"); };
        // The name x with the properties {"a":1} is stored as "event x {"a":1}".
        h.record_event = [note](std::string_view name, nlohmann::ordered_json props) {
            note("event " + std::string(name) + " " + props.dump());
        };
        h.record_error_event = [note](std::string_view area, std::string_view detail) {
            note("erreur " + std::string(area) + "/" + std::string(detail));
        };
        h.account_refresh_debounced = [note] { note("account_refresh"); };
        return h;
    }
    std::vector<std::string> recorded() const {
        std::lock_guard lock(*mutex);
        return *calls;
    }
    // Matches the whole string, so an event is found only with its exact payload text.
    std::size_t count(const std::string& call) const {
        auto r = recorded();
        return static_cast<std::size_t>(std::count(r.begin(), r.end(), call));
    }
};

}  // namespace lumova::fakes
