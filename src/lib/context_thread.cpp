/*
 * Runs a builder on a pthread with its own stack size and turns the outcome into a context or a
 * one-line message. Caller and thread share one Packet without a lock: the builder is stored
 * before the thread starts, and the result is read only after the join.
 */
#include "lib/context_thread.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <optional>

namespace lumova::lib {

namespace {

// What the thread hands back: the context, or what went wrong inside the builder.
struct Packet {
    std::function<shell::AppContext()> builder;
    std::optional<shell::AppContext> context;
    std::optional<std::string> failure;
};

void* context_thread_main(void* arg) {
    auto* packet = static_cast<Packet*>(arg);
    // An exception leaving a thread's start function would end the process, so whatever the
    // builder throws is caught here and carried back as text.
    try {
        packet->context = packet->builder();
    } catch (const std::exception& e) {
        packet->failure = e.what();
    } catch (...) {
        packet->failure = "erreur inconnue";
    }
    return nullptr;
}

}  // namespace

std::expected<shell::AppContext, std::string> build_context_on_thread(
    std::function<shell::AppContext()> builder) {
    auto packet = std::make_unique<Packet>();
    packet->builder = std::move(builder);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_size);
    pthread_t thread{};
    // The pthread calls return their error number instead of setting errno, so strerror is given
    // rc itself.
    int rc = pthread_create(&thread, &attr, context_thread_main, packet.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return std::unexpected(
            fmt::format("le fil du contexte généré (pile de 8 Mio) n'a pas pu être créé : {}",
                        std::strerror(rc)));
    }
    pthread_setname_np(thread, "lumova-contexte");
    if (int jr = pthread_join(thread, nullptr); jr != 0) {
        return std::unexpected(fmt::format("le fil du contexte généré n'a pas pu être rejoint : {}",
                                           std::strerror(jr)));
    }
    if (packet->failure || !packet->context) {
        return std::unexpected(fmt::format("le contexte généré a échoué pendant sa création : {}",
                                           packet->failure.value_or("aucun résultat")));
    }
    return std::move(*packet->context);
}

}  // namespace lumova::lib
