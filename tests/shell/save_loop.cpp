// Helper of the store tests: `save_loop FILE loop` opens the store of FILE, says "prêt" and saves
// a new whole state again and again until it is killed; `save_loop FILE open` only opens it.
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/json_store.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: save_loop FILE loop|open\n", stderr);
        return 2;
    }
    auto store = lumova::shell::open_store(argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    if (std::string_view(argv[2]) == "open") {
        return 0;
    }
    std::fputs("prêt\n", stdout);
    std::fflush(stdout);
    auto previous = (*store)->get("state");
    long n = previous && previous->is_object() ? previous->value("n", 0L) : 0L;
    for (;;) {
        ++n;
        // A state is whole when every item and the checksum agree with n.
        lumova::shell::StoreValue state = lumova::shell::StoreValue::object();
        state["n"] = n;
        state["items"] = lumova::shell::StoreValue::array();
        for (int i = 0; i < 1500; ++i) {
            state["items"].push_back(n);
        }
        state["checksum"] = n * 1500;
        (*store)->set("state", std::move(state));
        if (auto saved = (*store)->save(); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 1;
        }
    }
}
