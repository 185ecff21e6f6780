#include "shell/gui_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "log/log.hpp"

namespace lumova::shell {
namespace {

std::atomic<std::thread::id> gui_thread_id{};

// One queue and at most one idle source draining it keep posted work in call order, which
// g_main_context_invoke alone does not (it runs inline on the owner thread).
struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    bool scheduled = false;
    std::atomic<std::size_t> outstanding{0};  // posted and not yet finished
    std::atomic<std::uint64_t> posts{0};      // posted since the start
};

Queue& queue() {
    static Queue* q = new Queue;  // never destroyed: worker threads may post during exit
    return *q;
}

gboolean drain(gpointer) {
    Queue& q = queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.items);
        q.scheduled = false;
    }
    for (auto& fn : batch) {
        try {
            fn();
        } catch (const std::exception& e) {
            log::log_line(std::string("Erreur dans une tâche de l'interface : ") + e.what());
        } catch (...) {
            log::log_line("Erreur dans une tâche de l'interface.");
        }
        --q.outstanding;
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void set_gui_thread() { gui_thread_id.store(std::this_thread::get_id()); }

bool is_gui_thread() { return gui_thread_id.load() == std::this_thread::get_id(); }

void post_to_gui(std::function<void()> fn) {
    Queue& q = queue();
    bool schedule = false;
    {
        std::lock_guard lock(q.mutex);
        q.items.push_back(std::move(fn));
        ++q.outstanding;
        ++q.posts;
        if (!q.scheduled) {
            q.scheduled = true;
            schedule = true;
        }
    }
    if (schedule) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, drain, nullptr, nullptr);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }
}

bool gui_queue_idle() { return queue().outstanding.load() == 0; }

std::uint64_t gui_posts() { return queue().posts.load(); }

}  // namespace lumova::shell
